/*
 * Checks two recorders from the testing library. A bus consumer subscribed to the MQTT-up event
 * receives it with its device id and records the bus's thread as the one that delivered it. The
 * notification recorder stores a status together with the name of the thread that sent the
 * notification.
 */
#include <client_core/core_events.h>

#include <client_core_testing/recording_notifications.h>

#include <event_bus/event_bus.h>

#include <gtest/gtest.h>

namespace {

using client_core_testing::RecordingConsumer;
using client_core_testing::RecordingNotifications;

TEST(CoreEventsTest, ARecordCrossesTheBusIntact)
{
    event_bus::EventBus bus("Client event bus");
    RecordingConsumer consumer;
    // Subscribed only to MQTT_UP and before start, so the only thing the consumer can receive is
    // the event sent below.
    bus.addConsumer(&consumer, {morl2_client::events::MQTT_UP});
    bus.start();

    auto data = std::make_unique<morl2_client::MqttUpData>();
    *data->deviceId = "0123";
    // The device id set above travels inside the event's data, so the checks below prove that the
    // payload crossed the bus unchanged.
    ASSERT_TRUE(bus.acceptEventAndWait(
        event_bus::makeEvent(morl2_client::events::MQTT_UP, std::move(data))));
    const auto received = consumer.waitFor("mqtt up");
    ASSERT_TRUE(received);
    // The recorded thread name equals the name the bus was given, so delivery happened on the
    // bus's own thread and not on the sender's.
    EXPECT_EQ(received->threadName, "Client event bus");
    ASSERT_NE(received->event->dataAs<morl2_client::MqttUpData>(), nullptr);
    EXPECT_EQ(received->event->dataAs<morl2_client::MqttUpData>()->deviceId->value(), "0123");

    // The consumer is removed before halt, so the bus no longer holds a pointer to this local once
    // the test ends.
    bus.removeConsumer(&consumer);
    bus.halt();
}

TEST(CoreEventsTest, NotificationsAreRecordedWithTheirThread)
{
    RecordingNotifications notifications;
    // The sender names its thread before notifying, and join ensures the notification is recorded
    // before waitFor looks for it.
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
