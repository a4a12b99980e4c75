#pragma once
// Locks of the stack layer: a plain mutex, a recursive mutex and a counting semaphore behind
// one interface. `tryAcquire` answers SS_EBUSY when the lock is taken; releasing a semaphore
// beyond its maximum count keeps the maximum.

#include <sipstack/stack_status.h>

#include <memory>
#include <string>

namespace sipstack {

class Lock
{
public:
    enum class Kind { SimpleMutex, RecursiveMutex, Semaphore };

    static std::unique_ptr<Lock> createSimpleMutex(const std::string& name);
    static std::unique_ptr<Lock> createRecursiveMutex(const std::string& name);
    static std::unique_ptr<Lock> createSemaphore(const std::string& name, unsigned initial,
                                                 unsigned maximum);

    virtual ~Lock();
    virtual status_t acquire() = 0;
    virtual status_t tryAcquire() = 0;
    virtual status_t release() = 0;

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }

protected:
    Lock(Kind kind, std::string name);

private:
    Kind kind_;
    std::string name_;
};

} // namespace sipstack
