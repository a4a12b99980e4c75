/*
 * Keeps the process-wide counter and the map of attached objects; reserve and the plain attach
 * both draw the next counter value, and isCurrent compares it with a stamp.
 */
#include "media_generations.h"

namespace kvoMedia {

void MediaObjectGenerations::attach(const void* object)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The generation is the counter's value after the increment, so any stamp taken before this
    // attach is smaller and isCurrent refuses it.
    attached_[object] = counter_.fetch_add(1, std::memory_order_acq_rel) + 1;
}

std::uint64_t MediaObjectGenerations::reserve()
{
    return counter_.fetch_add(1, std::memory_order_acq_rel) + 1;
}

void MediaObjectGenerations::attach(const void* object, std::uint64_t generation)
{
    std::lock_guard<std::mutex> lock(mutex_);
    attached_[object] = generation;
}

void MediaObjectGenerations::detach(const void* object)
{
    std::lock_guard<std::mutex> lock(mutex_);
    attached_.erase(object);
}

bool MediaObjectGenerations::isCurrent(const void* object, std::uint64_t stamp) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = attached_.find(object);
    // An unknown object, or one attached after the stamp was taken, is not current.
    return found != attached_.end() && found->second <= stamp;
}

MediaObjectGenerations& mediaObjectGenerations()
{
    static MediaObjectGenerations generations;
    return generations;
}

} // namespace kvoMedia
