// The media facade's own cost, each against a baseline in the same run.
//
// - A synchronous facade call (getSystemSettings: queued on the executer, run, waited for)
//   against a bare cross-thread hand-off of the same work (one mutex and condition, a worker
//   thread that copies the settings record). Target: at most 1.5 x its time.
// - The callback-event queue alone (100 000 onCallStateChanged records pushed and delivered
//   to a client callback) against boost::asio post of the same record to a one-thread
//   io_context that calls the same callback. Target: at least half its throughput.
// - Notification to client event: a notification command queued on the executer (as the
//   media library's callbacks queue theirs) pushes a state change into the event queue, which
//   calls the client; median and 99th percentile of 10 000 events, one at a time.
//
// The facade runs on a loopback port with the null port. Figures are medians of 5 runs
// unless --benchmark_repetitions says otherwise, with the spread of the runs.

#include <kvomedia/command_executer.h>
#include <kvomedia/kvomedia_cb_event_queue.h>

#include "command.h"
#include "kvomedia_bench_support.h"

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace kvoMedia;

namespace {

using Clock = std::chrono::steady_clock;

// A client callback that counts state changes and wakes a waiter at a target count.
class CountingCallback : public IKvoMediaCb
{
public:
    void onRegisterStateChanged(const KvoAccount&) override {}
    void onIncomingCall(const KvoCall&) override {}
    void onCallStateChanged(const KvoCall& call) override
    {
        benchmark::DoNotOptimize(call.state);
        if (onState)
            onState(call);
        if (++count_ == target_) {
            std::lock_guard<std::mutex> lock(mutex_);
            reached_ = true;
            condition_.notify_one();
        }
    }
    void onEndOfRingtone() override {}
    void onEndOfDialtone() override {}
    void onSnapshotReady(const std::string&, const std::string&, bool) override {}
    void onMessageRecd(const KvoAccount&, const std::string&, const std::string&) override {}
    void onMessageStatus(const KvoAccount&, std::int32_t, const std::string&) override {}
    void onAudioDeviceReselectFailed() override {}

    void expect(long count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count_ = 0;
        target_ = count;
        reached_ = false;
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return reached_; });
    }

    std::function<void(const KvoCall&)> onState;

private:
    std::atomic<long> count_{0};
    long target_ = -1;
    bool reached_ = false;
    std::mutex mutex_;
    std::condition_variable condition_;
};

KvoCall sampleCall()
{
    KvoCall call;
    call.sipCallId = "6a1f0c2e-4b1d-4f3e-9c55-2f7a0e1d3b44@192.168.10.20";
    call.uid = "door-0001";
    call.callType = KvoCall::KVO_DOOR_CALL;
    call.direction = 1;
    call.remoteUri = KvoSipUri("\"Door 1\" <sip:1001@192.168.10.20>");
    call.localUri = KvoSipUri("sip", "2001", "192.168.10.5");
    call.state = KVO_CONNECTED;
    call.displayName = "Door 1";
    return call;
}

// One facade for the whole program (the media library is one per process).
struct Facade
{
    CountingCallback callback;
    std::unique_ptr<kvobench::FacadeHost> host =
        std::make_unique<kvobench::FacadeHost>(callback, KvoAudioSettings::AM_NO_AUDIO);
    CommandExecuter* executer = host->executer.get();
};

Facade& facade()
{
    static Facade instance;
    return instance;
}

// --- a synchronous facade call against a bare hand-off ---

void Facade_GetSystemSettings(benchmark::State& state)
{
    auto& executer = *facade().executer;
    KvoMediaSettings settings;
    for (auto _ : state) {
        benchmark::DoNotOptimize(executer.getSystemSettings(settings).code);
        benchmark::DoNotOptimize(settings.sip.sipPort);
    }
    state.SetItemsProcessed(state.iterations());
}


void Bare_HandOff(benchmark::State& state)
{
    kvobench::BareHandOff<KvoMediaSettings> handOff;
    KvoMediaSettings settings;
    for (auto _ : state) {
        handOff.get(settings);
        benchmark::DoNotOptimize(settings.sip.sipPort);
    }
    state.SetItemsProcessed(state.iterations());
}

// --- the event queue alone against boost::asio post ---

constexpr long EVENTS = 100000;

void EventQueue_Throughput(benchmark::State& state)
{
    CountingCallback callback;
    DefaultKvoMediaCbEventForwarder forwarder(&callback);
    KvoMediaCbEventQueue queue(&forwarder);
    queue.start();
    const KvoCall call = sampleCall();
    for (auto _ : state) {
        callback.expect(EVENTS);
        for (long i = 0; i < EVENTS; ++i)
            queue.onCallStateChanged(call);
        callback.wait();
    }
    queue.stop();
    state.SetItemsProcessed(state.iterations() * EVENTS);
}

void Asio_PostRecord(benchmark::State& state)
{
    CountingCallback callback;
    IKvoMediaCb& client = callback;
    boost::asio::io_context context;
    auto guard = boost::asio::make_work_guard(context);
    std::thread thread([&context] { context.run(); });
    const KvoCall call = sampleCall();
    for (auto _ : state) {
        callback.expect(EVENTS);
        for (long i = 0; i < EVENTS; ++i)
            boost::asio::post(context, [&client, call] { client.onCallStateChanged(call); });
        callback.wait();
    }
    guard.reset();
    thread.join();
    state.SetItemsProcessed(state.iterations() * EVENTS);
}

// --- notification to client event ---

class PushStateCommand : public ASynchCommand
{
public:
    explicit PushStateCommand(const KvoCall& call)
        : call_(call)
    {
    }
    void doExecute(IKvoMgrProvider& provider) override
    {
        provider.getEventQueue().onCallStateChanged(call_);
    }
    void onError() override {}

private:
    KvoCall call_;
};

constexpr int LATENCY_EVENTS = 10000;

void Notification_ToEvent(benchmark::State& state)
{
    Facade& f = facade();
    std::vector<double> latencies;
    latencies.reserve(LATENCY_EVENTS);
    Clock::time_point sent;
    f.callback.onState = [&](const KvoCall&) {
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    };
    KvoCall call = sampleCall();
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < LATENCY_EVENTS; ++i) {
            f.callback.expect(1);
            sent = Clock::now();
            f.executer->enqueue(std::make_shared<PushStateCommand>(call));
            f.callback.wait();
        }
    }
    f.callback.onState = nullptr;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.SetItemsProcessed(state.iterations() * LATENCY_EVENTS);
}

BENCHMARK(Facade_GetSystemSettings)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Bare_HandOff)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(EventQueue_Throughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Asio_PostRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Notification_ToEvent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    facade();
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printSpeedRatio("synchronous call", "Facade_GetSystemSettings", "Bare_HandOff",
                             1.0 / 1.5);
    reporter.printSpeedRatio("event throughput", "EventQueue_Throughput", "Asio_PostRecord", 0.5);
    benchmark::Shutdown();
    facade().host.reset();
    return 0;
}
