/*
 * Checks the path templates declared in rest_paths. Each template is a types::Uri that can be
 * joined with "/" and printed with toString: true gives a request path with a leading "/", false
 * gives a bare topic. replaceWildcard fills a {name} segment and reports whether the template had
 * it. Templates composed from other templates must print all of their segments.
 */
#include <rest_data_types/rest_paths.h>

#include <gtest/gtest.h>

using namespace rest_paths;

TEST(RestPaths, PrintAsRequestPathsWithWildcardsFilled)
{
    EXPECT_EQ((OP_API_BASE / OAUTH_TOKEN).toString(true), "/api/op/v1.0/system/oauth/token");
    types::Uri contact = OP_API_BASE / PHONEBOOK_DIRECTORY_CONTACT;
    // Both calls return true because the contact template holds {directoryId} and {contactId};
    // once both are filled, no braces remain in the printed path.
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
    // The favorite level of this topic is the literal "+", not {favoriteId}, so this replace finds
    // nothing and returns false; {userId} can still be filled afterwards.
    EXPECT_FALSE(topic.replaceWildcard(param::FAVORITE_ID, "9"));
    EXPECT_TRUE(topic.replaceWildcard(param::USER_ID, "u1"));
    EXPECT_EQ(topic.toString(false), "phonebook/u1/favorites/+/added");
    EXPECT_EQ(NOTIFY_ANY_CALL.toString(false), "system/devices/{deviceId}/phone/calls/+");
    EXPECT_EQ(NOTIFY_JOURNAL_CHANGED.toString(false), "phone/{deviceId}/journal/changed");
}

// Each row is checked twice: as a bare topic, and under OP_API_BASE as a request path.
TEST(RestPaths, TemplatesBuiltFromOthersKeepTheirParentsSegments)
{
    const struct
    {
        const types::Uri& path;
        const char* text;
    } cases[] = {
        {MQTT_INIT_V1_BASE, "init/v1.0"},
        {CERTIFICATE_UPDATE_MANIFEST, "api/init/v1.0/certificateUpdateManifest"},
        {SYSTEM_CONFIG_DATETIME, "system/config/datetime"},
        {SYSTEM_DEVICE_LOCAL_SETTINGS, "system/devices/{deviceId}/localSettings"},
        {SYSTEM_DEVICE_PHONE_CALL, "system/devices/{deviceId}/phone/calls/{callId}"},
        {SYSTEMDATA_DEVICE, "systemdata/devices/{deviceId}"},
        {PHONE_CONFIG_PERMISSION, "phone/config/permission"},
        {JOURNAL_ENTRY, "phone/journal/entries/{entryId}"},
        {PHONEBOOK_CONTACT_ENTRIES,
         "phonebook/directories/{directoryId}/contacts/{contactId}/entries"},
        {IN_HOME_SWITCH_LIGHT_REQUESTS, "in-home/switchLightRequests"},
        {CA_CERTIFICATE, "clients/hvx.ca.pem"},
        {VIDEO_CONFIG_IMAGE_STORE, "video/config/imageStore"},
        {VIDEO_CAMERA_SOURCE_STREAMS, "video/cameras/{cameraId}/videoSourceStreams"},
        {VIDEO_IMAGE_STORE_IMAGE, "video/imageStore/images/{imageId}"},
        {PS_PBX_SYSTEM, "phone/v1.0/pbxSystems/{pbxSystemId}"},
        {PS_CONFIG_NETWORK, "phone/v1.0/config/network"},
        {PS_CALLEE, "phone/v1.0/callees/{calleeId}"},
        {PS_DEVICE_PHONE_CALL, "phone/v1.0/devices/{deviceId}/phone/calls/{callId}"},
        {NOTIFY_FAVORITE_DELETED, "phonebook/{userId}/favorites/{favoriteId}/deleted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.path.toString(false), c.text);
        // Under the op base as a request prints it: one leading "/", none doubled or trailing.
        const std::string request = (OP_API_BASE / c.path).toString(true);
        EXPECT_EQ(request, std::string("/api/op/v1.0/") + c.text);
    }
}
