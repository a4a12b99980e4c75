#pragma once
// Sound devices of the stack layer, on PortAudio.
//
// `SoundDevices` is the device table: every capture or playback device PortAudio offers,
// named "<driver>:<device>" (driver = PortAudio's host API, such as "ALSA:pulse"); the split
// of a full name is at its first colon, so device names may contain colons themselves.
// For tests a clocked null device ("null:clocked", two channels each way) can be switched
// on; it is off by default, so a machine without sound hardware lists no device at all.
//
// `SoundPort` opens one stream on a capture device, a playback device or both (full duplex)
// and drives the port connected to it: every frame it puts the captured samples to the
// port and plays what the port's getFrame answers (silence for a frame of type None); the
// capture is put before the playback frame is asked for, so a port that mixes on getFrame
// sends the same period's capture. The null device's stream is clocked by a thread of its
// own. A `SoundStreamHook` sees each capture and playback frame first (hands-free
// processing); with a hook the capture is put after the playback frame was taken, since the
// hook needs both.
//
// Threads: the table is process-wide and locked. `init`/`shutdown` nest; the table is read
// at the first `init` and again by `refresh`, which PortAudio allows only while no stream is
// open (otherwise the table stays as it is). A sound port's frames run on PortAudio's
// callback thread (or the null device's clock thread); connect, disconnect and the hook are
// guarded against it.

#include <sipstack/port_media.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sipstack {

struct SoundDeviceInfo
{
    int index = -1;
    std::string driver; // "ALSA"
    std::string name;   // "pulse"
    unsigned inputCount = 0;
    unsigned outputCount = 0;
    unsigned defaultSampleRate = 0;

    std::string fullName() const { return driver + ":" + name; }
};

class SoundDevices
{
public:
    static constexpr const char* NULL_DRIVER = "null";
    static constexpr const char* NULL_DEVICE = "clocked";

    static status_t init();
    static void shutdown();
    static bool isInitialised();
    // Reads the table again (devices plugged in since); SS_EBUSY while a stream is open.
    static status_t refresh();
    static unsigned count();
    static status_t getInfo(int index, SoundDeviceInfo& info);
    static std::vector<SoundDeviceInfo> devices();
    // SS_ENOTFOUND when no device of that driver has that name.
    static status_t lookup(const std::string& driver, const std::string& name, int* index);
    // SS_EINVAL without a colon in the full name.
    static status_t lookup(const std::string& fullName, int* index);
    static void setNullDeviceEnabled(bool enabled);
};

struct SoundPortParams
{
    int captureDevice = -1;  // -1: none
    int playbackDevice = -1; // -1: none
    unsigned clockRate = 16000;
    unsigned channelCount = 1;
    unsigned samplesPerFrame = 320; // per channel
    unsigned bitsPerSample = 16;
    unsigned inputLatencyMs = 100;
    unsigned outputLatencyMs = 100;
    bool echoCancel = false; // hands-free processing asked for
    unsigned echoTailMs = 0;
};

// Sees each frame of a sound port on its callback thread: the captured samples before they
// go to the port, the samples to be played after the port gave them. Both interleaved;
// either may be null when the stream has no such direction.
class SoundStreamHook
{
public:
    virtual ~SoundStreamHook() = default;
    virtual void onFrame(std::int16_t* capture, std::int16_t* playback, unsigned samplesPerFrame,
                         unsigned channelCount) = 0;
};

class SoundPort
{
public:
    // Opens and starts the stream. The parameters answered by params() are those the device
    // granted (latencies).
    static status_t create(const SoundPortParams& params, std::unique_ptr<SoundPort>& port);
    virtual ~SoundPort();
    SoundPort(const SoundPort&) = delete;
    SoundPort& operator=(const SoundPort&) = delete;

    const SoundPortParams& params() const { return m_params; }
    // The port must have the stream's clock rate, channel count and frame size.
    status_t connect(MediaPort* port);
    void disconnect();
    MediaPort* connectedPort() const;
    void setHook(SoundStreamHook* hook);
    SoundStreamHook* hook() const;
    std::uint64_t frameCount() const;

protected:
    explicit SoundPort(const SoundPortParams& params);
    // One frame: capture (may be null) in, playback (may be null) out.
    void processFrame(const std::int16_t* capture, std::int16_t* playback);

    SoundPortParams m_params;

private:
    mutable std::mutex m_mutex;
    MediaPort* m_port = nullptr;
    SoundStreamHook* m_hook = nullptr;
    std::vector<std::int16_t> m_captureBuffer;
    std::uint64_t m_frames = 0;
};

} // namespace sipstack
