// What a call into the SIP stack costs, and what the timer heap costs.
//
// StackCall_CrossThread: a registered thread asks the running SIP stack for an account's
// data; the request is posted to the stack thread and waited for (every media-library call
// into the stack goes this way). Baseline_AsioPostAndWait: the same look-up posted to a
// boost::asio io_context that runs on another thread, waited for through a future: the same
// work across the same thread boundary, done the common way. TimerHeap_ScheduleCancel: one
// entry scheduled and cancelled on the stack layer's timer heap; Baseline_MultimapInsertErase:
// the same as an insert and erase in a std::multimap keyed by due time. Every case runs 5
// repetitions; the closing lines print the medians' ratios with the spread (standard
// deviation) of both.

#include <sipstack/sip_stack.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>
#include <sipstack/stack_timer.h>

#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sipstack;

void StackCall_CrossThread(benchmark::State& state)
{
    stackInit();
    setLogLevel(1);
    SipStack stack;
    SipStackConfig config;
    config.sipPort = bench_common::freeUdpPort();
    config.boundAddress = "127.0.0.1";
    if (stack.start(config, SipCallbacks()) != SS_SUCCESS) {
        bench_common::skipRun(state, "the SIP stack did not start");
        stackShutdown();
        return;
    }
    int account = -1;
    stack.addLocalAccount(true, &account);
    for (auto _ : state) {
        SipAccountInfo info;
        benchmark::DoNotOptimize(stack.getAccountInfo(account, info));
    }
    stack.stop();
    stackShutdown();
}

void Baseline_AsioPostAndWait(benchmark::State& state)
{
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    std::thread worker([&context] { context.run(); });
    SipAccountInfo stored;
    stored.uri = "<sip:127.0.0.1:5060>";
    for (auto _ : state) {
        SipAccountInfo info;
        std::promise<status_t> done;
        std::future<status_t> result = done.get_future();
        boost::asio::post(context, [&] {
            info = stored;
            done.set_value(SS_SUCCESS);
        });
        benchmark::DoNotOptimize(result.get());
    }
    work.reset();
    worker.join();
}

void TimerHeap_ScheduleCancel(benchmark::State& state)
{
    auto heap = TimerHeap::create(16);
    TimerEntry entry;
    initTimerEntry(entry, 1, nullptr, nullptr);
    for (auto _ : state) {
        heap->schedule(&entry, TimerDelay{1, 0});
        benchmark::DoNotOptimize(heap->cancel(&entry));
    }
}

void Baseline_MultimapInsertErase(benchmark::State& state)
{
    std::multimap<std::uint64_t, TimerEntry*> queue;
    TimerEntry entry;
    for (auto _ : state) {
        const auto due = static_cast<std::uint64_t>(
                             std::chrono::steady_clock::now().time_since_epoch().count()) +
                         1000;
        auto it = queue.emplace(due, &entry);
        queue.erase(it);
        benchmark::DoNotOptimize(queue);
    }
}

constexpr int REPETITIONS = 5;

BENCHMARK(StackCall_CrossThread)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(Baseline_AsioPostAndWait)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(TimerHeap_ScheduleCancel)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(Baseline_MultimapInsertErase)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);

void printRatio(const bench_common::RecordingReporter& reporter, const std::string& name,
                const std::string& baseline)
{
    if (!reporter.has(name) || !reporter.has(baseline))
        return;
    const double a = reporter.seconds.at(name) * 1e9;
    const double b = reporter.seconds.at(baseline) * 1e9;
    std::printf("%s / %s: %.2f (median %.0f ns, sd %.0f vs median %.0f ns, sd %.0f)\n",
                name.c_str(), baseline.c_str(), a / b, a, reporter.spreadOf(name) * 1e9, b,
                reporter.spreadOf(baseline) * 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, REPETITIONS))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nMedians of %d repetitions:\n", REPETITIONS);
    printRatio(reporter, "StackCall_CrossThread", "Baseline_AsioPostAndWait");
    printRatio(reporter, "TimerHeap_ScheduleCancel", "Baseline_MultimapInsertErase");
    benchmark::Shutdown();
    return 0;
}
