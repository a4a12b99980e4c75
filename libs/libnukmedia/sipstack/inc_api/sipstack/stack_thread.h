#pragma once
// Start-up of the stack layer, thread registration and the layer's threads.
//
// `stackInit` and `stackShutdown` nest: the layer is up from the first `stackInit` to the
// matching last `stackShutdown`. The stack layer serves registered threads only: the thread
// that calls `stackInit` and every thread made by `Thread` are registered by the layer;
// any other thread calls `registerThread` once before it uses the layer. A registration
// lasts as long as its thread.

#include <sipstack/stack_status.h>

#include <memory>
#include <string>

namespace sipstack {

status_t stackInit();
void stackShutdown();
bool isStackInitialised();

status_t registerThread(const std::string& name);
bool isThreadRegistered();
// The registered name of the calling thread, empty when it is not registered.
std::string threadName();
// A number that identifies the calling thread in log lines.
unsigned long threadId();

// Sleeps the calling thread; SS_SUCCESS, or SS_EINVAL for a sleep beyond one hour.
status_t sleepMs(unsigned milliseconds);

// A thread of the layer, registered under its name. It is made suspended and runs its
// function once `resume` is called; `join` waits for the end of the function.
class Thread
{
public:
    using Function = int (*)(void* argument);

    static std::unique_ptr<Thread> create(const std::string& name, Function function,
                                          void* argument);
    ~Thread(); // joins

    status_t resume();
    status_t join();
    const std::string& name() const;

private:
    Thread();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sipstack
