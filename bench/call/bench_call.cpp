// The life of one call's machinery against bare threads on the same machine.
//
// Per call: run (the machine "call <id>" built from the call table and started, with its two
// timed-event creators) and stop (both creators and the machine halted and destroyed) of a
// call kind whose hooks do nothing, reporting to listeners that drop everything. The
// baseline: three bare std::thread created and joined, the threads a call starts. Target:
// at most 2 times the baseline's time (speed at least 0.5 of it).
//
// Each runs 5 times unless --benchmark_repetitions says otherwise; the closing lines print
// the ratio of the medians with the spread of the runs.

#include <client_gui_base/call.h>
#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/notification_interface.h>

#include <client_basic/notification_queue.h>
#include <event_bus/i_event_acceptor.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

namespace {

namespace core = morl2_client::core;
namespace gui_base = morl2_client::gui_base;
namespace bsc = morl2_client::bsc;

class IdleOwner : public gui_base::ICallStatus
{
public:
    void callConnectedEntered(const core::CallId&) override {}
    void callConnectedExited(const core::CallId&) override {}
    void callEnded(const core::CallId&) override {}
    void callStateChanged(const core::CallId&, const core::CallState&) override {}
    void callIdChanged(const core::CallId&, const core::CallId&) override {}
};

class IdleBus : public event_bus::IEventAcceptor
{
public:
    bool acceptEvent(const event_bus::EventPtr&) override { return true; }
    bool acceptEventAndWait(const event_bus::EventPtr&) override { return true; }
};

// The GUI's queue, emptied as soon as a notification arrives.
class IdleGui : public bsc::INotificationQueueCallback
{
public:
    gui_base::INotificationInterface& notifications() { return notifications_; }
    void notificationAvailable() override { container_.getDequeuer().pop()->execute(sink_); }

private:
    gui_base::IdleNotificationSink sink_;
    bsc::NotificationQueueContainer<gui_base::IdleNotificationSink> container_{this};
    gui_base::NotificationInterface<gui_base::IdleNotificationSink> notifications_{&container_};
};

class IdleCall : public gui_base::Call
{
public:
    IdleCall(IdleOwner& owner, IdleGui& gui, IdleBus& bus)
        : Call(core::CallId("bench"), phone_data_types::Extension("100"),
               phone_data_types::CallDirection::INCOMING, core::CallType::KVO_DOOR_CALL,
               core::CallPartnerDisplayName("door"), "", owner, gui.notifications(), bus)
    {
    }
    ~IdleCall() override { stop(); }

protected:
    void onCalledImpl() override {}
    void onHoldImpl() override {}
    void onResumeImpl() override {}
    void onLocalRingingToConnectedOnAcceptImpl() override {}
    void onLocalRingingToConnectedOnCompleteImpl() override {}
    void onRemoteRingingToConnectedImpl() override {}
    void onHoldLocalToConnectedImpl() override {}
    void onLocalRingingToBackgroundImpl() override {}
    void doReadyImpl() override {}
    void doHiddenImpl() override {}
    void doInBackgroundImpl() override {}
    void exitInBackgroundImpl() override {}
    void doLocalRingingImpl() override {}
    void exitLocalRingingImpl() override {}
    void doTryingImpl() override {}
    void doRemoteRingingImpl() override {}
    void exitRemoteRingingImpl() override {}
    void doConnectedImpl() override {}
    void exitConnectedImpl() override {}
    void doHangingUpImpl() override {}
    void exitDeclinedImpl() override {}
    void exitFinishingImpl() override {}
    void doOnHoldLocalImpl() override {}
    void doOnHoldRemoteImpl() override {}
    void doOnHoldBilateralImpl() override {}
    void doDeclinedImpl(std::int32_t) override {}
    void doFinishingImpl() override {}
    void doFinishedImpl(std::int32_t) override {}
    bool isAcceptable() override { return true; }
    bool isAutoAnswer() override { return false; }
};

void Call_RunAndStop(benchmark::State& state)
{
    IdleOwner owner;
    IdleGui gui;
    IdleBus bus;
    IdleCall call(owner, gui, bus);
    for (auto _ : state) {
        call.run();
        call.stop();
    }
}

void Threads_ThreeCreatedAndJoined(benchmark::State& state)
{
    for (auto _ : state) {
        std::thread a([] {});
        std::thread b([] {});
        std::thread c([] {});
        a.join();
        b.join();
        c.join();
    }
}

BENCHMARK(Call_RunAndStop)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Threads_ThreeCreatedAndJoined)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printSpeedRatio("call run and stop", "Call_RunAndStop",
                             "Threads_ThreeCreatedAndJoined", 0.5);
    benchmark::Shutdown();
    return 0;
}
