// The command executer on a real media library (loopback, null port): order per producer,
// audio operations beside the queue, destruction while the client calls in, and a rebuild
// that fails and recovers.

#include <kvomedia/command_executer.h>

#include "command.h"
#include "core_test_support.h"

#include <execution/execution_log.h>
#include <log_testing/log_capture.h>

#include <nukmedia/errors.h>
#include <sipstack/sound_progress.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>

using namespace kvoMedia;
using kvotest::RecordingCallback;

namespace {

// A notification of the test's own: records who queued it, or waits for a signal.
class RecordCommand : public ASynchCommand
{
public:
    RecordCommand(std::vector<std::pair<int, int>>& log, int producer, int seq,
                  std::thread::id& ranOn)
        : log_(log)
        , producer_(producer)
        , seq_(seq)
        , ranOn_(ranOn)
    {
    }
    void doExecute(IKvoMgrProvider&) override
    {
        log_.emplace_back(producer_, seq_);
        ranOn_ = std::this_thread::get_id();
    }
    void onError() override {}

private:
    std::vector<std::pair<int, int>>& log_;
    int producer_;
    int seq_;
    std::thread::id& ranOn_;
};

class BlockingCommand : public ASynchCommand
{
public:
    explicit BlockingCommand(std::shared_future<void> release,
                             std::atomic<bool>* began = nullptr)
        : release_(std::move(release))
        , began_(began)
    {
    }
    void doExecute(IKvoMgrProvider&) override
    {
        if (began_ != nullptr)
            *began_ = true;
        release_.wait();
    }
    void onError() override {}

private:
    std::shared_future<void> release_;
    std::atomic<bool>* began_;
};

// Pushes one incoming-call event from the executer thread, as a manager does.
class PushIncomingCommand : public ASynchCommand
{
public:
    void doExecute(IKvoMgrProvider& provider) override
    {
        KvoCall call;
        call.sipCallId = "late";
        provider.getEventQueue().onIncomingCall(call);
    }
    void onError() override {}
};

bool waitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ExecuterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        facade_ = kvotest::createFacade(&forwarder_,
                                        kvotest::loopbackSettings(KvoAudioSettings::AM_NO_AUDIO));
    }

    RecordingCallback callback_;
    DefaultKvoMediaCbEventForwarder forwarder_{&callback_};
    std::shared_ptr<CommandExecuter> facade_;
};

TEST_F(ExecuterTest, EachProducerKeepsItsOrderOnTheExecuterThread)
{
    constexpr int perProducer = 300;
    std::vector<std::pair<int, int>> log; // written on the executer thread only
    std::thread::id ranOn;
    auto produce = [&](int producer) {
        KvoMediaThreadRegistration registration;
        for (int seq = 0; seq < perProducer; ++seq) {
            facade_->enqueue(std::make_shared<RecordCommand>(log, producer, seq, ranOn));
            if (seq % 50 == 0) {
                KvoMediaSettings settings;
                EXPECT_EQ(facade_->getSystemSettings(settings).code, KVO_OK);
            }
        }
    };
    std::thread a(produce, 0);
    std::thread b(produce, 1);
    a.join();
    b.join();
    KvoMediaSettings settings;
    ASSERT_EQ(facade_->getSystemSettings(settings).code, KVO_OK); // all queued before ran

    ASSERT_EQ(log.size(), 2U * perProducer);
    int next[2] = {0, 0};
    for (const auto& [producer, seq] : log)
        EXPECT_EQ(seq, next[producer]++);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST_F(ExecuterTest, TwoClientThreadsKeepTheirOrder)
{
    // Every settings change with a new video standard reaches the video manager, which logs
    // the standard: the lines show the order in which the executer ran the calls.
    log_testing::LogCapture capture(getLogChannel());
    constexpr int perThread = 60;
    auto client = [&](int thread) {
        KvoMediaThreadRegistration registration;
        KvoMediaSettings settings;
        ASSERT_EQ(facade_->getSystemSettings(settings).code, KVO_OK);
        for (int k = 1; k <= perThread; ++k) {
            settings.videoStandard = thread * 1000 + k;
            ASSERT_EQ(facade_->setSystemSettings(settings).code, KVO_OK);
        }
    };
    std::thread a(client, 1);
    std::thread b(client, 2);
    a.join();
    b.join();

    std::map<int, int> last;
    int lines = 0;
    for (const auto& message : capture.messages(logging::INFO)) {
        int standard = 0;
        if (std::sscanf(message.c_str(), "video standard %d stored", &standard) != 1)
            continue;
        ++lines;
        EXPECT_EQ(standard % 1000, last[standard / 1000] + 1) << message;
        last[standard / 1000] = standard % 1000;
    }
    EXPECT_EQ(lines, 2 * perThread);
}

TEST_F(ExecuterTest, AudioOperationsDoNotWaitForQueuedCommands)
{
    std::promise<void> release;
    facade_->enqueue(std::make_shared<BlockingCommand>(release.get_future().share()));
    // The executer is busy; the audio manager's thread is not.
    EXPECT_EQ(facade_->setCallVolume(40).code, KVO_OK);
    EXPECT_EQ(facade_->getCallVolume(), 40);
    EXPECT_EQ(facade_->setRingtoneMute(true).code, KVO_OK);
    EXPECT_TRUE(facade_->getRingtoneMute());
    // Without call audio no call has a microphone mute of its own.
    bool mute = false;
    EXPECT_EQ(facade_->setMicMuteForCall("c1", true).code, 1);
    EXPECT_EQ(facade_->getMicMuteForCall("c1", mute).code, 1);
    release.set_value();
}

TEST_F(ExecuterTest, ClientCallbackCallingInDuringDestructionReturnsAtOnce)
{
    log_testing::LogCapture stops(execution::getLogChannel());
    CommandExecuter* facade = facade_.get();
    std::atomic<bool> entered{false};
    std::atomic<int> answer{-1};
    callback_.onIncoming = [&](const KvoCall&) {
        entered = true;
        // Held until the facade's destruction has stopped the executer, as a client that
        // answers a call just then.
        waitUntil([&] {
            return stops.contains(logging::DEBUG,
                                  "AsyncExecutor kvoMedia::CommandExecuter requested stop.");
        });
        answer = facade->acceptCall("late").code;
        // Media-library callbacks that come this late return at once: had the gate let them
        // in, these would read the (absent) call.
        facade->onDisconnected(nullptr, 487);
        facade->onMediaActive(nullptr);
        EXPECT_EQ(facade->getCallVolume(), 0);
    };
    facade->enqueue(std::make_shared<PushIncomingCommand>());
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));

    // The destructor stops the executer, then the event queue, which waits for the callback.
    facade_.reset();
    EXPECT_EQ(answer.load(), 1);
    ASSERT_EQ(callback_.events().size(), 1U);
    EXPECT_EQ(callback_.events()[0].value, "late");
}

TEST_F(ExecuterTest, FailedRebuildAnswersItsCodeAndLeavesADegradedFacadeThatRecovers)
{
    // A new audio mode rebuilds the stack. When that fails, the settings call answers what a
    // start with the same settings answers (no sound device is visible here).
    const struct
    {
        const char* why;
        std::int32_t audioMode;
        bool portTaken;
        std::int32_t code;
    } cases[] = {
        {"SIP port taken", KvoAudioSettings::AM_AUDIO_ON, true,
         nukMedia::ERROR_SYSTEM_SIP_TRANSPORT},
        {"output only without a device", KvoAudioSettings::AM_OUTPUT_ONLY, false,
         nukMedia::ERROR_SYSTEM_NO_AUDIO_DEVICE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        KvoMediaSettings settings;
        ASSERT_EQ(facade_->getSystemSettings(settings).code, KVO_OK);
        std::unique_ptr<testpeer::SilentPeer> taken;
        if (c.portTaken) {
            taken = std::make_unique<testpeer::SilentPeer>();
            settings.sip.sipPort = taken->port();
        }
        settings.audio.audioMode = c.audioMode;
        EXPECT_EQ(facade_->setSystemSettings(settings).code, c.code);
        EXPECT_EQ(facade_->acceptCall("any").code, 1);
        EXPECT_EQ(facade_->getCallVolume(), 0);
        EXPECT_EQ(facade_->setCallMute(true).code, 1);
        KvoMediaSettings degraded;
        EXPECT_EQ(facade_->getSystemSettings(degraded).code, KVO_OK);
        EXPECT_EQ(degraded.sip.sipPort, settings.sip.sipPort);

        // While degraded every settings change rebuilds, also one that alone would not; with
        // the same cause it fails the same way.
        settings.videoStandard = 1 - settings.videoStandard;
        EXPECT_EQ(facade_->setSystemSettings(settings).code, c.code);
        EXPECT_EQ(facade_->acceptCall("any").code, 1);

        // A change that can be built brings the facade back.
        taken.reset();
        settings.sip.sipPort = testpeer::freeUdpPort();
        settings.audio.audioMode = KvoAudioSettings::AM_NO_AUDIO;
        EXPECT_EQ(facade_->setSystemSettings(settings).code, KVO_OK);
        EXPECT_EQ(facade_->acceptCall("any").code, 2); // no such call
        EXPECT_EQ(facade_->setCallMute(true).code, KVO_OK);
    }
}

} // namespace

// Lets the facade's release leave a held facade behind while it lives, as the program does.
class FacadesMayBeLeftBehind
{
public:
    FacadesMayBeLeftBehind() { allowFacadesLeftBehind(true); }
    ~FacadesMayBeLeftBehind() { allowFacadesLeftBehind(false); }
    FacadesMayBeLeftBehind(const FacadesMayBeLeftBehind&) = delete;
    FacadesMayBeLeftBehind& operator=(const FacadesMayBeLeftBehind&) = delete;
};

// Work on the executer that takes a while and then ends, as a slow peer's does.
class SlowCommand : public ASynchCommand
{
public:
    explicit SlowCommand(std::chrono::milliseconds takes)
        : takes_(takes)
    {
    }
    // Moves on as a sound stream does: a frame marked every 10 ms, so that the command is
    // seen moving however late the machine's load lets this thread run.
    void doExecute(IKvoMgrProvider&) override
    {
        const auto end = std::chrono::steady_clock::now() + takes_;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sipstack::SoundProgress::mark();
        }
    }
    void onError() override {}

private:
    std::chrono::milliseconds takes_;
};

// The client stops while the executer is held in work that does not end (as in a peer that
// stopped answering): an operation waits until nothing has moved on for the stall time and no
// longer, and the command it gave up never runs; a later one does not wait at all; the release
// of the facade returns at once and leaves the facade's stop to go on alone, with the facade
// and what it was given to keep, until the held work ends.
TEST_F(ExecuterTest, OnceTheClientStopsAHeldExecuterHoldsNeitherACallerNorTheRelease)
{
    using namespace std::chrono_literals;
    log_testing::LogCapture log(getLogChannel());
    FacadesMayBeLeftBehind mayLeave;
    constexpr auto stall = 300ms;
    // Guards against a hang only.
    constexpr auto hang = 20s;
    std::promise<void> release;
    std::atomic<bool> held{false};
    facade_->enqueue(std::make_shared<BlockingCommand>(release.get_future().share(), &held));
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    facade_->beginStop(stall);

    KvoMediaSettings settings;
    const auto queued = std::chrono::steady_clock::now();
    EXPECT_EQ(facade_->getSystemSettings(settings).code, 1);
    const auto waited = std::chrono::steady_clock::now() - queued;
    EXPECT_GE(waited, stall);
    EXPECT_LT(waited, hang);
    EXPECT_EQ(settings.videoStandard, KvoMediaSettings().videoStandard) << "nothing written";
    EXPECT_TRUE(log.containsPart(logging::WARN, "getSystemSettings did not finish while the client "
                                                "stops: kvoMedia::CommandExecuter is held in"));
    // The executer is held: the next caller does not queue.
    settings.videoStandard = 4242;
    EXPECT_EQ(facade_->setSystemSettings(settings).code, 1);
    EXPECT_TRUE(log.containsPart(logging::WARN, "setSystemSettings given up at once while the "
                                                "client stops: kvoMedia::CommandExecuter is held"));

    auto kept = std::make_shared<int>(0);
    std::weak_ptr<int> keep = kept;
    EXPECT_FALSE(kvoMedia::release(std::move(facade_), std::move(kept), stall, hang));
    EXPECT_TRUE(log.containsPart(logging::ERROR, "The media facade did not stop (held already)"));
    // The facade's stop is under way, held: what it was given to keep is not freed.
    EXPECT_FALSE(keep.expired()) << "freed under the held stop";

    // The held work ends: the stop goes on and frees all, without running what was given up.
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return keep.expired(); }));
    EXPECT_TRUE(log.containsPart(logging::DEBUG,
                                 "getSystemSettings dropped: its caller gave up waiting"));
    EXPECT_FALSE(log.containsPart(logging::INFO, "video standard 4242 stored"));
}

// The client stops while the executer works through slow work that moves on: each piece marks
// its progress as a sound stream does, all of them take much longer than the stall time. A
// caller queued behind them is waited for, and so is the release of the facade, also where
// facades may be left behind.
TEST_F(ExecuterTest, OnceTheClientStopsASlowExecuterThatMovesOnIsWaitedFor)
{
    using namespace std::chrono_literals;
    log_testing::LogCapture log(getLogChannel());
    FacadesMayBeLeftBehind mayLeave;
    constexpr auto stall = 1000ms;
    constexpr auto piece = 250ms;
    constexpr int pieces = 6;
    facade_->beginStop(stall);

    auto queueSlowWork = [&] {
        for (int i = 0; i < pieces; ++i)
            facade_->enqueue(std::make_shared<SlowCommand>(piece));
    };
    queueSlowWork();
    KvoMediaSettings settings;
    const auto queued = std::chrono::steady_clock::now();
    EXPECT_EQ(facade_->getSystemSettings(settings).code, KVO_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - queued, pieces * piece);

    queueSlowWork();
    std::weak_ptr<CommandExecuter> facade = facade_;
    auto kept = std::make_shared<int>(0);
    std::weak_ptr<int> keep = kept;
    const auto released = std::chrono::steady_clock::now();
    EXPECT_TRUE(kvoMedia::release(std::move(facade_), std::move(kept), stall, 60s));
    EXPECT_GE(std::chrono::steady_clock::now() - released, pieces * piece);
    EXPECT_TRUE(facade.expired());
    EXPECT_TRUE(keep.expired());
    EXPECT_FALSE(log.containsPart(logging::WARN, "while the client stops"));
    EXPECT_FALSE(log.containsPart(logging::ERROR, "The media facade did not stop"));
}

// A facade that is not held is ended by its release, with what it keeps.
TEST_F(ExecuterTest, TheReleaseOfAFacadeThatIsNotHeldEndsItAndWhatItKeeps)
{
    using namespace std::chrono_literals;
    FacadesMayBeLeftBehind mayLeave;
    // The stall time guards against a hang only: on a loaded machine the stop of a facade that
    // is not held may not move on for some hundred milliseconds, which is no hold. How a held
    // facade is told by its stall time is the business of the tests above.
    constexpr auto stall = 60s;
    facade_->beginStop(stall);
    KvoMediaSettings settings;
    EXPECT_EQ(facade_->getSystemSettings(settings).code, KVO_OK);
    std::weak_ptr<CommandExecuter> facade = facade_;
    auto kept = std::make_shared<int>(0);
    std::weak_ptr<int> keep = kept;
    EXPECT_TRUE(kvoMedia::release(std::move(facade_), std::move(kept), stall, stall));
    EXPECT_TRUE(facade.expired());
    EXPECT_TRUE(keep.expired());
}

// Where the process does not allow a facade to be left behind (test rigs, libraries that end
// normally), the release of a held facade says so and waits for its end.
TEST_F(ExecuterTest, WithoutLeaveTheReleaseOfAHeldFacadeWaitsForItsEnd)
{
    using namespace std::chrono_literals;
    log_testing::LogCapture log(getLogChannel());
    std::promise<void> unblock;
    std::atomic<bool> held{false};
    facade_->enqueue(std::make_shared<BlockingCommand>(unblock.get_future().share(), &held));
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    facade_->beginStop(300ms);

    std::weak_ptr<CommandExecuter> facade = facade_;
    std::atomic<bool> returned{false};
    bool ended = false;
    std::thread releaser([&] {
        ended = kvoMedia::release(std::move(facade_), nullptr, 300ms, 300ms);
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] {
        return log.containsPart(logging::WARN, "The media facade's stop has not moved on");
    }));
    EXPECT_FALSE(returned.load());
    unblock.set_value();
    releaser.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(facade.expired());
}
