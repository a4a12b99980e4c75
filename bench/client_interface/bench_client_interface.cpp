// The client interface's two directions against bare queues on the same threads.
//
// Command hand-off: the bench thread calls an operation of the core command interface
// (core::CommandInterface over a sink of the core command sink's shape: one command object
// made, admitted by the command executor's state check, queued); on the
// "CommandExecutor" worker the sink's member forwards by enqueueing into a second executor
// (as a forwarder hands a command to its manager); the time runs until that executor's worker
// runs it (manual time, the bench thread spinning until it is seen). The baseline does two
// bare AsyncExecutor enqueues of prebuilt commands over the same roles of threads: the bench
// thread into a first executor, whose worker enqueues into a second one. Target: at most 1.5
// times the baseline's time (speed at least 0.67 of it).
//
// Notifications: four threads push PER_THREAD notifications each; one popping thread waits
// for the callback, as the GUI's event loop does, and pops and runs one notification per
// callback. The baseline: the same threads with a mutex, a deque and a condition variable
// (one notify per push, one pop per wake-up). Target: at least half the baseline's
// throughput.
//
// Each runs 5 times unless --benchmark_repetitions says otherwise; the closing lines print
// the ratios of the medians with the spread of the runs.

#include <client_basic/command_executor.h>
#include <client_basic/notification_queue.h>
#include <client_core/command_interface.h>

#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/generic_command.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- command hand-off ---------------------------------------------------------------------

// The manager's end: records when its worker ran the forwarded item.
struct Reached
{
    void mark()
    {
        at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_release);
    }
    std::atomic<long> count{0};
    std::atomic<Clock::rep> at{0};
};

using Item = execution::Command<Reached>;

class Worker : public execution::AsyncExecutor<Item>
{
public:
    Worker(const std::string& name, Reached& target)
        : AsyncExecutor(name, execution::StandardWaitPolicy(), false)
        , target_(target)
    {
        start();
    }
    ~Worker() override
    {
        requestStop(false);
        join(false);
    }

protected:
    bool execute(ItemPtr item) override
    {
        item->execute(target_);
        return true;
    }

private:
    Reached& target_;
};

using Mark = execution::GenericCommandNgWithWithZeroParameters<Reached, &Reached::mark>;

// The core command sink's shape; its one member used here forwards as the real forwarders
// do: hands the call to its manager's executor and returns.
class ForwardingSink
{
public:
    explicit ForwardingSink(Worker& manager)
        : manager_(manager)
        , item_(std::make_shared<Mark>())
    {
    }
    void requestPhotoById(std::int32_t id)
    {
        benchmark::DoNotOptimize(id);
        manager_.enqueue(item_);
    }
    void logout(bool) {}
    void requestSavedLoginData() {}
    void updateLoginData(const morl2_client::core::LoginData&) {}
    void setLoginData(const std::string&, const std::string&, const std::string&, bool, bool, bool)
    {
    }
    void login() {}
    void cancelLogin() {}
    void requestServerListData() {}
    void requestContactListData() {}
    void requestCameraListData() {}
    void requestImageListData() {}
    void deletePhoto(std::int32_t) {}
    void deleteAllPhotos() {}
    void requestLicenseText() {}

private:
    Worker& manager_;
    std::shared_ptr<Item> item_;
};

class ThroughInterface
{
public:
    ThroughInterface()
        : manager_("manager", reached)
        , sink_(manager_)
        , executor_(sink_, "CommandExecutor", false)
        , interface_(&executor_)
    {
        executor_.start();
    }
    ~ThroughInterface() { executor_.stop(); }
    // Through the interface type that the GUI holds.
    void send()
    {
        static_cast<morl2_client::core::ICommandInterface&>(interface_).requestPhotoById(42);
    }
    Reached reached;

private:
    Worker manager_;
    ForwardingSink sink_;
    morl2_client::bsc::CommandExecutor<ForwardingSink> executor_;
    morl2_client::core::CommandInterface<ForwardingSink> interface_;
};

// The first executor of the baseline: its item enqueues the prebuilt item into the second.
struct Relay
{
    Worker* next = nullptr;
    std::shared_ptr<Item> item;
    void forward() { next->enqueue(item); }
};
using Forward = execution::GenericCommandNgWithWithZeroParameters<Relay, &Relay::forward>;

class RelayWorker : public execution::AsyncExecutor<execution::Command<Relay>>
{
public:
    explicit RelayWorker(Relay& relay)
        : AsyncExecutor("CommandExecutor", execution::StandardWaitPolicy(), false)
        , relay_(relay)
    {
        start();
    }
    ~RelayWorker() override
    {
        requestStop(false);
        join(false);
    }

protected:
    bool execute(ItemPtr item) override
    {
        item->execute(relay_);
        return true;
    }

private:
    Relay& relay_;
};

class BareExecutors
{
public:
    BareExecutors()
        : manager_("manager", reached)
        , first_(relay_)
        , forward_(std::make_shared<Forward>())
    {
        relay_.next = &manager_;
        relay_.item = std::make_shared<Mark>();
    }
    void send() { first_.enqueue(forward_); }
    Reached reached;

private:
    Worker manager_;
    Relay relay_;
    RelayWorker first_;
    std::shared_ptr<execution::Command<Relay>> forward_;
};

template <typename Target>
void handOff(benchmark::State& state)
{
    Target target;
    for (auto _ : state) {
        const long before = target.reached.count.load(std::memory_order_acquire);
        const auto sent = Clock::now();
        target.send();
        while (target.reached.count.load(std::memory_order_acquire) == before) {
        }
        const Clock::time_point reached(
            Clock::duration(target.reached.at.load(std::memory_order_relaxed)));
        state.SetIterationTime(std::chrono::duration<double>(reached - sent).count());
    }
}

void Command_InterfaceToManager(benchmark::State& state)
{
    handOff<ThroughInterface>(state);
}
void Command_BareExecutors(benchmark::State& state)
{
    handOff<BareExecutors>(state);
}

// ---- notifications ------------------------------------------------------------------------

constexpr int PUSHERS = 4;
constexpr int PER_THREAD = 50000;

struct NotificationSink
{
    void notifyImpl(std::int32_t value) { benchmark::DoNotOptimize(sum += value); }
    long sum = 0;
};
using Notification = execution::Command<NotificationSink>;
using Notify =
    execution::GenericCommandNgWithWithOneParameter2<NotificationSink, std::int32_t,
                                                     void (NotificationSink::*)(std::int32_t)>;

std::shared_ptr<Notification> makeNotification(std::int32_t value)
{
    return std::make_shared<Notify>(value, &NotificationSink::notifyImpl);
}

// Stands for the GUI object: each callback wakes the popping thread once.
class WakingCallback : public morl2_client::bsc::INotificationQueueCallback
{
public:
    void notificationAvailable() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++pending_;
        }
        condition_.notify_one();
    }
    void take()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return pending_ > 0; });
        --pending_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    long pending_ = 0;
};

class Queue
{
public:
    Queue()
        : container_(&callback_)
    {
    }
    void push(std::shared_ptr<Notification> notification)
    {
        container_.push(std::move(notification));
    }
    std::shared_ptr<Notification> pop()
    {
        callback_.take();
        return container_.getDequeuer().pop();
    }

private:
    WakingCallback callback_;
    morl2_client::bsc::NotificationQueueContainer<NotificationSink> container_;
};

class PlainQueue
{
public:
    void push(std::shared_ptr<Notification> notification)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(notification));
        }
        condition_.notify_one();
    }
    std::shared_ptr<Notification> pop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return !queue_.empty(); });
        auto front = std::move(queue_.front());
        queue_.pop_front();
        return front;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::shared_ptr<Notification>> queue_;
};

template <typename Target>
void notifications(benchmark::State& state)
{
    for (auto _ : state) {
        Target target;
        NotificationSink sink;
        std::thread gui([&] {
            for (int i = 0; i < PUSHERS * PER_THREAD; ++i)
                target.pop()->execute(sink);
        });
        std::vector<std::thread> pushers;
        for (int t = 0; t < PUSHERS; ++t) {
            pushers.emplace_back([&target, t] {
                for (int i = 0; i < PER_THREAD; ++i)
                    target.push(makeNotification(t + i));
            });
        }
        for (auto& pusher : pushers)
            pusher.join();
        gui.join();
    }
    state.SetItemsProcessed(state.iterations() * PUSHERS * PER_THREAD);
}

void Notify_Queue(benchmark::State& state)
{
    notifications<Queue>(state);
}
void Notify_MutexDequeCondition(benchmark::State& state)
{
    notifications<PlainQueue>(state);
}

BENCHMARK(Command_InterfaceToManager)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(Command_BareExecutors)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(Notify_Queue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Notify_MutexDequeCondition)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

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
    reporter.printSpeedRatio("command hand-off", "Command_InterfaceToManager",
                             "Command_BareExecutors", 1.0 / 1.5);
    reporter.printSpeedRatio("notification throughput", "Notify_Queue",
                             "Notify_MutexDequeCondition", 0.5);
    benchmark::Shutdown();
    return 0;
}
