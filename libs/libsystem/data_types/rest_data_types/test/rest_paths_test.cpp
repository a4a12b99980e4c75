#include <rest_data_types/rest_paths.h>

#include <gtest/gtest.h>

using namespace rest_paths;

TEST(RestPaths, PrintAsRequestPathsWithWildcardsFilled)
{
    EXPECT_EQ((OP_API_BASE / OAUTH_TOKEN).toString(true), "/api/op/v1.0/system/oauth/token");
    types::Uri contact = OP_API_BASE / PHONEBOOK_DIRECTORY_CONTACT;
    EXPECT_TRUE(contact.replaceWildcard(param::DIRECTORY_ID, "7"));
    EXPECT_TRUE(contact.replaceWildcard(param::CONTACT_ID, "12"));
    EXPECT_EQ(contact.toString(true), "/api/op/v1.0/phonebook/directories/7/contacts/12");
    EXPECT_EQ(SERVER_MANIFEST.toString(true), "/api/init/v1.0/serverManifest");
    EXPECT_EQ(CA_CERTIFICATE.toString(true), "/clients/hvx.ca.pem");
    EXPECT_EQ(MQTT_SERVER_STATE.toString(false), "init/v1.0/system/server/state");
    EXPECT_EQ(GATEWAY_OP_API_BASE.toString(false), "api-gateway/api/op/v1.0");
    // Templates built from templates defined further up carry all their segments.
    EXPECT_EQ(PHONEBOOK_CONTACT_ENTRY.toString(false),
              "phonebook/directories/{directoryId}/contacts/{contactId}/entries/{entryId}");
    EXPECT_EQ(PS_DEVICE_PHONE_PUSH_TOKEN.toString(false),
              "phone/v1.0/devices/{deviceId}/phone/pushToken");
}

TEST(RestPaths, TopicWildcardIsALiteralSegment)
{
    types::Uri topic = NOTIFY_ANY_FAVORITE_ADDED;
    EXPECT_FALSE(topic.replaceWildcard(param::FAVORITE_ID, "9"));
    EXPECT_TRUE(topic.replaceWildcard(param::USER_ID, "u1"));
    EXPECT_EQ(topic.toString(false), "phonebook/u1/favorites/+/added");
    EXPECT_EQ(NOTIFY_ANY_CALL.toString(false), "system/devices/{deviceId}/phone/calls/+");
    EXPECT_EQ(NOTIFY_JOURNAL_CHANGED.toString(false), "phone/{deviceId}/journal/changed");
}
