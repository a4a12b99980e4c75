/*
 * Reference-counts initialisation of the stack layer and keeps a thread-local name for each
 * registered thread. Thread wraps a std::thread that starts suspended: its body waits on a flag
 * until resume() sets it, and only then calls the user function. The intended order is create,
 * then resume, then join or destroy. Destroying a thread that was never resumed releases it
 * without running the function, then joins.
 */
#include <sipstack/stack_thread.h>

#include <sipstack/stack_log.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace sipstack {
namespace {

std::mutex g_initMutex;
int g_initCount = 0;

struct Registration
{
    bool registered = false;
    std::string name;
};
thread_local Registration t_registration;

} // namespace

status_t stackInit()
{
    std::lock_guard<std::mutex> guard(g_initMutex);
    // Nested initialisations are counted and only the first one logs. Each call also registers the
    // calling thread as "thr<tid>" unless it already has a registration.
    if (g_initCount++ == 0)
        stackLog(4, "stack_thread", "Stack layer initialised");
    if (!t_registration.registered) {
        t_registration.registered = true;
        t_registration.name = "thr" + std::to_string(threadId());
    }
    return SS_SUCCESS;
}

void stackShutdown()
{
    std::lock_guard<std::mutex> guard(g_initMutex);
    // Extra shutdown calls are ignored, so the count never goes below zero.
    if (g_initCount == 0)
        return;
    if (--g_initCount == 0)
        stackLog(4, "stack_thread", "Stack layer shut down");
}

bool isStackInitialised()
{
    std::lock_guard<std::mutex> guard(g_initMutex);
    return g_initCount > 0;
}

status_t registerThread(const std::string& name)
{
    if (!isStackInitialised())
        return SS_EINVALIDOP;
    t_registration.registered = true;
    // Registration requires an initialised stack. An empty name falls back to the same "thr<tid>"
    // form that stackInit uses.
    t_registration.name = name.empty() ? "thr" + std::to_string(threadId()) : name;
    return SS_SUCCESS;
}

bool isThreadRegistered()
{
    return t_registration.registered;
}

std::string threadName()
{
    return t_registration.registered ? t_registration.name : std::string();
}

unsigned long threadId()
{
    // This is the kernel thread id from the gettid syscall, not std::thread::id.
    return static_cast<unsigned long>(::syscall(SYS_gettid));
}

status_t sleepMs(unsigned milliseconds)
{
    // Delays above one hour (3,600,000 ms) are rejected.
    if (milliseconds > 3600u * 1000u)
        return SS_EINVAL;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return SS_SUCCESS;
}

struct Thread::Impl
{
    std::string name;
    Function function = nullptr;
    void* argument = nullptr;
    std::mutex mutex;
    std::condition_variable resumed;
    bool go = false;
    std::thread thread;
};

Thread::Thread()
    : impl_(std::make_unique<Impl>())
{
}

std::unique_ptr<Thread> Thread::create(const std::string& name, Function function, void* argument)
{
    if (function == nullptr)
        return nullptr;
    std::unique_ptr<Thread> thread(new Thread());
    Impl* impl = thread->impl_.get();
    impl->name = name;
    impl->function = function;
    impl->argument = argument;
    // The lambda captures the raw Impl pointer. It stays valid because Impl belongs to the Thread,
    // whose destructor joins before Impl is freed.
    impl->thread = std::thread([impl] {
        t_registration.registered = true;
        t_registration.name = impl->name;
        {
            std::unique_lock<std::mutex> guard(impl->mutex);
            // function is read only after go is seen under the mutex. The destructor clears
            // function before setting go, and that is what stops an unresumed thread from running
            // it.
            impl->resumed.wait(guard, [impl] { return impl->go; });
        }
        if (impl->function != nullptr)
            impl->function(impl->argument);
    });
    return thread;
}

Thread::~Thread()
{
    if (impl_->thread.joinable()) {
        {
            // A thread that was never resumed ends without running its function.
            std::lock_guard<std::mutex> guard(impl_->mutex);
            if (!impl_->go) {
                impl_->function = nullptr;
                impl_->go = true;
            }
        }
        impl_->resumed.notify_all();
        join();
    }
}

status_t Thread::resume()
{
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        // Calling resume() more than once has no further effect once go is set.
        impl_->go = true;
    }
    impl_->resumed.notify_all();
    return SS_SUCCESS;
}

status_t Thread::join()
{
    if (!impl_->thread.joinable())
        return SS_EINVALIDOP;
    // Joining from the thread itself could never finish, so that case is refused with
    // SS_EINVALIDOP.
    if (impl_->thread.get_id() == std::this_thread::get_id())
        return SS_EINVALIDOP;
    impl_->thread.join();
    return SS_SUCCESS;
}

const std::string& Thread::name() const
{
    return impl_->name;
}

} // namespace sipstack
