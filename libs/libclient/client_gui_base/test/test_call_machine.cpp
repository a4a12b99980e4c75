// The call itself: events in, hooks of a recording kind and the reports to owner, GUI and bus
// out. Every wait is bounded and woken by the journal; where an event must have no effect, the
// machine is held in a hook (a gate) while the event is queued, and what follows shows it
// changed nothing.

#include "call_fixture.h"

#include <basic/sprintf.h>
#include <client_basic/client_log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace call_test;
using gui_base::Call;
using Direction = phone_data_types::CallDirection;

// The call id every RecordingCall is built with; st() and own() default to it, so expected entries
// read "c1" unless a row names another id.
const std::string ID = "c1";

// What the recording kind does besides recording.
struct Switches
{
    // Names are matched against the name that hook() records and also against the two guards,
    // which go through fail() too; throwing is checked first, so a name in both sets throws and
    // never raises.
    std::set<std::string> raising;  // these hooks end with raiseDisconnected(400)
    std::set<std::string> throwing; // these throw std::runtime_error("<hook> broke")
    // Returned by isAcceptable; in the path table, false makes Accept leave local ringing
    // untouched and lets Toggle hang up instead.
    bool acceptable = true;
    // True makes called() run onAcceptImpl right after entering local ringing, taking the
    // OnComplete transition hook instead of the OnAccept one.
    bool autoAnswer = false;
    bool acceptTaken = true; // what onAcceptImpl answers
    // The kind's FinishingEnded timer, started in doFinishingImpl.
    std::int64_t finishingMs = 1;
    // A storey call without media: its hang-up reports the end on the call itself.
    bool hangUpDisconnects = false;
    // doTryingImpl replaces the call id, as the call through the server does.
    std::string idInTrying;
    // Starts from the fixture's short timings; one row raises declinedMs to an hour to show that
    // Disconnect ends "declined" without waiting for its timer.
    gui_base::CallTimings timings = shortTimings();
};

// Holds the machine's thread in one hook until opened, so that events queue meanwhile.
class Gate
{
public:
    // A gate built without a name matches none of the names RecordingCall passes to hook(), so
    // rows that gate nothing pass it freely.
    explicit Gate(std::string hook = std::string())
        : hook_(std::move(hook))
    {
    }
    // Runs on the machine's thread after the hook's journal entry is written, so the test can see
    // that entry while the machine is still held. Only the named hook waits, and the result of
    // wait_for is ignored: after the time-out the hook goes on as if opened.
    void passIfOpen(const std::string& hook)
    {
        // Compared before taking the mutex; hook_ is set in the constructor and never changes, so
        // other hooks never touch the lock.
        if (hook != hook_)
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        // Bounded: a test that forgets to open it fails instead of hanging.
        opened_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }
    // Called from the test thread. Setting the flag under the mutex before notifying keeps a
    // waiter that is checking the predicate from missing the change.
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::string hook_;
    std::mutex mutex_;
    std::condition_variable opened_;
    // Never reset: once opened, every later pass through the named hook goes straight on.
    bool open_ = false;
};

// A call kind whose hooks append "hook.<name>(<args>)" to the journal.
class RecordingCall : public Call
{
public:
    // The fixed extension, type, partner name and "k7" are the fields that the GUI and bus entries
    // are checked against in the report test. Owner, GUI notifications and bus acceptor all come
    // from the one CallListeners, so their reports share its journal.
    RecordingCall(CallListeners& l, Switches s, Gate& gate)
        : Call(core::CallId(ID), phone_data_types::Extension("100"), Direction::INCOMING,
               core::CallType::KVO_DOOR_CALL, core::CallPartnerDisplayName("Front door"), "k7",
               l.owner, l.gui.notifications(), l.bus.acceptor(), s.timings)
        , journal_(l.journal)
        , s_(std::move(s))
        , gate_(gate)
    {
    }
    // A call is stopped before it goes: its machine runs the hooks of this object.
    ~RecordingCall() override { stop(); }

protected:
    void onCalledImpl() override { hook("onCalledImpl"); }
    void onHoldImpl() override { hook("onHoldImpl"); }
    void onResumeImpl() override { hook("onResumeImpl"); }
    // Recorded before answering; with acceptTaken false the table shows the machine staying in
    // local ringing with no state report, so Accept can be asked again.
    bool onAcceptImpl() override
    {
        hook("onAcceptImpl");
        return s_.acceptTaken;
    }
    void onLocalRingingToConnectedOnAcceptImpl() override
    {
        hook("onLocalRingingToConnectedOnAcceptImpl");
    }
    void onLocalRingingToConnectedOnCompleteImpl() override
    {
        hook("onLocalRingingToConnectedOnCompleteImpl");
    }
    void onRemoteRingingToConnectedImpl() override { hook("onRemoteRingingToConnectedImpl"); }
    void onHoldLocalToConnectedImpl() override { hook("onHoldLocalToConnectedImpl"); }
    void onLocalRingingToBackgroundImpl() override { hook("onLocalRingingToBackgroundImpl"); }
    void doReadyImpl() override { hook("doReadyImpl"); }
    void doHiddenImpl() override { hook("doHiddenImpl"); }
    void doInBackgroundImpl() override { hook("doInBackgroundImpl"); }
    void exitInBackgroundImpl() override { hook("exitInBackgroundImpl"); }
    void doLocalRingingImpl() override { hook("doLocalRingingImpl"); }
    void exitLocalRingingImpl() override { hook("exitLocalRingingImpl"); }
    // The id is replaced after the entry is recorded and after the gate, inside the trying state,
    // so the CS_TRYING report still carries the old id and later reports carry the new one.
    void doTryingImpl() override
    {
        hook("doTryingImpl");
        if (!s_.idInTrying.empty())
            setCallId(core::CallId(s_.idInTrying));
    }
    void doRemoteRingingImpl() override { hook("doRemoteRingingImpl"); }
    void exitRemoteRingingImpl() override { hook("exitRemoteRingingImpl"); }
    void doConnectedImpl() override { hook("doConnectedImpl"); }
    void exitConnectedImpl() override { hook("exitConnectedImpl"); }
    // With hangUpDisconnects set, the call reports its own end from inside the hook; the shutdown
    // test expects this to lead on to CS_FINISHED with reason 0.
    void doHangingUpImpl() override
    {
        hook("doHangingUpImpl");
        if (s_.hangUpDisconnects)
            disconnected(0);
    }
    void exitDeclinedImpl() override { hook("exitDeclinedImpl"); }
    void exitFinishingImpl() override { hook("exitFinishingImpl"); }
    void doOnHoldLocalImpl() override { hook("doOnHoldLocalImpl"); }
    void doOnHoldRemoteImpl() override { hook("doOnHoldRemoteImpl"); }
    void doOnHoldBilateralImpl() override { hook("doOnHoldBilateralImpl"); }
    void doDeclinedImpl(std::int32_t reason) override
    {
        hook("doDeclinedImpl", std::to_string(reason));
    }
    // The timer is started only after hook() returns, so while the machine is held at a gate on
    // this hook the finishing state cannot end on its own, and events queued meanwhile meet
    // "finishing" for certain.
    void doFinishingImpl() override
    {
        hook("doFinishingImpl");
        // With the default of 1 ms, finishing ends almost at once, giving exitFinishingImpl and
        // doFinishedImpl(0) in the tables.
        startFinishingEndedTimer(s_.finishingMs);
    }
    void doFinishedImpl(std::int32_t reason) override
    {
        hook("doFinishedImpl", std::to_string(reason));
    }
    // The guards are not recorded: how often the machine asks them is its own affair.
    bool isAcceptable() override
    {
        // Not recorded, but the switches still apply: a guard in throwing throws and one in
        // raising raises, as the throwing-hook test uses for both guards.
        fail("isAcceptable");
        return s_.acceptable;
    }
    bool isAutoAnswer() override
    {
        fail("isAutoAnswer");
        return s_.autoAnswer;
    }

private:
    // The order matters: the entry is written first, then the gate is passed, then the switches
    // act. A throwing hook therefore still shows in the journal, and a gated hook's entry is
    // visible while the machine waits in it.
    void hook(const std::string& name, const std::string& args = std::string())
    {
        journal_.add("hook." + name + "(" + args + ")");
        gate_.passIfOpen(name);
        fail(name);
    }
    // Shared by hooks and guards. raiseDisconnected returns normally here, so a raising hook ends
    // as usual and the machine handles the raise afterwards.
    void fail(const std::string& name)
    {
        if (s_.throwing.count(name))
            throw std::runtime_error(name + " broke");
        if (s_.raising.count(name))
            raiseDisconnected(400);
    }

    Journal& journal_;
    // A const copy taken at construction: the switches of a running call cannot be changed by a
    // test.
    const Switches s_;
    Gate& gate_;
};

// An event operation of the call, by name in the tables.
struct Ev
{
    std::string name;
    // Member pointers to Call's event operations convert to this std::function; firing runs on the
    // test thread, and the machine handles the event on its own thread.
    std::function<void(Call&)> fire;
};

// Namespace-wide and stateless, holding only a name and an operation, so every test and table can
// share them.
Ev hide{"hide", &Call::hide};
Ev goToBackground{"goToBackground", &Call::goToBackground};
Ev called{"called", &Call::called};
Ev call{"call", &Call::call};
Ev promote{"promote", &Call::promote};
Ev demote{"demote", &Call::demote};
Ev disconnect{"disconnect", &Call::disconnect};
Ev accept{"accept", &Call::accept};
Ev ringing{"ringing", &Call::ringing};
Ev connected{"connected", &Call::connected};
Ev toggle{"toggle", &Call::toggle};
Ev hold{"hold", &Call::hold};
Ev resume{"resume", &Call::resume};
Ev holding{"holding", &Call::holding};
Ev resuming{"resuming", &Call::resuming};
Ev held{"held", &Call::held};
Ev retrieved{"retrieved", &Call::retrieved};
// Builds a fresh Ev for each reason, with the reason in the name and captured by value, e.g.
// disconnected(486) is named "disconnected(486)".
Ev disconnected(std::int32_t reason)
{
    return {"disconnected(" + std::to_string(reason) + ")",
            [reason](Call& c) { c.disconnected(reason); }};
}

// Entries of the tables.
std::string h(const std::string& hook, const std::string& args = std::string())
{
    // Same format that RecordingCall::hook writes, e.g. h("doFinishedImpl", "0") gives
    // "hook.doFinishedImpl(0)".
    return "hook." + hook + "(" + args + ")";
}
std::string st(const std::string& state, const std::string& id = ID)
{
    // E.g. st("CS_READY") gives "owner.callStateChanged(c1, CS_READY)"; pass the id for reports
    // made after the id changed.
    return "owner.callStateChanged(" + id + ", " + state + ")";
}
std::string own(const std::string& report, const std::string& id = ID)
{
    // E.g. own("callEnded") gives "owner.callEnded(c1)".
    return "owner." + report + "(" + id + ")";
}

// The left side is taken by value, so READY + RINGING builds a new list and leaves the shared
// constants untouched.
Entries operator+(Entries a, const Entries& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the machine's thread wrote in order: the kind's hooks and the owner's reports.
Entries hooksAndOwner(const Entries& all)
{
    // rfind(prefix, 0) == 0 is a starts-with test; GUI and bus entries are dropped, so the tables
    // compare only hooks and owner reports.
    Entries out;
    for (const std::string& e : all)
        if (e.rfind("hook.", 0) == 0 || e.rfind("owner.", 0) == 0)
            out.push_back(e);
    return out;
}

// Written after run() with no event fired, so every path starts with it.
const Entries READY = {st("CS_READY"), h("doReadyImpl")};
const Entries RINGING = {h("onCalledImpl"), st("CS_LOCAL_RINGING"), h("doLocalRingingImpl")};
// A transition's order: the action hook onAcceptImpl, then the source's exit hook, the transition
// hook, the state report, the target's entry hook, and last the owner's connected notice.
const Entries ACCEPTED = {
    h("onAcceptImpl"),  h("exitLocalRingingImpl"), h("onLocalRingingToConnectedOnAcceptImpl"),
    st("CS_CONNECTED"), h("doConnectedImpl"),      own("callConnectedEntered")};
const Entries TRYING = {st("CS_TRYING"), h("doTryingImpl")};
// On leaving, the owner hears the exit before the exit hook runs, the reverse of entry, where
// callConnectedEntered follows doConnectedImpl.
const Entries LEAVE_CONNECTED = {own("callConnectedExited"), h("exitConnectedImpl")};
const Entries ENDED = {own("callEnded")};

class CallTest : public testing::Test
{
protected:
    // The gate is made before the call, which keeps a reference to it. gate_ is declared before
    // call_, so the call is destroyed and stopped first.
    RecordingCall& start(Switches s = Switches(), const std::string& gateHook = std::string())
    {
        gate_ = std::make_unique<Gate>(gateHook);
        call_ = std::make_unique<RecordingCall>(l_, std::move(s), *gate_);
        call_->run();
        return *call_;
    }
    void fire(const std::vector<Ev>& events)
    {
        for (const Ev& e : events)
            e.fire(*call_);
    }
    // Waits until the hooks and owner reports number at least `count`.
    Entries waitForCount(std::size_t count)
    {
        l_.journal.waitFor([&](const Entries& es) { return hooksAndOwner(es).size() >= count; });
        return hooksAndOwner(l_.journal.entries());
    }

    // Declared first so that it is destroyed last; the call keeps references to its journal,
    // owner, GUI and bus.
    CallListeners l_;
    std::unique_ptr<Gate> gate_;
    std::unique_ptr<RecordingCall> call_;
};

struct PathCase
{
    const char* what;
    Switches switches;
    std::vector<Ev> events;
    Entries expected; // hooks and owner reports, from the start
};

// Starts from the defaults and applies one setter, so a row names only the switches it changes.
Switches with(std::function<void(Switches&)> set)
{
    Switches s;
    set(s);
    return s;
}

TEST_F(CallTest, EventsLeadThroughHooksAndReports)
{
    // Each row fires its events back to back without waiting. The owner hears CS_FINISHED on
    // entering "declined" or "finishing", before their hooks, and doFinishedImpl then gets 0, not
    // the disconnect reason.
    const PathCase cases[] = {
        {"incoming call accepted", {}, {called, accept}, READY + RINGING + ACCEPTED},
        {"isAcceptable false: Accept has no effect, Toggle hangs up",
         with([](Switches& s) { s.acceptable = false; }),
         {called, accept, toggle},
         READY + RINGING +
             Entries{h("exitLocalRingingImpl"), st("CS_HANGING_UP"), h("doHangingUpImpl")}},
        {"auto answer",
         with([](Switches& s) { s.autoAnswer = true; }),
         {called},
         READY + RINGING +
             Entries{h("onAcceptImpl"), h("exitLocalRingingImpl"),
                     h("onLocalRingingToConnectedOnCompleteImpl"), st("CS_CONNECTED"),
                     h("doConnectedImpl"), own("callConnectedEntered")}},
        {"the answer is refused: Accept and Toggle leave the call ringing, unreported; "
         "Disconnect hangs it up",
         with([](Switches& s) { s.acceptTaken = false; }),
         {called, accept, toggle, disconnect},
         READY + RINGING +
             Entries{h("onAcceptImpl"), h("onAcceptImpl"), h("exitLocalRingingImpl"),
                     st("CS_HANGING_UP"), h("doHangingUpImpl")}},
        {"auto answer refused: the call keeps ringing, unreported",
         with([](Switches& s) {
             // Both set: called() asks onAcceptImpl once, which refuses, and no state report
             // follows; only the later disconnect leaves local ringing.
             s.autoAnswer = true;
             s.acceptTaken = false;
         }),
         {called, disconnect},
         READY + RINGING +
             Entries{h("onAcceptImpl"), h("exitLocalRingingImpl"), st("CS_HANGING_UP"),
                     h("doHangingUpImpl")}},
        {"Hold and Resume only ask: connected is not left and entered again, and hold local "
         "is reported once",
         {},
         {called, accept, hold, holding, resume, resuming},
         READY + RINGING + ACCEPTED + Entries{h("onHoldImpl")} + LEAVE_CONNECTED +
             Entries{st("CS_ON_HOLD_LOCAL"), h("doOnHoldLocalImpl"), h("onResumeImpl"),
                     h("onHoldLocalToConnectedImpl"), st("CS_CONNECTED"), h("doConnectedImpl"),
                     own("callConnectedEntered")}},
        {"outgoing call answered",
         {},
         {call, ringing, connected},
         READY + TRYING +
             Entries{st("CS_REMOTE_RINGING"), h("doRemoteRingingImpl"), h("exitRemoteRingingImpl"),
                     h("onRemoteRingingToConnectedImpl"), st("CS_CONNECTED"), h("doConnectedImpl"),
                     own("callConnectedEntered")}},
        {"Disconnected while trying: declined, then finished by its timer",
         {},
         {call, disconnected(486)},
         READY + TRYING +
             Entries{st("CS_FINISHED"), h("doDeclinedImpl", "486"), h("exitDeclinedImpl"),
                     h("doFinishedImpl", "0")} +
             ENDED},
        {"Disconnect while declined finishes at once (the declined timer would take an hour)",
         with([](Switches& s) { s.timings.declinedMs = 3600 * 1000; }),
         {call, disconnected(486), disconnect},
         READY + TRYING +
             Entries{st("CS_FINISHED"), h("doDeclinedImpl", "486"), h("exitDeclinedImpl"),
                     h("doFinishedImpl", "0")} +
             ENDED},
        {"raiseDisconnected in doTryingImpl: declined with 400",
         with([](Switches& s) { s.raising = {"doTryingImpl"}; }),
         {call},
         READY + TRYING +
             Entries{st("CS_FINISHED"), h("doDeclinedImpl", "400"), h("exitDeclinedImpl"),
                     h("doFinishedImpl", "0")} +
             ENDED},
        {"Disconnected while connected: finishing, then finished by the kind's timer",
         {},
         {called, accept, disconnected(200)},
         READY + RINGING + ACCEPTED + LEAVE_CONNECTED +
             Entries{st("CS_FINISHED"), h("doFinishingImpl"), h("exitFinishingImpl"),
                     h("doFinishedImpl", "0")} +
             ENDED},
        {"raiseDisconnected in doConnectedImpl: finishing; the owner hears entry and exit",
         with([](Switches& s) { s.raising = {"doConnectedImpl"}; }),
         {call, ringing, connected},
         READY + TRYING +
             Entries{st("CS_REMOTE_RINGING"), h("doRemoteRingingImpl"), h("exitRemoteRingingImpl"),
                     h("onRemoteRingingToConnectedImpl"), st("CS_CONNECTED"), h("doConnectedImpl"),
                     own("callConnectedEntered")} +
             LEAVE_CONNECTED +
             Entries{st("CS_FINISHED"), h("doFinishingImpl"), h("exitFinishingImpl"),
                     h("doFinishedImpl", "0")} +
             ENDED},
        {"raiseDisconnected in doHangingUpImpl: finished with 400",
         with([](Switches& s) { s.raising = {"doHangingUpImpl"}; }),
         {called, disconnect},
         READY + RINGING +
             Entries{h("exitLocalRingingImpl"), st("CS_HANGING_UP"), h("doHangingUpImpl"),
                     st("CS_FINISHED"), h("doFinishedImpl", "400")} +
             ENDED},
        {"raiseDisconnected in the hooks of the ending states: the call still ends",
         with([](Switches& s) {
             // doFinishingImpl is listed although the path goes through "declined"; the expected
             // list is the plain declined path, so a raise in these hooks adds no entry.
             s.raising = {"doDeclinedImpl", "doFinishingImpl", "doFinishedImpl"};
         }),
         {call, disconnected(486)},
         READY + TRYING +
             Entries{st("CS_FINISHED"), h("doDeclinedImpl", "486"), h("exitDeclinedImpl"),
                     h("doFinishedImpl", "0")} +
             ENDED},
        {"a call kept in the background, then promoted and demoted",
         {},
         {hide, promote, promote, demote},
         READY + Entries{st("CS_HIDDEN"), h("doHiddenImpl"), st("CS_IN_BACKGROUND"),
                         h("doInBackgroundImpl"), h("exitInBackgroundImpl"), st("CS_LOCAL_RINGING"),
                         h("doLocalRingingImpl"), h("exitLocalRingingImpl"),
                         h("onLocalRingingToBackgroundImpl"), st("CS_IN_BACKGROUND"),
                         h("doInBackgroundImpl")}},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new listener set, gate and call per row; declared in this order, the call is destroyed
        // first.
        CallListeners listeners;
        Gate gate;
        RecordingCall callUnderTest(listeners, c.switches, gate);
        callUnderTest.run();
        for (const Ev& e : c.events)
            e.fire(callUnderTest);
        // Waits until at least the expected count has been written; comparing with EXPECT_EQ then
        // also fails on extra entries.
        listeners.journal.waitFor(
            [&](const Entries& es) { return hooksAndOwner(es).size() >= c.expected.size(); });
        EXPECT_EQ(hooksAndOwner(listeners.journal.entries()), c.expected);
        // After stop() no more handling follows, so the second comparison catches anything that
        // came after the expected end, such as a late timer.
        callUnderTest.stop();
        // Nothing came after the expected end.
        EXPECT_EQ(hooksAndOwner(listeners.journal.entries()), c.expected);
    }
}

// Disconnected leads from trying and remote ringing to "declined", from connected to
// "finishing" and from every other substate of "active" straight to "finished".
TEST_F(CallTest, DisconnectedLeavesEverySubstateOfActive)
{
    struct Case
    {
        const char* substate;
        std::vector<Ev> path; // from "ready"
        std::string reached;  // the path's last entry
        Entries afterDisconnected;
    };
    // Every row runs to the call's end, where nothing more can follow.
    const Entries finished = {st("CS_FINISHED"), h("doFinishedImpl", "486"), own("callEnded")};
    const Entries declined = {st("CS_FINISHED"), h("doDeclinedImpl", "486"), h("exitDeclinedImpl"),
                              h("doFinishedImpl", "0"), own("callEnded")};
    const Case cases[] = {
        {"hidden", {hide}, h("doHiddenImpl"), finished},
        {"in background",
         {goToBackground},
         h("doInBackgroundImpl"),
         Entries{h("exitInBackgroundImpl")} + finished},
        {"local ringing",
         {called},
         h("doLocalRingingImpl"),
         Entries{h("exitLocalRingingImpl")} + finished},
        {"connected",
         {called, accept},
         own("callConnectedEntered"),
         LEAVE_CONNECTED + Entries{st("CS_FINISHED"), h("doFinishingImpl"), h("exitFinishingImpl"),
                                   h("doFinishedImpl", "0"), own("callEnded")}},
        {"trying", {call}, h("doTryingImpl"), declined},
        {"remote ringing",
         {call, ringing},
         h("doRemoteRingingImpl"),
         Entries{h("exitRemoteRingingImpl")} + declined},
        {"hanging up", {called, disconnect}, h("doHangingUpImpl"), finished},
        {"hold local", {called, accept, holding}, h("doOnHoldLocalImpl"), finished},
        {"hold remote", {called, accept, held}, h("doOnHoldRemoteImpl"), finished},
        {"hold bilateral", {called, accept, holding, held}, h("doOnHoldBilateralImpl"), finished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.substate);
        CallListeners listeners;
        Gate gate;
        RecordingCall callUnderTest(listeners, Switches(), gate);
        callUnderTest.run();
        for (const Ev& e : c.path)
            e.fire(callUnderTest);
        // The path's last entry must be written before `before` is counted, so the slice holds
        // only what disconnected(486) caused.
        ASSERT_TRUE(listeners.journal.waitForEntry(c.reached));
        const std::size_t before = hooksAndOwner(listeners.journal.entries()).size();
        callUnderTest.disconnected(486);
        EXPECT_TRUE(listeners.journal.waitForEntry(own("callEnded")));
        const Entries all = hooksAndOwner(listeners.journal.entries());
        // E.g. for "hidden", `before` is 4 (READY plus the hidden report and hook), and the slice
        // is the three entries of `finished`.
        EXPECT_EQ(Entries(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  c.afterDisconnected);
    }
}

struct NoEffectCase
{
    const char* state;
    Switches switches;
    std::vector<Ev> path;  // from "ready" into the state
    std::string gatedHook; // the state's own hook, in which the machine waits
    std::vector<Ev> noEffect;
    std::vector<Ev> then; // after the gate opens
    Entries after;        // what follows the gated hook
};

TEST_F(CallTest, EventsWithoutTransitionHaveNoEffect)
{
    // Every event except hide, goToBackground, called and call, the ones that leave "ready" in the
    // tables; hide then shows the state was kept.
    const std::vector<Ev> outsideReady = {accept,   toggle, hold,       resume,           holding,
                                          resuming, held,   retrieved,  ringing,          connected,
                                          promote,  demote, disconnect, disconnected(486)};
    const NoEffectCase cases[] = {
        {"ready",
         {},
         {},
         "doReadyImpl",
         outsideReady,
         {hide},
         {st("CS_HIDDEN"), h("doHiddenImpl")}},
        {"declined",
         {},
         {call, disconnected(486)},
         "doDeclinedImpl",
         {hide, called, call, accept, toggle, hold, ringing, connected, disconnected(487)},
         {},
         {h("exitDeclinedImpl"), h("doFinishedImpl", "0"), own("callEnded")}},
        {"finishing",
         {},
         {called, accept, disconnected(486)},
         "doFinishingImpl",
         {disconnect, toggle, accept, hold, connected, disconnected(487)},
         {},
         {h("exitFinishingImpl"), h("doFinishedImpl", "0"), own("callEnded")}},
        {"finished",
         {},
         {called, disconnected(486)},
         "doFinishedImpl",
         {disconnect, hide, called, disconnected(487)},
         {},
         {own("callEnded")}},
        {"hold local: Hold",
         {},
         {called, accept, holding},
         "doOnHoldLocalImpl",
         {hold},
         {disconnected(487)},
         {st("CS_FINISHED"), h("doFinishedImpl", "487"), own("callEnded")}},
        {"hold bilateral: Hold",
         {},
         {called, accept, holding, held},
         "doOnHoldBilateralImpl",
         {hold},
         {retrieved},
         {st("CS_ON_HOLD_LOCAL"), h("doOnHoldLocalImpl")}},
        {"connected: Resume",
         {},
         {called, accept},
         "doConnectedImpl",
         {resume},
         {holding},
         {own("callConnectedEntered"), own("callConnectedExited"), h("exitConnectedImpl"),
          st("CS_ON_HOLD_LOCAL"), h("doOnHoldLocalImpl")}},
        {"hold remote: Resume",
         {},
         {called, accept, held},
         "doOnHoldRemoteImpl",
         {resume},
         {retrieved},
         {st("CS_CONNECTED"), h("doConnectedImpl"), own("callConnectedEntered")}},
    };
    for (const NoEffectCase& c : cases) {
        SCOPED_TRACE(c.state);
        CallListeners listeners;
        // Only the state's own entry hook is gated, so the machine waits inside the state it is
        // tested in.
        Gate gate(c.gatedHook);
        RecordingCall callUnderTest(listeners, c.switches, gate);
        callUnderTest.run();
        for (const Ev& e : c.path)
            e.fire(callUnderTest);
        // Matched by prefix up to "(", because some gated hooks carry arguments, e.g.
        // doDeclinedImpl(486).
        ASSERT_TRUE(listeners.journal.waitFor([&](const Entries& es) {
            return std::any_of(es.begin(), es.end(), [&](const std::string& e) {
                return e.rfind("hook." + c.gatedHook + "(", 0) == 0;
            });
        }));
        // Counted while the machine is held, so it includes the gated hook's own entry, and
        // `after` starts with what follows it.
        const std::size_t before = hooksAndOwner(listeners.journal.entries()).size();
        // These are queued while the machine waits; none can be handled before the gate opens.
        for (const Ev& e : c.noEffect)
            e.fire(callUnderTest);
        // The machine finishes the gated hook, takes the queued events, then the `then` events;
        // any effect of a queued event would show in the slice.
        gate.open();
        for (const Ev& e : c.then)
            e.fire(callUnderTest);
        listeners.journal.waitFor(
            [&](const Entries& es) { return hooksAndOwner(es).size() >= before + c.after.size(); });
        const Entries all = hooksAndOwner(listeners.journal.entries());
        EXPECT_EQ(Entries(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.after);
    }
}

// The three listeners hear every state with the call's fields; the GUI also hears a call taken
// back from hold.
TEST_F(CallTest, ReportsReachOwnerGuiAndBusWithTheCallsFields)
{
    // Default switches, no gate; holding and resuming take the call on hold and back without hold
    // or resume being asked first.
    start();
    fire({called, accept, holding, resuming});
    ASSERT_TRUE(l_.journal.waitFor([](const Entries& es) {
        auto count = [&](const std::string& prefix) {
            return std::count_if(es.begin(), es.end(),
                                 [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        };
        // Six GUI entries are five state notices plus the retrieve notice; the bus hears only the
        // five states.
        return count("gui.") >= 6 && count("bus.") >= 5;
    }));
    auto gui = [](const std::string& state) {
        // The fields follow the constructor: id, extension, state, 0, call type, partner name,
        // "k7".
        return "gui.notifyCallState(c1, 100, " + state + ", 0, KVO_DOOR_CALL, Front door, k7)";
    };
    auto bus = [](const std::string& state) {
        return "bus.call state changed(c1, 100, " + state + ", 0, KVO_DOOR_CALL)";
    };
    EXPECT_EQ(l_.journal.with("gui."),
              (Entries{gui("CS_READY"), gui("CS_LOCAL_RINGING"), gui("CS_CONNECTED"),
                       gui("CS_ON_HOLD_LOCAL"), "gui.notifyRetrieveCall(KVO_OK, c1)",
                       gui("CS_CONNECTED")}));
    EXPECT_EQ(l_.journal.with("bus."),
              (Entries{bus("CS_READY"), bus("CS_LOCAL_RINGING"), bus("CS_CONNECTED"),
                       bus("CS_ON_HOLD_LOCAL"), bus("CS_CONNECTED")}));
    // The retrieve notice comes before the hook of the transition.
    const Entries all = l_.journal.entries();
    // std::find yields end() when an entry is missing, which then fails the comparison as well.
    EXPECT_LT(std::find(all.begin(), all.end(), "gui.notifyRetrieveCall(KVO_OK, c1)"),
              std::find(all.begin(), all.end(), "hook.onHoldLocalToConnectedImpl()"));
}

TEST_F(CallTest, ANewCallIdIsAnnouncedAndCarriedByLaterReports)
{
    // The id changes to "c2" inside doTryingImpl, on the machine's thread.
    start(with([](Switches& s) { s.idInTrying = "c2"; }));
    fire({call, ringing});
    ASSERT_TRUE(l_.journal.waitForEntry("hook.doRemoteRingingImpl()"));
    // A separate wait for the bus entry, since the hook's entry alone does not show that the bus
    // report has been written.
    ASSERT_TRUE(l_.journal.waitForEntry("bus.call state changed(c2, 100, CS_REMOTE_RINGING, 0, "
                                        "KVO_DOOR_CALL)"));
    EXPECT_EQ(call_->getCallId(), core::CallId("c2"));
    // CS_TRYING still carries c1, as it is reported before doTryingImpl changes the id;
    // callIdChanged comes between it and the next report.
    EXPECT_EQ(l_.journal.with("owner."),
              (Entries{st("CS_READY"), st("CS_TRYING"), "owner.callIdChanged(c1, c2)",
                       st("CS_REMOTE_RINGING", "c2")}));
    EXPECT_EQ(l_.journal.with("gui.notifyCallIdChanged"),
              (Entries{"gui.notifyCallIdChanged(c1, c2)"}));
    EXPECT_EQ(l_.journal.with("bus."),
              (Entries{"bus.call state changed(c1, 100, CS_READY, 0, KVO_DOOR_CALL)",
                       "bus.call state changed(c1, 100, CS_TRYING, 0, KVO_DOOR_CALL)",
                       "bus.call id changed(c1, c2)",
                       "bus.call state changed(c2, 100, CS_REMOTE_RINGING, 0, KVO_DOOR_CALL)"}));
}

// A throwing hook is logged with its name and the call goes on; a throwing guard answers no.
TEST_F(CallTest, AThrowingHookIsLoggedAndTheCallGoesOn)
{
    struct Case
    {
        const char* hook;
        bool autoAnswer;
        std::vector<Ev> events;
        Entries expected;
    };
    // A throwing doConnectedImpl still gives the owner's connected notice; a throwing isAutoAnswer
    // counts as no, so Accept is needed; a throwing isAcceptable counts as false, so Toggle hangs
    // up.
    const Case cases[] = {
        {"doConnectedImpl", false, {called, accept}, READY + RINGING + ACCEPTED},
        {"isAutoAnswer", true, {called, accept}, READY + RINGING + ACCEPTED},
        {"isAcceptable",
         false,
         {called, accept, toggle},
         READY + RINGING +
             Entries{h("exitLocalRingingImpl"), st("CS_HANGING_UP"), h("doHangingUpImpl")}},
        {"doFinishedImpl",
         false,
         {called, disconnected(487)},
         READY + RINGING +
             Entries{h("exitLocalRingingImpl"), st("CS_FINISHED"), h("doFinishedImpl", "487")} +
             ENDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook);
        // Made before the call, so what the machine logs while handling events is captured.
        log_testing::LogCapture capture(morl2_client::getLogChannel());
        CallListeners listeners;
        Gate gate;
        Switches s;
        s.throwing = {c.hook};
        s.autoAnswer = c.autoAnswer;
        RecordingCall callUnderTest(listeners, s, gate);
        callUnderTest.run();
        for (const Ev& e : c.events)
            e.fire(callUnderTest);
        listeners.journal.waitFor(
            [&](const Entries& es) { return hooksAndOwner(es).size() >= c.expected.size(); });
        callUnderTest.stop();
        EXPECT_EQ(hooksAndOwner(listeners.journal.entries()), c.expected);
        // Each % is filled in order, e.g. "Call 'c1': doConnectedImpl failed: doConnectedImpl
        // broke"; the second name comes from the exception's message.
        EXPECT_TRUE(capture.contains(
            logging::ERROR, basic::sprintf("Call 'c1': % failed: % broke", c.hook, c.hook)));
    }
}

// The call manager stops calls this way at shutdown: a call told to hang up still does, and a
// storey call without media, whose hang-up reports its own end, reaches "finished".
TEST_F(CallTest, StopAfterDrainRunsTheQueuedHangUpToTheEnd)
{
    // The hang-up reports the call's own end, so after Disconnect no further event from the test
    // is needed to reach "finished".
    RecordingCall& c = start(with([](Switches& s) { s.hangUpDisconnects = true; }));
    fire({called, disconnect});
    // Returns true once the queued events have been handled and the machine has ended, so the
    // journal is compared at once, without waiting.
    EXPECT_TRUE(c.stopAfterDrain(std::chrono::seconds(30)));
    // The machine's thread has ended: everything it did is in the journal.
    EXPECT_EQ(hooksAndOwner(l_.journal.entries()),
              (READY + RINGING +
               Entries{h("exitLocalRingingImpl"), st("CS_HANGING_UP"), h("doHangingUpImpl"),
                       st("CS_FINISHED"), h("doFinishedImpl", "0")} +
               ENDED));
}

TEST_F(CallTest, EventsWithoutAMachineAreDropped)
{
    RecordingCall& c = start();
    ASSERT_TRUE(l_.journal.waitForEntry(h("doReadyImpl")));
    // Stopped once "ready" is reached; `before` is taken after that, so it holds everything the
    // machine wrote.
    c.stop();
    const Entries before = l_.journal.entries();
    for (const Ev& e :
         {hide, goToBackground, called, call, promote, demote, disconnect, disconnected(486),
          accept, ringing, connected, toggle, hold, resume, holding, resuming, held, retrieved})
        e.fire(c);
    // A second stop on a stopped call must not fail or write.
    c.stop();
    // The id is unchanged, and no event changed anything after stop.
    EXPECT_EQ(c.getCallId(), core::CallId(ID));
    // Nothing can still arrive from the machine's side: the call has none.
    EXPECT_EQ(hooksAndOwner(l_.journal.entries()), hooksAndOwner(before));

    // Nor before run.
    CallListeners fresh;
    Gate gate;
    RecordingCall notRunning(fresh, Switches(), gate);
    // Never run: events are dropped, and the journal shows the constructor writes nothing.
    notRunning.called();
    notRunning.disconnected(486);
    EXPECT_TRUE(fresh.journal.entries().empty());
}

// A kind whose table has a state nothing leads to.
class DefectiveCall : public RecordingCall
{
public:
    using RecordingCall::RecordingCall;

protected:
    // Builds the normal table, then adds a state with no transition into it, and returns
    // checkStructure's result, which makes run() refuse the table.
    int buildStateMachine(state_machine::StateMachine& machine) override
    {
        Call::buildStateMachine(machine);
        machine.addState(machine.regionOf(machine.root()), "nowhere");
        return machine.checkStructure();
    }
};

TEST_F(CallTest, ATableWithDefectsIsRefused)
{
    log_testing::LogCapture capture(morl2_client::getLogChannel());
    Gate gate;
    DefectiveCall defective(l_, Switches(), gate);
    try {
        defective.run();
        FAIL() << "run accepted a defective table";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "State machine has defects!");
    }
    // The one added state is the one defect counted.
    EXPECT_TRUE(capture.contains(logging::ERROR, "State machine has '1' defects!"));
    // Without a machine its events go nowhere.
    defective.called();
    EXPECT_TRUE(l_.journal.entries().empty());
}

TEST(CallWithStateDeathTest, ACallIsRequired)
{
    // The threadsafe style runs the death statement in a freshly started process, as gtest advises
    // when a binary has other threads, like those the calls start.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // reportToStderr is called inside the dying statement so the check's message reaches stderr,
    // which EXPECT_DEATH matches; parentheses and brackets are escaped for the regex.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            gui_base::CallWithState holder(nullptr);
        },
        "check valid pointer failed \\(call is empty!\\) \\[call_!=nullptr\\]");
}

} // namespace
