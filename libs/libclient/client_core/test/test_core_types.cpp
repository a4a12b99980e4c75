/*
 * Checks each core enumeration's toString against a table of expected names. Every value from 0 up
 * to the table's end gives its enumerator's text. Values just past the table and at the top of the
 * 32-bit range give the failure text. textOf adapts every enumeration to one function type, so a
 * single loop covers all eight.
 */
#include <client_core/core_types.h>

#include <client_data_types/dev_data.h>
#include <video_data_types/image.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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

// Builds E from a raw number, so values with no enumerator can be converted too.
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
    // Both maps must name the same types. A table whose type has no converter makes at() throw, so
    // it cannot silently go unchecked.
    ASSERT_EQ(tables.size(), toText.size());
    for (const auto& [type, texts] : tables) {
        const auto& text = toText.at(type);
        for (std::uint32_t value = 0; value < texts.size(); ++value)
            EXPECT_EQ(text(value), texts[value]) << type << " " << value;
        // For example, NotificationStatus has 2 texts, so 2, 3, 0x7fffffff and 0xffffffff must
        // each give the failure text.
        const std::uint32_t outside = static_cast<std::uint32_t>(texts.size());
        for (std::uint32_t value : {outside, outside + 1, 0x7fffffffu, 0xffffffffu})
            EXPECT_EQ(text(value), "_ENUM_MACRO_FAILURE_") << type << " " << value;
    }
}

} // namespace
