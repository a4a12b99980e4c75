// From a client thread's push of a notification to the start of its handler on the GUI
// thread.
//
// Dispatch_Push: a client thread pushes notifyDoorLight into the client interface's queue;
// the application object's queued signal reaches the GUI thread, which pops the command and
// runs it against the application object. Baseline Dispatch_BareInvoke: the same thread
// builds the same notification command and hands it to the GUI thread with a queued
// QMetaObject::invokeMethod that runs it against the same object. Each iteration waits until
// the handler has run, so the time is one hand-off's latency (manual time: push to handler).
// Target: at most 1.5 times the baseline, by the median and by the 99th percentile of the
// single latencies, which the closing lines print with their ratios.
//
// The GUI thread is the process's main thread running the event loop; the benchmarks run on
// a second thread, as the client's workers do.

#include "app_test_client.h"

#include <VAdid/vadid_notification_sink.h>

#include <orvy/notification_interface.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace core = morl2_client::core;

class BenchApp : public dc_gui::VAdidNotificationSink
{
public:
    using VAdidNotificationSink::VAdidNotificationSink;
    // The handler: notes when it ran; nothing else, so that only the hand-off is measured.
    void notifyDoorLightImpl(const core::NotificationStatus&) override
    {
        at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        handled.fetch_add(1, std::memory_order_release);
    }
    std::atomic<long> handled{0};
    std::atomic<Clock::rep> at{0};
};

BenchApp* s_app = nullptr;
app_test::QueueOnlyClient* s_client = nullptr;
std::map<std::string, std::vector<double>> s_latencies; // microseconds, every iteration

// A notification command as the notification interface builds it: pushed into a queue that
// keeps it for the baseline instead of telling the GUI.
class Capture : public morl2_client::bsc::INotificationEnqueuer<
                    morl2_client::desktop::IdleNotificationSink>
{
public:
    void push(NotificationPtr notification) override { last = std::move(notification); }
    NotificationPtr last;
};

template <typename Hand>
void measure(benchmark::State& state, const char* name, Hand hand)
{
    auto& samples = s_latencies[name];
    for (auto _ : state) {
        const long before = s_app->handled.load(std::memory_order_acquire);
        const auto start = Clock::now();
        hand();
        while (s_app->handled.load(std::memory_order_acquire) == before) {
        }
        const double seconds = std::chrono::duration<double>(
                                   Clock::duration(s_app->at.load(std::memory_order_relaxed)) -
                                   start.time_since_epoch())
                                   .count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
}

void Dispatch_Push(benchmark::State& state)
{
    measure(state, "Dispatch_Push", [] {
        s_client->notifications().notifyDoorLight(core::NotificationStatus::KVO_OK);
    });
}
BENCHMARK(Dispatch_Push)->UseManualTime()->Unit(benchmark::kMicrosecond);

void Dispatch_BareInvoke(benchmark::State& state)
{
    Capture capture;
    morl2_client::gui_base::NotificationInterface<morl2_client::desktop::IdleNotificationSink> maker(
        &capture);
    measure(state, "Dispatch_BareInvoke", [&] {
        maker.notifyDoorLight(core::NotificationStatus::KVO_OK);
        auto command = std::move(capture.last);
        QMetaObject::invokeMethod(
            s_app, [command] { command->execute(*s_app); }, Qt::QueuedConnection);
    });
}
BENCHMARK(Dispatch_BareInvoke)->UseManualTime()->Unit(benchmark::kMicrosecond);

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void printComparison()
{
    const auto& push = s_latencies["Dispatch_Push"];
    const auto& bare = s_latencies["Dispatch_BareInvoke"];
    const double pushMedian = percentile(push, 0.5), bareMedian = percentile(bare, 0.5);
    const double pushP99 = percentile(push, 0.99), bareP99 = percentile(bare, 0.99);
    std::printf("\nsingle latencies (us), %zu and %zu samples\n", push.size(), bare.size());
    std::printf("  push to handler    median %8.2f  p99 %8.2f\n", pushMedian, pushP99);
    std::printf("  bare invokeMethod  median %8.2f  p99 %8.2f\n", bareMedian, bareP99);
    std::printf("  ratio              median %8.2f  p99 %8.2f   (target: at most 1.5)\n",
                bareMedian > 0 ? pushMedian / bareMedian : 0, bareP99 > 0 ? pushP99 / bareP99 : 0);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    BenchApp app(argc, argv);
    s_app = &app;
    app_test::QueueOnlyClient client(&app);
    client.start();
    s_client = &client;
    app.setClientInterface(client);

    bench_common::Repeated repeated(argc, argv, 5);
    benchmark::Initialize(&repeated.argc(), repeated.argv());
    int result = 0;
    std::thread runner([&] {
        benchmark::RunSpecifiedBenchmarks();
        printComparison();
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    result = QCoreApplication::exec();
    runner.join();
    client.stop();
    app.releaseClientInterface();
    return result;
}
