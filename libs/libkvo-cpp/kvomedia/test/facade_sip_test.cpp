// The facade's call, account and message managers against sipp on loopback: sipp as door
// station calling the client, as phone the client calls, as registrar and as MESSAGE peer.

#include "facade_support.h"
#include "sipp_scenarios.h"

#include "msg_mgr.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace facadetest;
using kvoMedia::KvoCall;
using kvoMedia::KvoMediaSettings;
using kvoMedia::KvoSipUri;

namespace {

const std::string PEERS = KVOMEDIA_SCENARIOS;

struct DoorRow
{
    const char* name;
    std::string from;    // From line without tag
    std::string headers; // further header lines
    std::int32_t callType;
    bool intercom;
    std::string uid;
    std::string displayName;
    std::string extension; // user part of the caller
};

const std::string DOOR_FROM = "From: \"Door 1\" <sip:door@[local_ip]:[local_port]>";

class DoorStationTest : public FacadeTest
{
protected:
    // Runs the row as a call that the client lets ring and then rejects: sipp must see 603.
    void checkRow(const DoorRow& row)
    {
        // Tags any failure with the row's name, because all rows run inside one test and share one
        // facade.
        SCOPED_TRACE(row.name);
        // sipp sends an INVITE built from the row's From line and extra headers. It fails unless
        // the client's final answer is 603, which the client gives when the ringing call is
        // disconnected.
        ScenarioFile scenario(doorStation(row.from, row.headers, DoorFlow::Rejected, 603));
        // sipp acts as the calling side toward clientAddress(), with "client" as the request user.
        // Building the peer starts the call, so an Incoming event must follow.
        testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
        Event incoming;
        // An ASSERT, so the field checks below never run against an empty event when no INVITE
        // arrived.
        ASSERT_TRUE(client_.next(Event::Incoming, incoming));
        const KvoCall& call = incoming.call;
        EXPECT_EQ(call.callType, row.callType);
        // KvoCall holds intercom as an integer; only whether it is zero is compared.
        EXPECT_EQ(call.intercom != 0, row.intercom);
        EXPECT_EQ(call.uid, row.uid);
        EXPECT_EQ(call.displayName, row.displayName);
        EXPECT_EQ(call.remoteUri.user, row.extension);
        // Incoming calls report direction 1; outgoing calls in the tests below report 2.
        EXPECT_EQ(call.direction, 1);
        EXPECT_EQ(call.state, kvoMedia::KVO_RINGING);
        EXPECT_EQ(call.account.id, account_.id);
        // Rejecting a ringing call goes through disconnectCall; the Rejected flow with 603 expects
        // exactly that answer.
        EXPECT_EQ(facade_->disconnectCall(call.sipCallId).code, 0);
        Event ended;
        ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
        EXPECT_EQ(ended.call.sipCallId, call.sipCallId);
        // Incoming (its 180 included), then disconnected, and nothing else.
        EXPECT_EQ(client_.historyOf(call.sipCallId), "I0");
        // wait() gives sipp's exit status, which is 0 only if every step of the scenario, the 603
        // included, was met.
        EXPECT_EQ(door.wait(), 0) << "the door station did not get 603";
        // The call has left the map.
        EXPECT_EQ(facade_->disconnectCall(call.sipCallId).code, 2);
    }

    // Defined further down; it runs door calls back to back and compares thread and descriptor
    // counts.
    void callsLeaveNothingBehind(int first, int last);
};

// The MORL2 installation reads the call type from X-Calltype, the uid from X-UID, and keeps the
// From display name.
TEST_F(DoorStationTest, HeaderVariantsOfTheXCalltypeInstallation)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    // An absent, unknown or empty X-Calltype falls back to a standard call. In the storey row, a
    // Subject naming a door call is ignored. The escaped row shows %23 decoded to '#' in the
    // extension, and a uid taken as sent.
    const std::vector<DoorRow> rows = {
        {"doorcall", DOOR_FROM, "X-Calltype: doorcall\nX-UID: 42\n", KvoCall::KVO_DOOR_CALL,
         false, "42", "Door 1", "door"},
        {"missing", DOOR_FROM, "", KvoCall::KVO_STANDARD_CALL, false, "", "Door 1", "door"},
        {"unknown", DOOR_FROM, "X-Calltype: garage\n", KvoCall::KVO_STANDARD_CALL, false, "",
         "Door 1", "door"},
        {"empty", DOOR_FROM, "X-Calltype:\n", KvoCall::KVO_STANDARD_CALL, false, "", "Door 1",
         "door"},
        {"storey, no display name", "From: <sip:1234@[local_ip]:[local_port]>",
         "X-Calltype: storeycall\nSubject: calltype=doorcall\n", KvoCall::KVO_STOREY_CALL, false,
         "", "", "1234"},
        {"escaped extension", "From: \"Hall\" <sip:*12%23@[local_ip]:[local_port]>",
         "X-Calltype: observation\nX-UID: a-b\n", KvoCall::KVO_OBSERVATION, false, "a-b", "Hall",
         "*12#"},
    };
    // Rows run one after another on the same facade; each checkRow ends its call and checks it
    // left the map before the next INVITE.
    for (const DoorRow& row : rows)
        checkRow(row);
}

// The PELTO installation takes the call type and intercom from Subject and ignores X-Calltype and
// X-UID. Its rows expect an empty display name even though DOOR_FROM carries one.
TEST_F(DoorStationTest, HeaderVariantsOfTheSubjectInstallation)
{
    startFacade(KvoMediaSettings::KVO_PELTO);
    // No Subject gives KVO_NOT_SPECIFIED, and an unknown token before calltype= is skipped:
    // "foo=bar;calltype=storeycall" still gives a storey call.
    const std::vector<DoorRow> rows = {
        {"door with intercom", DOOR_FROM,
         "Subject: calltype=doorcall; intercom=true\nX-UID: 42\nX-Calltype: storeycall\n",
         KvoCall::KVO_DOOR_CALL, true, "", "", "door"},
        {"no subject", DOOR_FROM, "", KvoCall::KVO_NOT_SPECIFIED, false, "", "", "door"},
        {"bad token", DOOR_FROM, "Subject: foo=bar;calltype=storeycall\n",
         KvoCall::KVO_STOREY_CALL, false, "", "", "door"},
    };
    for (const DoorRow& row : rows)
        checkRow(row);
}

TEST_F(DoorStationTest, AcceptedCallIsConnectedAndEndsWithTheDoorsBye)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    // AcceptThenBye expects the client's 200 and then sends BYE itself, so the disconnect awaited
    // below comes from the door, not from the client.
    ScenarioFile scenario(doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::AcceptThenBye));
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
    Event incoming;
    ASSERT_TRUE(client_.next(Event::Incoming, incoming));
    const std::string id = incoming.call.sipCallId;
    // Code 0: the ringing call was found and accepted.
    EXPECT_EQ(facade_->acceptCall(id).code, 0);
    Event connected;
    ASSERT_TRUE(client_.next(Event::State, connected, 20s, kvoMedia::KVO_CONNECTED));
    Event ended;
    ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(door.wait(), 0);
    // Once the door's BYE has ended the call, acceptCall answers 2 because the id is no longer in
    // the map.
    EXPECT_EQ(facade_->acceptCall(id).code, 2);
    // Incoming first, connected, disconnected last, each once.
    EXPECT_EQ(client_.historyOf(id), "I30");
}

TEST_F(DoorStationTest, CancelledCallEndsWith487)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    // In the Cancel flow the door cancels while ringing. The client answers the INVITE with 487
    // and reports that code as the disconnect reason, without any call from the client.
    ScenarioFile scenario(doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::Cancel));
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
    Event incoming;
    ASSERT_TRUE(client_.next(Event::Incoming, incoming));
    Event ended;
    ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(ended.call.reason, 487);
    EXPECT_EQ(client_.historyOf(incoming.call.sipCallId), "I0");
    EXPECT_EQ(door.wait(), 0);
    EXPECT_EQ(facade_->disconnectCall(incoming.call.sipCallId).code, 2);
}

TEST_F(DoorStationTest, RemoteHoldAndResume)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    // After the client accepts, the door holds the call and resumes it, and the call then ends.
    ScenarioFile scenario(
        doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::AcceptThenHoldResume));
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
    Event incoming;
    ASSERT_TRUE(client_.next(Event::Incoming, incoming));
    EXPECT_EQ(facade_->acceptCall(incoming.call.sipCallId).code, 0);
    Event event;
    // The four waits must succeed in this order; the history check afterwards shows no other state
    // came between them.
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_CONNECTED));
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_HELD_REMOTE));
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_RESUMED_CONNECTED));
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(client_.historyOf(incoming.call.sipCallId), "I3590");
    EXPECT_EQ(door.wait(), 0);
}

TEST_F(DoorStationTest, SecondInviteWithTheSameCallIdIsAnswered482)
{
    // The capture is set up before the facade starts, so error lines from the whole test are
    // recorded.
    log_testing::LogCapture capture(kvoMedia::getLogChannel());
    startFacade(KvoMediaSettings::KVO_MORL2);
    // The scenario sends a second INVITE that reuses the first one's Call-ID while the first still
    // rings.
    ScenarioFile scenario(doorStationWithDuplicateCallId());
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
    Event incoming;
    ASSERT_TRUE(client_.next(Event::Incoming, incoming));
    // Polls for up to 2000 × 10 ms = 20 s, because the second INVITE is handled some time after
    // the first Incoming event has been delivered.
    for (int i = 0; i < 2000 && !capture.containsPart(logging::ERROR, "already in the call map");
         ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(capture.containsPart(logging::ERROR, "already in the call map"));
    // Disconnecting the first call still answers 0, so the duplicate did not replace or remove it.
    EXPECT_EQ(facade_->disconnectCall(incoming.call.sipCallId).code, 0);
    Event ended;
    ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(client_.historyOf(incoming.call.sipCallId), "I0");
    EXPECT_EQ(door.wait(), 0) << "the door station did not get 482, then 603";
    // One incoming-call event only.
    Event other;
    // A second Incoming event must not appear within 200 ms; the duplicate INVITE produced none.
    EXPECT_FALSE(client_.next(Event::Incoming, other, 200ms));
}

// A registration that waits for a registrar that never answers holds up no other command: a
// door call that rings meanwhile is accepted (the door gets its 200) and ended while the
// registration still waits; removing the account ends that wait as a failure.
TEST_F(DoorStationTest, DoorCallIsAcceptedWhileARegistrationWaitsForItsRegistrar)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    // A UDP peer that never answers, so the REGISTER stays unanswered for as long as the test
    // needs.
    testpeer::SilentPeer registrar;
    kvoMedia::KvoAccountSettings settings;
    settings.registrar = "127.0.0.1:" + std::to_string(registrar.port());
    settings.user = "hall";
    settings.authUser = "hall";
    settings.password = "x";
    settings.registrationTimeout = 60;
    kvoMedia::KvoAccount account;
    ASSERT_TRUE(facade_->createAccount(settings, account));

    ScenarioFile scenario(doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::WaitForBye));
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
    Event incoming;
    ASSERT_TRUE(client_.next(Event::Incoming, incoming));
    const std::string id = incoming.call.sipCallId;

    // Atomic, because the registering thread writes the flag while the test thread reads it.
    std::atomic<bool> returned{false};
    kvoMedia::kvoRet registered;
    // registerAccount with a wait of 600 blocks this thread until an answer, the end of the wait,
    // or the account's removal. The thread registration object stays alive for the whole call.
    std::thread registering([&] {
        kvoMedia::KvoMediaThreadRegistration registration;
        registered = facade_->registerAccount(account.id, 600);
        returned = true;
    });
    // The REGISTER is out (its in-progress state is reported) before the call is accepted.
    Event progress;
    // The Register event with regState 1 shows the REGISTER has been sent before the call is
    // accepted.
    ASSERT_TRUE(client_.next(Event::Register, progress, 20s));
    EXPECT_EQ(progress.account.regState, 1);
    EXPECT_EQ(facade_->acceptCall(id).code, 0);
    // Still false, so acceptCall was served while registerAccount was blocked.
    EXPECT_FALSE(returned);
    Event event;
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_CONNECTED));
    EXPECT_EQ(facade_->disconnectCall(id).code, 0);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(door.wait(), 0) << "the door got no 200 or no BYE";
    // The whole door call, accept through BYE, finished while the registration kept waiting.
    EXPECT_FALSE(returned);

    // Removing the account ends the pending wait; join before reading registered, so the thread's
    // write is seen.
    facade_->removeAccount(account.id);
    registering.join();
    // Code 1: the registration ended as a failure instead of waiting out its 600.
    EXPECT_EQ(registered.code, 1);
}

// Door calls one after another (accept, talk, the door's BYE), `last` of them: every call
// leaves the map, and after call `last` the facade has no more threads and file descriptors
// than after call `first` (the calls before it set up what stays for the process's life).
void DoorStationTest::callsLeaveNothingBehind(int first, int last)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    // One scenario file serves every call; only the sipp process and its free port change per
    // call.
    const std::string xml = doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::AcceptThenBye);
    ScenarioFile scenario(xml);
    std::size_t threads = 0;
    std::size_t files = 0;
    // Calls are numbered from 1, so first and last count calls, not indexes.
    for (int n = 1; n <= last; ++n) {
        SCOPED_TRACE(n);
        testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
        Event incoming;
        ASSERT_TRUE(client_.next(Event::Incoming, incoming));
        // ASSERT, not EXPECT: one failed call would make every later count meaningless, so the
        // loop stops.
        ASSERT_EQ(facade_->acceptCall(incoming.call.sipCallId).code, 0);
        Event ended;
        ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
        ASSERT_EQ(ended.call.sipCallId, incoming.call.sipCallId);
        EXPECT_EQ(client_.historyOf(incoming.call.sipCallId), "I30");
        ASSERT_EQ(door.wait(), 0);
        ASSERT_EQ(facade_->acceptCall(incoming.call.sipCallId).code, 2);
        // The baseline is taken right after call `first`, once the earlier calls have set up what
        // stays for the process's life.
        if (n == first) {
            // Counts entries under the Linux /proc filesystem: one per thread in task, one per
            // open descriptor in fd.
            threads = entriesIn("/proc/self/task");
            files = entriesIn("/proc/self/fd");
            std::cout << "after call " << n << ": " << threads << " threads, " << files
                      << " descriptors" << std::endl;
        }
    }
    // Fewer is fine: a descriptor or thread that was briefly open at call `first` may be gone.
    // One briefly open now gets a moment to go (a hang guard, not a timing).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Rechecks every 200 ms until both counts are at or under the baseline, or until 20 s have
    // passed.
    while ((entriesIn("/proc/self/task") > threads || entriesIn("/proc/self/fd") > files) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    std::cout << "after call " << last << ": " << entriesIn("/proc/self/task") << " threads, "
              << entriesIn("/proc/self/fd") << " descriptors" << std::endl;
    // Less-or-equal, so counts that dropped below the baseline pass too.
    EXPECT_LE(entriesIn("/proc/self/task"), threads);
    EXPECT_LE(entriesIn("/proc/self/fd"), files);
}

// Seven calls after the 3rd show a leak of one thread or descriptor per call.
TEST_F(DoorStationTest, TenDoorCallsInARowLeaveNothingBehind)
{
    // Baseline after call 3, checked after call 10: a leak of one per call would show as seven
    // extra entries.
    callsLeaveNothingBehind(3, 10);
}

// The soak: a hundred calls, compared after the 10th and the 100th.
using DoorStationSoak = DoorStationTest;

// A separate fixture name, so the long run can be picked or left out by gtest filter.
TEST_F(DoorStationSoak, HundredDoorCallsInARowLeaveNothingBehind)
{
    // Ninety calls between baseline and check.
    callsLeaveNothingBehind(10, 100);
}

// ---- outgoing calls -----------------------------------------------------------------------

struct OutgoingRow
{
    const char* name;
    std::int32_t systemType;
    std::int32_t callType;
    bool intercom;
    KvoSipUri remote; // host filled in by the test
    KvoSipUri local;
    std::string checks; // sipp <ereg> actions on the INVITE
    // Comma-separated sipp variable names, one for each assign_to in checks, in the same order.
    std::string variables;
};

// Builds one sipp <ereg> action. With check_it, sipp fails when the regexp does not match; with
// check_it_inverse, it fails when it does. A non-empty header narrows a "hdr" search to that
// header. For example, ereg("X-Forged", "msg", "forged", true) yields <ereg regexp="X-Forged"
// search_in="msg" check_it_inverse="true" assign_to="forged" />.
std::string ereg(const std::string& regexp, const std::string& where, const std::string& variable,
                 bool inverse = false, const std::string& header = std::string())
{
    return "      <ereg regexp=\"" + regexp + "\" search_in=\"" + where + "\"" +
           (header.empty() ? std::string() : " header=\"" + header + "\"") +
           (inverse ? " check_it_inverse=\"true\"" : " check_it=\"true\"") + " assign_to=\"" +
           variable + "\" />\n";
}

class OutgoingCallTest : public FacadeTest
{
protected:
    void runRow(const OutgoingRow& row)
    {
        SCOPED_TRACE(row.name);
        // Every row also makes the phone fail if "X-Forged" appears anywhere in the INVITE.
        const std::string checks =
            row.checks + ereg("X-Forged", "msg", "forged", true);
        // A comma is added only between non-empty parts: "" becomes "forged", and "type" becomes
        // "type,forged".
        const std::string variables = row.variables + (row.variables.empty() ? "" : ",") + "forged";
        ScenarioFile scenario(answeringPhone(checks, variables));
        // The phone only listens here; the facade dials it.
        testpeer::Sipp phone(scenario.path(), testpeer::freeUdpPort());
        KvoSipUri remote = row.remote;
        // Rows leave the host empty; it is filled with the phone's freshly chosen port here.
        remote.host = "127.0.0.1:" + std::to_string(phone.port());
        KvoCall call;
        ASSERT_TRUE(facade_->startCallWithLocalUri(account_, remote, row.local, row.callType,
                                                   row.intercom, call));
        // An outgoing call reports direction 2 and starts in KVO_CONNECTING before any answer.
        EXPECT_EQ(call.direction, 2);
        EXPECT_EQ(call.state, kvoMedia::KVO_CONNECTING);
        EXPECT_EQ(call.remoteUri.user, row.remote.user);
        Event event;
        ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_CONNECTED));
        EXPECT_EQ(facade_->disconnectCall(call.sipCallId).code, 0);
        ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
        // A non-zero status means one of the INVITE checks above failed inside sipp.
        EXPECT_EQ(phone.wait(), 0) << "the phone's checks of the INVITE failed";
    }
};

TEST_F(OutgoingCallTest, CallTypeHeaderOfTheXCalltypeInstallation)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    // MORL2 sends X-Calltype and never Subject or intercom, even for a door call with intercom
    // set. With no call type, an X-Calltype header still goes out, empty. A local URI must appear
    // as the only From and the only Contact; the inverse checks also catch the compact forms f:
    // and m:.
    const std::vector<OutgoingRow> rows = {
        {"door call", 0, KvoCall::KVO_DOOR_CALL, true, KvoSipUri("sip", "door", ""), KvoSipUri(),
         ereg("^ *doorcall *$", "hdr", "type", false, "X-Calltype:") +
             ereg("Subject|intercom", "hdr", "subject", true, "Subject:") +
             ereg("sip:client@", "hdr", "from", false, "From:"),
         "type,subject,from"},
        {"no call type", 0, KvoCall::KVO_NOT_SPECIFIED, false, KvoSipUri("sip", "door", ""),
         KvoSipUri(), ereg("\\nX-Calltype: *\\r\\n", "msg", "type"), "type"},
        {"local URI", 0, KvoCall::KVO_STANDARD_CALL, false, KvoSipUri("sip", "door", ""),
         KvoSipUri("", "frontdoor", "127.0.0.1"),
         ereg("^ *standard *$", "hdr", "type", false, "X-Calltype:") +
             ereg("sip:frontdoor@127.0.0.1", "hdr", "from", false, "From:") +
             ereg("\\nFrom:(.|\\n)*\\n(From|f):", "msg", "twofrom", true) +
             ereg("sip:frontdoor@127.0.0.1", "hdr", "contact", false, "Contact:") +
             ereg("\\nContact:(.|\\n)*\\n(Contact|m):", "msg", "twocontact", true),
         "type,from,twofrom,contact,twocontact"},
    };
    for (const OutgoingRow& row : rows)
        runRow(row);
}

TEST_F(OutgoingCallTest, SubjectOfTheSubjectInstallation)
{
    startFacade(KvoMediaSettings::KVO_PELTO);
    // PELTO sends the call type and intercom as a Subject of the form
    // calltype=doorcall;intercom=true, and sends no X-Calltype at all.
    runRow({"door call with intercom", 1, KvoCall::KVO_DOOR_CALL, true,
            KvoSipUri("sip", "door", ""), KvoSipUri(),
            ereg("^ *calltype=doorcall;intercom=true *$", "hdr", "subject", false, "Subject:") +
                ereg("X-Calltype", "msg", "type", true),
            "subject,type"});
}

TEST_F(OutgoingCallTest, ClientTextCannotForgeHeaders)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    log_testing::LogCapture capture(kvoMedia::getLogChannel());
    // Line breaks in any part fail the call before anything is sent.
    const std::vector<std::pair<KvoSipUri, KvoSipUri>> refused = {
        {KvoSipUri("sip", "door\r\nX-Forged: 1", "127.0.0.1"), KvoSipUri()},
        {KvoSipUri("sip", "door", "127.0.0.1\r\nX-Forged: 1"), KvoSipUri()},
        {KvoSipUri("sip", "door", "127.0.0.1"), KvoSipUri("", "front\ndoor", "127.0.0.1")},
    };
    for (const auto& uris : refused) {
        KvoCall call;
        // A refused part makes startCallWithLocalUri return false, with nothing sent to any peer.
        EXPECT_FALSE(facade_->startCallWithLocalUri(account_, uris.first, uris.second,
                                                    KvoCall::KVO_DOOR_CALL, false, call));
    }
    // One error line per refused part, each naming the part that held the characters.
    EXPECT_TRUE(capture.containsPart(logging::ERROR,
                                     "remote URI user holds characters not allowed in SIP text"));
    EXPECT_TRUE(capture.containsPart(logging::ERROR,
                                     "remote URI host holds characters not allowed in SIP text"));
    EXPECT_TRUE(capture.containsPart(logging::ERROR,
                                     "local URI user holds characters not allowed in SIP text"));

    // Characters a user part may not hold are escaped; quotes in a display name are escaped.
    KvoSipUri quoted("", "frontdoor", "127.0.0.1");
    quoted.displayName = "Door \"A\" <x>";
    // The request URI must show '#' as %23 and '>' as %3E while '*' stays as it is. The From
    // header must carry the display name with its quotes backslash-escaped.
    runRow({"escaped", 0, KvoCall::KVO_DOOR_CALL, false, KvoSipUri("sip", "*12#a>b", ""), quoted,
            ereg("^INVITE sip:\\*12%23a%3Eb@127.0.0.1", "msg", "ruri") +
                ereg("^ *\"Door \\\\\"A\\\\\" &lt;x&gt;\" *&lt;sip:frontdoor@127.0.0.1&gt;", "hdr",
                     "from", false, "From:"),
            "ruri,from"});
}

TEST_F(OutgoingCallTest, ClientHoldsAndResumes)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    // The phone scenario names the variables sendonly and sendrecv for its checks during the hold
    // and resume.
    ScenarioFile scenario(answeringPhone("", "sendonly,sendrecv", true));
    testpeer::Sipp phone(scenario.path(), testpeer::freeUdpPort());
    KvoCall call;
    ASSERT_TRUE(facade_->startCall(account_,
                                   KvoSipUri("sip", "phone",
                                             "127.0.0.1:" + std::to_string(phone.port())),
                                   KvoCall::KVO_STANDARD_CALL, false, call));
    Event event;
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_CONNECTED));
    EXPECT_EQ(facade_->holdCall(call.sipCallId).code, 0);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_HELD_LOCAL));
    EXPECT_EQ(facade_->resumeCall(call.sipCallId).code, 0);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_RESUMED_CONNECTED));
    // DTMF is sent once the call has resumed and must answer 0.
    EXPECT_EQ(facade_->sendDtmfInCall(call.sipCallId, '5').code, 0);
    EXPECT_EQ(facade_->disconnectCall(call.sipCallId).code, 0);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(phone.wait(), 0);
    // Once the call has ended, hold and resume find no call.
    EXPECT_EQ(facade_->holdCall(call.sipCallId).code, 2);
    EXPECT_EQ(facade_->resumeCall(call.sipCallId).code, 2);
}

// ---- redirection and the ring bound ------------------------------------------------------

// A ringing door call sent elsewhere: the door gets 302 with the target as its only Contact,
// the client the call's one disconnected event with reason 302, and the call leaves the map.
TEST_F(DoorStationTest, RingingCallIsRedirectedWith302AndTheTargetAsContact)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    ScenarioFile scenario(doorStation(
        DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::Rejected, 302,
        // (no angle brackets inside an XML attribute: '.' stands for them)
        ereg("^ *.?sip:200@127\\.0\\.0\\.1:5099.? *$", "hdr", "contact", false, "Contact:"),
        "contact"));
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
    Event incoming;
    ASSERT_TRUE(client_.next(Event::Incoming, incoming));
    const std::string id = incoming.call.sipCallId;
    EXPECT_EQ(facade_->redirectCall(id, KvoSipUri("200", "127.0.0.1:5099")).code, 0);
    Event ended;
    ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(ended.call.sipCallId, id);
    // The redirect's 302 is reported as the disconnect reason, just as 487 and 408 are in the
    // other tests.
    EXPECT_EQ(ended.call.reason, 302);
    EXPECT_EQ(client_.historyOf(id), "I0");
    EXPECT_EQ(door.wait(), 0) << "the door station did not get 302 with the target as Contact";
    // After the redirect the call is gone: redirectCall answers 1 while disconnectCall answers 2
    // for the same missing id.
    EXPECT_EQ(facade_->redirectCall(id, KvoSipUri("200", "127.0.0.1:5099")).code, 1);
    EXPECT_EQ(facade_->disconnectCall(id).code, 2);
}

// Only a ringing incoming call is redirected, and only to a target that may go into SIP text:
// every refusal answers 1 and sends nothing (the door still rings, then gets the client's 200
// and BYE; the phone sees no 302).
TEST_F(DoorStationTest, RedirectIsRefusedForOtherCallsAndBadTargets)
{
    startFacade(KvoMediaSettings::KVO_MORL2);
    ScenarioFile scenario(doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::WaitForBye));
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
    Event incoming;
    ASSERT_TRUE(client_.next(Event::Incoming, incoming));
    const std::string id = incoming.call.sipCallId;

    struct Refusal
    {
        const char* name;
        std::string sipCallId;
        KvoSipUri target;
    };
    KvoSipUri nulInDisplayName("200", "127.0.0.1:5099");
    // Built with an explicit length of 6, so the embedded NUL and the "X" after it are kept; the
    // plain literal alone would stop at the NUL.
    nulInDisplayName.displayName = std::string("Hall\0X", 6);
    // An unknown call id is refused with 1, not with the 2 other calls use. A port of 70000 is
    // above 65535, and an empty host is refused as well.
    const std::vector<Refusal> refusals = {
        {"unknown call", "no-such-call@127.0.0.1", KvoSipUri("200", "127.0.0.1:5099")},
        {"CR LF in the user", id, KvoSipUri("200\r\nX-Injected: 1", "127.0.0.1:5099")},
        {"LF in the host", id, KvoSipUri("200", "127.0.0.1\n:5099")},
        {"NUL in the display name", id, nulInDisplayName},
        {"no host", id, KvoSipUri("200", "")},
        {"host with a bad port", id, KvoSipUri("200", "127.0.0.1:70000")},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // The call keeps ringing through all refusals; the later history "I30" shows none of them
        // added an event.
        EXPECT_EQ(facade_->redirectCall(refusal.sipCallId, refusal.target).code, 1);
    }

    // Accepted: at once (its 200 may still be on its way while the client's record reads
    // ringing), and once connected.
    EXPECT_EQ(facade_->acceptCall(id).code, 0);
    EXPECT_EQ(facade_->redirectCall(id, KvoSipUri("200", "127.0.0.1:5099")).code, 1);
    Event event;
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_CONNECTED));
    EXPECT_EQ(facade_->redirectCall(id, KvoSipUri("200", "127.0.0.1:5099")).code, 1);

    // Outgoing: never ours to redirect.
    ScenarioFile phoneScenario(answeringPhone("", ""));
    testpeer::Sipp phone(phoneScenario.path(), testpeer::freeUdpPort());
    KvoCall outgoing;
    // The redirect below is tried before the phone answers; it is refused while the outgoing call
    // is still connecting.
    ASSERT_TRUE(facade_->startCall(
        account_, KvoSipUri("sip", "phone", "127.0.0.1:" + std::to_string(phone.port())),
        KvoCall::KVO_STANDARD_CALL, false, outgoing));
    EXPECT_EQ(facade_->redirectCall(outgoing.sipCallId, KvoSipUri("200", "127.0.0.1:5099")).code,
              1);
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_CONNECTED));
    EXPECT_EQ(event.call.sipCallId, outgoing.sipCallId);

    // Each disconnect is followed by its own wait for a disconnected state, so both calls have
    // ended before the peers are checked.
    for (const std::string& call : {id, outgoing.sipCallId}) {
        EXPECT_EQ(facade_->disconnectCall(call).code, 0);
        ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
    }
    EXPECT_EQ(client_.historyOf(id), "I30");
    EXPECT_EQ(door.wait(), 0) << "the door got no 200 or no BYE";
    EXPECT_EQ(phone.wait(), 0);
}

// The stack's bound on an unanswered incoming call, shortened through the settings: the door
// gets 408 and the client the call's disconnected event (reason 408), as for any other end.
TEST_F(DoorStationTest, UnansweredCallEndsWith408AtTheShortenedBound)
{
    // The loopback settings carry the stack's default bound of 180000 ms. It is checked and then
    // cut to 1000 ms so that the 408 comes within the test's waits.
    KvoMediaSettings settings = loopbackSettings(KvoMediaSettings::KVO_MORL2, 0);
    EXPECT_EQ(settings.sip.incomingCallTimeoutMs, 180000);
    settings.sip.incomingCallTimeoutMs = 1000;
    startFacade(settings);
    ScenarioFile scenario(
        doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::Rejected, 408));
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
    Event incoming;
    ASSERT_TRUE(client_.next(Event::Incoming, incoming));
    Event ended;
    ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(ended.call.reason, 408);
    EXPECT_EQ(client_.historyOf(incoming.call.sipCallId), "I0");
    EXPECT_EQ(door.wait(), 0) << "the door station did not get 408";
    EXPECT_EQ(facade_->disconnectCall(incoming.call.sipCallId).code, 2);
}

// ---- registration and messages ------------------------------------------------------------

TEST_F(FacadeTest, RegistersThroughTheFacadeWithoutLoggingThePassword)
{
    // AllModules captures lines from every module, so the password check covers more than the
    // facade's own lines.
    log_testing::LogCapture capture(kvoMedia::getLogChannel(),
                                    log_testing::LogCapture::Scope::AllModules);
    // The media library's lines too, down to its most detailed level.
    log_testing::LogCapture libraryLines(kvoMedia::getNukmediaLogChannel());
    startFacade(KvoMediaSettings::KVO_MORL2);
    // A fixed registrar scenario from the PEERS directory, which checks the REGISTER and answers
    // it.
    testpeer::Sipp registrar(PEERS + "/registrar.xml", testpeer::freeUdpPort());
    kvoMedia::KvoAccountSettings settings;
    settings.registrar = "127.0.0.1:" + std::to_string(registrar.port());
    settings.user = "door";
    settings.authUser = "door";
    settings.password = "door-secret";
    settings.registrationTimeout = 60;
    kvoMedia::KvoAccount account;
    ASSERT_TRUE(facade_->createAccount(settings, account));
    // A wait of 0 answers 0 without waiting for the registrar; the outcome then follows as
    // Register events.
    EXPECT_EQ(facade_->registerAccount(account.id, 0).code, 0);
    std::vector<std::int32_t> states;
    Event event;
    // in progress, registered, renewed by the refresh
    for (int i = 0; i < 3 && client_.next(Event::Register, event, 20s); ++i) {
        EXPECT_EQ(event.account.id, account.id);
        states.push_back(event.account.regState);
    }
    EXPECT_EQ(states, (std::vector<std::int32_t>{1, 2, 2}));
    EXPECT_EQ(facade_->unregisterAccount(account.id, 0).code, 0);
    ASSERT_TRUE(client_.next(Event::Register, event, 20s));
    // regState 0 after unregistering, next to 1 for in progress and 2 for registered.
    EXPECT_EQ(event.account.regState, 0);
    EXPECT_EQ(registrar.wait(), 0);
    facade_->removeAccount(account.id);
    // The removed account's id is no longer known, so code 2.
    EXPECT_EQ(facade_->registerAccount(account.id, 0).code, 2);
    // Checks every captured line, so a password in any message at any level fails the test.
    for (const auto& line : capture.lines())
        EXPECT_EQ(line.message.find("door-secret"), std::string::npos) << line.message;
}

// A registrar that does not answer within the wait: the registration fails (state 3) once
// the wait is over.
TEST_F(FacadeTest, RegistrationWithoutAnswerFailsAfterItsWait)
{
    log_testing::LogCapture capture(kvoMedia::getLogChannel());
    startFacade(KvoMediaSettings::KVO_MORL2);
    testpeer::SilentPeer registrar;
    kvoMedia::KvoAccountSettings settings;
    settings.registrar = "127.0.0.1:" + std::to_string(registrar.port());
    settings.user = "hall";
    kvoMedia::KvoAccount account;
    ASSERT_TRUE(facade_->createAccount(settings, account));
    const auto start = std::chrono::steady_clock::now();
    // A wait of 1 gives up after 1 s and answers 1; the error line below quotes that wait in
    // seconds.
    EXPECT_EQ(facade_->registerAccount(account.id, 1).code, 1);
    // The whole wait was made (a loaded machine may make it longer, never shorter).
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(capture.containsPart(logging::ERROR, "no answer of the registrar within 1 s"));
    std::vector<std::int32_t> states;
    Event event;
    for (int i = 0; i < 2 && client_.next(Event::Register, event, 20s); ++i)
        states.push_back(event.account.regState);
    // In progress, then 3 for failed.
    EXPECT_EQ(states, (std::vector<std::int32_t>{1, 3}));
    // regCode stays 0 because no SIP response ever arrived.
    EXPECT_EQ(event.account.regCode, 0);
}

TEST_F(FacadeTest, MessagesBothWaysAndPeerTextIsLoggedLiterally)
{
    log_testing::LogCapture capture(kvoMedia::getLogChannel(),
                                    log_testing::LogCapture::Scope::AllModules);
    startFacade(KvoMediaSettings::KVO_MORL2);
    {
        testpeer::Sipp receiver(PEERS + "/message_uas.xml", testpeer::freeUdpPort());
        EXPECT_EQ(facade_
                      ->sendMessage(account_,
                                    KvoSipUri("sip", "door",
                                              "127.0.0.1:" + std::to_string(receiver.port())),
                                    "door opened", "text/plain")
                      .code,
                  0);
        Event status;
        ASSERT_TRUE(client_.next(Event::MessageStatus, status));
        // The MessageStatus code is the peer's SIP answer to the MESSAGE.
        EXPECT_EQ(status.code, 200);
        EXPECT_EQ(status.account.id, account_.id);
        EXPECT_EQ(receiver.wait(), 0);
    }
    // A content type that is not type/subtype never leaves.
    EXPECT_EQ(facade_->sendMessage(account_, KvoSipUri("sip", "door", "127.0.0.1"), "x",
                                   "text/plain\r\nX-Forged: 1")
                  .code,
              1);
    // The peer's MESSAGE holds printf directives in its From and its body.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"message\">\n"
        "  <send retrans=\"500\">\n    <![CDATA[\n"
        "MESSAGE sip:client@[remote_ip]:[remote_port] SIP/2.0\n"
        "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        "From: \"%s%n\" <sip:door@[local_ip]:[local_port]>;tag=[pid]m\n"
        "To: <sip:client@[remote_ip]:[remote_port]>\n"
        "Call-ID: [call_id]\nCSeq: 1 MESSAGE\nMax-Forwards: 70\n"
        "Content-Type: text/plain\nContent-Length: [len]\n\n%s%n%x\n    ]]>\n  </send>\n"
        "  <recv response=\"200\" />\n</scenario>\n";
    ScenarioFile scenario(xml);
    // This sipp sends the MESSAGE to the client and then expects its 200.
    testpeer::Sipp sender(scenario.path(), testpeer::freeUdpPort(), clientAddress(), "client");
    Event received;
    ASSERT_TRUE(client_.next(Event::MessageRecd, received));
    // Only the first six characters are compared, because the body ends with the scenario's line
    // break.
    EXPECT_EQ(received.text.substr(0, 6), "%s%n%x");
    EXPECT_EQ(received.contentType, "text/plain");
    EXPECT_EQ(received.account.id, account_.id);
    EXPECT_EQ(sender.wait(), 0);
    // The DEBUG line must quote the body as received, showing the peer's text was not used as a
    // format.
    EXPECT_TRUE(capture.containsPart(logging::DEBUG, "with content '%s%n%x"))
        << "no log line holds the peer's text as it was sent";
}

} // namespace
