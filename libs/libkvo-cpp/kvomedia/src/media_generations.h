#pragma once
// Generation stamps of the media-library objects the facade holds.
//
// A media-library callback runs on a library thread and becomes a command that runs later on
// the executer thread; by then its object may be gone and its address reused by a new one.
// The callback takes a stamp (`stamp()`), the command carries it, and before the command
// touches its object it asks `isCurrent(object, stamp)`: the object must be attached now, and
// attached no later than the stamp was taken. The same for the media library's incoming-call
// index, which the SIP stack reuses: `noteIncomingCall` at callback time,
// `isLatestIncomingCall` when the command runs.
//
// Managers attach an object right after the library made it and BEFORE anything that can make
// it call back (starting an outgoing call, registering an account), and detach it before
// they release it.
//
// Threads: every operation may be called from any thread; one small mutex, held only for a
// map lookup; `stamp()` takes no lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace kvoMedia {

class MediaObjectGenerations
{
public:
    std::uint64_t stamp() const { return counter_.load(std::memory_order_acquire); }

    void attach(const void* object);
    void detach(const void* object);
    bool isCurrent(const void* object, std::uint64_t stamp) const;

    std::uint64_t noteIncomingCall(int callIndex);
    bool isLatestIncomingCall(int callIndex, std::uint64_t stamp) const;

private:
    mutable std::mutex mutex_;
    std::atomic<std::uint64_t> counter_{0};
    std::unordered_map<const void*, std::uint64_t> attached_;
    std::unordered_map<int, std::uint64_t> incoming_;
};

// The process-wide generations (objects of every facade instance).
MediaObjectGenerations& mediaObjectGenerations();

} // namespace kvoMedia
