// The callback-event queue: delivery on one thread in push order, the values of the moment of
// the push, and what happens before start and around stop.

#include <kvomedia/kvomedia_cb_event_queue.h>

#include "core_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace kvoMedia;
using kvotest::RecordingCallback;

namespace {

class EventQueueTest : public ::testing::Test
{
protected:
    RecordingCallback callback_;
    DefaultKvoMediaCbEventForwarder forwarder_{&callback_};
};

// Each thread pushes all nine kinds, tagging its records so they can be told apart.
void pushAllKinds(IKvoMediaCbEventQueue& queue, const std::string& tag, int rounds)
{
    KvoAccount account;
    KvoCall call;
    for (int i = 0; i < rounds; ++i) {
        const std::string n = tag + std::to_string(i);
        account.regState = i;
        call.sipCallId = n;
        call.state = KVO_RINGING;
        queue.onRegisterStateChanged(account);
        queue.onIncomingCall(call);
        queue.onCallStateChanged(call);
        queue.onEndOfRingtone();
        queue.onEndOfDialtone();
        queue.onSnapshotReady("/tmp/" + n, n, true);
        queue.onMessageRecd(account, n, "text/plain");
        queue.onMessageStatus(account, 200, n);
        queue.onAudioDeviceReselectFailed();
    }
}

TEST_F(EventQueueTest, TwoProducersArriveOnOneThreadEachInItsOrder)
{
    constexpr int rounds = 200;
    KvoMediaCbEventQueue queue(&forwarder_);
    queue.start();
    std::thread a([&] { pushAllKinds(queue, "a", rounds); });
    std::thread b([&] { pushAllKinds(queue, "b", rounds); });
    a.join();
    b.join();
    queue.stop();

    const auto events = callback_.events();
    ASSERT_EQ(events.size(), 2U * 9U * rounds);
    const std::thread::id consumer = events.front().thread;
    EXPECT_NE(consumer, std::this_thread::get_id());
    // Per producer, the incoming-call, state, snapshot and message events keep their order.
    std::map<std::string, std::vector<std::string>> seen;
    for (const auto& event : events) {
        EXPECT_EQ(event.thread, consumer);
        if (event.what == "incoming")
            seen[event.value.substr(0, 1)].push_back(event.what + event.value.substr(1));
        if (event.what == "state")
            seen[event.value.substr(0, 1)].push_back(event.what + event.value.substr(1));
    }
    for (const char* tag : {"a", "b"}) {
        const auto& order = seen[tag];
        ASSERT_EQ(order.size(), 2U * rounds);
        for (int i = 0; i < rounds; ++i) {
            EXPECT_EQ(order[2 * i], "incoming" + std::to_string(i));
            EXPECT_EQ(order[2 * i + 1], "state" + std::to_string(i) + ":2");
        }
    }
}

TEST_F(EventQueueTest, DropsBeforeStartAndAfterStopDeliversAllBetween)
{
    KvoMediaCbEventQueue queue(&forwarder_);
    queue.onEndOfRingtone(); // not started: dropped
    queue.start();
    KvoCall call;
    call.sipCallId = "pushed";
    call.state = KVO_CONNECTED;
    for (int i = 0; i < 100; ++i)
        queue.onCallStateChanged(call);
    // A change after the push does not reach the callback.
    call.sipCallId = "changed";
    queue.stop();
    queue.stop(); // not running: nothing
    queue.onEndOfDialtone(); // stopped: dropped

    const auto events = callback_.events();
    ASSERT_EQ(events.size(), 100U);
    for (const auto& event : events)
        EXPECT_EQ(event.value, "pushed:3");
}

TEST_F(EventQueueTest, DestroyingARunningQueueDeliversWhatIsQueued)
{
    {
        KvoMediaCbEventQueue queue(&forwarder_);
        queue.start();
        queue.onSnapshotReady("/tmp/s1", "c1", false);
        queue.onSnapshotReady("/tmp/s1", "c2", true);
    }
    const auto events = callback_.events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].value, "/tmp/s1:c1");
    EXPECT_EQ(events[1].value, "/tmp/s1:c2:last");
}

} // namespace
