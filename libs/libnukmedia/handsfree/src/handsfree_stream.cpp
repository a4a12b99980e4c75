// A sound port of the stack layer with hands-free processing in its duplex callback.
#include <handsfree/handsfree.h>

#include <sipstack/stack_log.h>

#include <vector>

using sipstack::SoundPort;
using sipstack::SoundPortParams;
using sipstack::stackLog;
using sipstack::status_t;

namespace {
// Sender name given to every stackLog call in this file.
constexpr const char* SENDER = "handsfree.c";
}

// The stream's hands-free state and its four float buffers of one channel-frame each.
class hfua_sound_port::Hook : public sipstack::SoundStreamHook
{
public:
    // Each of the four buffers holds samplesPerFrame floats for one channel; onFrame refuses any
    // frame of another length, so hfua_process_frame never writes past them.
    explicit Hook(unsigned samplesPerFrame)
        : m_spkIn(samplesPerFrame)
        , m_spkOut(samplesPerFrame)
        , m_micIn(samplesPerFrame)
        , m_micOut(samplesPerFrame)
    {
    }
    // Closes the DSP state that adopt opened with hfua_init; release and ~hfua_sound_port detach
    // the hook from the port before they destroy it, so no frame is using the state while it
    // closes.
    ~Hook() override { hfua_close(&state); }

    // A frame missing either direction, or one whose length differs from the length the buffers
    // were sized for, passes through unprocessed.
    void onFrame(std::int16_t* capture, std::int16_t* playback, unsigned samplesPerFrame,
                 unsigned channelCount) override
    {
        // Both directions come in one callback: the frame to be played and the microphone
        // frame of the same period, so no delay buffer is needed.
        if (!capture || !playback || samplesPerFrame != m_spkIn.size())
            return;
        // Results go back into playback and capture in place; the float buffers are only working
        // space.
        hfua_process_frame(playback, m_spkIn.data(), m_spkOut.data(), capture, m_micIn.data(),
                           m_micOut.data(), &state, samplesPerFrame, channelCount);
    }

    // Public because stateOfPort hands out its address, and callers lock its mutex around
    // parameter changes.
    hfua_state state;

private:
    std::vector<float> m_spkIn, m_spkOut, m_micIn, m_micOut;
};

namespace {

// The lookup registered with hfua_register_driver. dynamic_cast yields nullptr both for a port
// with no hook and for a hook of another type, so only ports carrying this Hook have a state.
hfua_state* stateOfPort(SoundPort* port)
{
    auto* hook = dynamic_cast<hfua_sound_port::Hook*>(port->hook());
    return hook ? &hook->state : nullptr;
}

// True only if the capture device's info can be read and its driver is the null driver; a failed
// lookup counts as not null, and the playback device is not looked at.
bool isNullPort(const SoundPortParams& params)
{
    sipstack::SoundDeviceInfo info;
    return sipstack::SoundDevices::getInfo(params.captureDevice, info) == sipstack::SS_SUCCESS &&
           info.driver == sipstack::SoundDevices::NULL_DRIVER;
}

} // namespace

namespace {

// Hands-free processing needs both directions of a stream at the DSP's rate.
status_t checkStream(const SoundPortParams& params)
{
    // A negative device index means that direction is absent; a one-way stream is refused with
    // HFUA_EAUD_INVOP before any device opens.
    if (params.captureDevice < 0 || params.playbackDevice < 0) {
        stackLog(2, SENDER,
                 "wmme_factory_create_stream: handsfree can only be used with bidirectional "
                 "streams");
        return HFUA_EAUD_INVOP;
    }
    // Any other rate, such as 48000, is refused.
    if (params.clockRate != 8000 && params.clockRate != 16000) {
        stackLog(1, SENDER,
                 "Hands-free processing runs at 8000 or 16000 Hz only; a sound stream of %u Hz "
                 "is refused",
                 params.clockRate);
        return HFUA_EAUD_INVOP;
    }
    return sipstack::SS_SUCCESS;
}

} // namespace

// Checks the requested parameters before opening the device, so a refused stream never opens one;
// adopt then checks the parameters the port actually got. out is reset first, so it stays null on
// every failure.
status_t hfua_sound_port::open(const SoundPortParams& requested, const hfua_params& hfParams,
                               std::unique_ptr<hfua_sound_port>& out)
{
    out.reset();
    // A copy, so that forcing echoCancel on leaves the caller's parameters untouched.
    SoundPortParams params = requested;
    params.echoCancel = true;
    if (const status_t status = checkStream(params); status != sipstack::SS_SUCCESS)
        return status;
    std::unique_ptr<SoundPort> port;
    const status_t status = SoundPort::create(params, port);
    if (status != sipstack::SS_SUCCESS) {
        stackLog(1, SENDER,
                 "Hands-free sound stream could not be opened at %u Hz (capture %d, playback "
                 "%d): %s",
                 params.clockRate, params.captureDevice, params.playbackDevice,
                 sipstack::statusText(status).c_str());
        return status;
    }
    return adopt(port, hfParams, out); // the port closes again with `port` on failure
}

// On success out owns both the port and the hook and port is left empty; on any failure port is
// still the caller's and out is null, because ownership moves only in the last steps.
status_t hfua_sound_port::adopt(std::unique_ptr<SoundPort>& port, const hfua_params& hfParams,
                                std::unique_ptr<hfua_sound_port>& out)
{
    out.reset();
    if (!port)
        return sipstack::SS_EINVAL;
    // The port's own parameters are checked, not any that were asked for, since an adopted port
    // may have been created elsewhere and already be running.
    const SoundPortParams& granted = port->params();
    if (const status_t status = checkStream(granted); status != sipstack::SS_SUCCESS)
        return status;
    // If a later step fails, self is destroyed with no port, so only the hook and its state are
    // closed.
    std::unique_ptr<hfua_sound_port> self(new hfua_sound_port());
    self->m_hook.reset(new Hook(granted.samplesPerFrame));
    // Rate and frame length come from the granted stream, so the DSP expects exactly the frames
    // onFrame passes; for example, 16000 Hz with 320 samples per frame.
    const hfs_config config{
        std::uint16_t(granted.clockRate), std::uint16_t(granted.samplesPerFrame), 0, 0, 20, 10};
    status_t status = hfua_init(config, nullptr, &self->m_hook->state);
    if (status != sipstack::SS_SUCCESS)
        return status;
    // For example, 40 ms input plus 40 ms output gives 80 ms. Exceeding lc_maxdelay only logs a
    // warning; the open goes on.
    const unsigned latency = granted.inputLatencyMs + granted.outputLatencyMs;
    stackLog(3, SENDER, "Hands-free sound stream latency %u ms (input %u ms, output %u ms)",
             latency, granted.inputLatencyMs, granted.outputLatencyMs);
    if (latency > hfParams.lc_maxdelay)
        stackLog(2, SENDER,
                 "Hands-free sound stream latency %u ms exceeds lc_maxdelay %0.0f ms: the loss "
                 "control will take the echo for the near end talking",
                 latency, double(hfParams.lc_maxdelay));
    // Registered on each adopt, naming the driver from the capture device.
    hfua_register_driver(isNullPort(granted) ? "null" : "PortAudio", 0, &stateOfPort);
    // The processing starts with the next frame: the port's frame holds its lock around the
    // hook.
    port->setEchoCancel(true);
    // The two calls below receive only the port and find its state through this hook, so the hook
    // has to be attached first.
    port->setHook(self->m_hook.get());
    hfua_stream_set_channels(port.get(), 0, 0, 1);
    // A block the DSP refuses undoes the hook and echo cancellation, so the caller gets its port
    // back as it was before.
    status = hfua_stream_set_params(port.get(), &hfParams);
    if (status != sipstack::SS_SUCCESS) {
        port->setHook(nullptr);
        port->setEchoCancel(false);
        return status;
    }
    // Only here does the caller's port change hands.
    self->m_port = std::move(port);
    out = std::move(self);
    return sipstack::SS_SUCCESS;
}

// The stream keeps running without processing: the hook is detached and echo cancellation turned
// off before the hook and its DSP state are destroyed. The object is left with neither a port nor
// a hook.
std::unique_ptr<SoundPort> hfua_sound_port::release()
{
    if (m_port) {
        m_port->setHook(nullptr);
        m_port->setEchoCancel(false);
    }
    m_hook.reset();
    return std::move(m_port);
}

hfua_sound_port::~hfua_sound_port()
{
    // The hook is detached before the port is destroyed, so no frame can reach it while teardown
    // runs.
    if (m_port)
        m_port->setHook(nullptr);
    m_port.reset(); // stops the stream before its state goes
    // The hook, and with it the DSP state, goes last, once nothing can call onFrame.
    m_hook.reset();
}
