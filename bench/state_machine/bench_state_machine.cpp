// Events through one state machine against a plain AsyncExecutor hand-off of the same work.
//
// The machine is a two-state ping-pong: every event moves it from A to B or back, running the
// exit, transition, entry and do behaviours, which do nothing but count. The baseline hands
// the same number of heap-allocated items to an AsyncExecutor whose worker counts them.
// Throughput: 100000 events fired, then waited for the last one. Latency: one event fired
// and waited for until its behaviour has run. The closing lines print machine/baseline ratios.

#include <state_machine/state_machine.h>

#include <execution/async_executor.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

constexpr int EVENTS = 100000;
constexpr state_machine::EventId PING = 1;

// Counts on the worker and wakes the bench thread when the batch is done.
class Counter
{
public:
    void expect(long n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        target_ = count_ + n;
    }
    void touch()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++count_ == target_)
            done_.notify_one();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return count_ >= target_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    long count_ = 0;
    long target_ = 0;
};

class PingPong
{
public:
    explicit PingPong(Counter& counter)
    {
        auto nothing = [](const state_machine::Event&) {};
        auto touch = [&counter](const state_machine::Event&) { counter.touch(); };
        state_machine::Region& top = machine_.addRegion(machine_.root(), "top");
        state_machine::Vertex& initial = machine_.addInitial(top, "initial");
        state_machine::Vertex& a = machine_.addState(top, "A", {nothing, nothing, nothing});
        state_machine::Vertex& b = machine_.addState(top, "B", {nothing, nothing, nothing});
        machine_.addTransition(state_machine::COMPLETION, initial, a);
        machine_.addTransition(PING, a, b, {}, touch);
        machine_.addTransition(PING, b, a, {}, touch);
        machine_.start();
    }
    void fire() { machine_.fire(std::make_shared<state_machine::Event>(PING, "ping")); }

private:
    state_machine::StateMachine machine_{"bench"};
};

struct Job
{
    int id = PING;
};

class Handoff : public execution::AsyncExecutor<const Job>
{
public:
    explicit Handoff(Counter& counter)
        : AsyncExecutor("bench", execution::StandardWaitPolicy(), false)
        , counter_(counter)
    {
        start();
    }
    ~Handoff() override
    {
        requestStop(false);
        join(false);
    }
    void fire() { enqueue(std::make_shared<const Job>()); }

protected:
    bool execute(std::shared_ptr<const Job> job) override
    {
        benchmark::DoNotOptimize(job->id);
        counter_.touch();
        return true;
    }

private:
    Counter& counter_;
};

template <typename Target>
void throughput(benchmark::State& state)
{
    Counter counter;
    Target target(counter);
    for (auto _ : state) {
        counter.expect(EVENTS);
        for (int i = 0; i < EVENTS; ++i)
            target.fire();
        counter.wait();
    }
    state.SetItemsProcessed(state.iterations() * EVENTS);
}

template <typename Target>
void latency(benchmark::State& state)
{
    Counter counter;
    Target target(counter);
    for (auto _ : state) {
        counter.expect(1);
        target.fire();
        counter.wait();
    }
    state.SetItemsProcessed(state.iterations());
}

void StateMachine_Throughput(benchmark::State& state)
{
    throughput<PingPong>(state);
}
void Executor_Throughput(benchmark::State& state)
{
    throughput<Handoff>(state);
}
void StateMachine_Latency(benchmark::State& state)
{
    latency<PingPong>(state);
}
void Executor_Latency(benchmark::State& state)
{
    latency<Handoff>(state);
}

BENCHMARK(StateMachine_Throughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Executor_Throughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(StateMachine_Latency)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Executor_Latency)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printSpeedRatio("throughput", "StateMachine_Throughput", "Executor_Throughput", 0.5);
    reporter.printSpeedRatio("latency", "StateMachine_Latency", "Executor_Latency");
    benchmark::Shutdown();
    return 0;
}
