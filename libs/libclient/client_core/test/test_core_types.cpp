#include <client_core/client_configuration.h>
#include <client_core/core_types.h>

#include <client_data_types/dev_data.h>
#include <video_data_types/image.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace morl2_client::core;

struct TextCase
{
    std::string type;
    std::uint32_t value;
    std::string text;
};

template <typename E>
std::string textOf(std::uint32_t value)
{
    return E(value).toString();
}

// Every enumerator's text, and the failure text just past each table and far outside it.
TEST(CoreTypesTest, EnumerationTexts)
{
    const std::map<std::string, std::function<std::string(std::uint32_t)>> toText = {
        {"NotificationStatus", textOf<NotificationStatus>},
        {"LoginStatus", textOf<LoginStatus>},
        {"VersionCheckStatus", textOf<VersionCheckStatus>},
        {"regState", textOf<regState>},
        {"CallState", textOf<CallState>},
        {"CallType", textOf<CallType>},
        {"CallStartFailedReason", textOf<CallStartFailedReason>},
        {"VideoStartFailedReason", textOf<VideoStartFailedReason>},
    };
    const std::map<std::string, std::vector<std::string>> tables = {
        {"NotificationStatus", {"KVO_OK", "KVO_FAILED"}},
        {"LoginStatus",
         {"KVO_OK", "KVO_LOGIN_FAILED", "KVO_LOGIN_CREDENTIALS_INVALID", "KVO_NO_CFG_DATA",
          "KVO_SIP_LOGIN_FAILED", "KVO_WRONG_CLIENT_VERSION", "KVO_WRONG_CLIENT_TYPE",
          "KVO_ACCOUNT_IN_USE", "KVO_MQTT_LOGIN_FAILED", "KVO_WRONG_MIN_VERSION",
          "KVO_NO_UPDATE_BACKEND", "KVO_INTERNAL_ERROR",
          "KVO_UPDATE_BACKEND_PROVIDES_BAD_VERSION"}},
        {"VersionCheckStatus",
         {"KVO_VERSION_OK", "KVO_VERSION_CHECK_FAILED", "KVO_WRONG_VERSION",
          "KVO_CLIENT_NOT_SUPPORTED"}},
        {"regState",
         {"KVO_UNREGISTERED", "KVO_REGISTER_IN_PROGRESS", "KVO_REGISTERED",
          "KVO_REGISTER_FAILED"}},
        {"CallState",
         {"CS_READY", "CS_HIDDEN", "CS_IN_BACKGROUND", "CS_LOCAL_RINGING", "CS_TRYING",
          "CS_REMOTE_RINGING", "CS_CONNECTED", "CS_HANGING_UP", "CS_FINISHED",
          "CS_ON_HOLD_LOCAL", "CS_ON_HOLD_REMOTE", "CS_ON_HOLD_LOCAL_AND_REMOTE",
          "CS_DESTROYED"}},
        {"CallType",
         {"KVO_NOT_SPECIFIED", "KVO_DOOR_CALL", "KVO_DOOR_DIRECT_CALL", "KVO_STANDARD_CALL",
          "KVO_STOREY_CALL", "KVO_OBSERVATION"}},
        {"CallStartFailedReason", {"CSF_UNDEFINED", "CSF_NO_FREE_LINES_AVAILABLE"}},
        {"VideoStartFailedReason", {"VSF_UNDEFINED", "VSF_MAX_STREAM_COUNT_EXCEEDED"}},
    };
    ASSERT_EQ(tables.size(), toText.size());
    for (const auto& [type, texts] : tables) {
        const auto& text = toText.at(type);
        for (std::uint32_t value = 0; value < texts.size(); ++value)
            EXPECT_EQ(text(value), texts[value]) << type << " " << value;
        const std::uint32_t outside = static_cast<std::uint32_t>(texts.size());
        for (std::uint32_t value : {outside, outside + 1, 0x7fffffffu, 0xffffffffu})
            EXPECT_EQ(text(value), "_ENUM_MACRO_FAILURE_") << type << " " << value;
    }
}

TEST(CoreTypesTest, StatusConversions)
{
    EXPECT_EQ(notificationStatusFromBool(true), NotificationStatus::KVO_OK);
    EXPECT_EQ(notificationStatusFromBool(false), NotificationStatus::KVO_FAILED);
    for (std::int32_t code : {-1, -2, -5, -18, 100, 101, 7, -100})
        EXPECT_EQ(notificationStatusFromStatuscode(code), NotificationStatus::KVO_FAILED) << code;
    EXPECT_EQ(notificationStatusFromStatuscode(0), NotificationStatus::KVO_OK);

    const std::map<std::int32_t, regState::Value> accountStates = {
        {0, regState::KVO_UNREGISTERED},        {1, regState::KVO_REGISTER_IN_PROGRESS},
        {2, regState::KVO_REGISTERED},          {3, regState::KVO_REGISTER_FAILED},
        {4, regState::KVO_UNREGISTERED},        {-1, regState::KVO_UNREGISTERED},
        {200, regState::KVO_UNREGISTERED},
    };
    for (const auto& [account, expected] : accountStates)
        EXPECT_EQ(regStateFromAccountState(account), expected) << account;
}

TEST(CoreTypesTest, ListItemsFromTheServersRecords)
{
    // Cameras: the position is the id; the number stands in for an empty name.
    const std::vector<client_data_types::KVOCamDevData> cameras = {
        {"Garden", "801"}, {"", "802"}, {"Gate", ""}};
    std::vector<CameraListItem> cameraItems;
    for (std::size_t i = 0; i < cameras.size(); ++i)
        cameraItems.push_back(toCameraListItem(cameras[i], static_cast<std::int32_t>(i)));
    EXPECT_EQ(cameraItems, (std::vector<CameraListItem>{
                               {0, "Garden", "801"}, {1, "802", "802"}, {2, "Gate", ""}}));

    // Doors: type 1, media from the two flags.
    struct DoorCase
    {
        client_data_types::KVODoorDevData door;
        ContactListItem expected;
    };
    const std::vector<DoorCase> doors = {
        {{11, false, false, "Front", "11"}, {11, "Front", "11", 1, 0}},
        {{12, true, false, "Back", "12"}, {12, "Back", "12", 1, 1}},
        {{13, false, true, "", "13"}, {13, "13", "13", 1, 2}},
        {{-4, true, true, "Side", "1-4"}, {-4, "Side", "1-4", 1, 3}},
    };
    for (const auto& d : doors)
        EXPECT_EQ(toContactListItem(d.door), d.expected) << d.door.id;

    // Images: the list item carries the call's id, a single image does not.
    video_data_types::Image image;
    image.id = 42;
    image.name = "Front";
    image.time = "2026-01-02 03:04:05";
    image.uuid.fromString("01234567-89ab-cdef-0123-456789abcdef", types::CompactUuid::HEX_DASHED);
    image.content = "/9j/4AAQ";
    EXPECT_EQ(toImageListItem(image),
              (ImageListItem{42, "2026-01-02 03:04:05", "Front", image.uuid}));
    EXPECT_EQ(toImageData(image),
              (ImageData{42, "2026-01-02 03:04:05", "Front", types::CompactUuid(), "/9j/4AAQ"}));
}

TEST(CoreTypesTest, ServerListItemsFromDiscoveryAnswers)
{
    ServerListItem item;
    ASSERT_TRUE(toServerListItem("host|10.0.0.2|255.255.255.0|00:11:22:33:44:55|Server|SN1|3.1",
                                 item));
    EXPECT_EQ(item, (ServerListItem{"host", "10.0.0.2", "255.255.255.0", "00:11:22:33:44:55",
                                    "Server", "SN1", "3.1"}));

    const ServerListItem before = item;
    for (const std::string answer : {"", "a|b|c|d|e|f", "a\\x|b|c|d|e|f|g"}) {
        EXPECT_FALSE(toServerListItem(answer, item)) << answer;
        EXPECT_EQ(item, before) << answer;
    }
}

ClientConfiguration configuration(bool tlsEnabled)
{
    return ClientConfiguration(2, "Orvy", "0.0.0", 0, 120, "aec.cfg", "", "", "ring.wav",
                               "rb.wav", "busy.wav", "cwl.wav", "cws.wav", "rb2.wav", "cws.wav",
                               5, 6, 7, 9000, 3, 5060, 4000, 100, 20500, 10, tlsEnabled, 8443,
                               true, 30, false, true, 1883, L"/certs/ca.crt");
}

TEST(CoreTypesTest, ConfigurationKeepsTheCaFileOnlyWithTls)
{
    EXPECT_EQ(configuration(true).caFilePath, L"/certs/ca.crt");
    EXPECT_EQ(configuration(false).caFilePath, L"");

    // The two parameters out of field order land in their fields; the trailing four default.
    const ClientConfiguration c = configuration(true);
    EXPECT_TRUE(c.tlsEnabled);
    EXPECT_EQ(c.hvxRestPort, 8443);
    EXPECT_TRUE(c.autoAnswerEnabled);
    EXPECT_EQ(c.autoAnswerTalkTimeout, 30u);
    EXPECT_EQ(c.mqttPort, 1883);
    EXPECT_TRUE(c.tlsVerifyHost);
    EXPECT_FALSE(c.caReplacementAllowed);
    EXPECT_EQ(c.hvxInitPort, 8080);
    EXPECT_EQ(c.hvxCaPort, 80);
}

} // namespace
