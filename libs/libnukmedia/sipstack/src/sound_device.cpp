#include <sipstack/sound_device.h>

#include "port_log.h"
#include "port_thread.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

SoundPort::~SoundPort() = default;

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

class PortAudioSoundPort : public SoundPort
{
public:
    explicit PortAudioSoundPort(const SoundPortParams& params)
        : SoundPort(params)
    {
    }

    ~PortAudioSoundPort() override
    {
        {
            std::lock_guard<std::mutex> lock(m_reopenMutex);
            m_closing = true;
        }
        m_reopenWake.notify_all();
        if (m_reopener.joinable())
            m_reopener.join(); // a reopening under way ends first
        if (m_stream) {
            Pa_StopStream(m_stream); // waits for the running callback
            Pa_CloseStream(m_stream);
            DeviceTable& t = table();
            std::lock_guard<std::mutex> lock(t.mutex);
            --t.openStreams;
        }
        if (m_initialised)
            SoundDevices::shutdown();
    }

    status_t open()
    {
        if (SoundDevices::init() != SS_SUCCESS)
            return SS_MEDIA_ESOUNDDEVICE;
        m_initialised = true;
        const status_t status = openStream();
        if (m_stream) {
            DeviceTable& t = table();
            std::lock_guard<std::mutex> lock(t.mutex);
            ++t.openStreams;
        }
        // What the device granted (a stream opened again asks for the same).
        if (const PaStreamInfo* info = m_stream ? Pa_GetStreamInfo(m_stream) : nullptr) {
            m_params.inputLatencyMs = unsigned(info->inputLatency * 1000 + 0.5);
            m_params.outputLatencyMs = unsigned(info->outputLatency * 1000 + 0.5);
        }
        if (status == SS_SUCCESS)
            m_reopener = std::thread([this] { reopenEndedStreams(); });
        return status;
    }

private:
    // Opens and starts the stream; m_stream stays null when it cannot be opened.
    status_t openStream()
    {
        PaStreamParameters in{};
        PaStreamParameters out{};
        if (m_params.captureDevice >= 0) {
            in.device = m_params.captureDevice;
            in.channelCount = int(m_params.channelCount);
            in.sampleFormat = paInt16;
            in.suggestedLatency = m_params.inputLatencyMs / 1000.0;
        }
        if (m_params.playbackDevice >= 0) {
            out.device = m_params.playbackDevice;
            out.channelCount = int(m_params.channelCount);
            out.sampleFormat = paInt16;
            out.suggestedLatency = m_params.outputLatencyMs / 1000.0;
        }
        PaError err =
            Pa_OpenStream(&m_stream, m_params.captureDevice >= 0 ? &in : nullptr,
                          m_params.playbackDevice >= 0 ? &out : nullptr, m_params.clockRate,
                          m_params.samplesPerFrame, paClipOff, &PortAudioSoundPort::callback, this);
        if (err != paNoError) {
            m_stream = nullptr;
            media::log(media::LOG_ERROR, SENDER,
                       "Can't open sound stream (capture %, playback %, % Hz, % channels): %",
                       m_params.captureDevice, m_params.playbackDevice, m_params.clockRate,
                       m_params.channelCount, Pa_GetErrorText(err));
            return SS_MEDIA_ESOUNDDEVICE;
        }
        Pa_SetStreamFinishedCallback(m_stream, &PortAudioSoundPort::finished);
        err = Pa_StartStream(m_stream);
        if (err != paNoError) {
            media::log(media::LOG_ERROR, SENDER, "Can't start sound stream: %",
                       Pa_GetErrorText(err));
            return SS_MEDIA_ESOUNDDEVICE;
        }
        return SS_SUCCESS;
    }

    // PortAudio ends a stream by itself when the sound system reports an error it does not
    // expect (a sound server that falls behind on a busy machine and fails a delay query, a
    // server that drops the stream): the device would stay silent for the rest of the port's
    // life, and a bridge it clocks would stand. Such a stream is closed and opened again, a
    // short pause after its end; a stream that cannot be opened again is given up (logged).
    void reopenEndedStreams()
    {
        std::unique_lock<std::mutex> lock(m_reopenMutex);
        for (;;) {
            m_reopenWake.wait(lock, [this] { return m_closing || m_ended; });
            if (m_closing ||
                m_reopenWake.wait_for(lock, std::chrono::milliseconds(100),
                                      [this] { return m_closing; }))
                return;
            m_ended = false;
            lock.unlock();
            media::log(media::LOG_WARN, SENDER,
                       "Sound stream (capture %, playback %) ended by itself: opening it again",
                       m_params.captureDevice, m_params.playbackDevice);
            Pa_CloseStream(m_stream); // stops what is left of it first
            const status_t status = openStream();
            lock.lock();
            if (!m_stream) {
                DeviceTable& t = table();
                std::lock_guard<std::mutex> tableLock(t.mutex);
                --t.openStreams;
            }
            if (status != SS_SUCCESS) {
                media::log(media::LOG_ERROR, SENDER,
                           "Sound stream (capture %, playback %) could not be opened again",
                           m_params.captureDevice, m_params.playbackDevice);
                return;
            }
        }
    }

    // On the stream's own thread when it ends, also when it is stopped on purpose.
    static void finished(void* user)
    {
        auto* self = static_cast<PortAudioSoundPort*>(user);
        {
            std::lock_guard<std::mutex> lock(self->m_reopenMutex);
            if (self->m_closing)
                return;
            self->m_ended = true;
        }
        self->m_reopenWake.notify_all();
    }

    static int callback(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user)
    {
        auto* self = static_cast<PortAudioSoundPort*>(user);
        media::registerMediaThread("sound-device");
        if (frames != self->m_params.samplesPerFrame) {
            // PortAudio hands exactly the requested frame size; anything else plays silence.
            if (output)
                std::fill_n(static_cast<std::int16_t*>(output),
                            frames * self->m_params.channelCount, std::int16_t(0));
            return paContinue;
        }
        self->processFrame(static_cast<const std::int16_t*>(input),
                           static_cast<std::int16_t*>(output));
        return paContinue;
    }

    PaStream* m_stream = nullptr;
    bool m_initialised = false;
    std::mutex m_reopenMutex;
    std::condition_variable m_reopenWake;
    bool m_closing = false; // the port goes: no more reopening
    bool m_ended = false;   // the stream ended by itself
    std::thread m_reopener;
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
