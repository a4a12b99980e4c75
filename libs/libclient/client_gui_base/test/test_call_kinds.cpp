// The four call kinds on fakes: events in; reported states, the kinds' requests to the media
// facade, audio, video and server, and their log lines out.

#include "call_fakes.h"
#include "call_fixture.h"
#include "fake_media.h"

#include <client_gui_base/cti_call.h>
#include <client_gui_base/observation.h>
#include <client_gui_base/sip_call.h>
#include <client_gui_base/status_code.h>
#include <client_gui_base/storey_call.h>

#include <client_basic/client_log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace call_test;
using gui_base::status_code;
using log_testing::LogCapture;
using phone_data_types::CallDirection;
using Statuscode = client_data_types::Statuscode;

const char* const SERVER_ADDRESS = "10.0.0.2";
const std::uint16_t SERVER_PORT = 5070;
// Two endpoint ids: a CTI call is built with the first, and one case switches the rig to the
// second after construction to see which id the server requests carry.
const char* const FIRST_DEVICE = "00000000-0000-0000-0000-00000000000a";
const char* const LATER_DEVICE = "00000000-0000-0000-0000-00000000000b";

// Builds a compact id from dashed hex text, the form the device ids above are written in.
types::CompactUuid uuid(const std::string& text)
{
    types::CompactUuid id;
    id.fromString(text, types::CompactUuid::HEX_DASHED);
    return id;
}

// A log line expected at `level` that holds `part`.
struct LogLine
{
    logging::logLvl_t level;
    std::string part;
};

// One call with fakes over the listeners' journal.
struct Rig
{
    // Declared first because journal below is a reference into it, and the fakes take that journal
    // when they are constructed.
    CallListeners listeners;
    // Every fake and the owner write into this one journal, which gives a single ordered record
    // across all collaborators.
    Journal& journal = listeners.journal;
    int element = 0; // stands for the GUI's video element
    RecordingMedia media{journal};
    FakeAudio audio{journal};
    FakeVideo video{journal, &element};
    FakeServer server{journal};
    types::CompactUuid device = uuid(FIRST_DEVICE);
    // Captures lines on the client's log channel for as long as the rig lives; expectLog and the
    // failure-reason test read it.
    LogCapture log{morl2_client::getLogChannel()};
    std::unique_ptr<gui_base::Call> call; // destroyed first: its machine uses all of the above

    // The account's user name is what outgoing start requests record as their first argument
    // ('user').
    kvoMedia::KvoAccount account() const
    {
        kvoMedia::KvoAccountSettings settings;
        settings.user = "user";
        return kvoMedia::KvoAccount(settings);
    }

    // Builds an SIP call with id c1. With autoAnswer set, it answers without a ringtone; a
    // talkTimeOutMs of 0 sets no hang-up timer, as the auto-answer rows show.
    void sipCall(CallDirection::Value direction, core::CallType type, const std::string& extension,
                 bool autoAnswer = false, std::int64_t talkTimeOutMs = 0)
    {
        call = std::make_unique<gui_base::SipCall>(
            core::CallId("c1"), phone_data_types::Extension(extension), direction, type,
            core::CallPartnerDisplayName("Door"), "contact", listeners.owner,
            listeners.gui.notifications(), listeners.bus.acceptor(), &media, &video, &audio,
            account(), network::IpAddress(SERVER_ADDRESS, network::IpAddress::IPV4), SERVER_PORT,
            autoAnswer, talkTimeOutMs, &element, shortTimings());
    }

    // An observation is always outgoing and of the observation type and gets no audio, so its
    // expected entries hold no audio lines.
    void observation(const std::string& extension)
    {
        call = std::make_unique<gui_base::Observation>(
            core::CallId("c1"), phone_data_types::Extension(extension), CallDirection::OUTGOING,
            core::CallType::KVO_OBSERVATION, core::CallPartnerDisplayName("Door"), "contact",
            listeners.owner, listeners.gui.notifications(), listeners.bus.acceptor(), &media,
            &video, account(), network::IpAddress(SERVER_ADDRESS, network::IpAddress::IPV4),
            SERVER_PORT, &element, shortTimings());
    }

    // A CTI call talks to the server fake instead of the media facade and gets no audio. It holds
    // a pointer to device, so a change to device after construction is seen by its later server
    // requests.
    void ctiCall(CallDirection::Value direction, const std::string& extension,
                 const gui_base::CallTimings& timings = shortTimings())
    {
        call = std::make_unique<gui_base::CtiCall>(
            core::CallId("c1"), phone_data_types::Extension(extension), direction,
            core::CallType::KVO_DOOR_CALL, core::CallPartnerDisplayName("Door"), "contact",
            listeners.owner, listeners.gui.notifications(), listeners.bus.acceptor(), &server,
            &video, &device, &element, timings);
    }

    // With mediaCall true, the storey call hangs up at the media facade; with false, it is only
    // announced and ends by itself after ringing. The id lets two rigs in one test tell their
    // calls apart.
    void storeyCall(bool mediaCall, const std::string& id = "c1")
    {
        call = std::make_unique<gui_base::StoreyCall>(
            core::CallId(id), phone_data_types::Extension("storey"), CallDirection::INCOMING,
            core::CallPartnerDisplayName("Storey"), "", listeners.owner,
            listeners.gui.notifications(), listeners.bus.acceptor(), &media, &audio, mediaCall,
            shortTimings());
    }

    // Runs the call and fires the script's events in order ("disconnected 603" carries its
    // reason); "await <entry>" first waits for that journal entry.
    void play(const std::vector<std::string>& script)
    {
        // The call must run before any event is fired, since the script's events go straight to
        // it.
        call->run();
        for (const std::string& step : script) {
            std::istringstream words(step);
            std::string event;
            // The first word selects the kind of step; the rest of the line is read only for
            // 'disconnected'.
            words >> event;
            if (event == "await") {
                // Drops 'await ' (six characters), so 'await media.disconnectCall(c1)' waits for
                // 'media.disconnectCall(c1)'; a timeout fails and stops the script there.
                const std::string entry = step.substr(6);
                ASSERT_TRUE(journal.waitForEntry(entry)) << entry;
            } else if (event == "disconnected") {
                std::int32_t reason = 0;
                // A bare 'disconnected' leaves reason at 0, which the rows use as a normal end.
                words >> reason;
                call->disconnected(reason);
            } else {
                // Any other word names a no-argument event.
                fire(event);
            }
        }
    }

    void fire(const std::string& event)
    {
        using C = gui_base::Call;
        // Each entry maps a script word to a no-argument member of Call, called through a member
        // pointer; disconnected takes a reason and is handled in play instead. Built once and
        // shared by all rigs.
        static const std::map<std::string, void (C::*)()> events = {
            {"hide", &C::hide},
            {"goToBackground", &C::goToBackground},
            {"called", &C::called},
            {"call", &C::call},
            {"promote", &C::promote},
            {"demote", &C::demote},
            {"disconnect", &C::disconnect},
            {"accept", &C::accept},
            {"ringing", &C::ringing},
            {"connected", &C::connected},
            {"toggle", &C::toggle},
            {"hold", &C::hold},
            {"resume", &C::resume},
            {"holding", &C::holding},
            {"resuming", &C::resuming},
            {"held", &C::held},
            {"retrieved", &C::retrieved},
        };
        const auto found = events.find(event);
        // An unknown name is recorded as a test failure, and the script goes on with its next
        // step.
        if (found == events.end())
            ADD_FAILURE() << "no such event: " << event;
        else
            ((*call).*(found->second))();
    }

    // Waits until the call has ended, lets it work off what is queued, and answers what it
    // did: its states ("CS_..."), its end ("ended"), its call id changes and its collaborators'
    // entries, in order.
    Entries outcome()
    {
        // Waits until some entry starts with 'owner.callEnded(' (16 characters). If that never
        // happens, the expectation fails, but outcome still drains and returns what was recorded.
        EXPECT_TRUE(journal.waitFor([](const Entries& entries) {
            for (const std::string& e : entries)
                if (e.compare(0, 16, "owner.callEnded(") == 0)
                    return true;
            return false;
        })) << "the call did not end";
        // Bounded at ten seconds, this lets the call's machine finish its queued work, so entries
        // made after the end report are in the journal before it is read.
        call->stopAfterDrain(std::chrono::seconds(10));
        return calls();
    }

    // Reads the journal without waiting for an end, so a test can inspect a call that is still
    // alive.
    Entries calls() const
    {
        Entries out;
        for (const std::string& e : journal.entries()) {
            // For 'owner.callStateChanged(c1, CS_CONNECTED)', the text after the last space is
            // 'CS_CONNECTED)', and the length size-pos-2 drops the closing parenthesis, giving
            // 'CS_CONNECTED'. Call id changes and collaborator entries are kept whole; anything
            // else is dropped.
            if (e.compare(0, 23, "owner.callStateChanged(") == 0)
                out.push_back(e.substr(e.rfind(' ') + 1, e.size() - e.rfind(' ') - 2));
            else if (e.compare(0, 16, "owner.callEnded(") == 0)
                out.push_back("ended");
            else if (e.compare(0, 20, "owner.callIdChanged(") == 0)
                out.push_back(e);
            else if (e.compare(0, 6, "media.") == 0 || e.compare(0, 6, "audio.") == 0 ||
                     e.compare(0, 6, "video.") == 0 || e.compare(0, 7, "server.") == 0)
                out.push_back(e);
        }
        // A ringing call starts its ringtone and its video side by side: either may be
        // recorded first. The ringtone's is put first.
        for (std::size_t i = 0; i + 1 < out.size(); ++i) {
            // One pass over adjacent pairs: ['video.startVideo(c1, 100, element)',
            // 'audio.playRingtoneForDoorCall()'] becomes ringtone first, so the ringing lists can
            // be written in a single order.
            if (out[i].rfind("video.startVideo(", 0) == 0 &&
                out[i + 1].rfind("audio.playRingtoneFor", 0) == 0)
                std::swap(out[i], out[i + 1]);
        }
        return out;
    }

    // Each present line must match both its level and its substring; each absent part must appear
    // in no line at any level.
    void expectLog(const std::vector<LogLine>& present, const std::vector<std::string>& absent)
    {
        for (const LogLine& line : present)
            EXPECT_TRUE(log.containsPart(line.level, line.part))
                << logging::getLvlName(line.level) << " " << line.part;
        for (const std::string& part : absent)
            EXPECT_FALSE(log.anyLineContains(part)) << part;
    }
};

// A row for runCases: expected must equal the filtered journal exactly, logs lists lines that must
// appear, and absent lists text that must not.
struct Case
{
    const char* name;
    std::function<void(Rig&)> make; // creates the call and sets up the fakes
    std::vector<std::string> script;
    Entries expected;
    std::vector<LogLine> logs;
    std::vector<std::string> absent;
};

// Each row gets a fresh rig, so journals, logs and call ids never carry over between rows; the
// trace names the failing row.
void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.make(rig);
        rig.play(c.script);
        EXPECT_EQ(rig.outcome(), c.expected);
        rig.expectLog(c.logs, c.absent);
    }
}

// Short names used throughout the row tables.
const auto INCOMING = CallDirection::INCOMING;
const auto OUTGOING = CallDirection::OUTGOING;
const auto DOOR = core::CallType::KVO_DOOR_CALL;
const auto STANDARD = core::CallType::KVO_STANDARD_CALL;
const auto INFO = logging::INFO;
const auto WARN = logging::WARN;
const auto ERROR = logging::ERROR;
const auto DEBUG = logging::DEBUG;

// ---- status_code ------------------------------------------------------------------------------

TEST(StatusCodeTest, NamesExactlyTheFifteenCodes)
{
    // Each of these codes must be accepted as a representation and convert back to its name.
    const std::vector<std::pair<std::uint32_t, std::string>> named = {
        {100, "TRYING"},
        {180, "RINGING"},
        {181, "CALL_IS_BEING_FORWARDED"},
        {200, "OK"},
        {202, "ACCEPTED"},
        {400, "BAD_REQUEST"},
        {401, "UNAUTHORIZED"},
        {403, "FORBIDDEN"},
        {404, "NOT_FOUND"},
        {408, "REQUEST_TIMEOUT"},
        {500, "SERVER_INTERNAL_ERROR"},
        {502, "BAD_GATEWAY"},
        {503, "SERVICE_UNAVAILABLE"},
        {504, "SERVER_TIMEOUT"},
        {603, "DECLINE"},
    };
    for (const auto& code : named) {
        EXPECT_TRUE(status_code::isValidRepresentation(code.first)) << code.first;
        EXPECT_EQ(status_code(static_cast<std::int64_t>(code.first)).toString(), code.second);
    }
    // Neighbouring and unnamed codes, a negative code and 400 + 65536 (a number whose low 16 bits
    // equal 400) must all be refused. Cast straight to Value, without the checked constructor,
    // each yields the failure marker from toString.
    for (std::int64_t other : {0, 1, 99, 183, 399, 402, 486, 487, 600, 604, -400, 400 + 65536}) {
        EXPECT_FALSE(status_code::isValidRepresentation(other)) << other;
        EXPECT_EQ(status_code(static_cast<status_code::Value>(other)).toString(),
                  "_ENUM_MACRO_FAILURE_")
            << other;
    }
}

TEST(StatusCodeDeathTest, ConvertingAnotherNumberEndsTheProcess)
{
    // The checked int64 constructor stops the process on a code outside the list. The child first
    // routes log output to stderr, where EXPECT_DEATH matches the escaped pattern.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            status_code code(std::int64_t{486});
            (void)code;
        },
        "check failed \\('486' is not a valid representation for 'status_code'!\\) "
        "\\[status_code::isValidRepresentation\\(_parm\\)\\]");
}

// ---- SipCall ----------------------------------------------------------------------------------

TEST(SipCallTest, IncomingCalls)
{
    // The shared setup: an incoming door call from extension 100.
    const auto doorCall = [](Rig& r) { r.sipCall(INCOMING, DOOR, "100"); };
    // The rows' common start: ready, then local ringing with the door ringtone and video (calls()
    // puts the ringtone first).
    const Entries ringing = {"CS_READY", "CS_LOCAL_RINGING", "audio.playRingtoneForDoorCall()",
                             "video.startVideo(c1, 100, element)"};
    // Appends rest to a copy of first, so each row's expected list is built from the shared
    // prefixes.
    const auto then = [](Entries first, const Entries& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    // Answering goes to the facade first; the ringtone is stopped and waited for before connected
    // is reported and the mic state for c1 is requested.
    const Entries accepted = then(ringing, {"media.acceptCall(c1)", "audio.stopToneAndWait(door)",
                                            "CS_CONNECTED", "audio.reqMicMuteForCall(c1)"});
    runCases({
        {"door call: door ringtone and video while it rings; the remote side hangs up: the "
         "call-failed tone plays in finishing",
         doorCall,
         {"called", "accept", "disconnected 0"},
         then(accepted, {"CS_FINISHED", "video.stopVideo(c1)", "audio.playCallFailedTone()",
                         "audio.stopTone(failed)", "ended"}),
         {},
         {"Call failed with reason"}},
        {"internal call: standard ringtone; Toggle answers, the user hangs up",
         [](Rig& r) { r.sipCall(INCOMING, STANDARD, "12"); },
         {"called", "toggle", "disconnect", "disconnected 0"},
         {"CS_READY", "CS_LOCAL_RINGING", "audio.playRingtoneForStandardCall()",
          "video.startVideo(c1, 12, element)", "media.acceptCall(c1)",
          "audio.stopToneAndWait(standard)", "CS_CONNECTED", "audio.reqMicMuteForCall(c1)",
          "CS_HANGING_UP", "media.disconnectCall(c1)", "CS_FINISHED", "video.stopVideo(c1)",
          "ended"},
         {{INFO, "Diconnected call."}},
         {}},
        {"auto answer: no ringtone, video, accepted at once, hung up after the talk time-out",
         [](Rig& r) { r.sipCall(INCOMING, DOOR, "100", true, 30); },
         {"called", "await media.disconnectCall(c1)", "disconnected 0"},
         {"CS_READY", "CS_LOCAL_RINGING", "video.startVideo(c1, 100, element)",
          "media.acceptCall(c1)", "audio.stopToneAndWait()", "CS_CONNECTED",
          "audio.reqMicMuteForCall(c1)", "CS_HANGING_UP", "media.disconnectCall(c1)", "CS_FINISHED",
          "video.stopVideo(c1)", "ended"},
         {{INFO, "Auto answer is enabled. Not playing ringtone."},
          {INFO, "Auto answer is enabled. Accepting call."},
          {INFO, "Auto answer talk time out is enabled. Creating disconnect event in 30s."}},
         {}},
        {"auto answer without talk time-out: no timer",
         [](Rig& r) { r.sipCall(INCOMING, DOOR, "100", true, 0); },
         {"called", "await owner.callStateChanged(c1, CS_CONNECTED)", "disconnected 0"},
         {"CS_READY", "CS_LOCAL_RINGING", "video.startVideo(c1, 100, element)",
          "media.acceptCall(c1)", "audio.stopToneAndWait()", "CS_CONNECTED",
          "audio.reqMicMuteForCall(c1)", "CS_FINISHED", "video.stopVideo(c1)",
          "audio.playCallFailedTone()", "audio.stopTone(failed)", "ended"},
         {{INFO, "Auto answer talk time out is disabled."}},
         {"Creating disconnect event"}},
        {"hold and resume: each state reported once; video stops in hold local and starts again "
         "once resumed",
         doorCall,
         {"called", "accept", "hold", "holding", "resume", "resuming", "disconnect",
          "disconnected 0"},
         then(accepted,
              {"media.holdCall(c1)", "CS_ON_HOLD_LOCAL", "video.stopVideo(c1)",
               "media.resumeCall(c1)", "video.startVideo(c1, 100, element)", "CS_CONNECTED",
               "audio.reqMicMuteForCall(c1)", "CS_HANGING_UP", "media.disconnectCall(c1)",
               "CS_FINISHED", "video.stopVideo(c1)", "ended"}),
         {},
         {}},
        {"the peer refuses the hold (the media layer reports connected again): nothing new is "
         "reported",
         doorCall,
         {"called", "accept", "hold", "connected", "disconnect", "disconnected 0"},
         then(accepted, {"media.holdCall(c1)", "CS_HANGING_UP", "media.disconnectCall(c1)",
                         "CS_FINISHED", "video.stopVideo(c1)", "ended"}),
         {},
         {}},
        {"the facade refuses the hold: logged with its answer, nothing reported",
         [](Rig& r) {
             r.sipCall(INCOMING, DOOR, "100");
             // The facade's hold request fails: the call stays connected and no hold state is
             // reported.
             r.media.refuse("holdCall");
         },
         {"called", "accept", "hold", "disconnect", "disconnected 0"},
         then(accepted, {"media.holdCall(c1)", "CS_HANGING_UP", "media.disconnectCall(c1)",
                         "CS_FINISHED", "video.stopVideo(c1)", "ended"}),
         {{ERROR, "Holding call 'c1' failed with 1: it stays connected."}},
         {}},
        {"the facade refuses the answer: the call keeps ringing (tone and video go on) and is "
         "not reported connected; Toggle does not hang it up",
         [](Rig& r) {
             r.sipCall(INCOMING, DOOR, "100");
             // With the answer refused, both accept and toggle reach the facade (two acceptCall
             // entries), and the ringtone is stopped only when the user hangs up.
             r.media.refuse("acceptCall");
         },
         {"called", "accept", "toggle", "disconnect", "disconnected 0"},
         then(ringing, {"media.acceptCall(c1)", "media.acceptCall(c1)",
                        "audio.stopToneAndWait(door)", "CS_HANGING_UP", "media.disconnectCall(c1)",
                        "CS_FINISHED", "video.stopVideo(c1)", "ended"}),
         {{ERROR, "Accepting call 'c1' failed with 1: it keeps ringing."}},
         {}},
        {"the answer throws: the same",
         [](Rig& r) {
             r.sipCall(INCOMING, DOOR, "100");
             // The thrown message is logged with the hook's name, followed by the same
             // keeps-ringing line as a refusal.
             r.media.throwOn("acceptCall");
         },
         {"called", "accept", "disconnect", "disconnected 0"},
         then(ringing, {"media.acceptCall(c1)", "audio.stopToneAndWait(door)", "CS_HANGING_UP",
                        "media.disconnectCall(c1)", "CS_FINISHED", "video.stopVideo(c1)", "ended"}),
         {{ERROR, "Call 'c1': onAcceptImpl failed: acceptCall broke"},
          {ERROR, "Accepting call 'c1' failed with an exception: it keeps ringing."}},
         {}},
        {"auto answer refused: the call keeps ringing, no talk time-out",
         [](Rig& r) {
             r.sipCall(INCOMING, DOOR, "100", true, 30);
             // Auto answer with a 30 ms talk time-out but a refused answer creates no timer, so
             // the script hangs up by itself.
             r.media.refuse("acceptCall");
         },
         {"called", "await media.acceptCall(c1)", "disconnect", "disconnected 0"},
         {"CS_READY", "CS_LOCAL_RINGING", "video.startVideo(c1, 100, element)",
          "media.acceptCall(c1)", "audio.stopToneAndWait()", "CS_HANGING_UP",
          "media.disconnectCall(c1)", "CS_FINISHED", "video.stopVideo(c1)", "ended"},
         {{ERROR, "Accepting call 'c1' failed with 1: it keeps ringing."}},
         {"Auto answer talk time out"}},
        {"demoted while ringing: ringtone and video stop",
         doorCall,
         {"called", "demote", "disconnected 0"},
         then(ringing, {"audio.stopToneAndWait(door)", "video.stopVideo(c1)", "CS_IN_BACKGROUND",
                        "CS_FINISHED", "ended"}),
         {},
         {}},
        {"the facade refuses the hang-up: the call ends with 400",
         [](Rig& r) {
             r.sipCall(INCOMING, DOOR, "100");
             // No 'disconnected' event follows the refused hang-up, yet the call must still reach
             // its end, with 400 as the reason.
             r.media.refuse("disconnectCall");
         },
         {"called", "accept", "disconnect"},
         then(accepted, {"CS_HANGING_UP", "media.disconnectCall(c1)", "CS_FINISHED",
                         "video.stopVideo(c1)", "ended"}),
         {{ERROR, "Disconnecting call failed!"},
          {WARN, "Call failed with reason 'BAD_REQUEST(400)'!"}},
         {}},
        {"video does not start: only logged",
         [](Rig& r) {
             r.sipCall(INCOMING, DOOR, "100");
             // The start attempt is still recorded, but because video never ran, no stopVideo
             // follows at the end.
             r.video.startOk = false;
         },
         {"called", "accept", "disconnect", "disconnected 0"},
         then(accepted, {"CS_HANGING_UP", "media.disconnectCall(c1)", "CS_FINISHED", "ended"}),
         {{ERROR, "Starting video for SIP call 'c1' failed!"}},
         {}},
        {"collaborators that throw: logged with the hook's name, the call goes on",
         [](Rig& r) {
             r.sipCall(INCOMING, DOOR, "100");
             // The throwing calls still appear in the expected entries. After the ringtone throws,
             // the stop request names no tone, and the call-failed tone is never stopped.
             r.audio.failing = {"playRingtoneForDoorCall", "playCallFailedTone"};
             r.video.failing = {"stopVideo"};
         },
         {"called", "accept", "disconnected 0"},
         {"CS_READY", "CS_LOCAL_RINGING", "audio.playRingtoneForDoorCall()",
          "video.startVideo(c1, 100, element)", "media.acceptCall(c1)", "audio.stopToneAndWait()",
          "CS_CONNECTED", "audio.reqMicMuteForCall(c1)", "CS_FINISHED", "video.stopVideo(c1)",
          "audio.playCallFailedTone()", "ended"},
         {{ERROR, "Call 'c1': doReadyImpl failed: Failed to register sip library thread"},
          {ERROR, "Call 'c1': doLocalRingingImpl failed: "},
          {ERROR, "Call 'c1': doFinishingImpl failed: "},
          {ERROR, "Stopping video for SIP call 'c1' failed!"}},
         {}},
    });
}

TEST(SipCallTest, OutgoingCalls)
{
    runCases({
        {"the number without separators at the server's address and port; the media layer's "
         "call id; remote ringing tone until connected, then video",
         [](Rig& r) { r.sipCall(OUTGOING, STANDARD, "3 5-7/9"); },
         {"call", "ringing", "connected", "disconnected 0"},
         {"CS_READY", "CS_TRYING", "media.startCall(user, 3579@10.0.0.2:5070, 1, true)",
          "owner.callIdChanged(c1, sip-1)", "CS_REMOTE_RINGING", "audio.playRemoteRingingTone()",
          "audio.stopTone(remote)", "video.startVideo(sip-1, 3579, element)", "CS_CONNECTED",
          "audio.reqMicMuteForCall(sip-1)", "CS_FINISHED", "video.stopVideo(sip-1)",
          "audio.playCallFailedTone()", "audio.stopTone(failed)", "ended"},
         {{INFO, "Calling '3579'"}},
         {}},
        {"the media start fails: declined with 400, the call-failed tone, then finished",
         [](Rig& r) {
             r.sipCall(OUTGOING, STANDARD, "3 5-7/9");
             // A refused start never gets a media call id, so the row has no callIdChanged entry
             // and no video.
             r.media.refuse("startCall");
         },
         {"call"},
         {"CS_READY", "CS_TRYING", "media.startCall(user, 3579@10.0.0.2:5070, 1, true)",
          "CS_FINISHED", "audio.playCallFailedTone()", "audio.stopTone(failed)", "ended"},
         {{ERROR, "Calling '3579' failed!"}, {WARN, "Call failed with reason 'BAD_REQUEST(400)'!"}},
         {}},
        {"a door call's remote ringing plays no tone",
         [](Rig& r) { r.sipCall(OUTGOING, DOOR, "100"); },
         {"call", "ringing", "disconnected 486"},
         {"CS_READY", "CS_TRYING", "media.startCall(user, 100@10.0.0.2:5070, 1, true)",
          "owner.callIdChanged(c1, sip-1)", "CS_REMOTE_RINGING", "CS_FINISHED",
          "audio.playCallFailedTone()", "audio.stopTone(failed)", "ended"},
         {{DEBUG, "Not starting remote ringing tone because door call!"}},
         {}},
    });
}

TEST(SipCallTest, FailureReasonLog)
{
    struct ReasonCase
    {
        CallDirection::Value direction; // outgoing: declined while ringing; incoming: finished
        std::int32_t reason;
        std::string warning; // empty: no failure log
    };
    // Named codes log their name and number, 486 and 487 log a bare number, and 399, 200 and 0 log
    // no warning at all.
    const ReasonCase cases[] = {
        {OUTGOING, 603, "Call failed with reason 'DECLINE(603)'!"},
        {OUTGOING, 486, "Call failed with reason '486'!"},
        {OUTGOING, 404, "Call failed with reason 'NOT_FOUND(404)'!"},
        {OUTGOING, 399, ""},
        {OUTGOING, 200, ""},
        {INCOMING, 603, "Call failed with reason 'DECLINE(603)'!"},
        {INCOMING, 487, "Call failed with reason '487'!"},
        {INCOMING, 0, ""},
    };
    for (const ReasonCase& c : cases) {
        // Traces as, for example, '603 out'.
        SCOPED_TRACE(std::to_string(c.reason) + (c.direction == OUTGOING ? " out" : " in"));
        Rig rig;
        rig.sipCall(c.direction, STANDARD, "12");
        // For example, 'disconnected 486'.
        const std::string disconnected = "disconnected " + std::to_string(c.reason);
        // Outgoing calls are placed and ringing before the reason arrives; incoming ones only
        // ring.
        if (c.direction == OUTGOING)
            rig.play({"call", "ringing", disconnected});
        else
            rig.play({"called", disconnected});
        // Waits for the end first, so the warning, if any, has been logged before the log is read.
        rig.outcome();
        // Every WARN message counts, so a second warning or any other warning also fails the row.
        const auto warnings = rig.log.messages(WARN);
        EXPECT_EQ(warnings, c.warning.empty() ? Entries{} : Entries{c.warning});
    }
}

// ---- Observation ------------------------------------------------------------------------------

TEST(ObservationTest, Cases)
{
    // Observations go out to extension 100 in every row here.
    const auto observation = [](Rig& r) { r.observation("100"); };
    // Placing an observation: the start request (with 4 where SIP calls pass 1), the facade's id
    // sip-1 replacing c1, then remote ringing; every later entry uses sip-1.
    const Entries placed = {"CS_READY", "CS_TRYING",
                            "media.startCall(user, 100@10.0.0.2:5070, 4, true)",
                            "owner.callIdChanged(c1, sip-1)", "CS_REMOTE_RINGING"};
    // Appends a row's own entries to a copy of placed.
    const auto then = [&placed](const Entries& rest) {
        Entries all = placed;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    runCases({
        {"placed, watched and hung up by the user",
         observation,
         {"call", "ringing", "connected", "disconnect", "disconnected 0"},
         then({"CS_CONNECTED", "video.startVideo(sip-1, 100, element)", "CS_HANGING_UP",
               "media.disconnectCall(sip-1)", "CS_FINISHED", "video.stopVideo(sip-1)", "ended"}),
         {{INFO, "Diconnected observation."}},
         {"Observation failed"}},
        {"the door station hangs up: finished without a tone",
         observation,
         {"call", "ringing", "connected", "disconnected 0"},
         then({"CS_CONNECTED", "video.startVideo(sip-1, 100, element)", "CS_FINISHED",
               "video.stopVideo(sip-1)", "ended"}),
         {},
         {}},
        {"its video does not start: the call is hung up at the facade, then ends",
         [](Rig& r) {
             r.observation("100");
             // The failed video makes the observation hang itself up at the facade, without a
             // CS_HANGING_UP report and without any disconnected event in the script.
             r.video.startOk = false;
         },
         {"call", "ringing", "connected"},
         then({"CS_CONNECTED", "video.startVideo(sip-1, 100, element)",
               "media.disconnectCall(sip-1)", "CS_FINISHED", "ended"}),
         {{ERROR, "Starting video for observation 'sip-1' failed!"}},
         {}},
        {"the media start fails: declined with 400",
         [](Rig& r) {
             r.observation("100");
             // The failure warning gives the bare 400, unlike an SIP call's 'BAD_REQUEST(400)'.
             r.media.refuse("startCall");
         },
         {"call"},
         {"CS_READY", "CS_TRYING", "media.startCall(user, 100@10.0.0.2:5070, 4, true)",
          "CS_FINISHED", "ended"},
         {{ERROR, "Calling '100' failed!"}, {WARN, "Observation failed with reason '400'!"}},
         {}},
        {"ends while its video never ran: no failure reason in finished",
         observation,
         {"call", "ringing", "disconnect", "disconnected 487"},
         then({"CS_HANGING_UP", "media.disconnectCall(sip-1)", "CS_FINISHED", "ended"}),
         {},
         {"Observation failed"}},
        {"the facade refuses the hang-up: finished with 400",
         [](Rig& r) {
             r.observation("100");
             // Without a 'disconnected' event, the refusal alone ends the observation.
             r.media.refuse("disconnectCall");
         },
         {"call", "ringing", "connected", "disconnect"},
         then({"CS_CONNECTED", "video.startVideo(sip-1, 100, element)", "CS_HANGING_UP",
               "media.disconnectCall(sip-1)", "CS_FINISHED", "video.stopVideo(sip-1)", "ended"}),
         {{ERROR, "Disconnecting observation failed!"},
          {WARN, "Observation failed with reason '400'!"}},
         {}},
    });
}

// ---- CtiCall ----------------------------------------------------------------------------------

TEST(CtiCallTest, Cases)
{
    // The rig's starting endpoint id, as text for the expected server entries.
    const std::string first = FIRST_DEVICE;
    const auto incoming = [](Rig& r) { r.ctiCall(INCOMING, "200"); };
    // A CTI call has no audio, and accepting it reports connected without any server request; the
    // server is asked only to start and to end calls.
    const Entries accepted = {"CS_READY", "CS_LOCAL_RINGING", "video.startVideo(c1, 200, element)",
                              "CS_CONNECTED"};
    const auto then = [&accepted](const Entries& rest) {
        Entries all = accepted;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    runCases({
        {"outgoing: placed at the server for the endpoint id of that moment, with the server's "
         "call id; video once connected; ended at the server",
         [](Rig& r) {
             r.ctiCall(OUTGOING, "200");
             // Changed after construction; the start request still carries LATER_DEVICE, because
             // the call reads the id through its pointer when it places the call.
             r.device = uuid(LATER_DEVICE);
         },
         {"call", "ringing", "connected", "disconnect", "disconnected 0"},
         {"CS_READY", "CS_TRYING", std::string("server.startCall(") + LATER_DEVICE + ", 200)",
          "owner.callIdChanged(c1, cti-7)", "CS_REMOTE_RINGING",
          "video.startVideo(cti-7, 200, element)", "CS_CONNECTED", "CS_HANGING_UP",
          std::string("server.endCall(") + LATER_DEVICE + ", cti-7)", "CS_FINISHED",
          "video.stopVideo(cti-7)", "ended"},
         {{INFO, "Calling '200'"}, {INFO, "Ended call to '200'."}},
         {"Call failed with reason"}},
        {"the server refuses the start: declined with 400",
         [](Rig& r) {
             r.ctiCall(OUTGOING, "200");
             // A refused start shows up as 400 in the failure warning.
             r.server.startStatus = Statuscode::NOPERM;
         },
         {"call"},
         {"CS_READY", "CS_TRYING", "server.startCall(" + first + ", 200)", "CS_FINISHED", "ended"},
         {{ERROR, "Calling '200' failed!"}, {WARN, "Call failed with reason '400'!"}},
         {}},
        {"the start request is refused before it reaches the server: declined with 400",
         [](Rig& r) {
             r.ctiCall(OUTGOING, "200");
             // Here the request gets no status at all: the hook's failure is logged first, then
             // the same decline as a refusal.
             r.server.failing = {"startCall"};
         },
         {"call"},
         {"CS_READY", "CS_TRYING", "server.startCall(" + first + ", 200)", "CS_FINISHED", "ended"},
         {{ERROR, "Call 'c1': doTryingImpl failed: 'Server Interface' refused the request!"},
          {ERROR, "Calling '200' failed!"},
          {WARN, "Call failed with reason '400'!"}},
         {}},
        {"incoming: video while ringing, none in the background; the remote side hangs up",
         incoming,
         {"called", "demote", "promote", "accept", "disconnected 0"},
         {"CS_READY", "CS_LOCAL_RINGING", "video.startVideo(c1, 200, element)",
          "video.stopVideo(c1)", "CS_IN_BACKGROUND", "CS_LOCAL_RINGING",
          "video.startVideo(c1, 200, element)", "CS_CONNECTED", "CS_FINISHED",
          "video.stopVideo(c1)", "ended"},
         {},
         {"Call failed with reason"}},
        {"the server refuses the end: finished with 400",
         [](Rig& r) {
             r.ctiCall(INCOMING, "200");
             // The server's refusal to end the call still ends it, with 400 as the reason.
             r.server.endStatus = Statuscode::CANTEXECUTE;
         },
         {"called", "accept", "disconnect"},
         then({"CS_HANGING_UP", "server.endCall(" + first + ", c1)", "CS_FINISHED",
               "video.stopVideo(c1)", "ended"}),
         {{ERROR, "Ending call to '200' failed!"}, {WARN, "Call failed with reason '400'!"}},
         {}},
        {"hold: logged, the call stays connected and can be hung up",
         incoming,
         {"called", "accept", "hold", "disconnect", "disconnected 0"},
         then({"CS_HANGING_UP", "server.endCall(" + first + ", c1)", "CS_FINISHED",
               "video.stopVideo(c1)", "ended"}),
         {{ERROR, "Holding cti call!?"}},
         {}},
        {"the server agrees to end the call and its end is never reported: it ends after the "
         "bound of hanging up, as a normal end",
         [](Rig& r) {
             gui_base::CallTimings timings = shortTimings();
             // With a 50 ms bound on hanging up, the missing end report ends the call as a normal
             // end, and the log quotes the bound.
             timings.ctiHangingUpMs = 50;
             r.ctiCall(INCOMING, "200", timings);
         },
         {"called", "accept", "disconnect"},
         then({"CS_HANGING_UP", "server.endCall(" + first + ", c1)", "CS_FINISHED",
               "video.stopVideo(c1)", "ended"}),
         {{INFO, "Ended call to '200'."},
          {INFO, "Call 'c1' ends: no report of its end came within 50 ms of its hang-up."}},
         {"Call failed with reason"}},
        {"told to hang up again while it waits for its end (as each new incoming call tells all "
         "others): the server is asked once",
         incoming,
         {"called", "accept", "disconnect", "await server.endCall(" + first + ", c1)", "disconnect",
          "toggle", "disconnected 0"},
         then({"CS_HANGING_UP", "server.endCall(" + first + ", c1)", "CS_HANGING_UP",
               "CS_HANGING_UP", "CS_FINISHED", "video.stopVideo(c1)", "ended"}),
         {{DEBUG, "Call 'c1' is already being ended."}},
         {"no report of its end"}},
    });
}

// ---- StoreyCall -------------------------------------------------------------------------------

TEST(StoreyCallTest, Cases)
{
    // A storey call starts its ringtone before it reports local ringing, the reverse of an SIP
    // call.
    const Entries rings = {"CS_READY", "audio.playRingtoneForStoreyCall()", "CS_LOCAL_RINGING"};
    const auto then = [&rings](const Entries& rest) {
        Entries all = rings;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // Storey calls carried over the media facade.
    const auto sipStorey = [](Rig& r) { r.storeyCall(true); };
    runCases({
        {"announced on the bus: rings, then ends by itself with reason 0",
         [](Rig& r) { r.storeyCall(false); },
         {"called"},
         then({"audio.stopTone(storey)", "CS_HANGING_UP", "CS_FINISHED", "ended"}),
         {},
         {"Call failed with reason"}},
        {"announced, waiting hidden: ends by itself",
         [](Rig& r) { r.storeyCall(false); },
         {"hide"},
         {"CS_READY", "CS_HIDDEN", "CS_HANGING_UP", "CS_FINISHED", "ended"},
         {},
         {"Call failed with reason"}},
        {"over SIP: Accept does nothing, Toggle hangs up at the facade",
         sipStorey,
         {"called", "accept", "toggle", "await media.disconnectCall(c1)", "disconnected 0"},
         then({"audio.stopTone(storey)", "CS_HANGING_UP", "media.disconnectCall(c1)", "CS_FINISHED",
               "ended"}),
         {},
         {}},
        {"over SIP: a refused hang-up ends the call with 400 at once, without waiting for a "
         "report of its end",
         [](Rig& r) {
             r.storeyCall(true);
             // No 'disconnected' event is scripted: the refused hang-up alone ends the call.
             r.media.refuse("disconnectCall");
         },
         {"called", "toggle"},
         then({"audio.stopTone(storey)", "CS_HANGING_UP", "media.disconnectCall(c1)", "CS_FINISHED",
               "ended"}),
         {{ERROR, "Hanging up storey call 'c1' failed with 1!"},
          {WARN, "Call failed with reason '400'!"}},
         {}},
        {"over SIP: the door gives up while it rings",
         sipStorey,
         {"called", "disconnected 487"},
         then({"audio.stopTone(storey)", "CS_FINISHED", "ended"}),
         {{WARN, "Call failed with reason '487'!"}},
         {}},
    });
}

// A storey call that has left local ringing keeps no end of its own: a second one, made after
// it with the same delay, ends by itself while the first one still waits in the background
// until it is hung up.
TEST(StoreyCallTest, DemotedAnnouncedCallStaysUntilHungUp)
{
    Rig demoted;
    demoted.storeyCall(false, "s1");
    // The first call is demoted, and the script stops once its background state is reported.
    demoted.play({"called", "demote", "await owner.callStateChanged(s1, CS_IN_BACKGROUND)"});

    Rig reference;
    // A second call with the same timings runs to its own end, so the first one has had at least
    // that long to end by itself.
    reference.storeyCall(false, "s2");
    reference.play({"called"});
    reference.outcome();

    // Nothing past the background state: the demoted call reported no end of its own.
    EXPECT_EQ(demoted.calls(),
              (Entries{"CS_READY", "audio.playRingtoneForStoreyCall()", "CS_LOCAL_RINGING",
                       "audio.stopTone(storey)", "CS_IN_BACKGROUND"}));
    // Only this hang-up ends the demoted call.
    demoted.fire("disconnect");
    const Entries after = demoted.outcome();
    // Skips the five entries checked above; the rest must be exactly the hang-up and the end.
    EXPECT_EQ(Entries(after.begin() + 5, after.end()),
              (Entries{"CS_HANGING_UP", "CS_FINISHED", "ended"}));
}

// ---- events a kind never takes --------------------------------------------------------------

// An event that a kind never takes in the state it came in (a far side's report where the kind
// never gets on its own, then the user's command) is an ERROR line, and the call ends through
// its own hang-up (or, never placed, at once); the process goes on.
TEST(CallKindsTest, EventsAKindNeverTakesEndTheCall)
{
    const std::string first = FIRST_DEVICE;
    // Unlike runCases, the expected entries here need only appear in this order, and one ERROR
    // text is checked instead of log lists.
    const struct
    {
        const char* name;
        std::function<void(Rig&)> make;
        std::vector<std::string> script;
        Entries expected; // in this order, other entries in between
        std::string error;
    } cases[] = {
        {"a storey call placed: declined, nothing to hang up",
         [](Rig& r) { r.storeyCall(true); },
         {"call"},
         {"CS_READY", "CS_TRYING", "CS_FINISHED", "ended"},
         "Call 'c1': doTryingImpl of a storey call, which is never placed: it ends."},
        {"an observation that rings",
         [](Rig& r) { r.observation("100"); },
         {"called", "await media.disconnectCall(c1)", "disconnected 0"},
         {"CS_LOCAL_RINGING", "CS_HANGING_UP", "media.disconnectCall(c1)", "CS_FINISHED", "ended"},
         "Call 'c1': an observation never rings: it is hung up."},
        {"an observation held by the user",
         [](Rig& r) { r.observation("100"); },
         {"call", "ringing", "connected", "hold", "await media.disconnectCall(sip-1)",
          "disconnected 0"},
         {"CS_CONNECTED", "CS_HANGING_UP", "media.disconnectCall(sip-1)", "CS_FINISHED",
          "video.stopVideo(sip-1)", "ended"},
         "Call 'sip-1': an observation is never held: it is hung up."},
        {"an observation that the door holds, resumed by the user",
         [](Rig& r) { r.observation("100"); },
         {"call", "ringing", "connected", "holding", "resume", "await media.disconnectCall(sip-1)",
          "disconnected 0"},
         {"CS_CONNECTED", "CS_ON_HOLD_LOCAL", "CS_HANGING_UP", "media.disconnectCall(sip-1)",
          "CS_FINISHED", "ended"},
         "Call 'sip-1': an observation is never resumed: it is hung up."},
        {"a CTI call reported on hold, resumed by the user",
         [](Rig& r) { r.ctiCall(INCOMING, "200"); },
         {"called", "accept", "holding", "resume", "await server.endCall(" + first + ", c1)",
          "disconnected 0"},
         {"CS_CONNECTED", "CS_ON_HOLD_LOCAL", "CS_HANGING_UP", "server.endCall(" + first + ", c1)",
          "CS_FINISHED", "ended"},
         "Call 'c1': a CTI call is never resumed: it is hung up."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.make(rig);
        rig.play(c.script);
        const Entries outcome = rig.outcome();
        // Searches onward from the last match, so each wanted entry must come after the previous
        // one; a missing entry prints the whole outcome.
        auto at = outcome.begin();
        for (const std::string& wanted : c.expected) {
            at = std::find(at, outcome.end(), wanted);
            ASSERT_NE(at, outcome.end()) << wanted << " in " << ::testing::PrintToString(outcome);
            ++at;
        }
        // The ERROR line must be present; on failure, all ERROR messages are printed.
        EXPECT_TRUE(rig.log.contains(ERROR, c.error))
            << ::testing::PrintToString(rig.log.messages(ERROR));
    }
}

} // namespace
