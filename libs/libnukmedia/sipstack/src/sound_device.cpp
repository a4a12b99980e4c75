#include <sipstack/sound_device.h>
#include <sipstack/sound_progress.h>

#include "port_log.h"
#include "port_thread.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

namespace sipstack {

namespace {
constexpr const char* SENDER = "sound_device";
constexpr unsigned NULL_CHANNELS = 2;
constexpr unsigned NULL_RATE = 16000;
// What a device reports each way at most: sound servers' virtual devices claim up to 32
// channels, and every channel becomes a conference port of its own.
constexpr int MAX_DEVICE_CHANNELS = 2;

struct DeviceTable
{
    std::mutex mutex;
    unsigned initCount = 0;
    std::vector<SoundDeviceInfo> devices; // PortAudio's, by index
    bool nullEnabled = false;
    unsigned openStreams = 0;
};

DeviceTable& table()
{
    static DeviceTable t;
    return t;
}

// Streams open, start, stop and close one at a time: a watchdog may reopen its stream while
// another thread opens or closes one of its own.
std::mutex& streamCalls()
{
    static std::mutex m;
    return m;
}

// ---- what the sound libraries under PortAudio say
//
// Every start of PortAudio probes each PCM of ALSA's configuration and tries to reach a JACK
// server; by default both libraries print every failed probe on standard error (about a
// hundred lines per start where there is no sound card or no JACK server). Their messages go
// to this layer's log at debug level instead.

constexpr int LIBRARY_LOG_LEVEL = media::LOG_DEBUG;

// snd_lib_error_handler_t: the place in ALSA's source, the error number (0: none) and the text.
void alsaMessage(const char* file, int line, const char* function, int error, const char* format,
                 ...)
{
    if (LIBRARY_LOG_LEVEL > getLogLevel())
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
    va_end(args);
    stackLog(LIBRARY_LOG_LEVEL, "alsa", "%s:%d:(%s) %s%s%s", file != nullptr ? file : "?", line,
             function != nullptr ? function : "?", text, error != 0 ? ": " : "",
             error != 0 ? snd_strerror(error) : "");
}

// libjack's error and info messages alike.
void jackMessage(const char* text)
{
    stackLog(LIBRARY_LOG_LEVEL, "jack", "%s", text != nullptr ? text : "");
}

// Once, before PortAudio first starts; the handlers stay for the process's life (the libraries
// keep them in globals of their own).
void routeLibraryMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&alsaMessage);
        jack_set_error_function(&jackMessage);
        jack_set_info_function(&jackMessage);
    });
}

// Under the table's lock.
void readTable(DeviceTable& t)
{
    t.devices.clear();
    const int count = Pa_GetDeviceCount();
    if (count < 0) {
        media::log(media::LOG_ERROR, SENDER, "Can't count sound devices: %",
                   Pa_GetErrorText(count));
        return;
    }
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (!info || !api) {
            media::log(media::LOG_WARN, SENDER, "Can't read sound device %", i);
            continue;
        }
        SoundDeviceInfo d;
        d.index = i;
        d.driver = api->name;
        d.name = info->name;
        d.inputCount = unsigned(std::clamp(info->maxInputChannels, 0, MAX_DEVICE_CHANNELS));
        d.outputCount = unsigned(std::clamp(info->maxOutputChannels, 0, MAX_DEVICE_CHANNELS));
        d.defaultSampleRate = unsigned(info->defaultSampleRate);
        t.devices.push_back(d);
    }
    media::log(media::LOG_DEBUG, SENDER, "% sound devices found", t.devices.size());
}

SoundDeviceInfo nullDeviceInfo(int index)
{
    SoundDeviceInfo d;
    d.index = index;
    d.driver = SoundDevices::NULL_DRIVER;
    d.name = SoundDevices::NULL_DEVICE;
    d.inputCount = NULL_CHANNELS;
    d.outputCount = NULL_CHANNELS;
    d.defaultSampleRate = NULL_RATE;
    return d;
}

// Under the table's lock: the device at this index, or false.
bool deviceAt(DeviceTable& t, int index, SoundDeviceInfo& info)
{
    if (index >= 0 && std::size_t(index) < t.devices.size()) {
        info = t.devices[std::size_t(index)];
        return true;
    }
    if (t.nullEnabled && std::size_t(index) == t.devices.size()) {
        info = nullDeviceInfo(index);
        return true;
    }
    return false;
}
} // namespace

status_t SoundDevices::init()
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.initCount++ > 0)
        return SS_SUCCESS;
    routeLibraryMessages();
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        --t.initCount;
        media::log(media::LOG_ERROR, SENDER, "Can't start the sound-device layer: %",
                   Pa_GetErrorText(err));
        return SS_MEDIA_ESOUNDDEVICE;
    }
    readTable(t);
    return SS_SUCCESS;
}

void SoundDevices::shutdown()
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.initCount == 0 || --t.initCount > 0)
        return;
    Pa_Terminate();
    t.devices.clear();
}

bool SoundDevices::isInitialised()
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.initCount > 0;
}

status_t SoundDevices::refresh()
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.initCount == 0)
        return SS_EINVALIDOP;
    if (t.openStreams > 0) {
        media::log(media::LOG_DEBUG, SENDER, "Sound devices not refreshed: % streams open",
                   t.openStreams);
        return SS_EBUSY;
    }
    // PortAudio reads its device list only when it starts.
    Pa_Terminate();
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        t.devices.clear();
        media::log(media::LOG_ERROR, SENDER, "Can't restart the sound-device layer: %",
                   Pa_GetErrorText(err));
        return SS_MEDIA_ESOUNDDEVICE;
    }
    readTable(t);
    return SS_SUCCESS;
}

unsigned SoundDevices::count()
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.initCount == 0)
        return 0;
    return unsigned(t.devices.size()) + (t.nullEnabled ? 1 : 0);
}

status_t SoundDevices::getInfo(int index, SoundDeviceInfo& info)
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.initCount == 0 || !deviceAt(t, index, info))
        return SS_EINVAL;
    return SS_SUCCESS;
}

std::vector<SoundDeviceInfo> SoundDevices::devices()
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::vector<SoundDeviceInfo> result;
    if (t.initCount == 0)
        return result;
    result = t.devices;
    if (t.nullEnabled)
        result.push_back(nullDeviceInfo(int(t.devices.size())));
    return result;
}

status_t SoundDevices::lookup(const std::string& driver, const std::string& name, int* index)
{
    for (const SoundDeviceInfo& d : devices()) {
        if (d.driver == driver && d.name == name) {
            if (index)
                *index = d.index;
            return SS_SUCCESS;
        }
    }
    return SS_ENOTFOUND;
}

status_t SoundDevices::lookup(const std::string& fullName, int* index)
{
    const auto colon = fullName.find(':');
    if (colon == std::string::npos)
        return SS_EINVAL;
    return lookup(fullName.substr(0, colon), fullName.substr(colon + 1), index);
}

void SoundDevices::setNullDeviceEnabled(bool enabled)
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.nullEnabled = enabled;
}

// ---- sound ports ---------------------------------------------------------------------------

SoundPort::SoundPort(const SoundPortParams& params)
    : m_params(params)
    , m_captureBuffer(std::size_t(params.samplesPerFrame) * params.channelCount)
{
}

SoundPort::~SoundPort()
{
    stopWatchdog();
}

void SoundPort::setEventHandler(SoundPortEventHandler handler)
{
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_handler = std::move(handler);
}

std::string SoundPort::deviceText() const
{
    auto name = [](int index) -> std::string {
        if (index < 0)
            return "none";
        SoundDeviceInfo info;
        if (SoundDevices::getInfo(index, info) == SS_SUCCESS)
            return info.fullName() + " (" + std::to_string(index) + ")";
        return std::to_string(index);
    };
    return "capture " + name(m_params.captureDevice) + " playback " +
           name(m_params.playbackDevice);
}

void SoundPort::startWatchdog()
{
    std::lock_guard<std::mutex> lock(m_watchMutex);
    if (m_watchdog.joinable())
        return;
    m_watchStop = false;
    m_watchdog = std::thread([this] { watch(); });
}

void SoundPort::stopWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchStop = true;
    }
    m_watchWake.notify_all();
    if (m_watchdog.joinable() && m_watchdog.get_id() != std::this_thread::get_id())
        m_watchdog.join();
}

void SoundPort::emit(SoundPortEvent event, unsigned attempt)
{
    std::lock_guard<std::mutex> lock(m_watchMutex);
    if (m_handler)
        m_handler(event, attempt);
}

void SoundPort::watch()
{
    media::registerMediaThread("sound-watchdog");
    using clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const SoundWatchdogTiming& timing = m_params.watchdog;
    // Starting: a new stream until its first frames run (a duplex stream on a sound server
    // may take a second or two); Running: frames come; Waiting: the next try to reopen.
    enum class State { Starting, Running, Waiting } state = State::Starting;
    std::uint64_t lastBeat = m_heartbeat.load(std::memory_order_relaxed);
    std::uint64_t startBeat = lastBeat;
    auto lastChange = clock::now();
    auto due = lastChange + milliseconds(timing.startMs);
    unsigned attempt = 0; // tries of the current stall, 0 while none
    auto waitBefore = [&](unsigned tries) {
        return milliseconds(tries < timing.retryMs.size() ? timing.retryMs[tries]
                                                          : timing.retryEveryMs);
    };
    auto stalled = [&](clock::time_point now) {
        ++m_stalls;
        media::log(media::LOG_WARN, SENDER, "Sound stream stalled on %, reopening", deviceText());
        emit(SoundPortEvent::Stalled, 0);
        attempt = 0;
        state = State::Waiting;
        due = now + waitBefore(0);
    };
    auto failed = [&](const char* why) {
        if (attempt == 1)
            media::log(media::LOG_ERROR, SENDER,
                       "Sound stream on % could not be reopened (%), trying again",
                       deviceText(), why);
        else
            media::log(media::LOG_DEBUG, SENDER, "Sound stream on %: try % failed (%)",
                       deviceText(), attempt, why);
        emit(SoundPortEvent::ReopenFailed, attempt);
        state = State::Waiting;
        due = clock::now() + waitBefore(attempt);
    };

    std::unique_lock<std::mutex> lock(m_watchMutex);
    while (!m_watchStop) {
        m_watchWake.wait_for(lock, milliseconds(timing.checkMs), [this] { return m_watchStop; });
        if (m_watchStop)
            break;
        lock.unlock();
        const auto now = clock::now();
        const std::uint64_t beat = m_heartbeat.load(std::memory_order_relaxed);
        switch (state) {
        case State::Starting:
            // Two frames: the first callback may only prime a stream that then stops.
            if (beat >= startBeat + 2 && streamActive()) {
                if (attempt > 0) {
                    ++m_reopens;
                    media::log(media::LOG_INFO, SENDER, "Sound stream on % reopened (try %)",
                               deviceText(), attempt);
                    emit(SoundPortEvent::Reopened, attempt);
                    attempt = 0;
                }
                state = State::Running;
                lastBeat = beat;
                lastChange = now;
            } else if (now >= due) {
                if (attempt == 0)
                    stalled(now); // the stream as first opened never ran
                else
                    failed("no frames");
            }
            break;
        case State::Running:
            if (beat != lastBeat) {
                lastBeat = beat;
                lastChange = now;
            }
            if (now - lastChange >= milliseconds(timing.stallMs) || !streamActive())
                stalled(now);
            break;
        case State::Waiting:
            if (now < due)
                break;
            ++attempt;
            if (const status_t status = reopenStream(); status != SS_SUCCESS) {
                failed(status == SS_MEDIA_ESOUNDDEVICE ? "the device did not open"
                                                       : statusText(status).c_str());
                break;
            }
            state = State::Starting;
            startBeat = m_heartbeat.load(std::memory_order_relaxed);
            due = clock::now() + milliseconds(timing.startMs);
            break;
        }
        lock.lock();
    }
}

status_t SoundPort::connect(MediaPort* port)
{
    if (!port)
        return SS_EINVAL;
    const PortInfo& info = port->info();
    if (info.clockRate != m_params.clockRate || info.channelCount != m_params.channelCount ||
        info.samplesPerFrame != m_params.samplesPerFrame) {
        media::log(media::LOG_ERROR, SENDER,
                   "Port % (% Hz, % channels, % samples) does not fit the sound port (% Hz, % "
                   "channels, % samples)",
                   info.name, info.clockRate, info.channelCount, info.samplesPerFrame,
                   m_params.clockRate, m_params.channelCount, m_params.samplesPerFrame);
        return SS_EINVAL;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_port = port;
    return SS_SUCCESS;
}

void SoundPort::disconnect()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_port = nullptr;
}

MediaPort* SoundPort::connectedPort() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

void SoundPort::setHook(SoundStreamHook* hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = hook;
}

SoundStreamHook* SoundPort::hook() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hook;
}

std::uint64_t SoundPort::frameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

void SoundPort::processFrame(const std::int16_t* capture, std::int16_t* playback)
{
    const std::size_t samples = std::size_t(m_params.samplesPerFrame) * m_params.channelCount;
    m_heartbeat.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t timestamp = m_frames * m_params.samplesPerFrame;
    ++m_frames;
    std::int16_t* captured = nullptr;
    if (capture) {
        captured = m_captureBuffer.data();
        std::copy_n(capture, samples, captured);
    }
    auto put = [&] {
        if (!captured || !m_port)
            return;
        Frame frame;
        frame.type = FrameType::Audio;
        frame.samples = captured;
        frame.sampleCount = samples;
        frame.timestamp = timestamp;
        m_port->putFrame(frame);
    };
    // Without a hook the captured frame goes first: a port that mixes when asked for the
    // frame to play (the bridge's master port) then sends this period's capture in this
    // period's round instead of the next one. The hook needs the frame to be played before
    // it processes the capture, so with a hook the capture follows.
    if (!m_hook)
        put();
    if (playback) {
        Frame frame;
        frame.samples = playback;
        frame.timestamp = timestamp;
        if (!m_port || m_port->getFrame(frame) != SS_SUCCESS || frame.type != FrameType::Audio)
            std::fill_n(playback, samples, std::int16_t(0));
    }
    if (m_hook) {
        m_hook->onFrame(captured, playback, m_params.samplesPerFrame, m_params.channelCount);
        put();
    }
}

namespace {

// A PortAudio stream in blocking mode, driven by a thread of the port's own: once a frame
// has been captured it reads it, runs it through the port and writes the frame to play. The
// thread never waits inside PortAudio for a device: it asks what is available and naps in
// between, so it ends when told to even while the device sends nothing, and nothing has to
// be cancelled. PortAudio's callback mode is not used: its start gives the callback thread
// one second to come up, and a stream whose start timed out that way can be neither started
// again nor closed safely (its thread was already joined, a stop or close joins it again).
class PortAudioSoundPort : public SoundPort
{
public:
    explicit PortAudioSoundPort(const SoundPortParams& params)
        : SoundPort(params)
        , m_requested(params)
        , m_capture(params.captureDevice >= 0
                        ? std::size_t(params.samplesPerFrame) * params.channelCount
                        : 0)
        , m_playback(params.playbackDevice >= 0
                         ? std::size_t(params.samplesPerFrame) * params.channelCount
                         : 0)
        , m_silence(m_playback.size())
    {
    }

    ~PortAudioSoundPort() override
    {
        stopWatchdog();
        closeStream();
        if (m_initialised)
            SoundDevices::shutdown();
    }

    status_t open()
    {
        if (SoundDevices::init() != SS_SUCCESS)
            return SS_MEDIA_ESOUNDDEVICE;
        m_initialised = true;
        const status_t status = openStream(true);
        if (status == SS_SUCCESS)
            startWatchdog();
        return status;
    }

protected:
    bool streamActive() override
    {
        return m_stream && m_ioRunning.load(std::memory_order_relaxed) &&
               Pa_IsStreamActive(m_stream) == 1;
    }

    status_t reopenStream() override
    {
        // The stream stays counted throughout, so no refresh of the table slips in between.
        {
            DeviceTable& t = table();
            std::lock_guard<std::mutex> lock(t.mutex);
            ++t.openStreams;
        }
        closeStream();
        const status_t status = openStream(false);
        DeviceTable& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        --t.openStreams;
        return status;
    }

private:
    // Opens and starts the stream with the parameters asked for at creation, and starts the
    // thread that drives it; the first opening records the latencies the devices granted.
    status_t openStream(bool first)
    {
        PaStreamParameters in{};
        PaStreamParameters out{};
        if (m_requested.captureDevice >= 0) {
            in.device = m_requested.captureDevice;
            in.channelCount = int(m_requested.channelCount);
            in.sampleFormat = paInt16;
            in.suggestedLatency = m_requested.inputLatencyMs / 1000.0;
        }
        if (m_requested.playbackDevice >= 0) {
            out.device = m_requested.playbackDevice;
            out.channelCount = int(m_requested.channelCount);
            out.sampleFormat = paInt16;
            out.suggestedLatency = m_requested.outputLatencyMs / 1000.0;
        }
        const int level = first ? media::LOG_ERROR : media::LOG_DEBUG;
        std::lock_guard<std::mutex> calls(streamCalls());
        PaStream* stream = nullptr;
        PaError err = Pa_OpenStream(
            &stream, m_requested.captureDevice >= 0 ? &in : nullptr,
            m_requested.playbackDevice >= 0 ? &out : nullptr, m_requested.clockRate,
            m_requested.samplesPerFrame, paClipOff, nullptr, nullptr);
        SoundProgress::mark();
        if (err != paNoError) {
            media::log(level, SENDER,
                       "Can't open sound stream (capture %, playback %, % Hz, % channels): %",
                       m_requested.captureDevice, m_requested.playbackDevice,
                       m_requested.clockRate, m_requested.channelCount, Pa_GetErrorText(err));
            return SS_MEDIA_ESOUNDDEVICE;
        }
        if (const PaStreamInfo* info = Pa_GetStreamInfo(stream); info && first) {
            m_params.inputLatencyMs = unsigned(info->inputLatency * 1000 + 0.5);
            m_params.outputLatencyMs = unsigned(info->outputLatency * 1000 + 0.5);
        }
        err = Pa_StartStream(stream);
        SoundProgress::mark();
        if (err != paNoError) {
            media::log(level, SENDER, "Can't start sound stream: %", Pa_GetErrorText(err));
            Pa_CloseStream(stream);
            return SS_MEDIA_ESOUNDDEVICE;
        }
        m_stream = stream;
        m_ioStop.store(false);
        m_ioRunning.store(true);
        m_io = std::thread([this] { runIo(); });
        DeviceTable& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        ++t.openStreams;
        return SS_SUCCESS;
    }

    // Ends the stream's thread, then aborts and closes the stream.
    void closeStream()
    {
        if (!m_stream)
            return;
        std::lock_guard<std::mutex> calls(streamCalls());
        m_ioStop.store(true);
        if (m_io.joinable())
            m_io.join();
        // Nothing plays out after the end: the stream is dropped, not drained.
        SoundProgress::mark();
        Pa_AbortStream(m_stream);
        SoundProgress::mark();
        Pa_CloseStream(m_stream);
        SoundProgress::mark();
        m_stream = nullptr;
        DeviceTable& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        --t.openStreams;
    }

    void ioFailed(const char* what, PaError err)
    {
        media::log(media::LOG_DEBUG, SENDER, "Sound stream on %: can't %: %", deviceText(), what,
                   Pa_GetErrorText(err));
    }

    // Fills the playback buffer with silence, so that the device has a buffer's worth to
    // play while the next frames come (at the start, and again after an underrun).
    bool primePlayback()
    {
        const long frames = long(m_requested.samplesPerFrame);
        // At most the latency the device granted: a device that never fills (ALSA's null
        // device) would take silence for ever.
        const PaStreamInfo* info = Pa_GetStreamInfo(m_stream);
        const long most = 2 + (info ? long(info->outputLatency * m_requested.clockRate) / frames : 0);
        for (long written = 0; written < most; ++written) {
            const long free = Pa_GetStreamWriteAvailable(m_stream);
            if (free == paOutputUnderflowed)
                continue; // PortAudio restarted the device: ask again (counts as a write)
            if (free < 0) {
                ioFailed("write", PaError(free));
                return false;
            }
            if (free < frames)
                return true;
            const PaError err = Pa_WriteStream(m_stream, m_silence.data(), frames);
            if (err != paNoError && err != paOutputUnderflowed) {
                ioFailed("write", err);
                return false;
            }
        }
        return true;
    }

    // Plays the frame the port gave if the device has room for it; a device that is behind
    // loses the frame rather than holding up the capture.
    bool playFrame()
    {
        const long frames = long(m_requested.samplesPerFrame);
        const long free = Pa_GetStreamWriteAvailable(m_stream);
        if (free == paOutputUnderflowed)
            return primePlayback();
        if (free < 0) {
            ioFailed("write", PaError(free));
            return false;
        }
        if (free < frames)
            return true;
        const PaError err = Pa_WriteStream(m_stream, m_playback.data(), frames);
        if (err == paOutputUnderflowed)
            return primePlayback();
        if (err != paNoError) {
            ioFailed("write", err);
            return false;
        }
        return true;
    }

    // The stream's thread. The capture paces it (the playback's room, for a playback-only
    // stream). It leaves when told to, or when the stream fails; the watchdog then sees the
    // stream inactive and opens it again.
    void runIo()
    {
        media::registerMediaThread("sound-device");
        const long frames = long(m_requested.samplesPerFrame);
        const bool capture = !m_capture.empty();
        const bool playback = !m_playback.empty();
        const auto nap = std::chrono::microseconds(
            std::max<std::uint64_t>(1000, std::uint64_t(frames) * 250000 / m_requested.clockRate));
        bool ok = !playback || primePlayback();
        while (ok && !m_ioStop.load(std::memory_order_relaxed)) {
            const long ready =
                capture ? Pa_GetStreamReadAvailable(m_stream) : Pa_GetStreamWriteAvailable(m_stream);
            if (ready == paInputOverflowed || ready == paOutputUnderflowed)
                continue; // PortAudio restarted the device: ask again
            if (ready < 0) {
                ioFailed(capture ? "read" : "write", PaError(ready));
                break;
            }
            if (ready < frames) {
                std::this_thread::sleep_for(nap);
                continue;
            }
            if (capture) {
                const PaError err = Pa_ReadStream(m_stream, m_capture.data(), frames);
                if (err != paNoError && err != paInputOverflowed) {
                    ioFailed("read", err);
                    break;
                }
            }
            processFrame(capture ? m_capture.data() : nullptr,
                         playback ? m_playback.data() : nullptr);
            SoundProgress::mark();
            if (playback)
                ok = playFrame();
        }
        m_ioRunning.store(false);
    }

    const SoundPortParams m_requested;
    PaStream* m_stream = nullptr; // the watchdog's once the port runs
    std::thread m_io;
    std::atomic<bool> m_ioStop{false};
    std::atomic<bool> m_ioRunning{false};
    std::vector<std::int16_t> m_capture;  // the I/O thread's
    std::vector<std::int16_t> m_playback; // the I/O thread's
    std::vector<std::int16_t> m_silence;
    bool m_initialised = false;
};

// The null device: silence in, nothing out, clocked by a thread.
class NullSoundPort : public SoundPort
{
public:
    explicit NullSoundPort(const SoundPortParams& params)
        : SoundPort(params)
        , m_silence(std::size_t(params.samplesPerFrame) * params.channelCount)
        , m_playback(m_silence.size())
    {
    }

    ~NullSoundPort() override
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }

    status_t open()
    {
        m_running = true;
        m_thread = std::thread([this] { run(); });
        return SS_SUCCESS;
    }

private:
    void run()
    {
        media::registerMediaThread("sound-null");
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::microseconds(std::uint64_t(m_params.samplesPerFrame) *
                                                      1000000 / m_params.clockRate);
        auto due = clock::now();
        while (m_running.load(std::memory_order_relaxed)) {
            processFrame(m_params.captureDevice >= 0 ? m_silence.data() : nullptr,
                         m_params.playbackDevice >= 0 ? m_playback.data() : nullptr);
            due += period;
            if (clock::now() - due > 5 * period)
                due = clock::now();
            else
                std::this_thread::sleep_until(due);
        }
    }

    std::vector<std::int16_t> m_silence;
    std::vector<std::int16_t> m_playback;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

bool isNullDevice(int index)
{
    SoundDeviceInfo info;
    return index >= 0 && SoundDevices::getInfo(index, info) == SS_SUCCESS &&
           info.driver == SoundDevices::NULL_DRIVER;
}

} // namespace

status_t SoundPort::create(const SoundPortParams& params, std::unique_ptr<SoundPort>& port)
{
    port.reset();
    if ((params.captureDevice < 0 && params.playbackDevice < 0) || params.bitsPerSample != 16 ||
        params.channelCount == 0 || params.samplesPerFrame == 0 || params.clockRate == 0)
        return SS_EINVAL;
    for (int index : {params.captureDevice, params.playbackDevice}) {
        SoundDeviceInfo info;
        if (index >= 0 && SoundDevices::getInfo(index, info) != SS_SUCCESS) {
            media::log(media::LOG_ERROR, SENDER, "No sound device with index %", index);
            return SS_EINVAL;
        }
    }
    const bool nullCapture = isNullDevice(params.captureDevice);
    const bool nullPlayback = isNullDevice(params.playbackDevice);
    if ((nullCapture || nullPlayback) && !((nullCapture || params.captureDevice < 0) &&
                                           (nullPlayback || params.playbackDevice < 0))) {
        media::log(media::LOG_ERROR, SENDER, "The null device can't share a stream");
        return SS_EINVAL;
    }
    if (nullCapture || nullPlayback) {
        if (params.channelCount > NULL_CHANNELS)
            return SS_EINVAL;
        auto p = std::unique_ptr<NullSoundPort>(new NullSoundPort(params));
        const status_t status = p->open();
        if (status == SS_SUCCESS)
            port = std::move(p);
        return status;
    }
    auto p = std::unique_ptr<PortAudioSoundPort>(new PortAudioSoundPort(params));
    const status_t status = p->open();
    if (status == SS_SUCCESS)
        port = std::move(p);
    return status;
}

} // namespace sipstack
