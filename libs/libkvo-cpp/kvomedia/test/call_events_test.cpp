// How a door call's events and its audio follow what the peer and the sound device do: sipp
// door stations on loopback (one plays a tone by RTP, heard at the test PulseAudio server's
// null sink) against a facade whose call audio runs on that sink, with sound streams that
// fail to open or close slowly on the test's word (sound_stream_faults.h), and how the call
// audio follows a tone on the same device.

#include "door_peers.h"
#include "facade_support.h"
#include "pulse_suite.h"
#include "sipp_scenarios.h"
#include "sound_stream_faults.h"
#include "sound_test_support.h"
#include "wav_writer.h"

#include <kvomedia/kvomedia_types.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <string>

using namespace std::chrono_literals;
using doorpeer::DoorSipp;
using doorpeer::Reinvites;
using facadetest::Event;
using facadetest::ScenarioFile;
using kvoMedia::KvoCall;

namespace {

constexpr double toneHz = 600;
constexpr double ringHz = 1000;

class CallEventsTest : public kvotest::AudioFacadeTest
{
protected:
    void SetUp() override
    {
        startAudioFacade();
        if (!facade_ || HasFatalFailure())
            return;
        ASSERT_EQ(facade_->selectAudioDevice(duplex_.front(), duplex_.front(), true).code, 0);
        tone_ = aecConfig_ + ".tone.wav";
        doorpeer::writeAlawTone(tone_, toneHz);
        // The client's own tone (a ringtone), 16-bit PCM at another pitch.
        ring_ = aecConfig_ + ".ring.wav";
        wavtest::WavLayout layout;
        layout.sampleRate = 16000;
        wavtest::writeWav(ring_, layout, wavtest::tone(ringHz, 16000, 16000, 8000));
    }
    void TearDown() override
    {
        // No stream may stay held or slowed while the facade goes.
        soundfaults::holdCloses(false);
        soundfaults::failOpens(false);
        soundfaults::slowCloses(0, 0ms);
        AudioFacadeTest::TearDown();
        if (!tone_.empty())
            std::remove(tone_.c_str());
        if (!ring_.empty())
            std::remove(ring_.c_str());
    }

    std::string clientAddress() const { return "127.0.0.1:" + std::to_string(port_); }

    // The next door call that rings, accepted and connected.
    KvoCall acceptNextCall()
    {
        Event incoming;
        EXPECT_TRUE(client_.next(Event::Incoming, incoming));
        EXPECT_EQ(facade_->acceptCall(incoming.call.sipCallId).code, 0);
        Event connected;
        EXPECT_TRUE(client_.next(Event::State, connected, 20s, kvoMedia::KVO_CONNECTED));
        EXPECT_EQ(connected.call.sipCallId, incoming.call.sipCallId);
        return incoming.call;
    }

    double doorTone(const std::function<bool(double)>& until)
    {
        return monitor_->listen(until, 20s, toneHz);
    }

    bool callAudioRuns() const
    {
        return soundtest::eventually([&] { return facade_->getHoldings().callAudio; }, 20s, 50ms);
    }

    // The facade holds no call, no call audio and no device pair (the last stop may still
    // run on the audio manager's thread when the call's event came).
    bool holdsNothing() const
    {
        return soundtest::eventually(
            [&] {
                const auto holdings = facade_->getHoldings();
                return holdings.calls == 0 && !holdings.callAudio && holdings.devicePairs == 0;
            },
            20s, 50ms);
    }

    void hangUp(const std::string& sipCallId)
    {
        EXPECT_EQ(facade_->disconnectCall(sipCallId).code, 0);
        Event ended;
        EXPECT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
        EXPECT_EQ(ended.call.sipCallId, sipCallId);
    }

    std::string tone_;
    std::string ring_;
};

// The door refuses the client's hold: the call stays connected (the client is told so by a
// KVO_CONNECTED event, never by a held one) and the door's tone goes on reaching the sink.
TEST_F(CallEventsTest, RefusedHoldKeepsTheCallConnectedAndItsAudio)
{
    for (const int code : {491, 488}) {
        SCOPED_TRACE(code);
        ScenarioFile scenario(doorpeer::toneDoor(tone_, Reinvites::Refuse, code));
        DoorSipp door(scenario.path(), clientAddress());
        const KvoCall call = acceptNextCall();
        ASSERT_TRUE(kvotest::loud(doorTone(kvotest::loud)));

        ASSERT_EQ(facade_->holdCall(call.sipCallId).code, 0);
        Event answer;
        ASSERT_TRUE(client_.next(Event::State, answer, 20s)) << "no answer to the hold";
        EXPECT_EQ(answer.call.sipCallId, call.sipCallId);
        EXPECT_EQ(answer.call.state, kvoMedia::KVO_CONNECTED);
        const double level = doorTone(kvotest::loud);
        EXPECT_TRUE(kvotest::loud(level)) << "the door's tone left the sink: " << level;
        EXPECT_TRUE(facade_->getHoldings().callAudio);

        hangUp(call.sipCallId);
        EXPECT_EQ(door.wait(), 0) << "the door did not see a hold, its refusal acknowledged "
                                     "and the client's BYE";
        const std::string history = client_.historyOf(call.sipCallId);
        EXPECT_EQ(history.find('4'), std::string::npos) << history;
        EXPECT_EQ(std::count(history.begin(), history.end(), '3'), 2) << history;
    }
    EXPECT_TRUE(holdsNothing());
}

// The door hangs up while the client's hold waits for its answer: the call's next and last
// event is its one KVO_DISCONNECTED; the ended re-INVITE is neither a held call nor a refused
// hold that leaves it connected.
TEST_F(CallEventsTest, DoorThatHangsUpOnTheHoldEndsTheCallWithoutAHoldAnswer)
{
    ScenarioFile scenario(doorpeer::toneDoor(tone_, Reinvites::HangUpOnHold));
    DoorSipp door(scenario.path(), clientAddress());
    const KvoCall call = acceptNextCall();
    ASSERT_TRUE(kvotest::loud(doorTone(kvotest::loud)));

    ASSERT_EQ(facade_->holdCall(call.sipCallId).code, 0);
    Event answer;
    ASSERT_TRUE(client_.next(Event::State, answer, 20s)) << "no end of the call";
    EXPECT_EQ(answer.call.sipCallId, call.sipCallId);
    EXPECT_EQ(answer.call.state, kvoMedia::KVO_DISCONNECTED);
    EXPECT_EQ(door.wait(), 0) << "the door did not see the hold and the answer to its BYE";
    EXPECT_TRUE(holdsNothing());
    EXPECT_EQ(client_.historyOf(call.sipCallId), "I30");
}

// The door takes the client's hold and resume: the call audio stops with the held report and
// starts again with the resumed one, on a device that the stop left free.
TEST_F(CallEventsTest, CallAudioStopsWhenHeldAndStartsWhenResumed)
{
    ScenarioFile scenario(doorpeer::toneDoor(tone_, Reinvites::HoldAndResume));
    DoorSipp door(scenario.path(), clientAddress());
    const KvoCall call = acceptNextCall();
    ASSERT_TRUE(kvotest::loud(doorTone(kvotest::loud)));

    Event event;
    ASSERT_EQ(facade_->holdCall(call.sipCallId).code, 0);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_HELD_LOCAL));
    const auto held = facade_->getHoldings();
    EXPECT_FALSE(held.callAudio);
    EXPECT_EQ(held.devicePairs, 0u);
    EXPECT_TRUE(kvotest::quiet(doorTone(kvotest::quiet)));

    ASSERT_EQ(facade_->resumeCall(call.sipCallId).code, 0);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_RESUMED_CONNECTED));
    EXPECT_TRUE(facade_->getHoldings().callAudio);
    const double level = doorTone(kvotest::loud);
    EXPECT_TRUE(kvotest::loud(level)) << level;

    hangUp(call.sipCallId);
    EXPECT_EQ(door.wait(), 0);
    EXPECT_TRUE(holdsNothing());
}

// The client accepts a second door call while the first call's sound device takes 3 s to
// close: the SIP stack is not held up by that close, and the second door gets its 200.
TEST_F(CallEventsTest, DoorCallIsAcceptedWhileAnotherCallsDeviceClosesSlowly)
{
    ScenarioFile first(doorpeer::quietDoor());
    ScenarioFile second(doorpeer::quietDoor());
    DoorSipp doorA(first.path(), clientAddress());
    const KvoCall a = acceptNextCall();
    ASSERT_TRUE(callAudioRuns());
    DoorSipp doorB(second.path(), clientAddress());
    Event ringing;
    ASSERT_TRUE(client_.next(Event::Incoming, ringing));
    const std::string b = ringing.call.sipCallId;

    const int begun = soundfaults::closesBegun();
    soundfaults::slowCloses(1, 3000ms);
    ASSERT_EQ(facade_->disconnectCall(a.sipCallId).code, 0);
    ASSERT_TRUE(soundtest::eventually([&] { return soundfaults::closesBegun() > begun; }, 20s))
        << "the first call's device did not begin to close";
    EXPECT_EQ(facade_->acceptCall(b).code, 0);
    Event event;
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_CONNECTED));
    EXPECT_EQ(event.call.sipCallId, b);
    hangUp(b);
    EXPECT_EQ(doorA.wait(), 0);
    EXPECT_EQ(doorB.wait(), 0) << "the second door did not get its 200";
    const std::string history = client_.historyOf(a.sipCallId);
    EXPECT_EQ(std::count(history.begin(), history.end(), '0'), 1) << history;
    EXPECT_TRUE(holdsNothing());
}

// The stop of a call's audio hangs (its device never finishes closing): the call is still
// reported disconnected, with a WARN line, while the close hangs.
TEST_F(CallEventsTest, DisconnectWhoseAudioStopHangsIsReportedWithinTheBound)
{
    log_testing::LogCapture log(kvoMedia::getLogChannel());
    ScenarioFile scenario(doorpeer::quietDoor());
    DoorSipp door(scenario.path(), clientAddress());
    const KvoCall call = acceptNextCall();
    ASSERT_TRUE(callAudioRuns());

    soundfaults::holdCloses(true);
    ASSERT_EQ(facade_->disconnectCall(call.sipCallId).code, 0);
    Event ended;
    ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(ended.call.sipCallId, call.sipCallId);
    EXPECT_GE(soundfaults::closesWaiting(), 1) << "reported only once the close ended";
    EXPECT_TRUE(log.containsPart(logging::WARN, "did not end in time"));
    soundfaults::holdCloses(false);

    EXPECT_EQ(door.wait(), 0);
    EXPECT_TRUE(holdsNothing());
    const std::string history = client_.historyOf(call.sipCallId);
    EXPECT_EQ(std::count(history.begin(), history.end(), '0'), 1) << history;
}

// The client stops while a call's audio stop hangs (its device never finishes closing, and
// nothing else of the sound library moves on): the disconnect still ends the call, its wait for
// the audio thread given up once nothing has moved on for the stall time; an audio operation
// then answers as refused without waiting for the held thread; the release of the facade, where
// the process allows it, does not wait at all and leaves the facade's stop to go on alone,
// owning what it was given; once the close ends, that stop ends and frees all.
TEST_F(CallEventsTest, OnceTheClientStopsAHangingAudioStopHoldsNeitherTheCallerNorTheRelease)
{
    log_testing::LogCapture log(kvoMedia::getLogChannel());
    ScenarioFile scenario(doorpeer::quietDoor());
    DoorSipp door(scenario.path(), clientAddress());
    const KvoCall call = acceptNextCall();
    ASSERT_TRUE(callAudioRuns());

    soundfaults::holdCloses(true);
    facade_->beginStop(300ms);
    // Its answer depends on whether the hang-up went out before the caller's wait was given up.
    (void)facade_->disconnectCall(call.sipCallId);
    Event ended;
    ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(ended.call.sipCallId, call.sipCallId);
    EXPECT_GE(soundfaults::closesWaiting(), 1) << "reported only once the close ended";
    EXPECT_TRUE(log.containsPart(logging::WARN, "stopCallAudio did not finish while the client "
                                                "stops: KVOMEDIA_AUDIO_MGR is held in"));
    EXPECT_EQ(facade_->setCallVolume(40).code, 1);
    EXPECT_TRUE(log.containsPart(logging::WARN, "setCallVolume given up at once"));

    kvoMedia::allowFacadesLeftBehind(true);
    auto kept = std::make_shared<int>(0);
    std::weak_ptr<int> keep = kept;
    EXPECT_FALSE(kvoMedia::release(std::move(facade_), std::move(kept), 300ms, 60s));
    kvoMedia::allowFacadesLeftBehind(false);
    EXPECT_TRUE(log.containsPart(logging::ERROR, "The media facade did not stop (held already)"));
    EXPECT_FALSE(keep.expired()) << "freed under the held stop";

    soundfaults::holdCloses(false);
    EXPECT_TRUE(soundtest::eventually([&] { return keep.expired(); }, 20s, 10ms));
    EXPECT_EQ(door.wait(), 0);
}

// The client stops while the close of a call's sound device is slow (far longer than a close
// takes, well under the stall time): the disconnect's audio stop and the release of the facade
// are waited for to their end, also where facades may be left behind. (Work that moves on for
// longer than the stall time in all: the executer test.)
TEST_F(CallEventsTest, OnceTheClientStopsASlowAudioStopThatMovesOnIsWaitedFor)
{
    log_testing::LogCapture log(kvoMedia::getLogChannel());
    ScenarioFile scenario(doorpeer::quietDoor());
    DoorSipp door(scenario.path(), clientAddress());
    const KvoCall call = acceptNextCall();
    ASSERT_TRUE(callAudioRuns());

    constexpr auto stall = 1500ms;
    constexpr auto close = 700ms;
    const int begun = soundfaults::closesBegun();
    soundfaults::slowCloses(100, close);
    const auto stopped = std::chrono::steady_clock::now();
    facade_->beginStop(stall);
    EXPECT_EQ(facade_->disconnectCall(call.sipCallId).code, 0);
    Event ended;
    ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_FALSE(soundfaults::closesWaiting() > 0) << "reported before the close ended";
    EXPECT_GT(soundfaults::closesBegun(), begun);

    kvoMedia::allowFacadesLeftBehind(true);
    std::weak_ptr<kvoMedia::CommandExecuter> facade = facade_;
    EXPECT_TRUE(kvoMedia::release(std::move(facade_), nullptr, stall, 60s));
    kvoMedia::allowFacadesLeftBehind(false);
    EXPECT_GT(std::chrono::steady_clock::now() - stopped, close) << "the slow close waited for";
    EXPECT_TRUE(facade.expired());
    EXPECT_FALSE(log.containsPart(logging::WARN, "while the client stops"));
    EXPECT_FALSE(log.containsPart(logging::WARN, "did not end in time"));
    EXPECT_FALSE(log.containsPart(logging::ERROR, "The media facade did not stop"));
    EXPECT_EQ(door.wait(), 0);
}

// The call's sound device cannot be opened when its media becomes active: the failure is
// logged with the call and nothing is left open or marked running, so the call's next media
// report (a hold and a resume) starts its audio for real.
TEST_F(CallEventsTest, FailedCallAudioStartLeavesNothingRunning)
{
    log_testing::LogCapture log(kvoMedia::getLogChannel());
    ScenarioFile scenario(doorpeer::toneDoor(tone_, Reinvites::HoldAndResume));
    soundfaults::failOpens(true);
    DoorSipp door(scenario.path(), clientAddress());
    const KvoCall call = acceptNextCall();
    ASSERT_TRUE(soundtest::eventually(
        [&] { return log.containsPart(logging::WARN, "has no call audio"); }, 20s));
    EXPECT_GT(soundfaults::opensRefused(), 0);
    EXPECT_TRUE(log.containsPart(logging::ERROR, "call audio for call " + call.sipCallId +
                                                     " did not start"));
    const auto holdings = facade_->getHoldings();
    EXPECT_FALSE(holdings.callAudio);
    EXPECT_EQ(holdings.devicePairs, 0u);

    soundfaults::failOpens(false);
    Event event;
    ASSERT_EQ(facade_->holdCall(call.sipCallId).code, 0);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_HELD_LOCAL));
    ASSERT_EQ(facade_->resumeCall(call.sipCallId).code, 0);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_RESUMED_CONNECTED));
    EXPECT_TRUE(callAudioRuns());
    const double level = doorTone(kvotest::loud);
    EXPECT_TRUE(kvotest::loud(level)) << level;

    hangUp(call.sipCallId);
    EXPECT_EQ(door.wait(), 0);
    EXPECT_TRUE(holdsNothing());
}

// The call audio cannot be opened on the devices the client selects during the call: the
// selection answers 1 with one reselect-failed event, and nothing is left open or marked
// running; the call's next media report starts its audio again.
TEST_F(CallEventsTest, CallAudioThatCannotMoveToNewDevicesIsReportedAndDropped)
{
    ASSERT_GE(duplex_.size(), 2u);
    ScenarioFile scenario(doorpeer::toneDoor(tone_, Reinvites::HoldAndResume));
    DoorSipp door(scenario.path(), clientAddress());
    const KvoCall call = acceptNextCall();
    ASSERT_TRUE(callAudioRuns());

    soundfaults::failOpens(true);
    EXPECT_EQ(facade_->selectAudioDevice(duplex_.back(), duplex_.back(), true).code, 1);
    EXPECT_TRUE(soundtest::eventually([&] { return client_.reselectFailed.load() > 0; }, 20s));
    const auto holdings = facade_->getHoldings();
    EXPECT_FALSE(holdings.callAudio);
    EXPECT_EQ(holdings.devicePairs, 0u);

    soundfaults::failOpens(false);
    Event event;
    ASSERT_EQ(facade_->holdCall(call.sipCallId).code, 0);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_HELD_LOCAL));
    ASSERT_EQ(facade_->resumeCall(call.sipCallId).code, 0);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_RESUMED_CONNECTED));
    EXPECT_TRUE(callAudioRuns());

    hangUp(call.sipCallId);
    EXPECT_EQ(door.wait(), 0);
    EXPECT_TRUE(holdsNothing());
    // Every event the selection could send came before the call's end.
    EXPECT_EQ(client_.reselectFailed.load(), 1);
}

// The client's way of answering a ringing door: the ringtone plays, is stopped, then the call
// is accepted. The call's audio takes the ringtone's running sound stream over: no stream is
// opened for it, PortAudio is not started again, and the door's first words reach the sink.
// The same for the ringing tone of an outgoing call (a tone with the call's devices) followed
// by its call audio.
TEST_F(CallEventsTest, CallAudioTakesOverTheStreamOfTheToneBeforeIt)
{
    for (const bool ringtone : {true, false}) {
        SCOPED_TRACE(ringtone ? "ringtone" : "ringing tone");
        ScenarioFile scenario(doorpeer::toneDoor(tone_, Reinvites::None));
        DoorSipp door(scenario.path(), clientAddress());
        Event incoming;
        ASSERT_TRUE(client_.next(Event::Incoming, incoming));
        ASSERT_EQ((ringtone ? facade_->playRingtone(ring_, 0, false, false)
                            : facade_->playDialtone(ring_, 0, false, true, false))
                      .code,
                  0);
        ASSERT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud, 20s, ringHz)))
            << "the tone did not reach the sink";
        const int opens = soundfaults::opensBegun();
        const int starts = soundfaults::soundLayerStarts();
        facade_->stopPlayer();
        ASSERT_EQ(facade_->acceptCall(incoming.call.sipCallId).code, 0);
        Event connected;
        ASSERT_TRUE(client_.next(Event::State, connected, 20s, kvoMedia::KVO_CONNECTED));
        ASSERT_TRUE(callAudioRuns());
        const double level = doorTone(kvotest::loud);
        EXPECT_TRUE(kvotest::loud(level)) << level;
        EXPECT_EQ(soundfaults::opensBegun(), opens) << "the call audio opened a stream of its own";
        EXPECT_EQ(soundfaults::soundLayerStarts(), starts) << "PortAudio was started again";
        hangUp(incoming.call.sipCallId);
        EXPECT_EQ(door.wait(), 0);
    }
    EXPECT_TRUE(holdsNothing());
    long streams = -1;
    EXPECT_TRUE(soundtest::eventually(
        [&] { return (streams = kvotest::soundStreamsOfThisProcess()) == 0; }, 20s, 100ms))
        << streams << " sound streams of this process open at the sound server";
}

// The device list is read again (PortAudio started anew) only for a device name that the
// list read last does not have: a tone with no call audio and the selection of known devices
// leave PortAudio as it is; an unknown name (a device plugged in since) is looked for in a
// fresh reading.
TEST_F(CallEventsTest, DeviceListIsReadAgainOnlyForAnUnknownDevice)
{
    const int starts = soundfaults::soundLayerStarts();
    ASSERT_EQ(facade_->playDialtone(ring_, 1, false, false, false).code, 0);
    facade_->stopPlayer();
    EXPECT_EQ(facade_->selectAudioDevice(duplex_.back(), duplex_.back(), true).code, 0);
    EXPECT_EQ(facade_->selectAudioDeviceForNextCall(duplex_.front(), duplex_.front(), true).code,
              0);
    EXPECT_EQ(soundfaults::soundLayerStarts(), starts);

    const std::string unplugged = "ALSA:plugged-in-later";
    EXPECT_EQ(facade_->selectAudioDevice(unplugged, unplugged, true).code, 1);
    EXPECT_GT(soundfaults::soundLayerStarts(), starts);
}

// A call the client has hung up is no call for a second disconnectCall: it answers 2 and the
// call's disconnected event stays its only one (the door answers the BYE a second late, so
// the second request meets the call before its end is reported).
TEST_F(CallEventsTest, SecondDisconnectAnswersNoSuchCallAndSendsNothing)
{
    ScenarioFile scenario(doorpeer::slowByeDoor(1000));
    DoorSipp door(scenario.path(), clientAddress());
    const KvoCall call = acceptNextCall();
    ASSERT_EQ(facade_->disconnectCall(call.sipCallId).code, 0);
    EXPECT_EQ(facade_->disconnectCall(call.sipCallId).code, 2);
    Event ended;
    ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(ended.call.sipCallId, call.sipCallId);
    EXPECT_EQ(facade_->disconnectCall(call.sipCallId).code, 2);
    EXPECT_EQ(door.wait(), 0);

    // A later call's first event comes after anything the first call could still send.
    ScenarioFile later(facadetest::doorStation(doorpeer::DOOR_FROM, "X-Calltype: doorcall\n",
                                               facadetest::DoorFlow::Rejected, 603));
    DoorSipp laterDoor(later.path(), clientAddress());
    Event marker;
    ASSERT_TRUE(client_.next(Event::Incoming, marker));
    hangUp(marker.call.sipCallId);
    EXPECT_EQ(laterDoor.wait(), 0);
    EXPECT_EQ(client_.historyOf(call.sipCallId).back(), '0');
    const std::string history = client_.historyOf(call.sipCallId);
    EXPECT_EQ(std::count(history.begin(), history.end(), '0'), 1) << history;
}

} // namespace
