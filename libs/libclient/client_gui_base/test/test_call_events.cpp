/*
 * Checks four call-event records against their JSON form. Each record is built fresh through a
 * factory and must report its item name, read a complete JSON object and write the same text back,
 * also from its clone. It must also reject JSON that lacks its last member or carries text where a
 * number belongs. The toJson helper runs every record through the DTO-to-JSON translator and
 * prints the result; the last test also uses it to check the values of default-constructed
 * records.
 */
#include <client_gui_base/call_events.h>
#include <client_gui_base/i_call_audio.h>
#include <client_gui_base/i_video_manager.h>

#include <dto/json/dto_json_utils.h>
#include <dto/json/dto_to_json_translator.h>
#include <json_utils/json_utils.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// Both interfaces must stay abstract with a virtual destructor, so an object held through either
// base pointer is destroyed by its derived destructor; a change that breaks this fails the build.
static_assert(std::is_abstract_v<morl2_client::gui_base::ICallAudio> &&
              std::has_virtual_destructor_v<morl2_client::gui_base::ICallAudio>);
static_assert(std::is_abstract_v<morl2_client::gui_base::IVideoManager> &&
              std::has_virtual_destructor_v<morl2_client::gui_base::IVideoManager>);

namespace {

std::string toJson(const dto::Item& item)
{
    dto::json::DtoToJsonTranslator translator;
    // Dereferences the translator's result and prints it as text; every comparison in this file
    // goes through this text.
    return json_utils::toString(*translator.translate(item));
}

struct RecordCase
{
    std::string itemName;
    // A factory rather than one object, so the shortened-JSON check parses into an untouched
    // record, not one the full JSON already filled.
    std::function<std::unique_ptr<dto::Item>()> make;
    // Every member set, in the order and with the JSON types of the record.
    std::string json;
};

// Each record carries its item name, reads its JSON and writes it back unchanged (names, order
// and types of the members), also as a copy; every member is mandatory.
TEST(CallEventsTest, RecordsRoundTripWithTheirItemNames)
{
    const std::vector<RecordCase> cases = {
        {"callStateChangedData",
         [] { return std::make_unique<morl2_client::CallStateChangedData>(); },
         R"({"callId":"c-1","remoteExtension":"100","callState":3,"callDirection":1,"callType":5})"},
        {"callIdChangedData", [] { return std::make_unique<morl2_client::CallIdChangedData>(); },
         R"({"oldCallId":"c-1","newCallId":"c-2"})"},
        {"lastDoorChangedData",
         [] { return std::make_unique<morl2_client::LastDoorChangedData>(); },
         R"({"extension":"101"})"},
        {"observationUpgradeIncomingData",
         [] { return std::make_unique<morl2_client::ObservationUpgradeIncomingData>(); },
         R"({"observationId":"o-1","callId":"c-3"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.itemName);
        auto record = c.make();
        EXPECT_EQ(record->getName(), c.itemName);
        ASSERT_TRUE(dto::json::fromJson(c.json, *record));
        EXPECT_EQ(toJson(*record), c.json);
        // The clone must carry the same item name and the same member values as the filled record.
        const auto copy = record->clone();
        EXPECT_EQ(copy->getName(), c.itemName);
        EXPECT_EQ(toJson(*copy), c.json);

        // Without its last member the JSON does not fit the record.
        const auto lastComma = c.json.rfind(',');
        // Cuts at the last comma and closes the object: {"oldCallId":"c-1","newCallId":"c-2"}
        // becomes {"oldCallId":"c-1"}, while {"extension":"101"} has no comma and becomes {}.
        const std::string shortened =
            lastComma == std::string::npos ? "{}" : c.json.substr(0, lastComma) + "}";
        auto incomplete = c.make();
        EXPECT_FALSE(dto::json::fromJson(shortened, *incomplete)) << shortened;
    }

    // A number member takes no text.
    morl2_client::CallStateChangedData state;
    EXPECT_FALSE(dto::json::fromJson(
        R"({"callId":"c","remoteExtension":"1","callState":"3","callDirection":0,"callType":1})",
        state));
}

TEST(CallEventsTest, FreshRecordsHaveEveryMemberSet)
{
    // Default-constructed records write every member: strings as empty text and numbers as 0.
    EXPECT_EQ(toJson(morl2_client::LastDoorChangedData()), R"({"extension":""})");
    EXPECT_EQ(toJson(morl2_client::CallStateChangedData()),
              R"({"callId":"","remoteExtension":"","callState":0,"callDirection":0,"callType":0})");
    EXPECT_EQ(toJson(morl2_client::CallIdChangedData()), R"({"oldCallId":"","newCallId":""})");
    EXPECT_EQ(toJson(morl2_client::ObservationUpgradeIncomingData()),
              R"({"observationId":"","callId":""})");
}

} // namespace
