#include <kvomedia/callback_gate.h>

#include <chrono>
#include <thread>

namespace kvoMedia {

void CallbackGate::shut()
{
    open_.store(false, std::memory_order_release);
    // Callers inside leave without waiting for anything of ours (the longest, a disconnect,
    // waits at most 5 s for the audio thread); polling keeps their side free of locks.
    while (inside_.load(std::memory_order_acquire) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace kvoMedia
