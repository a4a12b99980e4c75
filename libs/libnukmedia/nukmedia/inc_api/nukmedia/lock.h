#pragma once
// The media library's lock: a plain mutex (kind 0), a recursive mutex (kind 1) or a
// semaphore with an initial and a maximum count (kind 2), each with a pool of its own named
// "lock_" and the lock's name.

#include <cstdint>
#include <memory>
#include <string>

namespace sipstack {
class Lock;
class Pool;
} // namespace sipstack

namespace nukMedia {

class CLoggerInterface;

class CLock
{
public:
    enum Kind { SIMPLE_MUTEX = 0, RECURSIVE_MUTEX = 1, SEMAPHORE = 2 };

    CLock(CLoggerInterface* logger, int kind, const std::string& name, unsigned initialCount = 0,
          unsigned maximumCount = 1);
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    bool isValid() const { return valid_; }
    const std::string& getName() const { return name_; }
    void acquire();
    void release();
    bool tryAcquire();
    // Tries every millisecond until the time is up; 0 tries once.
    bool acquire_timed(std::uint32_t milliseconds);

private:
    std::unique_ptr<sipstack::Lock> lock_;
    sipstack::Pool* pool_ = nullptr;
    std::string name_;
    int kind_;
    unsigned initialCount_;
    unsigned maximumCount_;
    CLoggerInterface* logger_;
    bool valid_ = false;
};

// Holds a lock for a scope.
class CLockGuard
{
public:
    explicit CLockGuard(CLock* lock)
        : lock_(lock)
    {
        if (lock_ != nullptr)
            lock_->acquire();
    }
    ~CLockGuard()
    {
        if (lock_ != nullptr)
            lock_->release();
    }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CLock* lock_;
};

} // namespace nukMedia
