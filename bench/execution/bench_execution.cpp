// Executor throughput and round trip against a one-thread boost::asio::io_context.
//
// Throughput: one million empty commands enqueued and executed (the caller then waits for
// the last one). Round trip: one command enqueued and waited for. The baseline posts the same
// work to an io_context run by one thread. Each runs 5 times unless --benchmark_repetitions
// says otherwise; the closing lines print the executor/baseline ratio of the medians with the
// spread of the runs (the figures move with the machine's load and with how the two threads
// meet on its cores: compare ratios from one run of this program only).

#include <execution/async_executor.h>
#include <execution/generic_command.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int COMMANDS = 1000000;

class ISink
{
public:
    virtual ~ISink() = default;
    virtual void touch() = 0;
};

class Sink : public ISink
{
public:
    void touch() override { benchmark::DoNotOptimize(++count); }
    long count = 0;
};

using TouchCommand = execution::GenericCommandNgWithWithZeroParameters<ISink, &ISink::touch>;

class CommandExecutor : public execution::AsyncExecutor<execution::ICommand<ISink>>
{
public:
    explicit CommandExecutor(ISink& sink)
        : AsyncExecutor("bench", execution::StandardWaitPolicy(), false)
        , sink_(sink)
    {
        start();
    }
    ~CommandExecutor() override
    {
        requestStop(false);
        join(false);
    }

protected:
    bool execute(std::shared_ptr<execution::ICommand<ISink>> command) override
    {
        command->execute(sink_);
        return true;
    }

private:
    ISink& sink_;
};

class AsioThread
{
public:
    AsioThread()
        : guard_(boost::asio::make_work_guard(context_))
        , thread_([this] { context_.run(); })
    {
    }
    ~AsioThread()
    {
        guard_.reset();
        thread_.join();
    }
    boost::asio::io_context& context() { return context_; }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

void Executor_MillionCommands(benchmark::State& state)
{
    Sink sink;
    CommandExecutor executor(sink);
    for (auto _ : state) {
        std::shared_ptr<TouchCommand> last;
        for (int i = 0; i < COMMANDS; ++i) {
            last = std::make_shared<TouchCommand>();
            executor.enqueue(last);
        }
        last->wait();
    }
    state.SetItemsProcessed(state.iterations() * COMMANDS);
}

void Asio_MillionPosts(benchmark::State& state)
{
    Sink sink;
    ISink& target = sink;
    AsioThread asio;
    for (auto _ : state) {
        for (int i = 0; i < COMMANDS - 1; ++i)
            boost::asio::post(asio.context(), [&target] { target.touch(); });
        std::promise<void> done;
        boost::asio::post(asio.context(), [&target, &done] {
            target.touch();
            done.set_value();
        });
        done.get_future().wait();
    }
    state.SetItemsProcessed(state.iterations() * COMMANDS);
}

void Executor_RoundTrip(benchmark::State& state)
{
    Sink sink;
    CommandExecutor executor(sink);
    for (auto _ : state) {
        auto command = std::make_shared<TouchCommand>();
        executor.enqueue(command);
        command->wait();
    }
    state.SetItemsProcessed(state.iterations());
}

void Asio_RoundTrip(benchmark::State& state)
{
    Sink sink;
    ISink& target = sink;
    AsioThread asio;
    for (auto _ : state) {
        std::promise<void> done;
        boost::asio::post(asio.context(), [&target, &done] {
            target.touch();
            done.set_value();
        });
        done.get_future().wait();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Executor_MillionCommands)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Asio_MillionPosts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Executor_RoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Asio_RoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
    reporter.printSpeedRatio("throughput", "Executor_MillionCommands", "Asio_MillionPosts", 0.5);
    reporter.printSpeedRatio("round trip", "Executor_RoundTrip", "Asio_RoundTrip");
    benchmark::Shutdown();
    return 0;
}
