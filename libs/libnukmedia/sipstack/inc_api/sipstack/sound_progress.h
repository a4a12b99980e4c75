#pragma once
// How far the sound library has come, process-wide: the last instant at which it was seen to
// move on. Marked by every frame a sound device's stream delivers and by every call into the
// sound library that returned (open, start, abort, close of a stream). A clocked null device is
// no sound library: its frames do not mark.
//
// A wait that must not hold its caller for a peer that stopped answering reads it (with the
// progress of the thread it waits for): a sound server held in SIGSTOP holds every stream and
// every close in the sound library, and nothing marks; a sound server that is merely slow
// returns from its calls, one after the other, and each marks.
//
// Threads: any; lock-free (one atomic store), fit for a sound device's frame thread.

#include <chrono>

namespace sipstack {

class SoundProgress
{
public:
    using Clock = std::chrono::steady_clock;

    // The sound library moved on now.
    static void mark();
    // When it last did (the clock's epoch before the first mark).
    static Clock::time_point last();
};

} // namespace sipstack
