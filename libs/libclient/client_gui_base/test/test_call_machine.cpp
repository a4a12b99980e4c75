// The call machine's table on the layer: Disconnected from every substate of "active" (a
// composite entered only through its substates), and the error event that carries a
// DisconnectedEvent out of a failing behaviour.

#include <state_machine_testing/recorder.h>
#include <client_gui_base/call_machine_table.h>

#include <gtest/gtest.h>

#include <set>

using namespace call_machine;
using namespace state_machine_test;
using state_machine::BehaviourError;
using state_machine::StateMachine;
using Entries = std::vector<std::string>;

namespace {

EventPtr event(EventId id)
{
    return std::make_shared<Event>(id, "CallEvent");
}

std::string reasonOf(const Event& e)
{
    const auto* disconnected = dynamic_cast<const DisconnectedEvent*>(&e);
    return std::to_string(disconnected ? disconnected->reason : 0);
}

// Records each step; the steps named in `failing` end their behaviour as a failing hook of
// a call kind does, with a DisconnectedEvent of reason 400.
class RecordingSteps : public ICallSteps
{
public:
    explicit RecordingSteps(Recorder& rec)
        : rec_(rec)
    {}

    std::set<std::string> failing;

    void doReady(const Event&) override { step("doReady"); }
    void doHidden(const Event&) override { step("doHidden"); }
    void doInBackground(const Event&) override { step("doInBackground"); }
    void exitInBackground(const Event&) override { step("exitInBackground"); }
    void doLocalRinging(const Event&) override { step("doLocalRinging"); }
    void exitLocalRinging(const Event&) override { step("exitLocalRinging"); }
    void doConnected(const Event&) override { step("doConnected"); }
    void exitConnected(const Event&) override { step("exitConnected"); }
    void doTrying(const Event&) override { step("doTrying"); }
    void doRemoteRinging(const Event&) override { step("doRemoteRinging"); }
    void exitRemoteRinging(const Event&) override { step("exitRemoteRinging"); }
    void doHangingUp(const Event&) override { step("doHangingUp"); }
    void doOnHoldLocal(const Event&) override { step("doOnHoldLocal"); }
    void doOnHoldRemote(const Event&) override { step("doOnHoldRemote"); }
    void doOnHoldBilateral(const Event&) override { step("doOnHoldBilateral"); }
    void doDeclined(const Event& e) override { step("doDeclined " + reasonOf(e)); }
    void exitDeclined(const Event&) override { step("exitDeclined"); }
    void doFinishing(const Event&) override { step("doFinishing"); }
    void exitFinishing(const Event&) override { step("exitFinishing"); }
    void doFinished(const Event& e) override { step("doFinished " + reasonOf(e)); }
    void onCalled(const Event&) override { step("onCalled"); }
    void onLocalRingingToConnectedOnAccept(const Event&) override { step("onAccept"); }
    void onLocalRingingToBackground(const Event&) override { step("onToBackground"); }
    void onLocalRingingToConnectedOnComplete(const Event&) override { step("onAutoAnswer"); }
    void onRemoteRingingToConnected(const Event&) override { step("onRemoteConnected"); }
    void onHold(const Event&) override { step("onHold"); }
    void onResume(const Event&) override { step("onResume"); }
    void onHoldLocalToConnected(const Event&) override { step("onHoldLocalToConnected"); }
    void onResuming(const Event&) override { step("onResuming"); }
    void onFinishedToTerminatedOnComplete(const Event&) override { step("ended"); }
    bool guardLocalRingingToConnectedOnAccept(const Event&) override { return true; }
    bool guardLocalRingingToConnectedOnComplete(const Event&) override { return false; }

private:
    void step(const std::string& name)
    {
        rec_.add(name);
        if (failing.count(name))
            throw BehaviourError(std::make_shared<DisconnectedEvent>(400));
    }

    Recorder& rec_;
};

Entries operator+(Entries a, const Entries& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Call
{
    Recorder rec; // outlives the machine, whose worker records into it
    RecordingSteps steps{rec};
    StateMachine machine{"call 1"};
    std::unique_ptr<Probe> probe;

    void start()
    {
        ASSERT_EQ(buildCallMachine(machine, steps), 0);
        probe = std::make_unique<Probe>(machine, rec);
        ASSERT_TRUE(machine.start());
        probe->sync();
    }

    // Fires the events and waits for the outcome: until "ended" once the call has reached
    // its final state (the terminated machine discards the probe), else through the probe.
    Entries feed(std::vector<EventPtr> events, bool ends)
    {
        for (auto& e : events)
            EXPECT_TRUE(machine.fire(e));
        if (ends)
            EXPECT_TRUE(rec.waitFor("ended"));
        else
            probe->sync();
        return rec.take();
    }
};

} // namespace

TEST(CallMachine, DisconnectedLeadsFromEachSubstateOfActiveToItsTarget)
{
    struct Case
    {
        const char* substate;
        std::vector<EventId> path; // from "ready"
        Entries afterDisconnected;
    };
    const Entries finished = {"doFinished 486", "ended"};
    const Case cases[] = {
        {"hidden", {HIDE_EVENT}, finished},
        {"in background", {GO_TO_BACKGROUND_EVENT}, Entries{"exitInBackground"} + finished},
        {"local ringing", {CALLED_EVENT}, Entries{"exitLocalRinging"} + finished},
        {"connected", {CALLED_EVENT, ACCEPT_EVENT}, {"exitConnected", "doFinishing"}},
        {"trying", {CALL_EVENT}, {"doDeclined 486"}},
        {"remote ringing", {CALL_EVENT, RINGING_EVENT}, {"exitRemoteRinging", "doDeclined 486"}},
        {"hanging up", {CALLED_EVENT, DISCONNECT_EVENT}, finished},
        {"hold local", {CALLED_EVENT, ACCEPT_EVENT, HOLDING_EVENT}, finished},
        {"hold remote", {CALLED_EVENT, ACCEPT_EVENT, HELD_EVENT}, finished},
        {"hold bilateral", {CALLED_EVENT, ACCEPT_EVENT, HOLDING_EVENT, HELD_EVENT}, finished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.substate);
        Call call;
        call.start();
        std::vector<EventPtr> path;
        for (EventId id : c.path)
            path.push_back(event(id));
        call.feed(path, false);
        const bool ends = c.afterDisconnected.back() == "ended";
        EXPECT_EQ(call.feed({std::make_shared<DisconnectedEvent>(486)}, ends), c.afterDisconnected);
    }
}

TEST(CallMachine, FailingBehaviourRaisesDisconnectedAndTheCallStillEnds)
{
    {
        SCOPED_TRACE("failed outgoing call: trying to declined");
        Call call;
        call.steps.failing = {"doTrying"};
        call.start();
        EXPECT_EQ(call.feed({event(CALL_EVENT)}, false), (Entries{"doReady", "doTrying", "doDeclined 400"}));
        EXPECT_EQ(call.feed({event(DISCONNECT_EVENT)}, true), (Entries{"exitDeclined", "doFinished 0", "ended"}));
    }
    {
        SCOPED_TRACE("failed hang-up: hanging up to finished");
        Call call;
        call.steps.failing = {"doHangingUp"};
        call.start();
        // The first Toggle answers the ringing call, the second hangs it up.
        EXPECT_EQ(call.feed({event(CALLED_EVENT), event(TOGGLE_EVENT), event(TOGGLE_EVENT)}, true),
                  (Entries{"doReady", "onCalled", "doLocalRinging", "exitLocalRinging", "onAccept",
                           "doConnected", "exitConnected", "doHangingUp", "doFinished 400",
                           "ended"}));
    }
}
