/*
 * Implements the three kinds of Lock behind one interface. Simple and recursive mutexes wrap the
 * standard mutex types, and the semaphore is built from a mutex, a condition variable and a count
 * capped at a maximum. For every kind, acquire() blocks, tryAcquire() returns SS_EBUSY instead of
 * blocking, and release() gives the lock back. The factories hand ownership to the caller through
 * unique_ptr.
 */
#include <sipstack/stack_lock.h>

#include <condition_variable>
#include <mutex>

namespace sipstack {
namespace {

template <typename Mutex>
class MutexLock final : public Lock
{
public:
    MutexLock(Kind kind, const std::string& name)
        : Lock(kind, name)
    {
    }
    status_t acquire() override
    {
        mutex_.lock();
        return SS_SUCCESS;
    }
    status_t tryAcquire() override { return mutex_.try_lock() ? SS_SUCCESS : SS_EBUSY; }
    status_t release() override
    {
        mutex_.unlock();
        return SS_SUCCESS;
    }

private:
    Mutex mutex_;
};

class SemaphoreLock final : public Lock
{
public:
    SemaphoreLock(const std::string& name, unsigned initial, unsigned maximum)
        : Lock(Kind::Semaphore, name)
        , count_(initial < maximum ? initial : maximum)
        , maximum_(maximum)
    {
    }
    status_t acquire() override
    {
        std::unique_lock<std::mutex> guard(mutex_);
        // The predicate form re-checks the count after every wakeup, so a spurious wakeup cannot
        // take a unit that is not there.
        available_.wait(guard, [this] { return count_ > 0; });
        --count_;
        return SS_SUCCESS;
    }
    status_t tryAcquire() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (count_ == 0)
            return SS_EBUSY;
        --count_;
        return SS_SUCCESS;
    }
    status_t release() override
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // A release beyond the maximum is dropped, so the count never exceeds it, but a waiter
            // is still notified.
            if (count_ < maximum_)
                ++count_;
        }
        // Notifying after the mutex is released lets the woken waiter take the mutex at once.
        available_.notify_one();
        return SS_SUCCESS;
    }

private:
    std::mutex mutex_;
    std::condition_variable available_;
    unsigned count_;
    unsigned maximum_;
};

} // namespace

Lock::Lock(Kind kind, std::string name)
    : kind_(kind)
    , name_(std::move(name))
{
}

Lock::~Lock() = default;

std::unique_ptr<Lock> Lock::createSimpleMutex(const std::string& name)
{
    return std::make_unique<MutexLock<std::mutex>>(Kind::SimpleMutex, name);
}

std::unique_ptr<Lock> Lock::createRecursiveMutex(const std::string& name)
{
    return std::make_unique<MutexLock<std::recursive_mutex>>(Kind::RecursiveMutex, name);
}

std::unique_ptr<Lock> Lock::createSemaphore(const std::string& name, unsigned initial,
                                            unsigned maximum)
{
    // A maximum of 0 becomes 1, so createSemaphore(name, 2, 0) gives a binary semaphore that
    // starts at 1.
    return std::make_unique<SemaphoreLock>(name, initial, maximum == 0 ? 1 : maximum);
}

} // namespace sipstack
