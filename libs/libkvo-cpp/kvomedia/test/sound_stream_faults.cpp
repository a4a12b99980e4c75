/*
 * Replaces PortAudio's Pa_Initialize, Pa_OpenStream and Pa_CloseStream with C functions that first
 * update one process-wide Faults record under its mutex, then forward to the next definition of
 * the same name that dlsym(RTLD_NEXT) finds. The functions in soundfaults arm faults or read the
 * counters through that same record and lock. An armed open returns an error without forwarding. A
 * close can sleep, or block on the condition variable until holdCloses(false) wakes it.
 */
#include "sound_stream_faults.h"

#include <portaudio.h>

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace soundfaults {

namespace {

// Every field is read and written only under mutex. closesWaiting and slowCount go down again; the
// other counters only grow.
struct Faults
{
    std::mutex mutex;
    std::condition_variable released;
    bool failOpens = false;
    int slowCount = 0;
    std::chrono::milliseconds slowDelay{0};
    bool holdCloses = false;
    int closesBegun = 0;
    int closesWaiting = 0;
    int opensRefused = 0;
    int opensBegun = 0;
    int starts = 0;
};

// A function-local static is built on first use, and that construction is thread-safe, so a
// PortAudio call arriving before any test setter still finds a ready record.
Faults& faults()
{
    static Faults instance;
    return instance;
}

// RTLD_NEXT skips this object and returns the next definition in the dynamic search order, which
// is the real PortAudio function.
template <typename Function>
Function portAudios(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

void failOpens(bool on)
{
    std::lock_guard<std::mutex> lock(faults().mutex);
    faults().failOpens = on;
}

void slowCloses(int count, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(faults().mutex);
    faults().slowCount = count;
    faults().slowDelay = delay;
}

// Notifying after the lock is released lets woken closes take the mutex at once. Their wait
// re-checks the flag, so a notify that comes when switching on wakes nobody for good.
void holdCloses(bool on)
{
    {
        std::lock_guard<std::mutex> lock(faults().mutex);
        faults().holdCloses = on;
    }
    faults().released.notify_all();
}

int closesBegun()
{
    std::lock_guard<std::mutex> lock(faults().mutex);
    return faults().closesBegun;
}

int closesWaiting()
{
    std::lock_guard<std::mutex> lock(faults().mutex);
    return faults().closesWaiting;
}

int opensRefused()
{
    std::lock_guard<std::mutex> lock(faults().mutex);
    return faults().opensRefused;
}

int opensBegun()
{
    std::lock_guard<std::mutex> lock(faults().mutex);
    return faults().opensBegun;
}

int soundLayerStarts()
{
    std::lock_guard<std::mutex> lock(faults().mutex);
    return faults().starts;
}

} // namespace soundfaults

extern "C" {

PaError Pa_Initialize(void)
{
    using Initialize = PaError (*)();
    {
        auto& f = soundfaults::faults();
        std::lock_guard<std::mutex> lock(f.mutex);
        ++f.starts;
    }
    // The lookup runs once, on the first call, and the static's initialisation is thread-safe.
    static const Initialize initialize = soundfaults::portAudios<Initialize>("Pa_Initialize");
    return initialize();
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* inputParameters,
                      const PaStreamParameters* outputParameters, double sampleRate,
                      unsigned long framesPerBuffer, PaStreamFlags streamFlags,
                      PaStreamCallback* streamCallback, void* userData)
{
    using Open = PaError (*)(PaStream**, const PaStreamParameters*, const PaStreamParameters*,
                             double, unsigned long, PaStreamFlags, PaStreamCallback*, void*);
    {
        auto& f = soundfaults::faults();
        std::lock_guard<std::mutex> lock(f.mutex);
        ++f.opensBegun;
        // opensBegun has already counted this attempt. A refused open returns before forwarding,
        // so *stream is never written.
        if (f.failOpens) {
            ++f.opensRefused;
            return paDeviceUnavailable;
        }
    }
    static const Open open = soundfaults::portAudios<Open>("Pa_OpenStream");
    return open(stream, inputParameters, outputParameters, sampleRate, framesPerBuffer,
                streamFlags, streamCallback, userData);
}

PaError Pa_CloseStream(PaStream* stream)
{
    using Close = PaError (*)(PaStream*);
    std::chrono::milliseconds delay{0};
    {
        auto& f = soundfaults::faults();
        std::unique_lock<std::mutex> lock(f.mutex);
        ++f.closesBegun;
        // Each close uses up one slow slot. For example, slowCloses(2, 100ms) makes the next two
        // closes sleep 100 ms and the third not sleep at all.
        if (f.slowCount > 0) {
            --f.slowCount;
            delay = f.slowDelay;
        }
        // The wait returns at once when nothing is held. The increment and decrement then happen
        // under one continuous lock, so readers only ever count closes that are really blocked.
        ++f.closesWaiting;
        f.released.wait(lock, [&] { return !f.holdCloses; });
        --f.closesWaiting;
    }
    // The sleep runs with the lock released, so tests can read or re-arm during it. A held close
    // still gets its delay after it is released.
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay); // a device that takes this long to close
    static const Close close = soundfaults::portAudios<Close>("Pa_CloseStream");
    return close(stream);
}

} // extern "C"
