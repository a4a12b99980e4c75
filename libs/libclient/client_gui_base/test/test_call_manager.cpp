// The call manager on fakes: admission and placement, the media layer's call states and the
// parking of reports for unknown ids, the user's call commands.
#include "call_manager_rig.h"

#include <basic/printable.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace call_manager_test;

// The media layer's call type constants are copied into std::int32_t, so the case tables and
// mediaCall take them in the same form as the raw type 9 used below for an unknown type.
constexpr std::int32_t STANDARD = kvoMedia::KvoCall::KVO_STANDARD_CALL;
constexpr std::int32_t DOOR = kvoMedia::KvoCall::KVO_DOOR_CALL;
constexpr std::int32_t STOREY = kvoMedia::KvoCall::KVO_STOREY_CALL;
constexpr std::int32_t OBSERVATION = kvoMedia::KvoCall::KVO_OBSERVATION;

// ---- admission

TEST(CallManagerAdmission, RejectsForwardsOrAdmitsByTypeModeForwardingAndDoNotDisturb)
{
    // What the media layer and GUI must show for the incoming call c1. REJECTED means
    // disconnectCall and no GUI state. FORWARDED means redirectCall without disconnectCall. RINGS
    // means no disconnectCall, a local-ringing GUI state and exactly one screen wake.
    enum class Outcome { REJECTED, FORWARDED, RINGS };
    // Together the rows fix the order of admission checks. The call type comes first, then CTI
    // mode, which rejects a door call even with forwarding on. Forwarding comes before
    // do-not-disturb, but only for door and standard calls: a storey call is rejected under
    // do-not-disturb even with forwarding on. A refused redirect falls back to do-not-disturb or
    // ringing.
    const struct
    {
        const char* name;
        // Passed to RigSetup. Per the rows, 1 admits only storey calls among the incoming types.
        int ctiMode;
        // When set, do-not-disturb is enabled on the manager before the call arrives.
        bool dnd;
        const char* forwardTo; // "" for no forwarding
        // Makes the fake media layer refuse redirectCall, so a forwarded call is logged as refused
        // and then handled as if no forwarding were set.
        bool redirectRefused;
        std::int32_t type;
        Outcome outcome;
        const char* logLine; // expected in the journal
    } cases[] = {
        {"incoming observation", 0, false, "", false, OBSERVATION, Outcome::REJECTED,
         "log.ERROR(Rejecting incoming observation!)"},
        {"unknown type", 0, false, "", false, 9, Outcome::REJECTED,
         "log.ERROR(Rejecting call of unknown type!)"},
        {"standard call in CTI mode", 1, false, "", false, STANDARD, Outcome::REJECTED,
         "log.ERROR(Rejecting standard call in CTI mode!)"},
        {"door call in CTI mode, forwarding on", 1, false, "200", false, DOOR, Outcome::REJECTED,
         "log.ERROR(Rejecting door call in CTI mode!)"},
        {"storey call in CTI mode", 1, false, "", false, STOREY, Outcome::RINGS,
         "log.DEBUG(New call is activated)"},
        {"door call, do not disturb", 0, true, "", false, DOOR, Outcome::REJECTED,
         "log.INFO(Rejecting call 'c1' from '100': do not disturb.)"},
        {"standard call, do not disturb", 0, true, "", false, STANDARD, Outcome::REJECTED,
         "log.INFO(Rejecting call 'c1' from '100': do not disturb.)"},
        {"storey call, do not disturb", 0, true, "", false, STOREY, Outcome::REJECTED,
         "log.INFO(Rejecting call 'c1' from '100': do not disturb.)"},
        {"storey call, forwarding and do not disturb", 0, true, "200", false, STOREY,
         Outcome::REJECTED, "log.INFO(Rejecting call 'c1' from '100': do not disturb.)"},
        {"door call, forwarding before do not disturb", 0, true, "2-00", false, DOOR,
         Outcome::FORWARDED, "log.INFO(Forwarding call 'c1' from '100' to '200'.)"},
        {"standard call, forwarding", 0, false, "200", false, STANDARD, Outcome::FORWARDED,
         "log.INFO(Forwarding call 'c1' from '100' to '200'.)"},
        {"door call, redirect refused, do not disturb", 0, true, "200", true, DOOR,
         Outcome::REJECTED, "log.ERROR(Forwarding call 'c1' from '100' to '200' was refused!)"},
        {"door call, redirect refused", 0, false, "200", true, DOOR, Outcome::RINGS,
         "log.ERROR(Forwarding call 'c1' from '100' to '200' was refused!)"},
    };
    // Each case builds and starts its own Rig, so settings from one row never carry into the next.
    // SCOPED_TRACE tags any failure with the row's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RigSetup setup;
        setup.ctiMode = c.ctiMode;
        Rig rig(setup);
        rig.start();
        // The refusal is armed before the call arrives, because the redirect is attempted while
        // onIncomingCall admits the call.
        if (c.redirectRefused)
            rig.media.refuse("redirectCall");
        if (c.dnd) {
            gui_base::DndSettings dnd;
            dnd.enabled = true;
            rig.manager->setDndSettings(dnd);
        }
        // An empty target skips enableCallForwarding entirely. The "2-00" row still expects the
        // media layer to be asked to redirect to 200, so separators are dropped from the target
        // before it is used.
        if (*c.forwardTo != '\0')
            rig.manager->enableCallForwarding(
                phone_data_types::Extension(std::string(c.forwardTo)));
        // Every row uses call id c1 from extension 100, so the expected log lines and media
        // entries can be matched as fixed strings.
        rig.manager->onIncomingCall(mediaCall("c1", c.type, "100"));
        // The barrier comes before the counts, as everywhere in this file where a count of zero is
        // asserted.
        rig.barrier();
        EXPECT_TRUE(rig.waitFor(c.logLine));
        // Each flag requires exactly one matching entry, so a repeated redirect or disconnect
        // counts as neither.
        const bool redirected = rig.count("media.", "redirectCall(c1, 200@127.0.0.1:5060)") == 1;
        const bool disconnected = rig.count("media.", "disconnectCall(c1)") == 1;
        switch (c.outcome) {
        case Outcome::REJECTED:
            EXPECT_TRUE(disconnected);
            // A rejected call leaves no GUI state and does not wake the screen. The log line
            // awaited above is its only trace.
            EXPECT_EQ(rig.count("gui.", "notifyCallState"), 0u) << "no trace but the log";
            EXPECT_EQ(rig.count("screen.", "wake"), 0u);
            break;
        case Outcome::FORWARDED:
            EXPECT_TRUE(redirected);
            EXPECT_FALSE(disconnected);
            EXPECT_EQ(rig.count("gui.", "notifyCallState"), 0u);
            break;
        case Outcome::RINGS:
            EXPECT_FALSE(disconnected);
            // Only the start of the state line is pinned: call id, caller and CS_LOCAL_RINGING.
            // The remaining fields are left free.
            EXPECT_TRUE(rig.journal.waitFor([](const Entries& es) {
                return std::any_of(es.begin(), es.end(), [](const std::string& e) {
                    return e.find("gui.notifyCallState(c1, 100, CS_LOCAL_RINGING") == 0;
                });
            }));
            // A ringing call wakes the screen exactly once, so any second wake from a later state
            // would fail here.
            EXPECT_EQ(rig.count("screen.", "wake"), 1u);
            break;
        }
    }
}

// Storey calls raised as a bus event carry no call id from the media layer. Their caller shows as
// 'anonymous' and their id is made up by the manager. The rejection line is therefore matched by
// its prefix and suffix, and the id is read back from the GUI state once the call rings.
TEST(CallManagerAdmission, BusStoreyCallUnderDoNotDisturbOrBesideAnotherIsIgnored)
{
    Rig rig;
    rig.start();
    gui_base::DndSettings dnd;
    dnd.enabled = true;
    rig.manager->setDndSettings(dnd);
    // With do-not-disturb on, the bus storey call is rejected the same way as a media-layer storey
    // call, with the same INFO line.
    rig.bus.bus().acceptEvent(event_bus::makeEvent(gui_base::CallManager::STOREY_CALL_EVENT));
    ASSERT_TRUE(rig.journal.waitFor([](const Entries& es) {
        return std::any_of(es.begin(), es.end(), [](const std::string& e) {
            return e.find("log.INFO(Rejecting call '") == 0 &&
                   e.find("' from 'anonymous': do not disturb.)") != std::string::npos;
        });
    }));
    rig.barrier();
    EXPECT_EQ(rig.count("gui.", "notifyCallState"), 0u);

    // Turning do-not-disturb off lets the next bus storey call ring.
    dnd.enabled = false;
    rig.manager->setDndSettings(dnd);
    rig.bus.bus().acceptEvent(event_bus::makeEvent(gui_base::CallManager::STOREY_CALL_EVENT));
    ASSERT_TRUE(rig.journal.waitFor([](const Entries& es) {
        return std::any_of(es.begin(), es.end(), [](const std::string& e) {
            // Matched by the text after the id, because the id is not known until this line
            // appears.
            return e.find(", anonymous, CS_LOCAL_RINGING, 0, KVO_STOREY_CALL") != std::string::npos;
        });
    }));
    // Its id: a number from 1 to 1000.
    std::string id;
    // The loop keeps the last matching entry. The id is the text between "gui.notifyCallState("
    // and the first comma: "gui.notifyCallState(42, anonymous, ..." gives "42". The prefix holds
    // no comma, so the first comma always ends the id.
    for (const auto& e : rig.journal.with("gui.notifyCallState("))
        id = e.substr(std::string("gui.notifyCallState(").size(),
                      e.find(',') - std::string("gui.notifyCallState(").size());
    // strtol stops at the first non-digit, so "12a" would still read as 12. The to_string
    // comparison below also rejects such ids, along with leading zeros: "007" reads as 7, but
    // to_string gives "7".
    const long number = std::strtol(id.c_str(), nullptr, 10);
    EXPECT_GE(number, 1);
    EXPECT_LE(number, 1000);
    EXPECT_EQ(std::to_string(number), id);

    // A third bus storey call while one is already ringing is not admitted at all. Only the DEBUG
    // line is expected.
    rig.bus.bus().acceptEvent(event_bus::makeEvent(gui_base::CallManager::STOREY_CALL_EVENT));
    EXPECT_TRUE(rig.waitFor("log.DEBUG(Ignored storey call because there is one already!)"));
}

// With the rig's default setup the log reports limits of one visible and no invisible call. So d2
// is disconnected while d1 rings, yet s1 is still admitted behind the door call rather than
// counted against that limit.
TEST(CallManagerAdmission, LimitsRejectASecondDoorCallAndPlaceAStoreyCallBehindIt)
{
    Rig rig;
    rig.start();
    // ringingDoorCall brings d1 to a ringing state, so the call limit already holds when d2
    // arrives.
    rig.ringingDoorCall("d1", "100");
    rig.manager->onIncomingCall(mediaCall("d2", DOOR, "102"));
    EXPECT_TRUE(
        rig.waitFor("log.INFO(Rejecting call! Call limit reached (visible '1', invisible '0').)"));
    EXPECT_TRUE(rig.waitFor("media.disconnectCall(d2)"));

    // A storey call beside the ringing door call: background, its own ringtone.
    rig.manager->onIncomingCall(mediaCall("s1", STOREY, "300"));
    EXPECT_TRUE(
        rig.waitFor(guiState("s1", "300", "CS_IN_BACKGROUND", 0, "KVO_STOREY_CALL", "300")));
    // Beside a ringing call, the storey call gets its own storey ringtone rather than the waiting
    // tone. The connected case in the next test is the opposite.
    EXPECT_TRUE(rig.waitFor("audio.playRingtoneForStoreyCall()"));
    EXPECT_EQ(rig.count("audio.", "playWaitingTone"), 0u);

    // The door call ends: the storey call becomes the active call; its player is stopped
    // when it ends in turn.
    rig.manager->onCallStateChanged(mediaCall("d1", DOOR, "100", kvoMedia::KVO_DISCONNECTED, 487));
    EXPECT_TRUE(rig.waitFor("log.DEBUG(Call 's1' becomes active.)"));
    EXPECT_TRUE(
        rig.waitFor(guiState("s1", "300", "CS_LOCAL_RINGING", 0, "KVO_STOREY_CALL", "300")));
    // Ending s1 in turn must stop the storey tone started when it arrived in the background.
    rig.manager->onCallStateChanged(
        mediaCall("s1", STOREY, "300", kvoMedia::KVO_DISCONNECTED, 487));
    EXPECT_TRUE(rig.waitFor(guiState("s1", "300", "CS_DESTROYED", 0, "KVO_STOREY_CALL", "300")));
    EXPECT_TRUE(rig.waitFor("audio.stopTone(storey)"));
}

// Contrasts with the previous test: beside a connected call, rather than a ringing one, a storey
// call gets the waiting tone once, and no storey ringtone. In CTI mode it gets neither.
TEST(CallManagerAdmission, StoreyCallBesideAConnectedCallPlaysTheWaitingToneUnlessInCtiMode)
{
    for (const int ctiMode : {0, 1}) {
        SCOPED_TRACE(ctiMode);
        RigSetup setup;
        setup.ctiMode = ctiMode;
        Rig rig(setup);
        rig.start();
        // In CTI mode the connected call is an outgoing CTI call.
        if (ctiMode == 0) {
            rig.ringingDoorCall("d1", "100");
            rig.connect("d1", DOOR, "100");
        } else {
            // In CTI mode startCall goes to the server fake rather than the media layer. The GUI's
            // temporary id tmp is then renamed to the server's id cti-7.
            rig.manager->startCall(core::CallId(std::string("tmp")),
                                   phone_data_types::Extension(std::string("100")));
            ASSERT_TRUE(rig.waitFor("server.startCall(12345678-9abc-def0-1234-56789abcdef0, 100)"));
            ASSERT_TRUE(rig.waitFor("gui.notifyCallIdChanged(tmp, cti-7)"));
            // The media layer reports the CTI call by the server's id. Ringing then connected
            // raises the connected count to one before the storey call arrives.
            rig.manager->onCallStateChanged(
                mediaCall("cti-7", STANDARD, "100", kvoMedia::KVO_RINGING));
            rig.manager->onCallStateChanged(
                mediaCall("cti-7", STANDARD, "100", kvoMedia::KVO_CONNECTED));
            // The test waits for the count line so s1 is admitted only after the connected call is
            // counted. Otherwise the storey call could be placed beside a merely ringing call.
            ASSERT_TRUE(rig.waitFor("log.DEBUG(Number of connected calls: '1')"));
        }
        rig.manager->onIncomingCall(mediaCall("s1", STOREY, "300"));
        ASSERT_TRUE(
            rig.waitFor(guiState("s1", "300", "CS_IN_BACKGROUND", 0, "KVO_STOREY_CALL", "300")));
        rig.barrier();
        // The barrier makes the count final. A waiting tone played late would otherwise slip past
        // a zero count.
        EXPECT_EQ(rig.count("audio.", "playWaitingTone()"), ctiMode == 0 ? 1u : 0u);
        EXPECT_EQ(rig.count("audio.", "playRingtoneForStoreyCall"), 0u);
    }
}

// maxInvisible of 1 lets a second standard call in as CS_HIDDEN instead of rejecting it. When the
// first call ends, the hidden call first becomes visible in the background, then becomes the
// active ringing call.
TEST(CallManagerAdmission, HiddenCallBecomesVisibleAndActiveWhenTheFirstEnds)
{
    RigSetup setup;
    setup.maxInvisible = 1;
    Rig rig(setup);
    rig.start();
    rig.manager->onIncomingCall(mediaCall("a", STANDARD, "201"));
    ASSERT_TRUE(
        rig.waitFor(guiState("a", "201", "CS_LOCAL_RINGING", 0, "KVO_STANDARD_CALL", "201")));
    rig.manager->onIncomingCall(mediaCall("b", STANDARD, "202"));
    ASSERT_TRUE(rig.waitFor(guiState("b", "202", "CS_HIDDEN", 0, "KVO_STANDARD_CALL", "202")));

    rig.manager->onCallStateChanged(
        mediaCall("a", STANDARD, "201", kvoMedia::KVO_DISCONNECTED, 487));
    EXPECT_TRUE(rig.waitFor("log.DEBUG(Call 'b' becomes visible.)"));
    EXPECT_TRUE(rig.waitFor("log.DEBUG(Call 'b' becomes active.)"));
    EXPECT_TRUE(
        rig.waitFor(guiState("b", "202", "CS_LOCAL_RINGING", 0, "KVO_STANDARD_CALL", "202")));
    // The order check shows b passes through CS_IN_BACKGROUND before CS_LOCAL_RINGING, not
    // straight from hidden to ringing.
    EXPECT_LT(
        rig.position(guiState("b", "202", "CS_IN_BACKGROUND", 0, "KVO_STANDARD_CALL", "202")),
        rig.position(guiState("b", "202", "CS_LOCAL_RINGING", 0, "KVO_STANDARD_CALL", "202")));
}

// An incoming door call ends a running camera observation and makes its caller the last door, even
// when the phone book files the number as internal. The GUI name and contact id still come from
// the phone book entry.
TEST(CallManagerAdmission, DoorCallEndsObservationsAndForcesTheLastDoor)
{
    Rig rig;
    rig.start();
    // The phone book lists "100" as an internal number: only the force makes it the door.
    rig.phoneBook.entries["100"] = {"Front", "Door", PhoneBook::Type::INTERNAL, "c-100"};
    // The observation takes the media layer's id sip-1, so it is disconnected under that id rather
    // than o1.
    rig.manager->startCameraObservation(core::CallId(std::string("o1")),
                                        phone_data_types::Extension(std::string("105")));
    ASSERT_TRUE(rig.waitFor("gui.notifyCallIdChanged(o1, sip-1)"));
    rig.manager->onIncomingCall(mediaCall("d1", DOOR, "100"));
    EXPECT_TRUE(rig.waitFor("log.DEBUG(Disconnecting observation 'sip-1'.)"));
    EXPECT_TRUE(rig.waitFor("bus.last door changed(100)"));
    EXPECT_TRUE(rig.waitFor(
        guiState("d1", "100", "CS_LOCAL_RINGING", 0, "KVO_DOOR_CALL", "Front Door", "c-100")));
    // Disconnecting the observation comes before the last-door event and before the server lookup
    // of the caller. The door call never has to wait for the contact search to free the media
    // path.
    EXPECT_LT(rig.position("log.DEBUG(Disconnecting observation 'sip-1'.)"),
              rig.position("bus.last door changed(100)"));
    // The observation does not wait for the server's answer about the caller.
    EXPECT_LT(rig.position("log.DEBUG(Disconnecting observation 'sip-1'.)"),
              rig.position("server.findContactQueued(100)"));
}

// lookupBound caps how long admission waits for the server's contact answer. The server fake never
// answers for 100, so after 50 ms the call rings named from the phone book.
TEST(CallManagerAdmission, UnansweredServerLookUpLetsTheCallRingWithThePhoneBooksName)
{
    RigSetup setup;
    setup.lookupBound = std::chrono::milliseconds(50);
    Rig rig(setup);
    rig.start();
    rig.server.silent.insert("100");
    rig.phoneBook.entries["100"] = {"Pat", "Door", PhoneBook::Type::DOOR, "c-100"};
    // The caller is given as "1-00". The server lookup is made for 100, while the GUI state keeps
    // "1-00" as the shown number.
    rig.manager->onIncomingCall(mediaCall("d1", DOOR, "1-00"));
    EXPECT_TRUE(rig.waitFor(
        guiState("d1", "1-00", "CS_LOCAL_RINGING", 0, "KVO_DOOR_CALL", "Pat Door", "c-100")));
    EXPECT_TRUE(rig.waitFor("server.findContactQueued(100)"));
}

// Re-enabling before any target was ever accepted fails. A bad target is answered with KVO_FAILED
// and leaves the forwarding state as it was.
TEST(CallManagerAdmission, EnablingForwardingRefusesTargetsThatCannotWork)
{
    Rig rig;
    rig.start();
    rig.manager->reenableCallForwarding();
    EXPECT_TRUE(rig.waitFor("gui.notifyReenableCallForwarding(KVO_FAILED)"));
    // The six targets: an empty one, one of only a separator and spaces, "10-1" (the same digits
    // as 101, which is refused below), two with a control character, and one with a character of
    // code 0. That last one is built with + '\0' because a string literal would end at it.
    for (const std::string& target :
         {std::string(""), std::string(" - "), std::string("10-1"), std::string("20\r0"),
          std::string("20\n0"), std::string("20") + '\0' + "0"}) {
        SCOPED_TRACE(target);
        rig.manager->enableCallForwarding(phone_data_types::Extension(target));
    }
    rig.manager->reqCallForwarding();
    // The empty field is the target: after six refusals forwarding is still unset and off.
    ASSERT_TRUE(rig.waitFor("gui.notifyReqCallForwarding(KVO_OK, , off)"));
    // Every refusal is answered, so exactly six KVO_FAILED replies are expected.
    EXPECT_EQ(rig.count("gui.", "notifyEnableCallForwarding(KVO_FAILED)"), 6u);
    EXPECT_EQ(rig.count("gui.", "notifyEnableCallForwarding(KVO_OK)"), 0u);

    // A good target; refusals later change nothing.
    rig.manager->enableCallForwarding(phone_data_types::Extension(std::string("200")));
    // 101 is refused after 200 was accepted. The disable and re-enable that follow bring back 200,
    // not 101, as the request below shows.
    rig.manager->enableCallForwarding(phone_data_types::Extension(std::string("101")));
    rig.manager->disableCallForwarding();
    rig.manager->reenableCallForwarding();
    rig.manager->reqCallForwarding();
    EXPECT_TRUE(rig.waitFor("gui.notifyReqCallForwarding(KVO_OK, 200, on)"));
    EXPECT_TRUE(rig.waitFor("gui.notifyReenableCallForwarding(KVO_OK)"));
}

// Do-not-disturb and forwarding apply only to incoming calls. An outgoing call to 300 starts at
// the media layer and takes the id sip-1 as usual.
TEST(CallManagerAdmission, OutgoingCallsAreNotTouchedByForwardingOrDoNotDisturb)
{
    Rig rig;
    rig.start();
    gui_base::DndSettings dnd;
    dnd.enabled = true;
    rig.manager->setDndSettings(dnd);
    rig.manager->enableCallForwarding(phone_data_types::Extension(std::string("200")));
    rig.manager->startCall(core::CallId(std::string("tmp")),
                           phone_data_types::Extension(std::string("300")));
    // The expected entry pins the full arguments of the media start. Any change in how the target
    // or flags are passed fails here.
    EXPECT_TRUE(rig.waitFor("media.startCall(101, 300@127.0.0.1:5060, 1, true)"));
    EXPECT_TRUE(rig.waitFor("gui.notifyCallIdChanged(tmp, sip-1)"));
    EXPECT_EQ(rig.count("media.", "redirectCall"), 0u);
}

// ---- media states and parking

TEST(CallManagerMediaStates, ReportsBeforeTheNewIdAreParkedAndReplayedInOrder)
{
    // The media layer may report an outgoing call's state before startCall returns its id. The
    // manager must park such reports and replay them, in order, once the GUI's tmp is renamed to
    // sip-1.
    Rig rig;
    rig.start();
    // The media layer reports 180 and 200 from inside startCall, before the call has its id.
    rig.media.duringStart = [&](const kvoMedia::KvoCall& call) {
        kvoMedia::KvoCall report = call;
        report.state = kvoMedia::KVO_RINGING;
        rig.manager->onCallStateChanged(report);
        report.state = kvoMedia::KVO_CONNECTED;
        rig.manager->onCallStateChanged(report);
        // Waiting here, still inside startCall, makes both reports be handled before the id is
        // known. Without it they could arrive after the rename, and the test would pass without
        // any parking.
        ASSERT_TRUE(rig.journal.waitFor([&](const Entries& es) {
            return Rig::countIn(es, "log.", "Report for unknown call 'sip-1' parked.") == 2;
        }));
    };
    rig.manager->startCall(core::CallId(std::string("tmp")),
                           phone_data_types::Extension(std::string("300")));
    const std::string ringing =
        guiState("sip-1", "300", "CS_REMOTE_RINGING", 1, "KVO_STANDARD_CALL", "300");
    const std::string connected =
        guiState("sip-1", "300", "CS_CONNECTED", 1, "KVO_STANDARD_CALL", "300");
    ASSERT_TRUE(rig.waitFor(connected));
    // The replay comes after the rename, so the GUI never sees a state for an id it does not have
    // yet.
    EXPECT_LT(rig.position("gui.notifyCallIdChanged(tmp, sip-1)"),
              rig.position("log.DEBUG(Replaying 2 parked reports of call 'sip-1'.)"));
    EXPECT_LT(rig.position(ringing), rig.position(connected));
    // No ERROR line mentions "unknown": parked reports that are later claimed never produce the
    // error the next test expects for expired ones.
    EXPECT_EQ(rig.count("log.ERROR", "unknown"), 0u);
}

// A report for an id that never becomes known is parked, then dropped with an ERROR line. The line
// comes either when room runs out or when the park time ends.
TEST(CallManagerMediaStates, ReportsForAnUnknownIdExpireWithTheirErrorLine)
{
    RigSetup setup;
    setup.parkTime = std::chrono::milliseconds(100);
    setup.parkCapacity = 2;
    Rig rig(setup);
    rig.start();
    // Three reports, room for two: the oldest leaves at once, the others after the park time.
    for (const char* id : {"x1", "x2", "x3"})
        rig.manager->onCallStateChanged(mediaCall(id, DOOR, "100", kvoMedia::KVO_CONNECTED));
    EXPECT_TRUE(rig.waitFor("log.ERROR(Cannot update unknown SIP call 'x1'!)"));
    EXPECT_TRUE(rig.waitFor("log.ERROR(Cannot update unknown SIP call 'x2'!)"));
    EXPECT_TRUE(rig.waitFor("log.ERROR(Cannot update unknown SIP call 'x3'!)"));
    EXPECT_LT(rig.position("log.ERROR(Cannot update unknown SIP call 'x1'!)"),
              rig.position("log.DEBUG(Report for unknown call 'x3' parked.)"));
    // No expired report reaches the GUI.
    EXPECT_EQ(rig.count("gui.", "notifyCallState"), 0u);
}

// The calls turned away (do not disturb, forwarding, the call limit) are remembered until their
// end is reported: those reports are dropped at DEBUG and take no place among the parked
// reports, whose room is kept for the reports of an outgoing call that overtake its new id.
// What is remembered is bounded: the oldest of those whose end never comes are forgotten.
TEST(CallManagerMediaStates, ReportsOfCallsTurnedAwayAreDroppedAndParkNothing)
{
    // Room for four parked reports would not hold the ten turned-away ends plus the outgoing
    // call's report. The test passes only if those ends stay out of the park.
    RigSetup setup;
    setup.parkCapacity = 4;
    Rig rig(setup);
    rig.start();
    // Each door is offered and then ended with status 603. The end is the report that must be
    // recognised as belonging to a call that was turned away.
    const auto turnAway = [&](const std::string& id) {
        rig.manager->onIncomingCall(mediaCall(id, DOOR, "100"));
        rig.manager->onCallStateChanged(
            mediaCall(id, DOOR, "100", kvoMedia::KVO_DISCONNECTED, 603));
    };
    // While the outgoing call waits for its new id, the media layer reports it ringing, and
    // ten doors are turned away: by do-not-disturb, by forwarding and by the call limit.
    rig.media.duringStart = [&](const kvoMedia::KvoCall& call) {
        kvoMedia::KvoCall report = call;
        report.state = kvoMedia::KVO_RINGING;
        rig.manager->onCallStateChanged(report);
        gui_base::DndSettings dnd;
        dnd.enabled = true;
        rig.manager->setDndSettings(dnd);
        for (int n = 0; n < 4; ++n)
            turnAway("dnd-" + std::to_string(n));
        dnd.enabled = false;
        rig.manager->setDndSettings(dnd);
        rig.manager->enableCallForwarding(phone_data_types::Extension(std::string("200")));
        for (int n = 0; n < 4; ++n)
            turnAway("fwd-" + std::to_string(n));
        rig.manager->disableCallForwarding();
        // After forwarding is disabled, the two busy doors are rejected by the call limit, because
        // the outgoing call already holds the one visible place.
        for (int n = 0; n < 2; ++n)
            turnAway("busy-" + std::to_string(n));
        // (the last door's end has been handled: dropped, or parked where it is not known)
        ASSERT_TRUE(rig.journal.waitFor([](const Entries& es) {
            return Rig::countIn(es, "log.DEBUG", "call 'busy-1' that was turned away") +
                       Rig::countIn(es, "log.DEBUG", "unknown call 'busy-1' parked") ==
                   1;
        }));
    };
    rig.manager->startCall(core::CallId(std::string("tmp")),
                           phone_data_types::Extension(std::string("300")));
    EXPECT_TRUE(
        rig.waitFor(guiState("sip-1", "300", "CS_REMOTE_RINGING", 1, "KVO_STANDARD_CALL", "300")));
    rig.barrier();
    // Six disconnects: four under do-not-disturb and two at the call limit. The four forwarded
    // doors are redirected, not disconnected.
    EXPECT_EQ(rig.count("media.", "disconnectCall("), 6u);
    EXPECT_EQ(rig.count("media.", "redirectCall("), 4u);
    EXPECT_EQ(rig.count("log.DEBUG", "that was turned away: dropped."), 10u);
    EXPECT_EQ(rig.count("log.ERROR", "unknown"), 0u);
    // The ringing report of sip-1 is the only parked one, so the park's room of four was never
    // used by the ten ends.
    EXPECT_EQ(rig.count("log.DEBUG", "parked."), 1u) << "only the outgoing call's report";
    // After replay nothing is parked, and every turned-away id has been forgotten because its end
    // was seen.
    const auto held = rig.manager->holdings();
    EXPECT_EQ(held.parked, 0u);
    EXPECT_EQ(held.turnedAway, 0u);

    // Ends that never come: at most 64 ids are kept.
    for (int n = 0; n < 70; ++n)
        rig.manager->onIncomingCall(mediaCall("lost-" + std::to_string(n), DOOR, "100"));
    EXPECT_EQ(rig.manager->holdings().turnedAway, 64u);
}

// A resume report after a hold gives a second CS_CONNECTED. One came from connect and one from the
// resume, so the test waits for two.
TEST(CallManagerMediaStates, HoldAndResumeReportsGiveBothEventsInOrder)
{
    Rig rig;
    rig.start();
    rig.ringingDoorCall("d1", "100");
    rig.connect("d1", DOOR, "100");
    rig.manager->onCallStateChanged(
        mediaCall("d1", DOOR, "100", kvoMedia::KVO_HELD_LOCAL_AND_REMOTE));
    EXPECT_TRUE(rig.waitFor(
        guiState("d1", "100", "CS_ON_HOLD_LOCAL_AND_REMOTE", 0, "KVO_DOOR_CALL", "100")));
    rig.manager->onCallStateChanged(mediaCall("d1", DOOR, "100", kvoMedia::KVO_RESUMED_CONNECTED));
    EXPECT_TRUE(rig.journal.waitFor([&](const Entries& es) {
        return Rig::countIn(es, "gui.", "notifyCallState(d1, 100, CS_CONNECTED") == 2;
    }));
}

// ---- operations

TEST(CallManagerOperations, RefusedStartsReportFinishedAndDestroyed)
{
    Rig rig;
    rig.start();
    // A default-constructed Extension is the empty remote extension.
    rig.manager->startCall(core::CallId(std::string("e1")), phone_data_types::Extension());
    EXPECT_TRUE(rig.waitFor("log.ERROR(Remote extension is empty!)"));
    EXPECT_TRUE(rig.waitFor(guiState("e1", "", "CS_FINISHED", 1, "KVO_STANDARD_CALL", "")));
    EXPECT_TRUE(rig.waitFor(guiState("e1", "", "CS_DESTROYED", 1, "KVO_STANDARD_CALL", "")));

    // The ringing door call fills the single visible place, so the start of e2 fails with
    // CSF_NO_FREE_LINES_AVAILABLE.
    rig.ringingDoorCall("d1", "100");
    rig.manager->startCall(core::CallId(std::string("e2")),
                           phone_data_types::Extension(std::string("300")));
    EXPECT_TRUE(rig.waitFor("log.ERROR(Too many visible calls 1 of 1.)"));
    EXPECT_TRUE(rig.waitFor("gui.notifyCallStartFailed(CSF_NO_FREE_LINES_AVAILABLE)"));
    EXPECT_TRUE(rig.waitFor(guiState("e2", "300", "CS_DESTROYED", 1, "KVO_STANDARD_CALL", "")));

    // Two failing checks of an observation: two lines, one pair of reports.
    rig.manager->startCameraObservation(core::CallId(std::string("o1")),
                                        phone_data_types::Extension());
    EXPECT_TRUE(rig.waitFor(guiState("o1", "", "CS_DESTROYED", 1, "KVO_OBSERVATION", "")));
    EXPECT_EQ(rig.count("log.ERROR", "Remote extension is empty!"), 2u);
    EXPECT_EQ(rig.count("log.ERROR", "No observation allowed while calls are visible!"), 1u);
    EXPECT_EQ(rig.count("gui.", "notifyCallState(o1"), 2u);
}

// maxVisible is 2 in each block, so what is tested is how the active call is moved aside, not the
// limit. Each block builds its own Rig.
TEST(CallManagerOperations, StartMakesRoomByStateOfTheActiveCall)
{
    RigSetup setup;
    setup.maxVisible = 2;
    {
        SCOPED_TRACE("ringing active call: demoted, the new call becomes active");
        Rig rig(setup);
        rig.start();
        rig.ringingDoorCall("d1", "100");
        rig.manager->startCall(core::CallId(std::string("n1")),
                               phone_data_types::Extension(std::string("300")));
        // A ringing active call is only demoted to the background before the new call starts. No
        // hold is sent.
        EXPECT_TRUE(
            rig.waitFor(guiState("d1", "100", "CS_IN_BACKGROUND", 0, "KVO_DOOR_CALL", "100")));
        EXPECT_TRUE(rig.waitFor("media.startCall(101, 300@127.0.0.1:5060, 1, true)"));
    }
    {
        SCOPED_TRACE("connected active call: held first");
        Rig rig(setup);
        rig.start();
        rig.ringingDoorCall("d1", "100");
        rig.connect("d1", DOOR, "100");
        rig.manager->startCall(core::CallId(std::string("n1")),
                               phone_data_types::Extension(std::string("300")));
        // A connected active call is put on hold at the media layer before or while the new call
        // starts. The hold is reported to the GUI as succeeded for d1.
        EXPECT_TRUE(rig.waitFor("gui.notifyPutCallOnHold(KVO_OK, d1)"));
        EXPECT_TRUE(rig.waitFor("media.startCall(101, 300@127.0.0.1:5060, 1, true)"));
        EXPECT_TRUE(rig.waitFor("media.holdCall(d1)"));
    }
    {
        SCOPED_TRACE("active call held by the remote side: refused");
        Rig rig(setup);
        rig.start();
        rig.ringingDoorCall("d1", "100");
        rig.connect("d1", DOOR, "100");
        // Held by the remote side only, d1 cannot be held locally. The start of n1 is refused and
        // n1 is destroyed.
        rig.manager->onCallStateChanged(mediaCall("d1", DOOR, "100", kvoMedia::KVO_HELD_REMOTE));
        ASSERT_TRUE(
            rig.waitFor(guiState("d1", "100", "CS_ON_HOLD_REMOTE", 0, "KVO_DOOR_CALL", "100")));
        rig.manager->startCall(core::CallId(std::string("n1")),
                               phone_data_types::Extension(std::string("300")));
        EXPECT_TRUE(
            rig.waitFor("log.ERROR(Cannot hold active call 'd1' in state 'CS_ON_HOLD_REMOTE'!)"));
        EXPECT_TRUE(rig.waitFor(guiState("n1", "300", "CS_DESTROYED", 1, "KVO_STANDARD_CALL", "")));
        // Retrieving d1 fails too, since it is held by the remote side and not by this side.
        rig.manager->retrieveCall(core::CallId(std::string("d1")));
        EXPECT_TRUE(rig.waitFor("gui.notifyRetrieveCall(KVO_FAILED, d1)"));
    }
}

// A waiting standard call beside a connected one gets the standard waiting tone. Only the active
// call may be held, and holding it hands the active place to the waiting call.
TEST(CallManagerOperations, HoldOfTheConnectedCallActivatesTheWaitingOne)
{
    RigSetup setup;
    setup.maxVisible = 2;
    Rig rig(setup);
    rig.start();
    rig.ringingDoorCall("d1", "100");
    rig.connect("d1", DOOR, "100");
    rig.manager->onIncomingCall(mediaCall("d2", STANDARD, "201"));
    ASSERT_TRUE(
        rig.waitFor(guiState("d2", "201", "CS_IN_BACKGROUND", 0, "KVO_STANDARD_CALL", "201")));
    EXPECT_TRUE(rig.waitFor("audio.playWaitingToneForStandardCall()"));
    rig.manager->putCallOnHold(core::CallId(std::string("d2")), true);
    // The refusal names the call that is active instead, in a second ERROR line.
    EXPECT_TRUE(rig.waitFor("log.ERROR(Cannot hold call 'd2' because it is not the active call!)"));
    EXPECT_TRUE(rig.waitFor("log.ERROR(Call 'd1' is active!)"));
    rig.manager->putCallOnHold(core::CallId(std::string("d1")), true);
    EXPECT_TRUE(rig.waitFor("gui.notifyPutCallOnHold(KVO_OK, d1)"));
    EXPECT_TRUE(
        rig.waitFor(guiState("d2", "201", "CS_LOCAL_RINGING", 0, "KVO_STANDARD_CALL", "201")));
    // Neither hold attempt is reported to the GUI as failed: the refused hold of d2 produces only
    // log lines.
    EXPECT_EQ(rig.count("gui.", "notifyPutCallOnHold(KVO_FAILED"), 0u);
}

// Holding a ringing active call sends it back to the background and leaves no active call, so
// accepting fails. It also puts that call first in line for the active place, ahead of the calls
// already waiting.
TEST(CallManagerOperations, HoldOfARingingCallPutsItFirstInTheBackgroundWithoutActivatingAnother)
{
    RigSetup setup;
    setup.maxVisible = 3;
    Rig rig(setup);
    rig.start();
    rig.ringingDoorCall("d1", "100");
    for (const char* id : {"d2", "d3"}) {
        rig.manager->onIncomingCall(mediaCall(id, STANDARD, "201"));
        ASSERT_TRUE(
            rig.waitFor(guiState(id, "201", "CS_IN_BACKGROUND", 0, "KVO_STANDARD_CALL", "201")));
    }
    rig.manager->putCallOnHold(core::CallId(std::string("d1")), true);
    EXPECT_TRUE(rig.waitFor("gui.notifyPutCallOnHold(KVO_OK, d1)"));
    EXPECT_TRUE(rig.waitFor(guiState("d1", "100", "CS_IN_BACKGROUND", 0, "KVO_DOOR_CALL", "100")));
    rig.manager->acceptActiveCall();
    EXPECT_TRUE(rig.waitFor("log.ERROR(No active call. Cannot accept!)"));

    // The next call to become active is the one just put back, ahead of the waiting ones.
    rig.manager->onCallStateChanged(
        mediaCall("d3", STANDARD, "201", kvoMedia::KVO_DISCONNECTED, 487));
    EXPECT_TRUE(rig.waitFor("log.DEBUG(Call 'd1' becomes active.)"));
    EXPECT_EQ(rig.count("gui.", "notifyCallState(d2, 201, CS_LOCAL_RINGING"), 0u);
}

// A CTI call refuses every hold, whether asked for by the user or needed to make room for a SIP
// start through the selected extension.
TEST(CallManagerOperations, CtiCallIsNeverHeld)
{
    RigSetup setup;
    setup.ctiMode = 1;
    Rig rig(setup);
    rig.start();
    rig.manager->startCall(core::CallId(std::string("tmp")),
                           phone_data_types::Extension(std::string("100")));
    ASSERT_TRUE(rig.waitFor("gui.notifyCallIdChanged(tmp, cti-7)"));
    rig.manager->onCallStateChanged(mediaCall("cti-7", STANDARD, "100", kvoMedia::KVO_RINGING));
    rig.manager->onCallStateChanged(mediaCall("cti-7", STANDARD, "100", kvoMedia::KVO_CONNECTED));
    ASSERT_TRUE(
        rig.waitFor(guiState("cti-7", "100", "CS_CONNECTED", 1, "KVO_STANDARD_CALL", "100")));
    rig.manager->putCallOnHold(core::CallId(std::string("cti-7")), true);
    EXPECT_TRUE(rig.waitFor("log.ERROR(Cannot hold cti call 'cti-7'!)"));
    EXPECT_TRUE(rig.waitFor("gui.notifyPutCallOnHold(KVO_FAILED, cti-7)"));
    // A SIP start (the selected extension) cannot make room either.
    rig.manager->setSelectedExtension(phone_data_types::Extension(std::string("300")));
    // Toggling with a different selected extension tries to make room by holding the CTI call.
    // This logs the same error a second time and starts nothing.
    rig.manager->toggleActionForActiveCall();
    rig.barrier();
    EXPECT_EQ(rig.count("log.ERROR", "Cannot hold cti call 'cti-7'!"), 2u);
    EXPECT_EQ(rig.count("media.", "startCall"), 0u);
    // No GUI state of any hold kind appears for any call.
    EXPECT_EQ(rig.count("gui.", "CS_ON_HOLD"), 0u);
}

// Ringing, connected and destroyed states of one call give exactly one true and one false. The
// journal's list of activity entries is compared whole, so a repeated value fails.
TEST(CallManagerOperations, CallActivityIsSentOnlyWhenItChanges)
{
    Rig rig;
    rig.start();
    rig.ringingDoorCall("d1", "100");
    rig.connect("d1", DOOR, "100");
    rig.manager->onCallStateChanged(mediaCall("d1", DOOR, "100", kvoMedia::KVO_DISCONNECTED, 200));
    ASSERT_TRUE(rig.waitFor(guiState("d1", "100", "CS_DESTROYED", 0, "KVO_DOOR_CALL", "100")));
    rig.barrier();
    EXPECT_EQ(rig.journal.with("gui.notifyCallActivity"),
              (Entries{"gui.notifyCallActivity(true)", "gui.notifyCallActivity(false)"}));
}

// DTMF needs both an active call and a connected state. Each failed attempt logs its reason and
// sends nothing, so exactly one DTMF reaches the media layer.
TEST(CallManagerOperations, DtmfGoesOutOnlyOnAConnectedActiveCall)
{
    Rig rig;
    rig.start();
    rig.manager->sendDtmf('5');
    EXPECT_TRUE(rig.waitFor("log.ERROR(Failed to send DTMF. No active call!)"));
    rig.ringingDoorCall("d1", "100");
    rig.manager->sendDtmf('5');
    EXPECT_TRUE(rig.waitFor("log.ERROR(Failed to send DTMF. Active call is not connected!)"));
    rig.connect("d1", DOOR, "100");
    rig.manager->sendDtmf('5');
    EXPECT_TRUE(rig.waitFor("media.sendDtmfInCall(d1, 5)"));
    EXPECT_TRUE(rig.waitFor("log.DEBUG(DTMF '5' was sent.)"));
    EXPECT_EQ(rig.count("media.", "sendDtmfInCall"), 1u);
}

// A call the user ends leaves its place at once, before its state comes back from the media
// layer: a new call may start, and the ending call is neither held nor sent to the background.
TEST(CallManagerOperations, EndCallByIdFreesTheVisiblePlaceAtOnce)
{
    // Run for a ringing and for a connected d1, each on a fresh Rig. In both, ending d1 right away
    // must let n1 start with no limit error, no hold and no demotion of d1.
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "ringing");
        Rig rig;
        rig.start();
        rig.ringingDoorCall("d1", "100");
        if (connected)
            rig.connect("d1", DOOR, "100");
        rig.manager->endCall(core::CallId(std::string("d1")));
        rig.manager->startCall(core::CallId(std::string("n1")),
                               phone_data_types::Extension(std::string("300")));
        EXPECT_TRUE(rig.waitFor("media.startCall(101, 300@127.0.0.1:5060, 1, true)"));
        rig.barrier();
        EXPECT_EQ(rig.count("log.ERROR", "Too many visible calls"), 0u);
        EXPECT_EQ(rig.count("gui.", "notifyPutCallOnHold"), 0u);
        EXPECT_EQ(rig.count("media.", "holdCall"), 0u);
        EXPECT_EQ(rig.count("gui.", "notifyCallState(d1, 100, CS_IN_BACKGROUND"), 0u);
    }
}

// Toggle compares the selected extension with the partner of the active call, separators ignored.
// A match starts nothing; otherwise room is made and a call to the selected extension starts.
TEST(CallManagerOperations, ToggleFollowsTheSelectedExtension)
{
    const struct
    {
        const char* name;
        const char* selected;
        // A door call from "100" rings as the active call.
        bool ringingCall; // a door call from "100" rings as the active call
        const char* expected;
        bool startsCall;
    } cases[] = {
        {"same partner, separators ignored", "1-00", true, "log.DEBUG(Will not start new call!)",
         false},
        {"other partner: room is made", "300", true, "log.DEBUG(Trying to free up...)", true},
        {"no active call", "300", false, "log.DEBUG(Found active selected exension '300'!)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RigSetup setup;
        // Two visible places let the other-partner case start 300 beside the demoted ringing call.
        setup.maxVisible = 2;
        Rig rig(setup);
        rig.start();
        if (c.ringingCall)
            rig.ringingDoorCall("d1", "100");
        rig.manager->setSelectedExtension(phone_data_types::Extension(std::string(c.selected)));
        rig.manager->toggleActionForActiveCall();
        rig.barrier();
        EXPECT_TRUE(rig.waitFor(c.expected));
        if (c.startsCall) {
            EXPECT_TRUE(rig.waitFor("media.startCall(101, 300@127.0.0.1:5060, 1, true)"));
        } else {
            EXPECT_TRUE(rig.waitFor("log.INFO(Do toggleActionForActiveCall!)"));
            EXPECT_EQ(rig.count("media.", "startCall"), 0u);
        }
    }
}

// With a connected active call and a ringing storey call in the background, the toggle disconnects
// only the storey call. The connected d1 is left untouched.
TEST(CallManagerOperations, ToggleHangsUpOnlyARingingStoreyCallInTheBackground)
{
    Rig rig;
    rig.start();
    rig.ringingDoorCall("d1", "100");
    rig.connect("d1", DOOR, "100");
    rig.manager->onIncomingCall(mediaCall("s1", STOREY, "300"));
    ASSERT_TRUE(
        rig.waitFor(guiState("s1", "300", "CS_IN_BACKGROUND", 0, "KVO_STOREY_CALL", "300")));
    rig.manager->toggleActionForActiveCall();
    EXPECT_TRUE(rig.waitFor("media.disconnectCall(s1)"));
    rig.barrier();
    EXPECT_EQ(rig.count("media.", "disconnectCall(d1)"), 0u);
    EXPECT_EQ(rig.count("gui.", "notifyCallState(d1, 100, CS_HANGING_UP"), 0u);
}

// Toggling a connected observation announces an upgrade on the bus, ends the observation and
// starts a normal call to the same extension.
TEST(CallManagerOperations, ToggleUpgradesARunningObservationToACall)
{
    Rig rig;
    rig.start();
    rig.manager->startCameraObservation(core::CallId(std::string("o1")),
                                        phone_data_types::Extension(std::string("105")));
    ASSERT_TRUE(rig.waitFor("gui.notifyCallIdChanged(o1, sip-1)"));
    rig.manager->onCallStateChanged(mediaCall("sip-1", OBSERVATION, "105", kvoMedia::KVO_RINGING));
    rig.manager->onCallStateChanged(
        mediaCall("sip-1", OBSERVATION, "105", kvoMedia::KVO_CONNECTED));
    ASSERT_TRUE(rig.waitFor(guiState("sip-1", "105", "CS_CONNECTED", 1, "KVO_OBSERVATION", "105")));
    // The id the fake media layer returns for the next start, so the upgraded call does not reuse
    // sip-1.
    rig.media.startedCallId = "sip-2";
    rig.manager->toggleActionForActiveCall();
    // Only the bus event's prefix is pinned: the old id sip-1. Its second argument is left free.
    ASSERT_TRUE(rig.journal.waitFor([](const Entries& es) {
        return std::any_of(es.begin(), es.end(), [](const std::string& e) {
            return e.find("bus.observation upgrade incoming(sip-1, ") == 0;
        });
    }));
    EXPECT_TRUE(rig.waitFor("log.DEBUG(Disconnecting observation 'sip-1'.)"));
    EXPECT_TRUE(rig.waitFor("media.startCall(101, 105@127.0.0.1:5060, 1, true)"));
}

// After the phone book is reloaded, a last door whose number is now filed as internal is reset.
// The bus then reports the last door as empty.
TEST(CallManagerOperations, LoadedPhoneBookResetsALastDoorThatIsNoDoor)
{
    Rig rig;
    rig.start();
    rig.ringingDoorCall("d1", "100");
    ASSERT_TRUE(rig.waitFor("bus.last door changed(100)"));
    rig.phoneBook.entries["100"] = {"Hall", "Phone", PhoneBook::Type::INTERNAL, "c-100"};
    rig.bus.bus().acceptEvent(event_bus::makeEvent(gui_base::CallManager::PHONEBOOK_LOADED_EVENT));
    EXPECT_TRUE(rig.waitFor("bus.last door changed()"));
    EXPECT_TRUE(rig.waitFor("log.DEBUG('100' has contact type 'INTERNAL'.)"));
}

// stop disconnects each call once at the media layer. It tells neither the GUI nor the bus of the
// hang-up, since no end report will follow.
TEST(CallManagerOperations, StopHangsUpEveryCall)
{
    Rig rig;
    rig.start();
    rig.ringingDoorCall("d1", "100");
    rig.connect("d1", DOOR, "100");
    rig.manager->stop();
    // Counted at once, with no wait, so stop has sent the disconnect by the time it returns.
    EXPECT_EQ(rig.count("media.", "disconnectCall(d1)"), 1u);
    EXPECT_EQ(rig.count("log.DEBUG", "Disconnecting call 'd1'."), 1u);
    // Nobody hears of its hang-up: the end that would follow it is never told.
    EXPECT_EQ(rig.count("gui.", "(d1, 100, CS_HANGING_UP"), 0u);
    EXPECT_EQ(rig.count("bus.", "(d1, CS_HANGING_UP)"), 0u);
}

// ---- CTI messages

std::string ctiMessage(const std::string& id, const std::string& state,
                       const std::string& direction, const std::string& type,
                       const std::string& remote)
{
    return R"({"callId": ")" + id + R"(", "callDirection": ")" + direction +
           R"(", "callState": ")" + state + R"(", "callType": ")" + type +
           R"(", "local": {"connectedDevice": {"id": "own"}, "displayName": "Anna",)"
           R"( "extension": "101", "phoneEntity": {"id": "own-pe", "type": "USER"}},)"
           R"( "remote": {"connectedDevice": {"id": "door"}, "displayName": "Door 1",)"
           R"( "extension": ")" +
           remote + R"(", "phoneEntity": {"id": "pe", "type": "USER"}}})";
}

// In CTI mode incoming calls come as messages on a call topic, with the call id as the last topic
// part. An empty payload on that topic ends the call.
TEST(CallManagerCti, PhoneServiceMessagesDriveAnIncomingCtiCall)
{
    RigSetup setup;
    setup.ctiMode = 1;
    Rig rig(setup);
    rig.start();
    // The subscription is checked first, because deliver only reaches the manager once it has
    // subscribed.
    ASSERT_TRUE(rig.waitFor("mqtt.subscribe(system/devices/12345678-9abc-def0-1234-56789abcdef0/"
                            "phone/calls/+, system/devices/12345678-9abc-def0-1234-56789abcdef0/"
                            "phone/calls/{callId}, temporary)"));
    rig.mqtt.deliver("k1", ctiMessage("k1", "RINGING", "INCOMING", "DOORCALL", "100"));
    ASSERT_TRUE(rig.waitFor(guiState("k1", "100", "CS_LOCAL_RINGING", 0, "KVO_DOOR_CALL", "100")));
    // A CTI door call starts video at once. The third argument is the text null.
    EXPECT_TRUE(rig.waitFor("video.startVideo(k1, 100, null)"));
    // A second RINGING only rings again: still one call.
    rig.mqtt.deliver("k1", ctiMessage("k1", "RINGING", "INCOMING", "DOORCALL", "100"));
    rig.manager->acceptCall(core::CallId(std::string("k1")));
    rig.mqtt.deliver("k1", ctiMessage("k1", "CONNECTED", "INCOMING", "DOORCALL", "100"));
    EXPECT_TRUE(rig.waitFor(guiState("k1", "100", "CS_CONNECTED", 0, "KVO_DOOR_CALL", "100")));
    // The empty payload is the end report. The call passes through CS_FINISHED once and is then
    // destroyed.
    rig.mqtt.deliver("k1", "");
    EXPECT_TRUE(rig.waitFor(guiState("k1", "100", "CS_DESTROYED", 0, "KVO_DOOR_CALL", "100")));
    EXPECT_EQ(rig.count("log.DEBUG", "Incoming CTI call 'k1'"), 1u);
    EXPECT_EQ(rig.count("gui.", "CS_FINISHED"), 1u);

    // Another type from a number the server knows is a door call as well; one it does not
    // know is a standard call.
    rig.server.contacts["100"] = "Door 1";
    // A call whose type is not DOORCALL, from a number the server knows, is still taken as a door
    // call named from the server's contact.
    rig.mqtt.deliver("k2", ctiMessage("k2", "RINGING", "INCOMING", "INTERNAL", "100"));
    EXPECT_TRUE(
        rig.waitFor(guiState("k2", "100", "CS_LOCAL_RINGING", 0, "KVO_DOOR_CALL", "Door 1")));
    // An unknown state is logged at EMERG and ends the call. Only the contract test later requires
    // that no EMERG appears.
    rig.mqtt.deliver("k2", ctiMessage("k2", "PENDING", "INCOMING", "INTERNAL", "100"));
    EXPECT_TRUE(rig.waitFor("log.EMERG(Unknown phone-service call state 'PENDING'!)"));
    EXPECT_TRUE(rig.waitFor(guiState("k2", "100", "CS_DESTROYED", 0, "KVO_DOOR_CALL", "Door 1")));
    rig.mqtt.deliver("k3", ctiMessage("k3", "RINGING", "INCOMING", "INTERNAL", "205"));
    EXPECT_TRUE(
        rig.waitFor(guiState("k3", "205", "CS_LOCAL_RINGING", 0, "KVO_STANDARD_CALL", "205")));
}

// An incoming CTI call disconnects every other call, here an observation and a ringing storey
// call. It rings as the active call at once, never in the background.
TEST(CallManagerCti, IncomingCtiCallEndsEveryOtherCallAndRingsAtOnce)
{
    RigSetup setup;
    setup.ctiMode = 1;
    Rig rig(setup);
    rig.start();
    rig.manager->startCameraObservation(core::CallId(std::string("o1")),
                                        phone_data_types::Extension(std::string("105")));
    ASSERT_TRUE(rig.waitFor("gui.notifyCallIdChanged(o1, sip-1)"));
    // A storey call rings as the active call.
    rig.manager->onIncomingCall(mediaCall("s1", STOREY, "300"));
    ASSERT_TRUE(
        rig.waitFor(guiState("s1", "300", "CS_LOCAL_RINGING", 0, "KVO_STOREY_CALL", "300")));

    rig.mqtt.deliver("k1", ctiMessage("k1", "RINGING", "INCOMING", "DOORCALL", "100"));
    EXPECT_TRUE(rig.waitFor(guiState("k1", "100", "CS_LOCAL_RINGING", 0, "KVO_DOOR_CALL", "100")));
    EXPECT_TRUE(rig.waitFor("media.disconnectCall(sip-1)"));
    EXPECT_TRUE(rig.waitFor("media.disconnectCall(s1)"));
    // s1 is disconnected before k1 rings, so the two calls are never shown ringing together.
    EXPECT_LT(rig.position("log.DEBUG(Disconnecting call 's1'.)"),
              rig.position(guiState("k1", "100", "CS_LOCAL_RINGING", 0, "KVO_DOOR_CALL", "100")));
    EXPECT_EQ(rig.count("gui.", "notifyCallState(k1, 100, CS_IN_BACKGROUND"), 0u);
}

// The service may report our own outgoing call ringing before it answers the start. The report is
// parked under cti-7 and replayed as remote ringing of our call, not taken as a new incoming CTI
// call.
TEST(CallManagerCti, OutgoingRingingBeforeTheIdRingsOurOwnCall)
{
    RigSetup setup;
    setup.ctiMode = 1;
    Rig rig(setup);
    rig.start();
    // The service reports our call ringing before it answers the start.
    rig.server.duringStart = [&] {
        rig.mqtt.deliver("cti-7", ctiMessage("cti-7", "RINGING", "OUTGOING", "INTERNAL", "100"));
        ASSERT_TRUE(rig.waitFor("log.DEBUG(Report for unknown call 'cti-7' parked.)"));
    };
    rig.manager->startCall(core::CallId(std::string("tmp")),
                           phone_data_types::Extension(std::string("100")));
    EXPECT_TRUE(
        rig.waitFor(guiState("cti-7", "100", "CS_REMOTE_RINGING", 1, "KVO_STANDARD_CALL", "100")));
    EXPECT_EQ(rig.count("log.DEBUG", "Incoming CTI call"), 0u);
    // Taking it as an incoming CTI call would have disconnected all calls. No such line appears.
    EXPECT_EQ(rig.count("log.DEBUG", "Disconnecting all calls."), 0u);

    // The manager's stop ends the call at the server.
    rig.manager->stop();
    // In CTI mode the manager's stop ends the call through the server, once.
    EXPECT_EQ(rig.count("server.", "endCall(12345678-9abc-def0-1234-56789abcdef0, cti-7)"), 1u);
}

// Each broken message is dropped with one ERROR line and never creates a call or a GUI state.
TEST(CallManagerCti, BrokenMessagesAreDroppedWithTheirLine)
{
    RigSetup setup;
    setup.ctiMode = 1;
    // A short park time lets the unknown-id reports below expire quickly.
    setup.parkTime = std::chrono::milliseconds(100);
    Rig rig(setup);
    rig.start();
    rig.mqtt.deliver("k1", "{not json");
    EXPECT_TRUE(rig.journal.waitFor([&](const Entries& es) {
        return Rig::countIn(es, "log.ERROR", "Error translating JSON payload: ") == 1;
    }));
    // The parser's text quotes the payload escaped and cut; the line holds it as it is: one
    // backslash escaped once, and the payload's length after the cut.
    const std::string longPayload = R"({"path": "C:\dir\)" + std::string(150, 'x');
    rig.mqtt.deliver("k1", longPayload);
    EXPECT_TRUE(
        rig.waitFor("log.ERROR(Error translating JSON payload: Payload is no valid JSON: '" +
                    basic::forLog(longPayload) + "' !)"));
    // An empty topic names no call.
    rig.mqtt.deliver("", "");
    EXPECT_TRUE(rig.waitFor("log.ERROR(Funny topic on call event!)"));
    // An empty payload for an id that is not known is an end report with no call to end.
    rig.mqtt.deliver("gone", "");
    EXPECT_TRUE(rig.waitFor("log.ERROR(Cannot send disconnected to unknown SIP call 'gone'!)"));
    // A state the client does not follow, for a call it does not know: only the lines.
    rig.mqtt.deliver("k9", ctiMessage("k9", "PENDING", "INCOMING", "DOORCALL", "100"));
    EXPECT_TRUE(rig.waitFor("log.EMERG(Unknown phone-service call state 'PENDING'!)"));
    EXPECT_TRUE(rig.waitFor("log.ERROR(Cannot send disconnected to unknown SIP call 'k9'!)"));
    // An id with control characters, in the topic or in the payload, names no call; a
    // character with code 0 in the id does not hide the rest.
    rig.mqtt.deliver("k\nINFO forged", "");
    // The topic k2 is usable, but the id inside the payload carries a carriage return. The
    // payload's id is checked as well.
    rig.mqtt.deliver("k2", ctiMessage("k\\r2", "RINGING", "INCOMING", "DOORCALL", "100"));
    // The decoded id holds a character of code 0 followed by a newline. The log shows all three
    // characters after k5, so the id is not cut at the 0.
    rig.mqtt.deliver("k5", ctiMessage("k5\\u0000\\n", "RINGING", "INCOMING", "DOORCALL", "100"));
    // The three lines are awaited in one condition, because their order in the journal is not
    // pinned.
    EXPECT_TRUE(rig.journal.waitFor([&](const Entries& es) {
        return Rig::countIn(es, "log.ERROR",
                            "Unusable call id 'k\\x0AINFO forged' on call event!") == 1 &&
               Rig::countIn(es, "log.ERROR", "Unusable call id 'k\\x0D2' on call event!") == 1 &&
               Rig::countIn(es, "log.ERROR", "Unusable call id 'k5\\x00\\x0A' on call event!") == 1;
    }));
    // None of the broken ids created a call.
    EXPECT_EQ(rig.count("log.DEBUG", "Incoming CTI call"), 0u);
    EXPECT_EQ(rig.count("gui.", "notifyCallState"), 0u);
}

// ---- reports and failures a peer can bring about

// What once ended the process: a media state that names no state, a call whose machine does
// not start, an event that a call kind never takes in its state. Each is an ERROR line; the
// report is dropped or the call ends (refused, turned away or hung up), and the manager goes
// on with nothing left over.
TEST(CallManagerContracts, FaultsAPeerCanCauseEndTheCallOrDropTheReport)
{
    // Returns a setup whose call-machine start fails for the given call id. An empty id makes it
    // fail for every call, which is needed for the bus storey call, whose id is not known in
    // advance.
    const auto failing = [](const std::string& id) {
        RigSetup setup;
        setup.runFails = [id](const std::string& callId) { return id.empty() || callId == id; };
        return setup;
    };
    RigSetup cti;
    cti.ctiMode = 1;
    // The same failure for CTI call k1, in CTI mode.
    RigSetup ctiFailing = failing("k1");
    ctiFailing.ctiMode = 1;
    // Starts observation o1, renamed to sip-1, and reports it ringing and then connected, so a
    // case can hold it.
    const auto observation = [](Rig& rig) {
        rig.manager->startCameraObservation(core::CallId(std::string("o1")),
                                            phone_data_types::Extension(std::string("105")));
        ASSERT_TRUE(rig.waitFor("gui.notifyCallIdChanged(o1, sip-1)"));
        for (std::int32_t state : {kvoMedia::KVO_RINGING, kvoMedia::KVO_CONNECTED})
            rig.manager->onCallStateChanged(mediaCall("sip-1", OBSERVATION, "105", state));
    };
    const struct
    {
        const char* name;
        RigSetup setup;
        // Drives the rig into the case, including any waits it needs before the checks.
        std::function<void(Rig&)> feed;
        std::string error; // a part of the one ERROR line
        Entries after;     // journal entries that follow, in this order
    } cases[] = {
        {"a media state that names no state: dropped, the call goes on",
         RigSetup(),
         [](Rig& rig) {
             rig.ringingDoorCall("d1", "100");
             rig.manager->onCallStateChanged(mediaCall("d1", DOOR, "100", 99));
             rig.manager->onCallStateChanged(
                 mediaCall("d1", DOOR, "100", kvoMedia::KVO_DISCONNECTED, 487));
         },
         "Unknown state '99' reported for call 'd1': dropped.",
         {guiState("d1", "100", "CS_FINISHED", 0, "KVO_DOOR_CALL", "100"),
          guiState("d1", "100", "CS_DESTROYED", 0, "KVO_DOOR_CALL", "100")}},
        {"an incoming call whose machine does not start: turned away",
         failing("d1"),
         [](Rig& rig) {
             rig.manager->onIncomingCall(mediaCall("d1", DOOR, "100"));
             rig.manager->onCallStateChanged(
                 mediaCall("d1", DOOR, "100", kvoMedia::KVO_DISCONNECTED, 603));
         },
         "Call 'd1' could not be started: no thread for the machine",
         {"media.disconnectCall(d1)", "log.DEBUG(Report for call 'd1' that was turned away: "
                                      "dropped.)"}},
        {"an outgoing call whose machine does not start: refused",
         failing("tmp"),
         [](Rig& rig) {
             rig.manager->startCall(core::CallId(std::string("tmp")),
                                    phone_data_types::Extension(std::string("300")));
         },
         "Call 'tmp' could not be started: no thread for the machine",
         {guiState("tmp", "300", "CS_FINISHED", 1, "KVO_STANDARD_CALL", ""),
          guiState("tmp", "300", "CS_DESTROYED", 1, "KVO_STANDARD_CALL", "")}},
        {"an observation whose machine does not start: refused",
         failing("o1"),
         [](Rig& rig) {
             rig.manager->startCameraObservation(core::CallId(std::string("o1")),
                                                 phone_data_types::Extension(std::string("105")));
         },
         "Call 'o1' could not be started: no thread for the machine",
         {guiState("o1", "105", "CS_FINISHED", 1, "KVO_OBSERVATION", ""),
          guiState("o1", "105", "CS_DESTROYED", 1, "KVO_OBSERVATION", "")}},
        {"a storey call from the bus whose machine does not start: ignored",
         failing(""),
         [](Rig& rig) {
             rig.bus.bus().acceptEvent(
                 event_bus::makeEvent(gui_base::CallManager::STOREY_CALL_EVENT));
         },
         "could not be started: no thread for the machine",
         {}},
        {"an incoming CTI call whose machine does not start: its reports are dropped",
         ctiFailing,
         [](Rig& rig) {
             rig.mqtt.deliver("k1", ctiMessage("k1", "RINGING", "INCOMING", "DOORCALL", "100"));
             rig.mqtt.deliver("k1", "");
         },
         "Call 'k1' could not be started: no thread for the machine",
         {"log.DEBUG(Report for call 'k1' that was turned away: dropped.)",
          "log.DEBUG(Report for call 'k1' that was turned away: dropped.)"}},
        {"an observation that the door holds, retrieved by the user: hung up",
         RigSetup(),
         [&observation](Rig& rig) {
             observation(rig);
             rig.manager->onCallStateChanged(
                 mediaCall("sip-1", OBSERVATION, "105", kvoMedia::KVO_HELD_LOCAL));
             ASSERT_TRUE(rig.waitFor(
                 guiState("sip-1", "105", "CS_ON_HOLD_LOCAL", 1, "KVO_OBSERVATION", "105")));
             rig.manager->retrieveCall(core::CallId(std::string("sip-1")));
             // This disconnect is awaited before the end is reported. The after list then finds
             // one disconnect after the CS_HANGING_UP state.
             ASSERT_TRUE(rig.waitFor("media.disconnectCall(sip-1)"));
             rig.manager->onCallStateChanged(
                 mediaCall("sip-1", OBSERVATION, "105", kvoMedia::KVO_DISCONNECTED));
         },
         "Call 'sip-1': an observation is never resumed: it is hung up.",
         {guiState("sip-1", "105", "CS_HANGING_UP", 1, "KVO_OBSERVATION", "105"),
          "media.disconnectCall(sip-1)",
          guiState("sip-1", "105", "CS_DESTROYED", 1, "KVO_OBSERVATION", "105")}},
        {"a CTI call that the media layer reports held, retrieved by the user: hung up",
         cti,
         [](Rig& rig) {
             rig.mqtt.deliver("k1", ctiMessage("k1", "RINGING", "INCOMING", "DOORCALL", "100"));
             rig.manager->acceptCall(core::CallId(std::string("k1")));
             rig.mqtt.deliver("k1", ctiMessage("k1", "CONNECTED", "INCOMING", "DOORCALL", "100"));
             rig.manager->onCallStateChanged(
                 mediaCall("k1", DOOR, "100", kvoMedia::KVO_HELD_LOCAL));
             ASSERT_TRUE(
                 rig.waitFor(guiState("k1", "100", "CS_ON_HOLD_LOCAL", 0, "KVO_DOOR_CALL", "100")));
             rig.manager->retrieveCall(core::CallId(std::string("k1")));
             ASSERT_TRUE(rig.journal.waitFor(
                 [](const Entries& es) { return Rig::countIn(es, "server.", "endCall(") == 1; }));
             rig.mqtt.deliver("k1", "");
         },
         "Call 'k1': a CTI call is never resumed: it is hung up.",
         {guiState("k1", "100", "CS_HANGING_UP", 0, "KVO_DOOR_CALL", "100"),
          guiState("k1", "100", "CS_DESTROYED", 0, "KVO_DOOR_CALL", "100")}},
    };
    // Each case runs on its own Rig built from its setup. The checks after the loop body apply to
    // every case alike.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.setup);
        rig.start();
        c.feed(rig);
        // The one expected ERROR line must appear before the ordered entries are searched.
        ASSERT_TRUE(rig.journal.waitFor(
            [&](const Entries& es) { return Rig::countIn(es, "log.ERROR", c.error) == 1; }));
        // from moves forward through the journal, so each listed entry must appear after the
        // previous match. For example, if A is found at index 7, from becomes 8 and B must appear
        // at 8 or later.
        std::size_t from = 0;
        for (const std::string& entry : c.after) {
            ASSERT_TRUE(rig.journal.waitFor([&](const Entries& es) {
                // Waits until the entry appears at or after from. long(from) turns the index into
                // an iterator offset.
                return std::find(es.begin() + long(from), es.end(), entry) != es.end();
            })) << entry;
            // waitFor's predicate gives no index, so the snapshot taken once the entry is present
            // is searched again to find where it is.
            const Entries all = rig.journal.entries();
            from =
                std::size_t(std::find(all.begin() + long(from), all.end(), entry) - all.begin()) +
                1;
        }
        rig.barrier();
        // After the barrier, the ERROR line must still be there once: the case did not repeat it.
        EXPECT_EQ(rig.count("log.ERROR", c.error), 1u);
        // No report ended up for an id the manager had lost, and no EMERG line of any text
        // appeared.
        EXPECT_EQ(rig.count("log.ERROR", "unknown"), 0u);
        EXPECT_EQ(rig.count("log.EMERG", ""), 0u);
        // The manager keeps no calls, no parked reports and no active call after each case.
        const auto held = rig.manager->holdings();
        EXPECT_EQ(held.calls, 0u);
        EXPECT_EQ(held.parked, 0u);
        EXPECT_FALSE(held.active);
    }
}

} // namespace
