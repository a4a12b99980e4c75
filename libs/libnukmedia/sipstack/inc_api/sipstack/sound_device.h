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
// A PortAudio port watches its own stream: every frame bumps a heartbeat, and a watchdog
// thread of the port reads it. A stream whose frames stop (an error in the host API, a
// device unplugged, the sound server restarted) or whose stream thread ended on an error is
// closed and opened again on the same devices with the same parameters, after a short wait
// that grows with each failed try and then repeats while the port exists. A reopened stream
// counts as back only once frames run again; a new stream is given time to run its first
// frames. Meanwhile nothing above the port changes: the connected port, the hook and the
// frame count stay; the frames in between are not played or captured.
// An event handler hears of each stall, failed try and recovery on the watchdog thread.
//
// What the sound libraries under PortAudio print (ALSA's probes of every configured device,
// libjack's failed tries to reach a server) goes to the stack's log at debug level (senders
// "alsa" and "jack"), not to standard error; the handlers are set at the first `init`.
//
// Threads: the table is process-wide and locked. `init`/`shutdown` nest; the table is read
// at the first `init` and again by `refresh`, which PortAudio allows only while no stream is
// open (otherwise the table stays as it is). A sound port's frames run on the thread that
// drives its stream (or the null device's clock thread); connect, disconnect and the hook are
// guarded against it.

#include <sipstack/port_media.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// How a sound port's watchdog reads its stream.
struct SoundWatchdogTiming
{
    unsigned checkMs = 40;   // how often the heartbeat is read
    unsigned stallMs = 400;  // no frame for this long: a running stream has stalled
    unsigned startMs = 5000; // a new or reopened stream runs its first frames within this
    // The waits before the first tries to reopen, then `retryEveryMs` for every further one.
    std::vector<unsigned> retryMs{100, 300, 1000};
    unsigned retryEveryMs = 1000;
};

enum class SoundPortEvent
{
    Stalled,      // the stream stopped; reopening
    ReopenFailed, // one try failed (the stream did not open, or opened and ran no frame)
    Reopened,     // frames run again
};

// On the port's watchdog thread: `attempt` counts the tries of this stall (0 for Stalled).
// The handler must not destroy the port or wait for anything that does.
using SoundPortEventHandler = std::function<void(SoundPortEvent event, unsigned attempt)>;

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
    SoundWatchdogTiming watchdog;
};

// Sees each frame of a sound port on the thread that runs its frames: the captured samples before they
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
    // Marks the port as running hands-free processing (its hook) or not, for a port whose
    // processing is put on or taken off while it runs; set before the port is shared.
    void setEchoCancel(bool on) { m_params.echoCancel = on; }
    // The port must have the stream's clock rate, channel count and frame size.
    status_t connect(MediaPort* port);
    void disconnect();
    MediaPort* connectedPort() const;
    void setHook(SoundStreamHook* hook);
    SoundStreamHook* hook() const;
    std::uint64_t frameCount() const;
    void setEventHandler(SoundPortEventHandler handler);
    // Stalls seen and reopens that brought frames back, over the port's life.
    unsigned stallCount() const { return m_stalls.load(); }
    unsigned reopenCount() const { return m_reopens.load(); }

protected:
    explicit SoundPort(const SoundPortParams& params);
    // One frame: capture (may be null) in, playback (may be null) out.
    void processFrame(const std::int16_t* capture, std::int16_t* playback);

    // The watchdog of a port with a stream of its own. A derived port starts it once its
    // stream runs and stops it in its destructor before the stream goes.
    void startWatchdog();
    void stopWatchdog();
    // On the watchdog thread: whether the stream still runs by its own account, and closing
    // and opening it again (no lock that the frame thread takes is held).
    virtual bool streamActive() { return true; }
    virtual status_t reopenStream() { return SS_ENOTSUP; }
    // How the port's devices read in log lines.
    std::string deviceText() const;

    SoundPortParams m_params;

private:
    void watch();
    void emit(SoundPortEvent event, unsigned attempt);

    mutable std::mutex m_mutex;
    MediaPort* m_port = nullptr;
    SoundStreamHook* m_hook = nullptr;
    std::vector<std::int16_t> m_captureBuffer;
    std::uint64_t m_frames = 0;

    std::atomic<std::uint64_t> m_heartbeat{0};
    std::atomic<unsigned> m_stalls{0};
    std::atomic<unsigned> m_reopens{0};
    std::mutex m_watchMutex; // the handler and the watchdog's stop
    std::condition_variable m_watchWake;
    bool m_watchStop = false;
    SoundPortEventHandler m_handler;
    std::thread m_watchdog;
};

} // namespace sipstack
