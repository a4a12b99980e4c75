// The event bus against a bare job executor that hands the same delivery lambda to one
// consumer.
//
// Throughput: 200000 events published to one subscribed consumer, then one more published
// and waited for. Latency: the time from the publish call to the start of the consumer's
// onEvent, read by the consumer, with the publisher spinning until it is seen (manual time).
// The baseline does the same with an AsyncExecutorNg whose job calls the consumer's onEvent
// with the same event. Each runs 5 times unless --benchmark_repetitions says otherwise; the
// closing lines print the bus/baseline ratios of the medians with the spread of the runs.
// Target: the bus keeps at least half the baseline's throughput.

#include <event_bus/event_bus.h>

#include <execution/async_executor_ng.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

constexpr int EVENTS = 200000;
const char* const EVENT_NAME = "call state changed";

using Clock = std::chrono::steady_clock;

class CountingConsumer : public event_bus::IEventConsumer
{
public:
    std::string name() const override { return "bench consumer"; }
    void onEvent(const event_bus::EventPtr& event) override
    {
        reached.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        benchmark::DoNotOptimize(event.get());
        count.fetch_add(1, std::memory_order_release);
    }
    std::atomic<long> count{0};
    std::atomic<Clock::rep> reached{0};
};

class Bus
{
public:
    Bus()
        : bus_("Client event bus")
    {
        bus_.addConsumer(&consumer, {EVENT_NAME, "other event"});
        bus_.start();
    }
    ~Bus() { bus_.halt(); }
    void publish(const event_bus::EventPtr& event) { bus_.acceptEvent(event); }
    void publishAndWait(const event_bus::EventPtr& event) { bus_.acceptEventAndWait(event); }
    CountingConsumer consumer;

private:
    event_bus::EventBus bus_;
};

class BareExecutor
{
public:
    BareExecutor()
        : executor_("bench executor", execution::StandardWaitPolicy(), true)
    {
        executor_.start();
    }
    ~BareExecutor()
    {
        executor_.requestStop(false);
        executor_.join(false);
    }
    void publish(const event_bus::EventPtr& event)
    {
        bool accepted = false;
        executor_.enqueueTask([this, event] { consumer.onEvent(event); }, accepted, false);
    }
    void publishAndWait(const event_bus::EventPtr& event)
    {
        executor_.enqueue([this, event] { consumer.onEvent(event); }).get();
    }
    CountingConsumer consumer;

private:
    execution::AsyncExecutorNg<> executor_;
};

template <typename Target>
void throughput(benchmark::State& state)
{
    Target target;
    const auto event = event_bus::makeEvent(EVENT_NAME);
    for (auto _ : state) {
        for (int i = 0; i < EVENTS; ++i)
            target.publish(event);
        target.publishAndWait(event);
    }
    state.SetItemsProcessed(state.iterations() * (EVENTS + 1));
}

template <typename Target>
void latency(benchmark::State& state)
{
    Target target;
    const auto event = event_bus::makeEvent(EVENT_NAME);
    for (auto _ : state) {
        const long before = target.consumer.count.load(std::memory_order_acquire);
        const auto published = Clock::now();
        target.publish(event);
        while (target.consumer.count.load(std::memory_order_acquire) == before) {
        }
        const Clock::time_point reached(
            Clock::duration(target.consumer.reached.load(std::memory_order_relaxed)));
        state.SetIterationTime(std::chrono::duration<double>(reached - published).count());
    }
}

void Bus_Throughput(benchmark::State& state)
{
    throughput<Bus>(state);
}
void Executor_Throughput(benchmark::State& state)
{
    throughput<BareExecutor>(state);
}
void Bus_PublishToOnEvent(benchmark::State& state)
{
    latency<Bus>(state);
}
void Executor_PublishToOnEvent(benchmark::State& state)
{
    latency<BareExecutor>(state);
}

BENCHMARK(Bus_Throughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Executor_Throughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Bus_PublishToOnEvent)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(Executor_PublishToOnEvent)->Unit(benchmark::kMicrosecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    bench_common::Repeated args(argc, argv, 5);
    benchmark::Initialize(&args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv()))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printSpeedRatio("throughput", "Bus_Throughput", "Executor_Throughput", 0.5);
    reporter.printSpeedRatio("publish to onEvent", "Bus_PublishToOnEvent",
                             "Executor_PublishToOnEvent");
    benchmark::Shutdown();
    return 0;
}
