#pragma once
// Sound streams that misbehave on a test's word: the test program's own Pa_OpenStream and
// Pa_CloseStream (sound_stream_faults.cpp) stand in for PortAudio's, which the media library
// links statically against, and hand every call on to PortAudio's unless a fault is armed; its
// Pa_Initialize counts PortAudio's starts.
// Only a program that links sound_stream_faults.cpp gets them.
//
// Threads: any thread may arm, disarm and read; a held close waits on the thread that closes
// (the audio manager's) until the test releases it.

#include <chrono>

namespace soundfaults {

// While on, every opening of a sound stream fails as a device that is not available.
void failOpens(bool on);
// The next `count` closes take `delay` each before the stream is closed.
void slowCloses(int count, std::chrono::milliseconds delay);
// While on, a close waits (before the stream is closed) until it is switched off again.
void holdCloses(bool on);

// Closes begun since the program started, closes that wait now, openings refused so far.
int closesBegun();
int closesWaiting();
int opensRefused();
// Openings of a sound stream asked for, and starts of PortAudio (each reads the device list),
// since the program started.
int opensBegun();
int soundLayerStarts();

// Switches every fault off (releasing held closes) when it goes: a test that fails half-way
// leaves no stream hanging for the next one.
class Disarm
{
public:
    Disarm() = default;
    ~Disarm()
    {
        failOpens(false);
        slowCloses(0, std::chrono::milliseconds(0));
        holdCloses(false);
    }
    Disarm(const Disarm&) = delete;
    Disarm& operator=(const Disarm&) = delete;
};

} // namespace soundfaults
