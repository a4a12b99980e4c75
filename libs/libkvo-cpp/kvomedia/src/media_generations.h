#pragma once
// Generation stamps of the media-library objects the facade holds.
//
// A media-library callback runs on a library thread and becomes a command that runs later on
// the executer thread; by then its object may be gone and its address reused by a new one.
// The callback takes a stamp (`stamp()`), the command carries it, and before the command
// touches its object it asks `isCurrent(object, stamp)`: the object must be attached now, and
// attached no later than the stamp was taken.
//
// Managers attach an object right after the library made it and BEFORE anything that can make
// it call back (starting an outgoing call, registering an account), and detach it before
// they release it. An object that can call back as soon as the library has made it (an
// incoming call, which the library files under its stack id at once) gets its generation
// reserved before it is made and attached with it: a report stamped while it was being made
// is its own, and one stamped before the reservation still belongs to an older object.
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
    // A generation for an object about to be made, for attach(object, generation).
    std::uint64_t reserve();
    void attach(const void* object, std::uint64_t generation);
    void detach(const void* object);
    bool isCurrent(const void* object, std::uint64_t stamp) const;

private:
    mutable std::mutex mutex_;
    std::atomic<std::uint64_t> counter_{0};
    std::unordered_map<const void*, std::uint64_t> attached_;
};

// The process-wide generations (objects of every facade instance).
MediaObjectGenerations& mediaObjectGenerations();

} // namespace kvoMedia
