// The conference side of the audio layer: the audio object with its bridge and port table,
// the bridge's clock, connections that open and close the sound hardware of virtual devices.
#include "pj_audio.h"

#include "pj_audio_internal.h"
#include "pj_audiodevmanager.h"
#include "pj_log_levels.h"

#include <sipstack/pool_factory.h>
#include <sipstack/stack_log.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

using sipstack::ConfBridge;
using sipstack::MediaPort;
using sipstack::Pool;
using sipstack::PoolFactory;
using sipstack::SoundDeviceInfo;
using sipstack::SoundDevices;
using sipstack::SoundPort;
using sipstack::SoundPortParams;
using sipstack::stackLog;

namespace nukMedia {

namespace {
// Sender name passed to every log call in this file.
constexpr const char* SENDER = "pj_audio.c";

// The single live audio object. CreateAudioObject refuses to make a second one while this is set.
// DestroyAudioObject clears it only if it still names the object being destroyed.
std::atomic<AudioObject*> g_audio{nullptr};


using Connection = std::pair<unsigned, unsigned>;

// True when the bridge lists `sink` among the listeners of `source`. A source slot the bridge
// cannot report on counts as having no connection. ConnectPorts uses this to skip pairs that
// already exist. DisconnectPorts uses it to skip pairs that are already gone.
bool connectionExists(ConfBridge* bridge, unsigned source, unsigned sink)
{
    ConfBridge::SlotInfo info;
    if (bridge->getSlotInfo(source, info) != sipstack::SS_SUCCESS)
        return false;
    return std::find(info.listeners.begin(), info.listeners.end(), sink) != info.listeners.end();
}

// Connections in the bridge that have the port at either end.
unsigned connectionsOfPort(ConfBridge* bridge, int port)
{
    // A negative port (a channel that has no bridge slot, portIDs -1) has no connections. Example:
    // a slot with 2 listeners and 1 transmitter counts 3.
    ConfBridge::SlotInfo info;
    if (port < 0 || bridge->getSlotInfo(unsigned(port), info) != sipstack::SS_SUCCESS)
        return 0;
    return unsigned(info.listeners.size()) + info.transmitterCount;
}

// The channels of a device that face the bridge: the input channels, or the output channels
// of a device without inputs.
unsigned channelCountOf(const AudioDeviceObject* device)
{
    // A device with 2 inputs and 2 outputs has 2 bridge-facing channels. A playback-only device
    // with 2 outputs also has 2.
    return device->inputCount > 0 ? device->inputCount : device->outputCount;
}

// Every channel's use is what the bridge holds: connections made through here count once
// each, and a connection that the bridge lost otherwise (a port removed under it) no longer
// keeps a device open.
void recountUsage(AudioObject* audio, AudioDeviceObject* device)
{
    // Usage is overwritten from the bridge's current state, not incremented. Calling this twice
    // gives the same counts, and a failed or repeated connect cannot leave a count too high.
    for (unsigned c = 0; c < channelCountOf(device); ++c)
        device->bUnderUsage[c] = connectionsOfPort(audio->bridge, device->portIDs[c]);
}

// True as soon as any bridge-facing channel holds at least one connection. Channels that have no
// slot count as unused.
bool deviceInUse(const AudioDeviceObject* device)
{
    for (unsigned c = 0; c < channelCountOf(device); ++c) {
        if (device->bUnderUsage[c] > 0)
            return true;
    }
    return false;
}

// A virtual device together with the index of its channel that owns a given bridge slot.
struct ChannelRef
{
    AudioDeviceObject* device = nullptr;
    unsigned channel = 0;
};

// `ref.device` is filled even when the result is false. The result is true only when the port
// belongs to a device and the manager also reports a channel for it. The roll-back in ConnectPorts
// relies on `ref.device` alone.
bool findChannel(AudioObject* audio, unsigned port, ChannelRef& ref)
{
    ref.device = FindVadByPort(audio->devMgr, int(port));
    return ref.device && FindVadChannel(audio->devMgr, int(port), &ref.channel) == 1;
}

// The channel count the hardware stream is opened with. It prefers outputs, which is the opposite
// of channelCountOf.
unsigned soundChannelsOf(const AudioDeviceObject* device)
{
    return device->outputCount > 0 ? device->outputCount : device->inputCount;
}

// Used only for log text. A port that belongs to no device is named as such rather than failing.
std::string portName(AudioObject* audio, unsigned port)
{
    AudioDeviceObject* device = FindVadByPort(audio->devMgr, int(port));
    return device ? device->inputName : std::string("not an audio port");
}

// Logs that two ports could not be connected or disconnected (`verb`); hands the status back.
status_t portsFailure(AudioObject* audio, const char* verb, unsigned source, unsigned sink,
                      status_t status)
{
    // Both ports are named through their devices so that the log shows which sound devices were
    // involved.
    stackLog(LOG_ERROR, SENDER, "Can't %s ports %i (%s) and %i (%s): %u", verb, int(source),
             portName(audio, source).c_str(), int(sink), portName(audio, sink).c_str(),
             unsigned(status));
    return status;
}

// Opens a sound port; echo cancelling (hands-free processing) when `block` is given.
status_t createSoundPort(const SoundPortParams& params, const hfua_params* block,
                         std::unique_ptr<SoundPort>& plain, std::unique_ptr<hfua_sound_port>& hf)
{
    // Picks the log wording from which device indexes are non-negative. Any other combination is
    // reported as bidirectional.
    if (params.captureDevice >= 0 && params.playbackDevice < 0)
        stackLog(LOG_INFO, SENDER, "Creating recording sound port for device %i",
                 params.captureDevice);
    else if (params.captureDevice < 0 && params.playbackDevice >= 0)
        stackLog(LOG_INFO, SENDER, "Creating playing sound port for device %i",
                 params.playbackDevice);
    else
        stackLog(LOG_INFO, SENDER,
                 "Creating bidirectional sound port for devices %i (rec) and %i (play)",
                 params.captureDevice, params.playbackDevice);
    stackLog(LOG_INFO, SENDER, "Requesting %i channels for snd_port with device id %i (rec) and "
             "%i (play)",
             int(params.channelCount), params.captureDevice, params.playbackDevice);
    // Hands-free opens fill `hf` and leave `plain` empty; plain opens do the reverse. Callers take
    // the stream from whichever one is set.
    if (block)
        return hfua_sound_port::open(params, *block, hf);
    return SoundPort::create(params, plain);
}

SoundPortParams soundPortParams(const AudioConfig& config, int capture, int playback,
                                unsigned channels)
{
    // Example: 48000 Hz with 10 ms frames gives 480 samples per frame, whatever the channel count.
    SoundPortParams params;
    params.captureDevice = capture;
    params.playbackDevice = playback;
    params.clockRate = config.sampleRate;
    params.channelCount = channels;
    // The stack layer counts samples per channel.
    params.samplesPerFrame = config.sampleRate * config.frameLengthMs / 1000;
    params.bitsPerSample = 16;
    params.inputLatencyMs = config.inputLatencyMs;
    params.outputLatencyMs = config.outputLatencyMs;
    return params;
}

status_t createConfBridge(AudioObject* audio, ConfBridge* stackBridge)
{
    // The stack's bridge is used as it is and `ownBridge` stays empty, so DestroyAudioObject's
    // reset leaves that bridge alone.
    if (stackBridge) {
        stackLog(LOG_INFO, SENDER, "Using pjsua conference bridge");
        audio->bridge = stackBridge;
        return sipstack::SS_SUCCESS;
    }
    stackLog(LOG_INFO, SENDER, "Creating own conference bridge");
    // Mapping of `quality`: 1 gives the large filter, 2 and every unknown value keep the small
    // filter, and 3 gives linear resampling. An unknown value is logged but does not fail.
    ConfBridge::ResampleQuality quality = ConfBridge::ResampleQuality::SmallFilter;
    switch (audio->config.quality) {
    case 1:
        quality = ConfBridge::ResampleQuality::LargeFilter;
        break;
    case 2:
        break;
    case 3:
        quality = ConfBridge::ResampleQuality::Linear;
        break;
    default:
        stackLog(LOG_ERROR, SENDER, "Wrong quality setting");
        break;
    }
    // One channel per frame. For example, 16000 Hz and 20 ms give 320 samples.
    const unsigned samples =
        GetSamplesPerFrame(audio->config.frameLengthMs, audio->config.sampleRate, 1);
    // A bridge with no slots, or a frame that rounds down to zero samples (such as a frame length
    // of 0), is refused before anything is allocated.
    if (audio->maxPorts == 0 || samples == 0) {
        stackLog(LOG_ERROR, SENDER, "Can't create conference bridge: %u",
                 unsigned(sipstack::SS_EINVAL));
        return sipstack::SS_EINVAL;
    }
    try {
        audio->ownBridge = std::make_unique<ConfBridge>(
            audio->maxPorts, audio->config.sampleRate, samples, "master", quality);
    } catch (const std::bad_alloc&) {
        stackLog(LOG_ERROR, SENDER, "Can't create conference bridge: %u",
                 unsigned(sipstack::SS_ENOMEM));
        return sipstack::SS_ENOMEM;
    }
    // `bridge` points into `ownBridge` here. Both are cleared together in DestroyAudioObject.
    audio->bridge = audio->ownBridge.get();
    stackLog(LOG_DEBUG, SENDER, "Name of the Master Port \"%s\"",
             audio->bridge->masterPort().info().name.c_str());
    return sipstack::SS_SUCCESS;
}

// Gives back everything of a half-made or finished audio object, the pool last.
void releaseAudioObject(AudioObject* audio)
{
    // The object and its manager were built with placement new inside the pool, so their
    // destructors run by hand. The factory and pool are read out first because the object is gone
    // before the pool is released. `devMgr` is still null when its allocation failed.
    PoolFactory* factory = audio->factory;
    Pool* pool = audio->pool;
    if (audio->devMgr)
        audio->devMgr->~AudioDevMgr();
    audio->~AudioObject();
    factory->releasePool(pool);
}

// Every connection of a port, both ways, through the disconnect steps, so that usage falls
// and devices close.
status_t removeAllConnections(AudioObject* audio, unsigned port)
{
    ConfBridge::SlotInfo info;
    // A slot the bridge does not know has no connections to remove, which counts as success.
    if (audio->bridge->getSlotInfo(port, info) != sipstack::SS_SUCCESS)
        return sipstack::SS_SUCCESS;
    status_t result = sipstack::SS_SUCCESS;
    // Outgoing connections come from a snapshot of the listener list. A pair that an earlier
    // DisconnectPorts already removed (a device in channel mode 1 takes its sibling channels
    // along) is skipped there and reports success.
    for (unsigned listener : info.listeners) {
        const status_t status = DisconnectPorts(audio, port, listener);
        if (result == sipstack::SS_SUCCESS)
            result = status;
    }
    std::vector<Connection> incoming;
    // Incoming connections are collected first and disconnected only after the bridge's walk has
    // ended. The first failing status is kept, and the remaining pairs are still tried.
    audio->bridge->forEachConnection([&](unsigned source, unsigned sink) {
        if (sink == port)
            incoming.emplace_back(source, sink);
    });
    for (const Connection& c : incoming) {
        const status_t status = DisconnectPorts(audio, c.first, c.second);
        if (result == sipstack::SS_SUCCESS)
            result = status;
    }
    return result;
}

// A kept port as the port a device object asks for: with hands-free processing when `block`
// is given (kept with it, or put on now), plain otherwise. False leaves what could not be
// taken over in `kept`.
bool adoptKeptPort(KeptSoundPort& kept, const hfua_params* block,
                   std::unique_ptr<SoundPort>& plain, std::unique_ptr<hfua_sound_port>& hf)
{
    // Hands-free is wanted: a kept hands-free port moves over as it is, while a kept plain port is
    // wrapped by `adopt`. An empty kept record gives false.
    if (block) {
        if (kept.hf) {
            hf = std::move(kept.hf);
            return true;
        }
        return kept.plain && hfua_sound_port::adopt(kept.plain, *block, hf) == sipstack::SS_SUCCESS;
    }
    // Plain is wanted: a kept hands-free port gives up its inner plain port, and the emptied
    // wrapper is dropped.
    if (kept.hf) {
        plain = kept.hf->release();
        kept.hf.reset();
    } else {
        plain = std::move(kept.plain);
    }
    return plain != nullptr;
}

void closeIfUnused(AudioObject* audio, AudioDeviceObject* device, unsigned port)
{
    recountUsage(audio, device);
    // Slot 0 and the master device are not closed here. DisconnectPorts closes the master
    // separately, and only once the whole bridge has no connections left.
    if (!deviceInUse(device) && port != 0 && IsVadSoundPortOpen(device) && !device->master)
        CloseVadSoundPort(device);
}

} // namespace

void GetDefaultAudioConfig(AudioConfig* config)
{
    // A null pointer is ignored. Otherwise every field takes the default that AudioConfig's
    // constructor gives it.
    if (config)
        *config = AudioConfig();
}

status_t CreateAudioObject(PoolFactory* factory, const AudioConfig* config,
                           ConfBridge* stackBridge, AudioObject** out)
{
    // Null arguments give -1, not one of the stack's status codes, and leave `*out` untouched.
    // Every later failure leaves `*out` null.
    if (!factory || !config || !out)
        return -1;
    *out = nullptr;
    if (g_audio.load()) {
        stackLog(LOG_ERROR, SENDER, "Audio object exists already");
        return sipstack::SS_EEXISTS;
    }
    auto memoryFailure = [](const char* line) {
        stackLog(LOG_ERROR, SENDER, "%s", line);
        stackLog(LOG_ERROR, SENDER, "Audio Device memory creation failure %d",
                 sipstack::SS_ENOMEM);
        return sipstack::SS_ENOMEM;
    };
    // Build order: pool, object, manager, port table, bridge, device manager. Each failure after
    // the object exists unwinds through releaseAudioObject, so nothing half-made stays in the
    // pool.
    Pool* pool = factory->createPool("AudioObj", 100, 100);
    if (!pool)
        return memoryFailure("Can't create pool");
    void* place = pool->alloc(sizeof(AudioObject));
    if (!place) {
        factory->releasePool(pool);
        return memoryFailure("Can't create object pstAudio");
    }
    // Construction happens in pool memory, so the object must never be deleted. It is released
    // through releaseAudioObject.
    auto* audio = new (place) AudioObject;
    audio->factory = factory;
    audio->pool = pool;
    audio->config = *config;
    audio->stackBridgeUsed = stackBridge != nullptr;
    // Port numbers are the bridge's slots: with the stack's bridge every slot it has.
    audio->maxPorts = stackBridge ? stackBridge->maxPorts() : config->maxPorts;
    void* managerPlace = pool->alloc(sizeof(AudioDevMgr));
    if (!managerPlace) {
        releaseAudioObject(audio);
        return memoryFailure("Can't create object pstAudioDevMgr");
    }
    audio->devMgr = new (managerPlace) AudioDevMgr;
    stackLog(LOG_TRACE, SENDER, "Max Audio Ports: %d", int(audio->maxPorts));
    try {
        // The table is indexed by bridge slot: slot N's entry is `ports[N]`. AddPort and
        // AddVadPorts refuse slots at or above `maxPorts`.
        audio->ports.assign(audio->maxPorts, AudioPortEntry());
    } catch (const std::bad_alloc&) {
        releaseAudioObject(audio);
        return memoryFailure("Can't allocate memory for port data");
    }

    // The bridge is made before the device manager.
    status_t status = createConfBridge(audio, stackBridge);
    if (status != sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "CreateConfBridge failure %d", status);
        releaseAudioObject(audio);
        return status;
    }
    status = CreateAudioDevMgr(audio->devMgr, factory, &audio->config, config->masterName);
    if (status != sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Can't create audio device manager: %d", status);
        releaseAudioObject(audio);
        return status;
    }
    // The object is published only after every step succeeded, so GetAudioObject never returns a
    // half-made one.
    g_audio.store(audio);
    *out = audio;
    return sipstack::SS_SUCCESS;
}

status_t DestroyAudioObject(AudioObject* audio)
{
    if (!audio)
        return sipstack::SS_EINVAL;
    AudioDevMgr* manager = audio->devMgr;
    // Every port of the table, not only those below the devices' port count: ports added
    // after the devices may lie above it.
    for (unsigned port = 1; port < audio->maxPorts; ++port) {
        if (audio->ports[port].port)
            RemovePort(audio, port);
    }
    AudioPortEntry& entry0 = audio->ports[0];
    if (AudioDeviceObject* master = GetMasterVad(manager)) {
        // With a master device, only its sound port is closed here. The device itself is removed
        // with the others below.
        CloseVadSoundPort(master);
    } else if (manager->nullMaster && manager->nullMaster->master) {
        // The null master is torn down in order. The observer is detached first, so later bridge
        // use does not wake a clock that is being stopped. The MasterPort goes before the null
        // port it reads from.
        audio->bridge->setUseObserver(nullptr);
        manager->nullMaster->master->stop();
        manager->nullMaster->master.reset();
        manager->nullMaster->nullPort.reset();
    }
    // Clears slot 0's pointers to the master or splitter before those are destroyed below.
    entry0 = AudioPortEntry();
    for (AudioDeviceObject* device : ListVads(manager)) {
        CloseVadSoundPort(device);
        device->splitter.reset(); // its reverse channels go with it
        // The reverse-channel pointers are nulled so that none is left pointing into the freed
        // splitter.
        for (unsigned c = 0; c < device->capacity; ++c)
            device->pRevChannels[c] = nullptr;
        RemoveVad(manager, device);
    }
    // Only an own bridge is destroyed; a stack bridge is merely forgotten. The bridge outlives
    // every device, since devices are disconnected from it above.
    audio->ownBridge.reset();
    audio->bridge = nullptr;
    DestroyAudioDevMgr(manager);
    AudioObject* expected = audio;
    // Clears the registration only if it still names this object. Destroying some other object
    // leaves the registration as it is.
    g_audio.compare_exchange_strong(expected, nullptr);
    releaseAudioObject(audio);
    return sipstack::SS_SUCCESS;
}

AudioObject* GetAudioObject()
{
    return g_audio.load();
}

ConfBridge* GetConfBridge(AudioObject* audio)
{
    // These getters give null for a null object, so a caller can chain them without checking each
    // one.
    return audio ? audio->bridge : nullptr;
}

AudioDevMgr* GetAudioDevMgr(AudioObject* audio)
{
    return audio ? audio->devMgr : nullptr;
}

status_t FillAudioDevInfo(std::vector<std::string>* names)
{
    // The list is cleared even when the call fails later.
    if (!names)
        return sipstack::SS_EINVAL;
    names->clear();
    // The sound subsystem is started only for this listing and shut down afterwards. If it fails
    // to start, the function returns without shutting it down.
    if (SoundDevices::init() != sipstack::SS_SUCCESS)
        return sipstack::SS_EINVAL;
    status_t status = sipstack::SS_SUCCESS;
    const unsigned count = SoundDevices::count();
    for (unsigned i = 0; i < count; ++i) {
        SoundDeviceInfo info;
        const status_t rc = SoundDevices::getInfo(int(i), info);
        if (rc != sipstack::SS_SUCCESS) {
            stackLog(LOG_ERROR, SENDER, "Unable to get audio dev info, error code:%d", rc);
            status = sipstack::SS_EINVAL;
            // The first device whose information cannot be read ends the listing with SS_EINVAL.
            // Names gathered before it stay in the list.
            break;
        }
        names->push_back(info.fullName());
    }
    SoundDevices::shutdown();
    return status;
}

status_t CreateNullMaster(AudioObject* audio)
{
    if (!audio)
        return sipstack::SS_EINVAL;
    AudioDevMgr* manager = audio->devMgr;
    // There is one master per conference: either this null-port clock or a master sound device,
    // never both.
    NullMasterRecord* record = manager->nullMaster;
    if (record->master || GetMasterVad(manager)) {
        stackLog(LOG_ERROR, SENDER, "The conference has a master already");
        return sipstack::SS_EEXISTS;
    }
    stackLog(LOG_INFO, SENDER, "Creating a null port as master device");
    const unsigned samples =
        GetSamplesPerFrame(audio->config.frameLengthMs, audio->config.sampleRate, 1);
    if (samples == 0) {
        stackLog(LOG_ERROR, SENDER, "Can't create NULL port rc: %u",
                 unsigned(sipstack::SS_EINVAL));
        return sipstack::SS_EINVAL;
    }
    // The null port is a silent mono 16-bit source whose frames are the length of the bridge's
    // frames.
    record->nullPort =
        std::make_unique<sipstack::NullPort>(audio->config.sampleRate, 1, samples, 16);
    // The stack's bridge keeps its own master name; only an own bridge is renamed.
    if (!audio->stackBridgeUsed)
        audio->bridge->setMasterName(record->name);
    stackLog(LOG_TRACE, SENDER, "Connecting to port %u: %s", 0u, record->name.c_str());
    MediaPort& masterPort = audio->bridge->masterPort();
    // The MasterPort needs both ends to use the same frame duration. On a mismatch the null port
    // just made is dropped again and nothing else is changed.
    if (masterPort.info().frameMs() != record->nullPort->info().frameMs()) {
        stackLog(LOG_ERROR, SENDER, "Can't create MasterMedia port rc: %u",
                 unsigned(sipstack::SS_EINVAL));
        record->nullPort.reset();
        return sipstack::SS_EINVAL;
    }
    record->master = std::make_unique<sipstack::MasterPort>(*record->nullPort, masterPort);
    // Slot 0's entry holds the clock, not a port. RemovePort never touches slot 0, so only
    // DestroyAudioObject clears it.
    audio->ports[0].master = record->master.get();
    // Like a master sound device that is closed while unused, the null port's clock sleeps
    // while the bridge holds nothing but its slot 0. A port without connections keeps it
    // running: a call's RTP port goes on sending on the bridge's clock whether or not any
    // device is connected to it.
    ConfBridge* bridge = audio->bridge;
    sipstack::MasterPort* clock = record->master.get();
    // Both lambdas hold raw pointers. The observer must be detached before the MasterPort is
    // destroyed, which the failure path below and DestroyAudioObject both do.
    clock->setIdleCheck([bridge] { return !bridge->inUse(); });
    bridge->setUseObserver([clock] { clock->wake(); });
    const status_t status = clock->start();
    // A failed start undoes everything in reverse order and returns the start's status.
    if (status != sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Can't create MasterMedia port rc: %u", unsigned(status));
        bridge->setUseObserver(nullptr);
        audio->ports[0].master = nullptr;
        record->master.reset();
        record->nullPort.reset();
    }
    return status;
}

status_t ConnectMasterVad(AudioObject* audio, AudioDeviceObject* device)
{
    // The device needs its splitter and at least one channel, because channel 0 is about to be
    // tied to slot 0.
    if (!audio || !device || !device->splitter || device->capacity == 0)
        return sipstack::SS_EINVAL;
    AudioDevMgr* manager = audio->devMgr;
    // Calling this again for the device that is already master passes the check. Any other master,
    // whether null or a device, is refused.
    if (manager->nullMaster->master ||
        (GetMasterVad(manager) && GetMasterVad(manager) != device)) {
        stackLog(LOG_ERROR, SENDER, "The conference has a master already");
        return sipstack::SS_EEXISTS;
    }
    {
        // The master flags and channel 0's slot are set under the manager's lock, since other
        // threads read them through the manager.
        AudioLockGuard guard(manager->lock.get());
        manager->masterDevice = device;
        manager->masterPresent = true;
        device->master = true;
        device->portIDs[0] = 0;
    }
    if (!audio->stackBridgeUsed)
        audio->bridge->setMasterName(device->outputName);
    stackLog(LOG_TRACE, SENDER, "Connecting to port %u: %s", 0u, device->outputName.c_str());
    // Channel 0 does not get a bridge port of its own. The splitter feeds the bridge's master port
    // directly, so this device clocks slot 0.
    const status_t status = device->splitter->setChannel(0, &audio->bridge->masterPort());
    if (status != sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Can't connect slot 0: %u", unsigned(status));
        return status;
    }
    audio->ports[0].port = device->splitter.get();
    // The remaining channels get ordinary slots. AddVadPorts starts at channel 1 because `master`
    // is now set.
    return AddVadPorts(audio, device);
}

status_t AddVadPorts(AudioObject* audio, AudioDeviceObject* device)
{
    if (!audio || !device || !device->splitter)
        return sipstack::SS_EINVAL;
    // Example: a non-master device with 2 inputs adds channels 0 and 1. As master it adds only
    // channel 1, because channel 0 already owns slot 0.
    const unsigned first = device->master ? 1 : 0;
    std::vector<unsigned> added;
    for (unsigned c = first; c < channelCountOf(device); ++c) {
        MediaPort* reverse = device->pRevChannels[c];
        status_t status = sipstack::SS_EINVAL;
        unsigned slot = 0;
        // A channel with no reverse port fails with SS_EINVAL. A slot beyond the table is given
        // back to the bridge and reported as SS_ETOOMANY.
        if (reverse) {
            reverse->setName(device->outputName);
            status = audio->bridge->addPort(reverse, device->outputName, &slot);
            if (status == sipstack::SS_SUCCESS && slot >= audio->maxPorts) {
                audio->bridge->removePort(slot);
                status = sipstack::SS_ETOOMANY;
            }
        }
        if (status != sipstack::SS_SUCCESS) {
            stackLog(LOG_ERROR, SENDER, "Can't assign a port (%s): %u",
                     device->outputName.c_str(), unsigned(status));
            // What was added here goes again: the device is not half in the bridge.
            for (unsigned done : added)
                RemovePort(audio, done);
            // Channels added before the failure lose their slot numbers. The failing channel and
            // later ones keep whatever they held before.
            for (unsigned k = first; k < c; ++k)
                device->portIDs[k] = -1;
            return status;
        }
        stackLog(LOG_TRACE, SENDER, "Connecting to port %i: %s", int(slot),
                 device->outputName.c_str());
        {
            AudioLockGuard guard(audio->devMgr->lock.get());
            device->portIDs[c] = int(slot);
        }
        // Device ports get no pool and no owner. RemovePort therefore releases no pool for them,
        // and RemovePortsOfOwner never picks them.
        AudioPortEntry& entry = audio->ports[slot];
        entry = AudioPortEntry();
        entry.port = reverse;
        added.push_back(slot);
    }
    return sipstack::SS_SUCCESS;
}

status_t RemoveVadPorts(AudioObject* audio, AudioDeviceObject* device)
{
    if (!audio || !device)
        return sipstack::SS_EINVAL;
    status_t result = sipstack::SS_SUCCESS;
    // Walks the larger of the input and output counts, bounded by `capacity`, so every slot
    // AddVadPorts could have assigned is covered.
    const unsigned channels = std::max(device->inputCount, device->outputCount);
    for (unsigned c = 0; c < channels && c < device->capacity; ++c) {
        const int port = device->portIDs[c];
        // -1 means the channel has no slot.
        if (port <= 0) // slot 0 stays with the bridge
            continue;
        // One failed removal does not stop the rest. The first failing status is returned.
        const status_t status = RemovePort(audio, unsigned(port));
        if (result == sipstack::SS_SUCCESS)
            result = status;
        AudioLockGuard guard(audio->devMgr->lock.get());
        device->portIDs[c] = -1;
        device->bUnderUsage[c] = 0;
    }
    return result;
}

status_t ConnectPorts(AudioObject* audio, unsigned source, unsigned sink)
{
    if (!audio)
        return sipstack::SS_EINVAL;
    ConfBridge* bridge = audio->bridge;
    auto logFailure = [&](status_t status) {
        return portsFailure(audio, "connect", source, sink, status);
    };
    // Both ends must be table slots. Slot 0, the master, is a valid end.
    if (source >= audio->maxPorts || sink >= audio->maxPorts)
        return logFailure(sipstack::SS_EINVAL);

    ChannelRef sinkRef, sourceRef;
    const bool sinkIsChannel = findChannel(audio, sink, sinkRef);
    const bool sourceIsChannel = findChannel(audio, source, sourceRef);
    // Devices that were already open are never added to `opened`, so a roll-back only closes sound
    // ports this call opened.
    std::vector<AudioDeviceObject*> opened; // sound ports opened by this call
    std::vector<Connection> made;           // connections made by this call
    AudioDeviceObject* master = GetMasterVad(audio->devMgr);

    // What was done goes again when a later step fails.
    auto rollBack = [&](status_t status) {
        for (const Connection& c : made)
            bridge->disconnectPort(c.first, c.second);
        for (AudioDeviceObject* device : opened) {
            recountUsage(audio, device);
            if (device == master ? bridge->connectionCount() == 0 : !deviceInUse(device))
                CloseVadSoundPort(device);
        }
        for (AudioDeviceObject* device : {sinkRef.device, sourceRef.device}) {
            if (device)
                recountUsage(audio, device);
        }
        return logFailure(status);
    };
    auto open = [&](AudioDeviceObject* device) {
        if (IsVadSoundPortOpen(device))
            return sipstack::SS_SUCCESS;
        const status_t status = OpenVadSoundPort(audio, device, soundChannelsOf(device));
        if (status == sipstack::SS_SUCCESS)
            opened.push_back(device);
        return status;
    };

    std::vector<Connection> wanted;
    // A sink channel's device is opened before any connection, so audio has somewhere to go once
    // the bridge links it.
    if (sinkIsChannel) {
        const status_t status = open(sinkRef.device);
        if (status != sipstack::SS_SUCCESS)
            return rollBack(status);
        // In channel mode 1 the source also feeds every output channel's slot of the sink device.
        // Example: source 5 into slot 7 of a device whose outputs sit at slots 7 and 8 wants (5,7)
        // and (5,8). The plain (5,7) appended below is then skipped as existing.
        if (sinkRef.device->channelMode == 1) {
            for (unsigned c = 0; c < sinkRef.device->outputCount; ++c) {
                if (sinkRef.device->portIDs[c] >= 0)
                    wanted.emplace_back(source, unsigned(sinkRef.device->portIDs[c]));
            }
        }
    }
    if (sourceIsChannel) {
        const status_t status = open(sourceRef.device);
        if (status != sipstack::SS_SUCCESS)
            return rollBack(status);
        // In channel mode 1 every input channel's slot of the source device also feeds the sink.
        if (sourceRef.device->channelMode == 1) {
            for (unsigned c = 0; c < sourceRef.device->inputCount; ++c) {
                if (sourceRef.device->portIDs[c] >= 0)
                    wanted.emplace_back(unsigned(sourceRef.device->portIDs[c]), sink);
            }
        }
    }
    wanted.emplace_back(source, sink);
    // The first bridge failure rolls back all connections this call has made so far.
    for (const Connection& c : wanted) {
        if (connectionExists(bridge, c.first, c.second))
            continue; // counts as made, but not as a new user
        const status_t status = bridge->connectPort(c.first, c.second);
        if (status != sipstack::SS_SUCCESS)
            return rollBack(status);
        made.push_back(c);
    }
    // Usage is re-read only after all connections exist, so it counts the fan-out connections too.
    if (sinkIsChannel) {
        recountUsage(audio, sinkRef.device);
        stackLog(LOG_DEBUG, SENDER, "%d --> %d: pAudioDevice[%p]->bIsUsed[%d]  = %d; (SINK)",
                 int(source), int(sink), static_cast<void*>(sinkRef.device),
                 int(sinkRef.channel), int(sinkRef.device->bUnderUsage[sinkRef.channel]));
    }
    if (sourceIsChannel) {
        recountUsage(audio, sourceRef.device);
        stackLog(LOG_DEBUG, SENDER, "%d --> %d: pAudioDevice[%p]->bIsUsed[%d]  = %d; (SOURCE)",
                 int(source), int(sink), static_cast<void*>(sourceRef.device),
                 int(sourceRef.channel), int(sourceRef.device->bUnderUsage[sourceRef.channel]));
    }

    const unsigned count = bridge->connectionCount();
    stackLog(LOG_DEBUG, SENDER, "Connect: there are %u audio connections active.", count);
    // The master opens last, only once the bridge has at least one connection. If it cannot open,
    // everything done here is undone.
    if (count > 0 && master) {
        stackLog(LOG_DEBUG, SENDER, "Starting master port");
        const status_t status = open(master);
        if (status != sipstack::SS_SUCCESS)
            return rollBack(status);
    }
    return sipstack::SS_SUCCESS;
}

status_t DisconnectPorts(AudioObject* audio, unsigned source, unsigned sink)
{
    if (!audio)
        return sipstack::SS_EINVAL;
    ConfBridge* bridge = audio->bridge;
    auto logFailure = [&](status_t status) {
        return portsFailure(audio, "disconnect", source, sink, status);
    };
    // Out-of-range ends are refused the same way as in ConnectPorts.
    if (source >= audio->maxPorts || sink >= audio->maxPorts)
        return logFailure(sipstack::SS_EINVAL);

    ChannelRef sinkRef, sourceRef;
    const bool sinkIsChannel = findChannel(audio, sink, sinkRef);
    const bool sourceIsChannel = findChannel(audio, source, sourceRef);
    // The same fan-out as ConnectPorts, so that a device in channel mode 1 loses all the
    // connections it was given.
    std::vector<Connection> wanted{{source, sink}};
    if (sinkIsChannel && sinkRef.device->channelMode == 1) {
        for (unsigned c = 0; c < sinkRef.device->outputCount; ++c) {
            if (sinkRef.device->portIDs[c] >= 0)
                wanted.emplace_back(source, unsigned(sinkRef.device->portIDs[c]));
        }
    }
    if (sourceIsChannel && sourceRef.device->channelMode == 1) {
        for (unsigned c = 0; c < sourceRef.device->inputCount; ++c) {
            if (sourceRef.device->portIDs[c] >= 0)
                wanted.emplace_back(unsigned(sourceRef.device->portIDs[c]), sink);
        }
    }
    status_t result = sipstack::SS_SUCCESS;
    // Missing pairs are skipped, so a partial or repeated disconnect succeeds. A bridge failure is
    // kept and the remaining pairs are still tried.
    for (const Connection& c : wanted) {
        if (!connectionExists(bridge, c.first, c.second))
            continue;
        const status_t status = bridge->disconnectPort(c.first, c.second);
        if (status != sipstack::SS_SUCCESS && result == sipstack::SS_SUCCESS)
            result = status;
    }
    // Usage is recounted and each end's device is closed if nothing uses it anymore. This runs
    // even if a bridge call failed, so usage matches what the bridge still holds.
    if (sinkIsChannel) {
        recountUsage(audio, sinkRef.device);
        stackLog(LOG_DEBUG, SENDER, "%d --> %d: pAudioDevice[%p]->bIsUsed[%d]  = %d; (SINK)",
                 int(source), int(sink), static_cast<void*>(sinkRef.device),
                 int(sinkRef.channel), int(sinkRef.device->bUnderUsage[sinkRef.channel]));
        closeIfUnused(audio, sinkRef.device, sink);
    }
    if (sourceIsChannel) {
        recountUsage(audio, sourceRef.device);
        stackLog(LOG_DEBUG, SENDER, "%d --> %d: pAudioDevice[%p]->bIsUsed[%d] = %d; (SOURCE)",
                 int(source), int(sink), static_cast<void*>(sourceRef.device),
                 int(sourceRef.channel), int(sourceRef.device->bUnderUsage[sourceRef.channel]));
        closeIfUnused(audio, sourceRef.device, source);
    }
    const unsigned count = bridge->connectionCount();
    stackLog(LOG_DEBUG, SENDER, "Disconnect: there are %u audio connections active.", count);
    AudioDeviceObject* master = GetMasterVad(audio->devMgr);
    // The master's clock stops only once the whole bridge has no connections, not when one of its
    // own channels becomes free.
    if (count == 0 && master && IsVadSoundPortOpen(master)) {
        stackLog(LOG_DEBUG, SENDER,
                 "Stopping master port because there are no active connections left");
        CloseVadSoundPort(master);
    }
    // Failure is reported only after the closing steps, so devices still close when one pair could
    // not be removed.
    if (result != sipstack::SS_SUCCESS)
        return logFailure(result);
    return sipstack::SS_SUCCESS;
}

status_t AddPort(AudioObject* audio, MediaPort* port, const void* owner, const std::string& name,
                 unsigned* portNumber)
{
    if (!audio || !port)
        return sipstack::SS_EINVAL;
    // An empty `name` falls back to the port's own name. The pool is named after the port, or
    // "AudioPort" when both names are empty.
    std::string portName = name.empty() ? port->info().name : name;
    Pool* pool = audio->factory->createPool(portName.empty() ? "AudioPort" : portName, 100, 100);
    if (!pool) {
        stackLog(LOG_ERROR, SENDER, "Can't add port %s: %u", portName.c_str(),
                 unsigned(sipstack::SS_ENOMEM));
        return sipstack::SS_ENOMEM;
    }
    unsigned slot = 0;
    status_t status = audio->bridge->addPort(port, portName, &slot);
    // The bridge may have more slots than the table. A slot at or above `maxPorts` is given back
    // and reported as SS_ETOOMANY.
    if (status == sipstack::SS_SUCCESS && slot >= audio->maxPorts) {
        audio->bridge->removePort(slot);
        status = sipstack::SS_ETOOMANY;
    }
    if (status != sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Can't add port %s: %u", portName.c_str(), unsigned(status));
        // On failure the pool made for this port is released again, so a refused port leaves
        // nothing behind.
        audio->factory->releasePool(pool);
        return status;
    }
    AudioPortEntry& entry = audio->ports[slot];
    entry = AudioPortEntry();
    entry.port = port;
    // The entry owns the pool until RemovePort releases it. `owner` is only compared by
    // RemovePortsOfOwner and never dereferenced.
    entry.pool = pool;
    entry.owner = owner;
    if (portNumber)
        *portNumber = slot;
    return sipstack::SS_SUCCESS;
}

status_t RemovePort(AudioObject* audio, unsigned portNumber)
{
    if (!audio)
        return sipstack::SS_EINVAL;
    // Slot 0 is the bridge's clock: it is never removed, and its entry holds the master.
    if (portNumber == 0 || portNumber >= audio->maxPorts || !audio->ports[portNumber].port) {
        stackLog(LOG_ERROR, SENDER, "Can't remove port %u: %u", portNumber,
                 unsigned(sipstack::SS_EINVAL));
        return sipstack::SS_EINVAL;
    }
    // Connections are removed first through DisconnectPorts, so the usage of connected devices
    // falls and they close before the slot goes.
    removeAllConnections(audio, portNumber);
    const status_t status = audio->bridge->removePort(portNumber);
    if (status != sipstack::SS_SUCCESS)
        stackLog(LOG_ERROR, SENDER, "Can't remove port %u: %u", portNumber, unsigned(status));
    // The table entry is cleared and its pool released even if the bridge refused the removal. The
    // returned status still carries that refusal.
    AudioPortEntry& entry = audio->ports[portNumber];
    if (entry.pool)
        audio->factory->releasePool(entry.pool);
    entry = AudioPortEntry();
    return status;
}

status_t RemovePortsOfOwner(AudioObject* audio, const void* owner)
{
    // A null owner is refused, because device ports have no owner.
    if (!audio || !owner)
        return sipstack::SS_EINVAL;
    bool found = false;
    status_t result = sipstack::SS_SUCCESS;
    // Slot 0 is skipped. Every matching port is tried, and the first failing status is returned.
    for (unsigned port = 1; port < audio->maxPorts; ++port) {
        if (audio->ports[port].port && audio->ports[port].owner == owner) {
            found = true;
            const status_t status = RemovePort(audio, port);
            if (result == sipstack::SS_SUCCESS)
                result = status;
        }
    }
    // Finding no port of this owner at all gives SS_EINVAL.
    return found ? result : sipstack::SS_EINVAL;
}

status_t AdjustTxLevel(AudioObject* audio, unsigned portNumber, int adjustment)
{
    // Adjustments outside -128..127 are refused before the bridge is asked. Slot 0 is accepted.
    if (!audio || portNumber >= audio->maxPorts || adjustment < -128 || adjustment > 127)
        return sipstack::SS_EINVAL;
    return audio->bridge->adjustTxLevel(portNumber, adjustment);
}

status_t AdjustRxLevel(AudioObject* audio, unsigned portNumber, int adjustment)
{
    // The same checks as AdjustTxLevel, applied to the receive direction.
    if (!audio || portNumber >= audio->maxPorts || adjustment < -128 || adjustment > 127)
        return sipstack::SS_EINVAL;
    return audio->bridge->adjustRxLevel(portNumber, adjustment);
}

void ForEachConnection(AudioObject* audio, ConnectionFunction fn, void* user)
{
    if (!audio || !fn)
        return;
    // Called outside the bridge's lock: the function may connect and disconnect.
    std::vector<Connection> connections;
    audio->bridge->forEachConnection(
        [&](unsigned source, unsigned sink) { connections.emplace_back(source, sink); });
    // `fn` works from a snapshot. Pairs it removes may still be passed to it later, and pairs it
    // adds are not passed.
    for (const Connection& c : connections)
        fn(c.first, c.second, user);
}

unsigned CountConnections(AudioObject* audio)
{
    if (!audio)
        return 0;
    // The bridge's total over all slots, which is the count that ConnectPorts and DisconnectPorts
    // use for the master.
    const unsigned count = audio->bridge->connectionCount();
    stackLog(LOG_DEBUG, SENDER, "There are %i active connections", int(count));
    return count;
}

void CloseUnusedDevices(AudioObject* audio)
{
    if (!audio)
        return;
    // Devices that are already closed are skipped. Usage is re-read from the bridge before
    // anything is decided.
    for (AudioDeviceObject* device : ListVads(audio->devMgr)) {
        if (!IsVadSoundPortOpen(device))
            continue;
        recountUsage(audio, device);
        // The master stays open while any connection exists in the bridge, even one that does not
        // touch it.
        if (device->master) {
            if (audio->bridge->connectionCount() == 0) {
                stackLog(LOG_DEBUG, SENDER,
                         "Closing master device %.*s because it is not used any longer",
                         int(device->outputName.size()), device->outputName.c_str());
                CloseVadSoundPort(device);
            }
            continue;
        }
        // A non-master device closes only when the connections on all its bridge-facing channels
        // add up to zero.
        unsigned connections = 0;
        for (unsigned c = 0; c < channelCountOf(device); ++c)
            connections += device->bUnderUsage[c];
        if (connections > 0) {
            stackLog(LOG_DEBUG, SENDER, "Device %.*s has %i connections",
                     int(device->inputName.size()), device->inputName.c_str(), int(connections));
            continue;
        }
        // Equal indexes mean one device for both directions; otherwise both device names are
        // logged.
        if (device->inputIndex == device->outputIndex)
            stackLog(LOG_DEBUG, SENDER, "Closing device %.*s because it is not used any longer",
                     int(device->inputName.size()), device->inputName.c_str());
        else
            stackLog(LOG_DEBUG, SENDER,
                     "Closing devices %.*s (rec) and %.*s (play) because they is not used any "
                     "longer",
                     int(device->inputName.size()), device->inputName.c_str(),
                     int(device->outputName.size()), device->outputName.c_str());
        CloseVadSoundPort(device);
    }
}

status_t OpenVadSoundPort(AudioObject* audio, AudioDeviceObject* device, unsigned channelCount)
{
    if (!audio || !device || !device->splitter)
        return sipstack::SS_EINVAL;
    AudioDevMgr* manager = audio->devMgr;
    // The indexes may have moved since the device was made (devices plugged in or out).
    auto relook = [&](const std::string& name, int& index) {
        int found = -1;
        if (LookupAudioDevice(manager, name, &found) != sipstack::SS_SUCCESS) {
            stackLog(LOG_ERROR, SENDER, "Can't find device %s", name.c_str());
            return sipstack::SS_EINVAL;
        }
        if (found != index) {
            stackLog(LOG_WARN, SENDER, "Device %s has new index %i instead of %i, correcting",
                     name.c_str(), found, index);
            index = found;
        }
        return sipstack::SS_SUCCESS;
    };
    int inputIndex = device->inputIndex;
    int outputIndex = device->outputIndex;
    // A direction without channels gets index -1, so the sound port is opened one way only.
    if (device->inputCount > 0) {
        if (relook(device->inputName, inputIndex) != sipstack::SS_SUCCESS)
            return sipstack::SS_EINVAL;
    } else {
        inputIndex = -1;
    }
    if (device->outputCount > 0) {
        // Output is looked up separately when its name differs or when there are no inputs.
        // Otherwise it reuses the input's corrected index.
        if (device->outputName != device->inputName || device->inputCount == 0) {
            stackLog(LOG_DEBUG, SENDER, "Using different devices for audio input (%s) and output "
                     "(%s)",
                     device->inputName.c_str(), device->outputName.c_str());
            if (relook(device->outputName, outputIndex) != sipstack::SS_SUCCESS)
                return sipstack::SS_EINVAL;
        } else {
            outputIndex = inputIndex;
        }
    } else {
        outputIndex = -1;
    }
    {
        // Indexes are stored even for an already open device, so a repeated open updates them and
        // succeeds without reopening.
        AudioLockGuard guard(manager->lock.get());
        device->inputIndex = inputIndex;
        device->outputIndex = outputIndex;
        if (device->stream)
            return sipstack::SS_SUCCESS;
    }

    // The stream uses the device's own configuration, not the audio object's.
    const AudioConfig& p = device->params;
    SoundPortParams params = soundPortParams(p, inputIndex, outputIndex, channelCount);
    hfua_params block{};
    bool handsfree = false;
    {
        // The hands-free settings are copied under the lock. The open below works from the copy.
        AudioLockGuard guard(manager->lock.get());
        handsfree = device->hfEnabled;
        if (handsfree) {
            params.echoCancel = true;
            params.echoTailMs = device->echoTailMs;
            block = device->hfBlock;
        }
    }
    std::unique_ptr<SoundPort> plain;
    std::unique_ptr<hfua_sound_port> hf;
    Pool* pool = nullptr;
    status_t status = sipstack::SS_SUCCESS;
    KeptSoundPort kept;
    // A port kept running after a recent close with matching parameters is taken over, together
    // with its pool, instead of opening the hardware again.
    if (TakeKeptSoundPort(manager, params, kept) &&
        adoptKeptPort(kept, handsfree ? &block : nullptr, plain, hf)) {
        stackLog(LOG_DEBUG, SENDER, "Taking over the running sound port of devices %i/%i",
                 inputIndex, outputIndex);
        pool = kept.pool;
        kept.pool = nullptr;
    } else {
        CloseSoundPort(audio->factory, kept); // one that could not be taken over
        pool = audio->factory->createPool("SndPort", 300, 100);
        if (!pool) {
            stackLog(LOG_ERROR, SENDER, "Can't create output audio device %u/%u: %u",
                     unsigned(inputIndex), unsigned(outputIndex), unsigned(sipstack::SS_ENOMEM));
            return sipstack::SS_ENOMEM;
        }
        stackLog(LOG_DEBUG, SENDER,
                 "Creating sound port - id(r,p)=%i,%i, clock_rate=%dHz,frame_size=%dms, "
                 "ilatency=%dms, olatency=%dms, ",
                 inputIndex, outputIndex, int(p.sampleRate), int(p.frameLengthMs),
                 int(p.inputLatencyMs), int(p.outputLatencyMs));
        // No lock is held while the stream opens: its callback may already run the bridge.
        status = createSoundPort(params, handsfree ? &block : nullptr, plain, hf);
    }
    // With hands-free processing, the stream is the plain port inside the wrapper.
    SoundPort* stream = hf ? hf->port() : plain.get();
    // An open that reports success yet yields no stream is treated as an unknown error. The pool
    // is released in either case.
    if (status != sipstack::SS_SUCCESS || !stream) {
        if (status == sipstack::SS_SUCCESS)
            status = sipstack::SS_EUNKNOWN;
        stackLog(LOG_ERROR, SENDER, "Can't create output audio device %u/%u: %u",
                 unsigned(inputIndex), unsigned(outputIndex), unsigned(status));
        audio->factory->releasePool(pool);
        return status;
    }
    // The handler holds its own copies of the device names.
    stream->setEventHandler([input = device->inputName, output = device->outputName](
                                sipstack::SoundPortEvent event, unsigned attempt) {
        ReportSoundPortEvent(input, output, event, attempt);
    });
    const SoundPortParams& granted = stream->params();
    stackLog(LOG_DEBUG, SENDER,
             "Created sound port - rec_id=%d, play_id=%d, clock_rate=%d, channel_count=%d, "
             "samples_per_frame=%d (%d ms), bits_per_sample=%d, input_latency_ms=%d, "
             "output_latency_ms=%d, ec=%d,ec_tail_ms=%d",
             granted.captureDevice, granted.playbackDevice, int(granted.clockRate),
             int(granted.channelCount), int(granted.samplesPerFrame * granted.channelCount),
             granted.clockRate ? int(granted.samplesPerFrame * 1000 / granted.clockRate) : 0,
             int(granted.bitsPerSample), int(granted.inputLatencyMs),
             int(granted.outputLatencyMs), granted.echoCancel ? 1 : 0, int(granted.echoTailMs));
    {
        AudioLockGuard guard(manager->lock.get());
        if (hf) {
            // The values stored last (also those set while the stream was opening) apply.
            stackLog(LOG_DEBUG, SENDER, "Setting Handsfree (0x%p) to input %u and output %u, "
                     "channelmode=%u",
                     static_cast<void*>(stream), device->hfInputChannel, device->hfOutputChannel,
                     device->channelMode);
            // Channels are set first, then the block. A failure is logged but does not fail the
            // open.
            status_t rc = hfua_stream_set_channels(stream, device->hfOutputChannel,
                                                   device->hfInputChannel, device->channelMode);
            if (rc == sipstack::SS_SUCCESS)
                rc = hfua_stream_set_params(stream, &device->hfBlock);
            if (rc != sipstack::SS_SUCCESS)
                stackLog(LOG_ERROR, SENDER, "Error during setting parameters for handsfree: %u",
                         unsigned(rc));
        }
        // The device takes ownership of the port, the wrapper and the pool. `streamParams` lets a
        // later close keep the port for an open with the same parameters.
        device->soundPort = std::move(plain);
        device->hfSoundPort = std::move(hf);
        device->stream = stream;
        device->streamParams = params;
        device->sndPortPool = pool;
    }
    // The stream starts feeding the splitter only after the device records it. If connecting
    // fails, the port goes through the normal close path, which may keep it.
    status = stream->connect(device->splitter.get());
    if (status != sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Can't create output audio device %u/%u: %u",
                 unsigned(inputIndex), unsigned(outputIndex), unsigned(status));
        CloseVadSoundPort(device);
    }
    return status;
}

status_t CloseVadSoundPort(AudioDeviceObject* device)
{
    if (!device)
        return sipstack::SS_EINVAL;
    AudioDevMgr* manager = device->manager;
    KeptSoundPort port;
    SoundPort* stream = nullptr;
    {
        // Ownership leaves the device under the lock, and `stream` is cleared, so a second close
        // finds nothing and succeeds.
        AudioLockGuard guard(manager->lock.get());
        if (!device->stream)
            return sipstack::SS_SUCCESS;
        stackLog(LOG_DEBUG, SENDER, "Destroying sound port in vad for device %i/%i",
                 device->inputIndex, device->outputIndex);
        stream = device->stream;
        port.plain = std::move(device->soundPort);
        port.hf = std::move(device->hfSoundPort);
        port.params = device->streamParams;
        port.pool = device->sndPortPool;
        device->stream = nullptr;
        device->sndPortPool = nullptr;
    }
    // The stream stops outside every lock: its callback may be waiting for the bridge. A kept
    // stream (the master device's too) no longer clocks the bridge: it only runs.
    stream->disconnect();
    // The indexes are read before KeepSoundPort, which takes the contents of `port`.
    const int capture = port.params.captureDevice;
    const int playback = port.params.playbackDevice;
    // A kept port stays running for SOUND_PORT_KEEP_MS, so a quick reopen with the same parameters
    // can take it over. One that is not kept is closed at once.
    if (KeepSoundPort(manager, device->inputName, device->outputName, port)) {
        stackLog(LOG_DEBUG, SENDER, "Keeping the sound port of devices %i/%i running for %u ms",
                 capture, playback, SOUND_PORT_KEEP_MS);
        return sipstack::SS_SUCCESS;
    }
    CloseSoundPort(manager->factory, port);
    return sipstack::SS_SUCCESS;
}

status_t TestVadSoundPort(AudioDeviceObject* device, const AudioConfig* params)
{
    if (!device || !params)
        return sipstack::SS_EINVAL;
    const unsigned inputs = device->inputCount;
    const unsigned outputs = device->outputCount;
    // Inputs and outputs must match when both exist, and at least one must exist. Example: 2
    // inputs and 1 output give SS_EINVAL.
    if (inputs > 0 && outputs > 0 && inputs != outputs) {
        stackLog(LOG_ERROR, SENDER, "Can't handle different numbers for input (%u) and outputs "
                 "(%u)",
                 inputs, outputs);
        return sipstack::SS_EINVAL;
    }
    if (inputs == 0 && outputs == 0)
        return sipstack::SS_EINVAL;
    // Uses the given configuration's channel count, not the device's. Only a plain port is tried,
    // and it is closed again right away. The result says only whether the hardware could be
    // opened.
    const SoundPortParams soundParams =
        soundPortParams(*params, inputs > 0 ? device->inputIndex : -1,
                        outputs > 0 ? device->outputIndex : -1, params->channelCount);
    std::unique_ptr<SoundPort> plain;
    std::unique_ptr<hfua_sound_port> hf;
    const status_t status = createSoundPort(soundParams, nullptr, plain, hf);
    plain.reset();
    return status;
}

unsigned GetSamplesPerFrame(unsigned frameLengthMs, unsigned sampleRate, unsigned channels)
{
    // Counts samples across all channels, multiplying before dividing. Example: 44100 Hz, 10 ms
    // and 2 channels give 882. Remainders are dropped, so very short frames can come out as 0.
    return sampleRate * frameLengthMs * channels / 1000;
}

} // namespace nukMedia
