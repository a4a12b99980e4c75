// One small machine per rule of the layer; the order of the behaviours is the assertion.

#include <state_machine_testing/recorder.h>

#include <state_machine/state_machine.h>
#include <state_machine/state_machine_log.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace state_machine;
using namespace state_machine_test;
using Entries = std::vector<std::string>;

namespace {

// Distinct event ids for the tests below; none of them equals PROBE (999), which Probe uses for
// its own root transition.
constexpr EventId E = 1, F = 2, G = 3, D1 = 4, D2 = 5, ERR = 6, HIST = 7, X = 8;

// A machine with a root region and its initial, the recorder and the probe.
struct Rig
{
    Recorder rec; // outlives the machine, whose worker records into it
    StateMachine machine{"test"};
    // The members are initialised in declaration order, so machine exists before addRegion builds
    // top, and top is bound before addInitial uses it; moving initial above top would hand
    // addInitial an unbound reference.
    Region& top;
    Vertex& initial;
    // Declared last, so the probe adds its root transition for PROBE only after the root region
    // and its initial exist.
    Probe probe;

    // The initial gets no outgoing transition here; startAt, or the test itself, must add one
    // before start.
    Rig()
        : top(machine.addRegion(machine.root(), "top"))
        , initial(machine.addInitial(top, "initial"))
        , probe(machine, rec)
    {}

    // A simple state recording "entry N", "do N", "exit N"; `full` false records only "N"
    // from its do behaviour.
    Vertex& state(const std::string& name, bool full = true, std::vector<EventId> deferred = {},
                  Region* region = nullptr)
    {
        StateBehaviours b;
        if (full) {
            b.entry = rec.note("entry " + name);
            b.exit = rec.note("exit " + name);
            b.doBehaviour = rec.note("do " + name);
        } else {
            b.doBehaviour = rec.note(name);
        }
        // A null region means the root region `top`; the deferred ids go to the state unchanged.
        return machine.addState(region ? *region : top, name, std::move(b), std::move(deferred));
    }

    // An external transition recording "S>T".
    void go(EventId event, Vertex& source, Vertex& target, Guard guard = {})
    {
        // The note is the transition's effect, so in the record it falls between the source's exit
        // and the target's entry, e.g. "exit A", "A>B", "entry B".
        machine.addTransition(event, source, target, std::move(guard),
                              rec.note(source.name() + ">" + target.name()));
    }

    // Starts at `first` and forgets what the start recorded.
    void startAt(Vertex& first)
    {
        // The start needs one completion transition from the initial, and the structure check must
        // find no defect, or start would refuse.
        machine.addTransition(COMPLETION, initial, first);
        ASSERT_EQ(machine.checkStructure(), 0);
        ASSERT_TRUE(machine.start());
        // Waits until everything the start ran has been recorded, so that take clears all of it
        // and each test sees only what its own events did.
        probe.sync();
        rec.take();
    }

    // Each event must be accepted by fire; the sync then makes the returned record complete. An
    // empty list only syncs and takes.
    Entries feed(std::vector<EventPtr> events)
    {
        for (auto& event : events)
            EXPECT_TRUE(machine.fire(event));
        probe.sync();
        return rec.take();
    }
};

bool never(const Event&)
{
    return false;
}
bool always(const Event&)
{
    return true;
}

} // namespace

// A's completion waits for "do A"; B has no do behaviour, so it completes right after "entry B". C
// has no outgoing completion transition and stays active.
TEST(StateMachine, CompletesAfterItsDoBehaviourOrRightAfterEntryWithoutOne)
{
    Rig rig;
    Vertex& a = rig.state("A");
    Vertex& b = rig.machine.addState(rig.top, "B",
                                     {rig.rec.note("entry B"), {}, rig.rec.note("exit B")});
    Vertex& c = rig.state("C");
    rig.go(COMPLETION, a, b);
    rig.go(COMPLETION, b, c);
    // Added by hand instead of through startAt, whose take would discard the start's record that
    // this test checks.
    rig.machine.addTransition(COMPLETION, rig.initial, a);
    ASSERT_TRUE(rig.machine.start());
    rig.probe.sync();
    EXPECT_EQ(rig.rec.take(), (Entries{"entry A", "do A", "exit A", "A>B", "entry B", "exit B",
                                       "B>C", "entry C", "do C"}));
}

TEST(StateMachine, CompletionAndErrorEventComeBeforeEventsQueuedMeanwhile)
{
    // B's do fires E2 into its own machine, so E2 is queued before B completes or fails.
    // E2 must be offered to the state that B's completion (or error event) leads to.
    for (bool raise : {false, true}) {
        // Runs the whole scenario twice: once B completes normally, once its do behaviour throws
        // and raises ERR.
        SCOPED_TRACE(raise ? "error event" : "completion");
        Rig rig;
        Vertex& a = rig.state("A", false);
        // The do behaviour records "B", then fires F into the running machine, then throws in the
        // raise case, so F is always queued before B's completion or error event.
        Vertex& b = rig.machine.addState(rig.top, "B", {{}, [&rig, raise](const Event&) {
                                                            rig.rec.add("B");
                                                            rig.machine.fire(ev(F));
                                                            if (raise)
                                                                throw BehaviourError(ev(ERR));
                                                        },
                                                        {}});
        Vertex& c = rig.state("C", false);
        Vertex& failed = rig.state("Failed", false);
        Vertex& wrong = rig.state("Wrong", false);
        Vertex& after = rig.state("After", false);
        rig.go(E, a, b);
        // This F transition out of B must never run: B is already left by the time F is offered.
        rig.go(F, b, wrong);
        rig.go(COMPLETION, b, c);
        rig.go(ERR, b, failed);
        rig.go(F, c, after);
        rig.go(F, failed, after);
        rig.startAt(a);
        const Entries expected = raise ? Entries{"A>B", "B", "B>Failed", "Failed", "Failed>After",
                                                 "After"}
                                       : Entries{"A>B", "B", "B>C", "C", "C>After", "After"};
        // F is queued behind the probe of feed, so wait for its outcome first.
        ASSERT_TRUE(rig.machine.fire(ev(E)));
        // Blocks until F has reached After, since a sync fired straight away could be processed
        // before F.
        ASSERT_TRUE(rig.rec.waitFor("After"));
        // An empty feed only syncs and returns the full record of both runs of the state chain.
        EXPECT_EQ(rig.feed({}), expected);
    }
}

// Checks deferral: deferred events stay in firing order and are offered again each time the state
// changes, while an event that is neither handled nor deferred is discarded.
TEST(StateMachine, DeferredEventsWaitInOrderAndAreOfferedAgainAfterEveryChangeOfState)
{
    Rig rig;
    // A defers D1 and D2; A2 defers only D1, so D2 is offered in A2 and discarded there.
    Vertex& a = rig.state("A", false, {D1, D2});
    Vertex& a2 = rig.state("A2", false, {D1});
    Vertex& b = rig.state("B", false);
    Vertex& c = rig.state("C", false);
    Vertex& h = rig.state("H", false);
    Vertex& w = rig.state("W", false);
    rig.go(E, a, a2);
    rig.go(F, a2, b);
    rig.go(D1, b, c);
    rig.go(D2, b, w); // D2 was discarded in A2 before B was reached
    rig.go(G, b, w);  // G comes after D1, so it is offered in C
    rig.go(G, c, h);
    rig.startAt(a);
    // In A both wait; in A2 D1 still waits and D2, neither handled nor deferred, goes.
    EXPECT_EQ(rig.feed({ev(D2), ev(D1), ev(E)}), (Entries{"A>A2", "A2"}));
    // Trace: F leads to B, where the deferred D1 is offered and leads to C; G, queued behind D1,
    // is then offered in C and leads to H.
    EXPECT_EQ(rig.feed({ev(F), ev(G)}), (Entries{"A2>B", "B", "B>C", "C", "C>H", "H"}));
    // Gone for good: nothing comes back in the later states.
    EXPECT_EQ(rig.feed({ev(X)}), Entries{});
}

// The internal transition runs only its effect, while the external self-transition F exits and
// re-enters S, which restarts its do behaviour.
TEST(StateMachine, InternalTransitionRunsNeitherExitNorEntryAnExternalSelfTransitionDoes)
{
    Rig rig;
    Vertex& s = rig.state("S");
    rig.machine.addInternalTransition(E, s, {}, rig.rec.note("internal"));
    rig.go(F, s, s);
    rig.startAt(s);
    EXPECT_EQ(rig.feed({ev(E)}), Entries{"internal"});
    EXPECT_EQ(rig.feed({ev(F)}), (Entries{"exit S", "S>S", "entry S", "do S"}));
}

// Checks priority: the innermost state is tried first; its transitions are tried in the order they
// were added and only the first with a true guard runs; an event the inner state defers never
// reaches the enclosing state.
TEST(StateMachine, InnerStateFirstFirstEnabledTransitionInOrderAndDeferralBlocksOuter)
{
    Rig rig;
    Vertex& p = rig.machine.addCompositeState(rig.top, "P");
    Region& inner = rig.machine.addRegion(p, "inner");
    Vertex& pi = rig.machine.addInitial(inner, "P initial");
    // S defers G, which blocks P's own transition for G.
    Vertex& s = rig.state("S", false, {G}, &inner);
    rig.machine.addTransition(COMPLETION, pi, s);
    // Adds a transition of kind Internal with no target, so only the note runs and the active
    // state stays the same.
    auto internal = [&rig](EventId event, Vertex& source, Guard guard, const std::string& note) {
        rig.machine.addTransition({event}, source, nullptr, std::move(guard), rig.rec.note(note),
                                  TransitionKind::Internal);
    };
    internal(E, s, never, "S first");
    internal(E, s, always, "S second");
    internal(E, s, always, "S third");
    internal(E, p, always, "P on E");
    internal(F, s, never, "S on F");
    internal(F, p, always, "P on F");
    internal(G, p, always, "P on G");
    rig.startAt(p);
    // "S first" has a false guard, "S second" is the first that holds, so neither "S third" nor
    // P's transition for E runs.
    EXPECT_EQ(rig.feed({ev(E)}), Entries{"S second"});
    // S's only transition for F has a false guard, so the event is offered to P.
    EXPECT_EQ(rig.feed({ev(F)}), Entries{"P on F"});
    // G is deferred in S, so P's transition for G does not run and nothing is recorded.
    EXPECT_EQ(rig.feed({ev(G)}), Entries{});
}

// Checks deep history: a transition into a deep history pseudostate re-enters the innermost states
// that were active when the region was last left.
TEST(StateMachine, DeepHistoryLeavesAndEntersTheActiveConfigurationAgain)
{
    Rig rig;
    Vertex& history = rig.machine.addDeepHistory(rig.machine.root(), "root history");
    Vertex& p = rig.machine.addCompositeState(rig.top, "P", {}, rig.rec.note("entry P"),
                                              rig.rec.note("exit P"));
    Region& inner = rig.machine.addRegion(p, "inner");
    Vertex& pHistory = rig.machine.addDeepHistory(p, "P history");
    Vertex& pi = rig.machine.addInitial(inner, "P initial");
    Vertex& s = rig.state("S", true, {}, &inner);
    Vertex& t = rig.state("T", true, {}, &inner);
    Vertex& q = rig.state("Q", false);
    rig.machine.addTransition(COMPLETION, pi, s);
    rig.go(E, s, t);
    // The source is the root, whose name is the machine's name, so the note reads "test>root
    // history".
    rig.go(HIST, rig.machine.root(), history);
    rig.go(F, p, q);
    rig.go(G, q, pHistory);
    rig.startAt(p);
    rig.feed({ev(E)});
    // E has left T active inside P; leaving through the root and entering its history exits T and
    // P, then enters P and T again.
    EXPECT_EQ(rig.feed({ev(HIST)}), (Entries{"exit T", "exit P", "test>root history", "entry P",
                                             "entry T", "do T"}));
    // Left and entered again through its own history: T, not the initial's S.
    EXPECT_EQ(rig.feed({ev(F), ev(G)}), (Entries{"exit T", "exit P", "P>Q", "Q", "Q>P history",
                                                 "entry P", "entry T", "do T"}));
}

// Checks that a transition aimed at a substate of a composite with no initial pseudostate enters
// the composite first, and that leaving the composite exits the active substate first.
TEST(StateMachine, CompositeWithoutInitialIsEnteredThroughItsSubstates)
{
    Rig rig;
    Vertex& a = rig.state("A");
    Vertex& active = rig.machine.addCompositeState(rig.top, "active", {}, rig.rec.note("entry active"),
                                                   rig.rec.note("exit active"));
    Region& inner = rig.machine.addRegion(active, "active region");
    Vertex& s1 = rig.state("s1", true, {}, &inner);
    Vertex& s2 = rig.state("s2", true, {}, &inner);
    Vertex& z = rig.state("Z");
    rig.go(E, a, s2);
    rig.go(F, s2, s1);
    rig.go(G, active, z);
    rig.startAt(a);
    EXPECT_EQ(rig.feed({ev(E)}),
              (Entries{"exit A", "A>s2", "entry active", "entry s2", "do s2"}));
    EXPECT_EQ(rig.feed({ev(F)}), (Entries{"exit s2", "s2>s1", "entry s1", "do s1"}));
    // G is defined on the composite, yet s1 is exited before active.
    EXPECT_EQ(rig.feed({ev(G)}), (Entries{"exit s1", "exit active", "active>Z", "entry Z", "do Z"}));
}

TEST(StateMachine, CompositeCompletesInItsFinalStateAndTheRootFinalTerminates)
{
    // Captures the machine's log channel so the test can look for the termination message.
    log_testing::LogCapture log(getLogChannel());
    Rig rig;
    Vertex& p = rig.machine.addCompositeState(rig.top, "P", {}, {}, rig.rec.note("exit P"));
    Region& inner = rig.machine.addRegion(p, "inner");
    Vertex& pi = rig.machine.addInitial(inner, "P initial");
    Vertex& s = rig.state("S", false, {}, &inner);
    Vertex& pFinal = rig.machine.addFinal(inner, "P final");
    Vertex& n = rig.state("N", false);
    Vertex& end = rig.machine.addFinal(rig.top, "final");
    rig.machine.addTransition(COMPLETION, pi, s);
    rig.go(COMPLETION, s, pFinal);
    // P completes once its inner region reaches P final, after its exit behaviour has run.
    rig.go(COMPLETION, p, n);
    rig.go(E, n, end);
    // Added by hand rather than through startAt, so that the record of the start is kept for the
    // check below.
    rig.machine.addTransition(COMPLETION, rig.initial, p);
    ASSERT_EQ(rig.machine.checkStructure(), 0);
    ASSERT_TRUE(rig.machine.start());
    rig.probe.sync();
    EXPECT_EQ(rig.rec.take(), (Entries{"S", "S>P final", "exit P", "P>N", "N"}));

    // After the root's final state every event is discarded, the probe included.
    ASSERT_TRUE(rig.machine.fire(ev(E)));
    // fire still accepts both events; the terminated machine discards them afterwards, so
    // probe.sync cannot be used to wait.
    ASSERT_TRUE(rig.machine.fire(ev(PROBE)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls the log for up to 10 s because no probe will ever be recorded.
    while (!log.containsPart(logging::TRACE, "has terminated: event 'TestEvent' discarded")
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(log.containsPart(logging::TRACE, "has terminated: event 'TestEvent' discarded"));
    // Only E's transition to the root final state was recorded; PROBE left no entry.
    EXPECT_EQ(rig.rec.take(), Entries{"N>final"});
}

// Checks that an error event with no transition is logged with the state's name and that the state
// then does not complete.
TEST(StateMachine, UnhandledErrorEventIsLoggedWithTheStateAndTheStateDoesNotComplete)
{
    log_testing::LogCapture log(getLogChannel());
    Rig rig;
    Vertex& s = rig.machine.addState(rig.top, "Call manager login",
                                     {{}, [](const Event&) { throw BehaviourError(ev(ERR)); }, {}});
    Vertex& t = rig.state("T", false);
    rig.go(COMPLETION, s, t);
    rig.startAt(s);
    // Neither the completion transition to T nor any other behaviour ran after the throw.
    EXPECT_EQ(rig.rec.take(), Entries{});
    EXPECT_TRUE(log.containsPart(logging::WARN, "raised in state 'Call manager login' was not handled"));
}

TEST(StateMachine, HaltFinishesTheRunningEventDropsQueuedOnesAndRefusesLaterEvents)
{
    Rig rig;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Vertex& a = rig.state("A", false);
    Vertex& b = rig.machine.addState(rig.top, "B", {{}, [&rig, released](const Event&) {
                                                        rig.rec.add("B started");
                                                        released.wait();
                                                        rig.rec.add("B done");
                                                    },
                                                    {}});
    Vertex& c = rig.state("C", false);
    rig.go(E, a, b);
    rig.go(F, b, c);
    rig.startAt(a);
    // A second start on a running machine is refused.
    EXPECT_FALSE(rig.machine.start());

    ASSERT_TRUE(rig.machine.fire(ev(E)));
    ASSERT_TRUE(rig.rec.waitFor("B started"));
    ASSERT_TRUE(rig.machine.fire(ev(F)));
    // Halt runs on its own thread because it waits for the running event, and B's do behaviour
    // blocks until release is set below.
    auto halted = std::async(std::launch::async, [&rig] { rig.machine.halt(); });
    // Once fire refuses, the halt has begun; only then may B's do behaviour end.
    while (rig.machine.fire(ev(X)))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release.set_value();
    halted.get();
    // F was queued before the halt and was dropped, so "B>C" never appears.
    EXPECT_EQ(rig.rec.take(), (Entries{"A>B", "B started", "B done"}));
    EXPECT_FALSE(rig.machine.fire(ev(F)));
    // A second halt on an already halted machine must still return.
    rig.machine.halt();
}

// Drain: what was queued before the call and what the behaviours fire while it runs is
// worked off; fire from outside is refused from the call on.
TEST(StateMachine, DrainAndHaltWorksOffTheQueueAndWhatBehavioursFire)
{
    Rig rig;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Vertex& a = rig.state("A", false);
    Vertex& b = rig.machine.addState(rig.top, "B", {{}, [&rig, released](const Event&) {
                                                        rig.rec.add("B started");
                                                        released.wait();
                                                    },
                                                    {}});
    Vertex& c = rig.machine.addState(rig.top, "C", {{}, [&rig](const Event&) {
                                                        rig.rec.add("C");
                                                        // Records whether fire from inside a behaviour is
                                                        // accepted during the drain.
                                                        rig.rec.add(rig.machine.fire(ev(G)) ? "fired G"
                                                                                            : "G refused");
                                                    },
                                                    {}},
                                     {X});
    Vertex& d = rig.state("D", false);
    rig.go(E, a, b);
    rig.go(F, b, c);
    rig.go(G, c, d);
    rig.startAt(a);

    ASSERT_TRUE(rig.machine.fire(ev(E)));
    ASSERT_TRUE(rig.rec.waitFor("B started"));
    ASSERT_TRUE(rig.machine.fire(ev(F)));
    ASSERT_TRUE(rig.machine.fire(ev(X))); // deferred in C, dropped at the end
    auto drained = std::async(std::launch::async,
                              [&rig] { return rig.machine.drainAndHalt(std::chrono::seconds(60)); });
    // Waits until fire from outside is refused, which shows the drain has begun, before letting
    // B's do behaviour end.
    while (rig.machine.fire(ev(D1)))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release.set_value();
    EXPECT_TRUE(drained.get());
    // Trace: the F queued before the drain leads to C, whose do behaviour fires G, which is
    // accepted and leads to D; the outside D1 never ran.
    EXPECT_EQ(rig.rec.take(), (Entries{"A>B", "B started", "B>C", "C", "fired G", "C>D", "D"}));
    EXPECT_EQ(rig.machine.activeState(), "D");
    EXPECT_FALSE(rig.machine.fire(ev(E)));
    EXPECT_TRUE(rig.machine.drainAndHalt(std::chrono::seconds(1))); // halted: nothing to do
}

// Checks that a drain which cannot empty the queue returns false after its bound, logs a warning
// and still halts the machine.
TEST(StateMachine, DrainEndsWhenTheBoundHasPassedAndWarns)
{
    log_testing::LogCapture log(getLogChannel());
    Rig rig;
    // A state that fires the event that leaves and enters it again: the queue never empties.
    Vertex& loop = rig.machine.addState(
        rig.top, "loop", {{}, [&rig](const Event&) { rig.machine.fire(ev(E)); }, {}});
    // Each entry into loop fires E, and E leads from loop back into loop, so the queue always
    // holds one event.
    rig.machine.addTransition(E, loop, loop);
    rig.startAt(loop);
    EXPECT_FALSE(rig.machine.drainAndHalt(std::chrono::milliseconds(20)));
    EXPECT_TRUE(log.containsPart(logging::WARN, "did not drain within 20 ms"));
    // The machine is halted even though it never drained.
    EXPECT_FALSE(rig.machine.fire(ev(E)));
}

// One unreachable state is enough for start to refuse; fire is then refused, and the active state
// name stays empty.
TEST(StateMachine, RefusesToStartWithStructuralDefects)
{
    log_testing::LogCapture log(getLogChannel());
    Rig rig;
    Vertex& a = rig.state("A", false);
    rig.state("island", false);
    rig.machine.addTransition(COMPLETION, rig.initial, a);
    EXPECT_FALSE(rig.machine.start());
    EXPECT_TRUE(log.containsPart(logging::ERROR, "has 1 defects and does not start"));
    EXPECT_FALSE(rig.machine.fire(ev(E)));
    EXPECT_EQ(rig.machine.activeState(), "");
}

// Checks that fire is refused before start and that building errors throw std::logic_error.
TEST(StateMachine, RefusesEventsBeforeStartAndMisuseWhileBuilding)
{
    StateMachine machine("m");
    EXPECT_FALSE(machine.fire(ev(E)));
    EXPECT_FALSE(machine.start()); // no root region with an initial
    Region& top = machine.addRegion(machine.root(), "top");
    machine.addState(top, "A");
    // A second state with the same name in the same region throws.
    EXPECT_THROW(machine.addState(top, "A"), std::logic_error);
    // The root may hold only one region.
    EXPECT_THROW(machine.addRegion(machine.root(), "second"), std::logic_error);
    StateMachine other("other");
    Vertex& foreign = other.addState(other.addRegion(other.root(), "r"), "B");
    // A transition to a vertex of another machine throws.
    EXPECT_THROW(machine.addTransition(E, machine.root(), foreign), std::logic_error);
}
