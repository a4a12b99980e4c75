// The structure check counts each kind of defect once and logs it.

#include <state_machine/state_machine.h>
#include <state_machine/state_machine_log.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

using namespace state_machine;

// One machine with one of each defect, some from the same transition; the check must count every
// one of them.
TEST(StructureCheck, FindsEveryKindOfDefectInABrokenMachine)
{
    log_testing::LogCapture log(getLogChannel());
    StateMachine machine("broken");
    Region& top = machine.addRegion(machine.root(), "top");
    Vertex& initial = machine.addInitial(top, "initial");
    Vertex& a = machine.addState(top, "A");
    Vertex& island = machine.addState(top, "island");
    Vertex& noInitial = machine.addCompositeState(top, "no initial");
    Region& inner = machine.addRegion(noInitial, "inner");
    Vertex& innerState = machine.addState(inner, "inner state");
    Vertex& history = machine.addDeepHistory(machine.root(), "history");
    Vertex& end = machine.addFinal(top, "end");
    Vertex& other = machine.addCompositeState(top, "other");
    Vertex& dangling = machine.addInitial(machine.addRegion(other, "other region"), "dangling initial");

    // A transition from the initial with both an event and a guard yields two defects.
    machine.addTransition({1}, initial, &a, [](const Event&) { return true; }, {},
                          TransitionKind::External);
    machine.addTransition(2, a, noInitial);
    machine.addTransition(3, a, end);
    machine.addTransition(4, end, a);
    machine.addTransition(5, history, a);
    // An external transition without a target is a defect.
    machine.addTransition({6}, a, nullptr, {}, {}, TransitionKind::External);
    // An internal transition must not have a target.
    machine.addTransition({7}, a, &innerState, {}, {}, TransitionKind::Internal);
    machine.addTransition(8, a, initial);
    // Entering `other` makes it reachable; its initial has no transition and counts as one defect.
    machine.addTransition(9, a, other);
    (void)island;
    (void)dangling;

    struct Expected
    {
        const char* part;
    };
    const Expected expected[] = {
        {"transition from 'initial' (initial pseudostate) has an event"},
        {"transition from 'initial' (initial pseudostate) has a guard"},
        {"enters composite state 'no initial', which has no initial pseudostate"},
        {"transition from 'end' leaves a final state"},
        {"transition from 'history' leaves a deep history pseudostate"},
        {"transition from 'A' has no target"},
        {"transition from 'A' is internal but targets 'inner state'"},
        {"transition from 'A' targets 'initial', which cannot be entered"},
        {"initial pseudostate 'dangling initial' has 0 transitions instead of one"},
        {"state 'island' is unreachable"},
    };
    // Ten defects in all, one per listed message.
    EXPECT_EQ(machine.checkStructure(), static_cast<int>(std::size(expected)));
    for (const auto& e : expected)
        EXPECT_TRUE(log.containsPart(logging::ERROR, e.part)) << e.part;
    // A is reached from the initial, so it must not be reported as unreachable.
    EXPECT_FALSE(log.containsPart(logging::ERROR, "'A' is unreachable"));
}

// P has no initial but is entered through S, so, as in the semantics test, this is not a defect.
TEST(StructureCheck, GoodMachineHasNoDefects)
{
    StateMachine machine("good");
    Region& top = machine.addRegion(machine.root(), "top");
    Vertex& initial = machine.addInitial(top, "initial");
    Vertex& a = machine.addState(top, "A");
    Vertex& p = machine.addCompositeState(top, "P");
    Region& inner = machine.addRegion(p, "inner");
    Vertex& s = machine.addState(inner, "S");
    Vertex& end = machine.addFinal(top, "end");
    machine.addTransition(COMPLETION, initial, a);
    machine.addTransition(1, a, s);
    machine.addTransition(2, p, end);
    EXPECT_EQ(machine.checkStructure(), 0);
}
