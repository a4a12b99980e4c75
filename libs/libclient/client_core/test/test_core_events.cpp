#include <client_core/core_events.h>

#include <client_core_testing/recording_notifications.h>

#include <event_bus/event_bus.h>

#include <dto/json/dto_json_utils.h>
#include <dto/json/dto_to_json_translator.h>
#include <json_utils/json_utils.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace {

using client_core_testing::RecordingConsumer;
using client_core_testing::RecordingNotifications;

std::string toJson(const dto::Item& item)
{
    dto::json::DtoToJsonTranslator translator;
    return json_utils::toString(*translator.translate(item));
}

struct RecordCase
{
    std::string record;
    std::function<std::unique_ptr<dto::Item>()> make;
    // Every member set, in the order and with the JSON types of the record.
    std::string json;
};

// The records read their JSON and write it back unchanged: names, order and types of the
// members. Every member is mandatory.
TEST(CoreEventsTest, RecordsThroughTheJsonTranslators)
{
    const std::vector<RecordCase> cases = {
        {"LoginChangedData", [] { return std::make_unique<morl2_client::LoginChangedData>(); },
         R"({"server":"10.0.0.2:9000","userName":"anna","password":"pw","serverVersion":"3.1.0",)"
         R"("accessToken":"","originalServerName":"srv"})"},
        {"SipRegisterStateChangedData",
         [] { return std::make_unique<morl2_client::SipRegisterStateChangedData>(); },
         R"({"state":"KVO_REGISTERED"})"},
        {"MqttUpData", [] { return std::make_unique<morl2_client::MqttUpData>(); },
         R"({"deviceId":"0a1b"})"},
        {"ClientConfigChanged",
         [] { return std::make_unique<morl2_client::ClientConfigChanged>(); },
         R"({"sipAccount":"7001","password":"sip-pw","callNumber":"71","displayName":"Desk",)"
         R"("serverIp":"10.0.0.2","port":5060,"refresh":300,"ihConfigured":true,)"
         R"("lastDoorNo":"11","manPictureStore":false,"allowDoorDirectCall":true,)"
         R"("allowObservation":false,"stunIp":"10.0.0.3","stunPort":3478,"hwId":"hw",)"
         R"("dyndnsName":"dd","rpcPort":9000,"sipExtern":5061,"ctiMode":true,)"
         R"("ctiPhoneEndpointId":"01234567-89ab-cdef-0123-456789abcdef",)"
         R"("automationDisplayed":false,"automationUrl":"http://a/b",)"
         R"("endpointUuid":"00000000-0000-0000-0000-000000000001","clientVersion":"1.14.0",)"
         R"("clientBuild":1008})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        auto record = c.make();
        ASSERT_TRUE(dto::json::fromJson(c.json, *record));
        EXPECT_EQ(toJson(*record), c.json);
        EXPECT_EQ(toJson(*record->clone()), c.json);

        // Without its last member the JSON does not fit the record.
        const auto lastComma = c.json.rfind(',');
        const std::string shortened =
            lastComma == std::string::npos ? "{}" : c.json.substr(0, lastComma) + "}";
        auto incomplete = c.make();
        EXPECT_FALSE(dto::json::fromJson(shortened, *incomplete));
    }

    // Members are typed as their JSON: a number where a flag belongs does not fit.
    morl2_client::ClientConfigChanged config;
    std::string wrong = cases.back().json;
    wrong.replace(wrong.find("\"ctiMode\":true"), 14, "\"ctiMode\":1");
    EXPECT_FALSE(dto::json::fromJson(wrong, config));
}

TEST(CoreEventsTest, ARecordCrossesTheBusIntact)
{
    event_bus::EventBus bus("Client event bus");
    RecordingConsumer consumer;
    bus.addConsumer(&consumer, {morl2_client::events::MQTT_UP});
    bus.start();

    auto data = std::make_unique<morl2_client::MqttUpData>();
    *data->deviceId = "0123";
    ASSERT_TRUE(bus.acceptEventAndWait(
        event_bus::makeEvent(morl2_client::events::MQTT_UP, std::move(data))));
    const auto received = consumer.waitFor("mqtt up");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->threadName, "Client event bus");
    ASSERT_NE(received->event->dataAs<morl2_client::MqttUpData>(), nullptr);
    EXPECT_EQ(received->event->dataAs<morl2_client::MqttUpData>()->deviceId->value(), "0123");

    bus.removeConsumer(&consumer);
    bus.halt();
}

TEST(CoreEventsTest, NotificationsAreRecordedWithTheirThread)
{
    RecordingNotifications notifications;
    std::thread([&] {
        execution::setCurrentThreadName("Server Interface");
        notifications.notifyDelImage(morl2_client::core::NotificationStatus::KVO_FAILED);
    }).join();
    const auto n = notifications.waitFor("notifyDelImage");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->threadName, "Server Interface");
    EXPECT_EQ(n->status, morl2_client::core::NotificationStatus::KVO_FAILED);
}

} // namespace
