/*
 * Wraps a stack-layer lock of one of three kinds (simple mutex, recursive mutex or semaphore)
 * behind acquire, release, try and timed-acquire calls. A memory pool named after the lock is
 * created first. If that fails, or the kind is unknown, no lock exists and valid_ stays false;
 * acquire and release then do nothing, and the try calls report failure.
 */
#include <nukmedia/lock.h>

#include <nukmedia/logger.h>
#include <nukmedia/memory.h>

#include <sipstack/stack_lock.h>
#include <sipstack/stack_thread.h>

#include <chrono>

namespace nukMedia {

CLock::CLock(CLoggerInterface* logger, int kind, const std::string& name, unsigned initialCount,
             unsigned maximumCount)
    : name_(name)
    , kind_(kind)
    , initialCount_(initialCount)
    , maximumCount_(maximumCount)
    , logger_(logger)
{
    pool_ = createPool("lock_" + name, 1000, 1000);
    if (pool_ == nullptr) {
        logError(logger_, "Memory manager is not initialised!");
        return;
    }
    switch (kind) {
    case SIMPLE_MUTEX:
        lock_ = sipstack::Lock::createSimpleMutex(name);
        break;
    case RECURSIVE_MUTEX:
        lock_ = sipstack::Lock::createRecursiveMutex(name);
        break;
    case SEMAPHORE:
        lock_ = sipstack::Lock::createSemaphore(name, initialCount, maximumCount);
        break;
    default:
        break;
    }
    valid_ = lock_ != nullptr;
}

CLock::~CLock()
{
    // The stack lock is destroyed before its pool is released.
    lock_.reset();
    if (pool_ != nullptr)
        releasePool(pool_);
}

void CLock::acquire()
{
    if (lock_)
        lock_->acquire();
}

void CLock::release()
{
    if (lock_)
        lock_->release();
}

bool CLock::tryAcquire()
{
    if (!lock_)
        return false;
    if (lock_->tryAcquire() == sipstack::SS_SUCCESS)
        return true;
    logDebug(logger_, "Lock %p was locked while trying to lock in thread %p",
             static_cast<void*>(this), reinterpret_cast<void*>(sipstack::threadId()));
    return false;
}

// Polls tryAcquire about once a millisecond until it succeeds or the time is up: with 5 ms it
// tries about six times, and with 0 it tries once.
bool CLock::acquire_timed(std::uint32_t milliseconds)
{
    if (!lock_)
        return false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (lock_->tryAcquire() == sipstack::SS_SUCCESS)
            return true;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (elapsed.count() >= static_cast<long long>(milliseconds))
            return false;
        // A failed sleep ends the wait as a failure instead of spinning without pause.
        const sipstack::status_t status = sipstack::sleepMs(1);
        if (status != sipstack::SS_SUCCESS) {
            logError(logger_, "Error (%u) during sleep in CLock::acquire_timed, aborting to wait",
                     static_cast<unsigned>(status));
            return false;
        }
    }
}

} // namespace nukMedia
