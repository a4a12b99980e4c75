// Virtual audio devices: a pair of sound devices (input, output) shown to the conference
// bridge as one port per channel through a splitter/combiner and its reverse channels.
#include "pj_audiodevmanager.h"

#include "pj_audio_internal.h"
#include "pj_log_levels.h"

#include <sipstack/pool_factory.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <algorithm>
#include <new>

using sipstack::Lock;
using sipstack::Pool;
using sipstack::PoolFactory;
using sipstack::SoundDeviceInfo;
using sipstack::SoundDevices;
using sipstack::stackLog;

namespace nukMedia {

namespace {
constexpr const char* SENDER = "pj_audiodevmanager.c";

// Gives back the "DevInfo" pool, which frees every record and every driver and device text at
// once. The count and pointer are cleared as well, so until the next reading the table reads as
// empty rather than pointing into freed memory.
void releaseDevInfo(AudioDevMgr* manager)
{
    if (manager->devInfoPool)
        manager->factory->releasePool(manager->devInfoPool);
    manager->devInfoPool = nullptr;
    manager->devInfo = nullptr;
    manager->deviceCount = 0;
}

// Tears down a device record and gives back its pool (the record lives in it).
void destroyVadObject(AudioDeviceObject* device)
{
    Pool* pool = device->pool;
    PoolFactory* factory = device->manager->factory;
    if (device->stream)
        CloseVadSoundPort(device);
    device->~AudioDeviceObject();
    factory->releasePool(pool);
}

// Under the manager's lock.
bool vadChannelOfPort(AudioDevMgr* manager, int confPort, AudioDeviceObject** device,
                      unsigned* channel)
{
    for (AudioDeviceObject* d : manager->devices) {
        if (d->capacity == 0)
            continue;
        for (unsigned c = 0; c < d->capacity; ++c) {
            if (d->portIDs[c] == confPort) {
                if (device)
                    *device = d;
                if (channel)
                    *channel = c;
                return true;
            }
        }
    }
    return false;
}

// Two stream descriptions match only when all eight fields are equal: both device indices, clock
// rate, channels, samples per frame, bits per sample and both latencies. A kept port is handed
// over only on such a match.
bool sameStream(const sipstack::SoundPortParams& a, const sipstack::SoundPortParams& b)
{
    return a.captureDevice == b.captureDevice && a.playbackDevice == b.playbackDevice &&
           a.clockRate == b.clockRate && a.channelCount == b.channelCount &&
           a.samplesPerFrame == b.samplesPerFrame && a.bitsPerSample == b.bitsPerSample &&
           a.inputLatencyMs == b.inputLatencyMs && a.outputLatencyMs == b.outputLatencyMs;
}

// The thread "sound-keep": closes each kept port when its time is up, and ends when none is
// left (or the manager goes).
void keepPorts(AudioDevMgr* manager)
{
    // A thread that is not yet registered is registered with the stack, but only once the stack is
    // initialised. The stack-layer calls made while closing ports then run on a registered thread.
    if (!sipstack::isThreadRegistered() && sipstack::isStackInitialised())
        sipstack::registerThread("sound-keep");
    std::unique_lock<std::mutex> lock(manager->keepMutex);
    // Each pass waits for the earliest `until` among the kept ports. For example, with ports due
    // in 2 s and 5 s, it sleeps 2 s, closes the first, then sleeps until the second is due. A
    // notify, such as a new port or a stop, wakes it early so it can recompute.
    while (!manager->keeperStop && !manager->kept.empty()) {
        const auto now = std::chrono::steady_clock::now();
        auto due = manager->kept.front().until;
        for (const KeptSoundPort& port : manager->kept)
            due = std::min(due, port.until);
        if (now < due) {
            manager->keepWake.wait_until(lock, due);
            continue;
        }
        // Ports that are due are moved out under the lock and closed with the lock released.
        // Keeping, taking and checking ports therefore never wait on a stream being closed.
        std::vector<KeptSoundPort> ended;
        for (auto it = manager->kept.begin(); it != manager->kept.end();) {
            if (it->until <= now) {
                ended.push_back(std::move(*it));
                it = manager->kept.erase(it);
            } else {
                ++it;
            }
        }
        lock.unlock();
        for (KeptSoundPort& port : ended) {
            stackLog(LOG_DEBUG, SENDER, "Closing the kept sound port of devices %i/%i",
                     port.params.captureDevice, port.params.playbackDevice);
            CloseSoundPort(manager->factory, port);
        }
        lock.lock();
    }
    // This is set under keepMutex once the list is empty or a stop is asked. KeepSoundPort sees it
    // and starts a fresh thread for the next kept port.
    manager->keeperRunning = false;
}

// Under keepMutex: every kept port on the same sound devices as `params`.
std::vector<KeptSoundPort> takeKeptOnDevices(AudioDevMgr* manager,
                                             const sipstack::SoundPortParams& params)
{
    std::vector<KeptSoundPort> taken;
    for (auto it = manager->kept.begin(); it != manager->kept.end();) {
        if (it->params.captureDevice == params.captureDevice &&
            it->params.playbackDevice == params.playbackDevice) {
            taken.push_back(std::move(*it));
            it = manager->kept.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

} // namespace

// Returns a copy, so callers can walk it and call RemoveVad, which erases from `devices`, without
// iterating a vector that is changing.
std::vector<AudioDeviceObject*> ListVads(AudioDevMgr* manager)
{
    AudioLockGuard guard(manager->lock.get());
    return manager->devices;
}

// Resets the manager's counters and lists, then creates its pool, its recursive lock and the
// null-master record. It starts the sound devices and reads their table. Any failure after the
// pool exists is undone through DestroyAudioDevMgr.
status_t CreateAudioDevMgr(AudioDevMgr* manager, PoolFactory* factory, const AudioConfig* config,
                           const std::string& masterName)
{
    if (!manager || !factory || !config)
        return sipstack::SS_EINVAL;
    manager->factory = factory;
    manager->config = *config;
    manager->deviceCount = 0;
    manager->vadCount = 0;
    manager->portCount = 0;
    manager->devInfo = nullptr;
    manager->masterIndex = -1;
    manager->masterDevice = nullptr;
    manager->masterPresent = false;
    manager->devices.clear();

    manager->pool = factory->createPool("DevMgr", 100, 100);
    if (!manager->pool) {
        stackLog(LOG_ERROR, SENDER, "Can't create memory pool for audio device manager");
        return sipstack::SS_ENOMEM;
    }
    manager->lock = Lock::createRecursiveMutex("AudioDevMgr");
    if (!manager->lock) {
        stackLog(LOG_ERROR, SENDER, "Can't create mutex for audio device manager: %i",
                 sipstack::SS_ENOMEM);
        factory->releasePool(manager->pool);
        manager->pool = nullptr;
        return sipstack::SS_ENOMEM;
    }
    manager->masterName = masterName;
    // Built in the "DevMgr" pool. DestroyAudioDevMgr runs its destructor by hand and the pool
    // release frees the memory.
    manager->nullMaster = new (manager->pool->alloc(sizeof(NullMasterRecord))) NullMasterRecord;

    status_t status = SoundDevices::init();
    if (status == sipstack::SS_SUCCESS) {
        // Recorded so that DestroyAudioDevMgr shuts down the sound devices only if this init
        // succeeded.
        manager->soundDevicesStarted = true;
        AudioLockGuard guard(manager->lock.get());
        status = UpdateAudioDevInfo(manager);
    }
    if (status != sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER,
                 "Unable to Update audio devices informations, error code:%d", status);
        DestroyAudioDevMgr(manager);
        return status;
    }
    // The master is matched on "<driver>:<device>" against the table just read. If nothing
    // matches, masterIndex stays -1.
    for (unsigned i = 0; i < manager->deviceCount; ++i) {
        const AudioDevInfoRecord& d = manager->devInfo[i];
        if (masterName == std::string(d.driver) + ":" + d.name) {
            manager->masterIndex = int(i);
            break;
        }
    }
    // One port is counted before any virtual device's channels are added. CreateVad and RemoveVad
    // then add and subtract each device's capacity.
    manager->portCount = 1;
    return sipstack::SS_SUCCESS;
}

void DestroyAudioDevMgr(AudioDevMgr* manager)
{
    // A null pool means the manager was never created, or was already destroyed, so a second call
    // does nothing.
    if (!manager || !manager->pool)
        return;
    // Every virtual device is removed first, which closes the sound ports they still hold. Only
    // after that is the keeper stopped and joined, and every remaining kept port closed. Sound
    // devices shut down last, once no stream is open on them.
    for (AudioDeviceObject* device : ListVads(manager))
        RemoveVad(manager, device);
    {
        std::lock_guard<std::mutex> lock(manager->keepMutex);
        manager->keeperStop = true;
        manager->keepWake.notify_all();
    }
    if (manager->keeper.joinable())
        manager->keeper.join();
    CloseKeptSoundPorts(manager);
    releaseDevInfo(manager);
    if (manager->soundDevicesStarted)
        SoundDevices::shutdown();
    manager->soundDevicesStarted = false;
    if (manager->nullMaster)
        manager->nullMaster->~NullMasterRecord();
    manager->nullMaster = nullptr;
    // The lock goes before the pool because it was created separately, not in the pool.
    manager->lock.reset();
    manager->factory->releasePool(manager->pool);
    manager->pool = nullptr;
}

// The caller holds the manager's lock (or is the only user, at creation).
status_t UpdateAudioDevInfo(AudioDevMgr* manager)
{
    if (!manager)
        return sipstack::SS_EINVAL;
    // The old table is dropped first, so a failure below leaves an empty table rather than a stale
    // one.
    releaseDevInfo(manager);
    const unsigned count = SoundDevices::count();
    manager->devInfoPool = manager->factory->createPool("DevInfo", 100, 100);
    if (!manager->devInfoPool) {
        stackLog(LOG_ERROR, SENDER, "Can't create pool for DevInfo");
        return sipstack::SS_ENOMEM;
    }
    if (count > 0) {
        manager->devInfo = static_cast<AudioDevInfoRecord*>(
            manager->devInfoPool->calloc(count, sizeof(AudioDevInfoRecord)));
        if (!manager->devInfo) {
            stackLog(LOG_TRACE, SENDER, "No memory for malloc array of DevInfo objects");
            return sipstack::SS_ENOMEM;
        }
    }
    unsigned filled = 0;
    // A device whose info cannot be read is skipped and the records stay packed, so a record's
    // position and its `index` can differ. For example, with 3 devices where device 1 fails,
    // devInfo[1] holds index 2 and deviceCount becomes 2.
    for (unsigned i = 0; i < count; ++i) {
        SoundDeviceInfo info;
        if (SoundDevices::getInfo(int(i), info) != sipstack::SS_SUCCESS) {
            stackLog(LOG_ERROR, SENDER, "Unable to get audio device info:%d", int(i));
            continue;
        }
        AudioDevInfoRecord& record = manager->devInfo[filled++];
        record.index = info.index;
        record.driver = manager->devInfoPool->strdup(info.driver);
        record.name = manager->devInfoPool->strdup(info.name);
        record.inputCount = info.inputCount;
        record.outputCount = info.outputCount;
        record.defaultSampleRate = info.defaultSampleRate;
    }
    manager->deviceCount = filled;
    return sipstack::SS_SUCCESS;
}

status_t RefreshAudioDevices(AudioDevMgr* manager)
{
    if (!manager)
        return sipstack::SS_EINVAL;
    // A kept port is no user of the devices: the table may be read again.
    CloseKeptSoundPorts(manager);
    const status_t status = SoundDevices::refresh();
    // On a refused refresh the table is left as it was, and the caller gets the refusal status.
    if (status != sipstack::SS_SUCCESS)
        return status;
    AudioLockGuard guard(manager->lock.get());
    return UpdateAudioDevInfo(manager);
}

AudioDeviceObject* FindVadByPort(AudioDevMgr* manager, int confPort)
{
    if (!manager)
        return nullptr;
    AudioLockGuard guard(manager->lock.get());
    AudioDeviceObject* device = nullptr;
    return vadChannelOfPort(manager, confPort, &device, nullptr) ? device : nullptr;
}

int FindVadChannel(AudioDevMgr* manager, int confPort, unsigned* channel)
{
    if (!manager)
        return 0;
    AudioLockGuard guard(manager->lock.get());
    return vadChannelOfPort(manager, confPort, nullptr, channel) ? 1 : 0;
}

std::string GetVadNameByPort(AudioDevMgr* manager, int confPort)
{
    if (!manager)
        return "unknown";
    AudioLockGuard guard(manager->lock.get());
    AudioDeviceObject* device = nullptr;
    // The name returned is the device's input name. "unknown" is returned for a null manager or an
    // unbound port.
    return vadChannelOfPort(manager, confPort, &device, nullptr) ? device->inputName : "unknown";
}

AudioDeviceObject* GetMasterVad(AudioDevMgr* manager)
{
    if (!manager)
        return nullptr;
    AudioLockGuard guard(manager->lock.get());
    return manager->masterPresent ? manager->masterDevice : nullptr;
}

status_t LookupAudioDevice(AudioDevMgr* manager, const std::string& name, int* index)
{
    if (!manager || !index)
        return sipstack::SS_EINVAL;
    AudioLockGuard guard(manager->lock.get());
    // The name is split at its first colon: a device name may hold colons itself.
    Pool* temp = manager->factory->createPool("temp", 100, 100);
    const char* copy = temp ? temp->strdup(name) : name.c_str();
    const std::string full(copy);
    const std::size_t colon = full.find(':');
    status_t status = sipstack::SS_SUCCESS;
    if (colon == std::string::npos) {
        stackLog(LOG_ERROR, SENDER, "Can't find ':' in device name %s", full.c_str());
        status = sipstack::SS_EINVAL;
    } else if (SoundDevices::lookup(full.substr(0, colon), full.substr(colon + 1), index) !=
               sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Can't find device %s", full.c_str());
        status = sipstack::SS_EINVAL;
    }
    if (temp)
        manager->factory->releasePool(temp);
    return status;
}

namespace {

// CreateVad on the device table as it stands; `portFailed` tells that only the trial opening
// of the sound port failed.
status_t createVadFromTable(AudioDevMgr* manager, const AudioConfig* params,
                            const std::string& inputName, const std::string& outputName,
                            AudioDeviceObject** out, bool& portFailed)
{
    portFailed = false;
    Pool* pool = manager->factory->createPool("VADObj", 100, 100);
    if (!pool) {
        stackLog(LOG_ERROR, SENDER, "Can't create pool for new VAD");
        return sipstack::SS_ENOMEM;
    }
    void* place = pool->alloc(sizeof(AudioDeviceObject));
    if (!place) {
        stackLog(LOG_ERROR, SENDER, "Can't create object for VAD");
        manager->factory->releasePool(pool);
        return sipstack::SS_ENOMEM;
    }
    auto* device = new (place) AudioDeviceObject;
    device->pool = pool;
    device->manager = manager;
    hfua_get_default_params(&device->hfBlock);
    auto fail = [device](status_t status) {
        destroyVadObject(device);
        return status;
    };
    device->lock = Lock::createSimpleMutex("AudDev");
    if (!device->lock) {
        stackLog(LOG_ERROR, SENDER, "Can't create mutex for AudioDeviceObject: %i",
                 sipstack::SS_ENOMEM);
        return fail(sipstack::SS_ENOMEM);
    }

    int inputIndex = -1;
    int outputIndex = -1;
    if (LookupAudioDevice(manager, inputName, &inputIndex) != sipstack::SS_SUCCESS ||
        SoundDevices::getInfo(inputIndex, device->inputInfo) != sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Can't find input device %s", inputName.c_str());
        return fail(sipstack::SS_EINVAL);
    }
    if (LookupAudioDevice(manager, outputName, &outputIndex) != sipstack::SS_SUCCESS ||
        SoundDevices::getInfo(outputIndex, device->outputInfo) != sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Can't find output device %s", outputName.c_str());
        return fail(sipstack::SS_EINVAL);
    }

    // Inputs are counted on the input device and outputs on the output device. With both present
    // the counts must be equal. For example, 2 in and 2 out give eDir 3, capacity 4 and 2
    // channels, while 0 in and 2 out give eDir 2 and capacity 2.
    const unsigned inputs = device->inputInfo.inputCount;
    const unsigned outputs = device->outputInfo.outputCount;
    if (inputs > 0 && outputs > 0) {
        if (inputs != outputs) {
            stackLog(LOG_ERROR, SENDER,
                     "Audio device has different numbers of inputs and outputs, can't handle "
                     "this!");
            return fail(sipstack::SS_EINVAL);
        }
        device->eDir = 3;
        device->capacity = inputs + outputs;
        device->inputCount = inputs;
        device->outputCount = outputs;
    } else if (outputs > 0) {
        device->eDir = 2;
        device->capacity = outputs;
        device->outputCount = outputs;
    } else if (inputs > 0) {
        device->eDir = 1;
        device->capacity = inputs;
        device->inputCount = inputs;
    } else {
        stackLog(LOG_ERROR, SENDER, "Neither %s nor %s has channels to use", inputName.c_str(),
                 outputName.c_str());
        return fail(sipstack::SS_EINVAL);
    }
    const unsigned channels = inputs > 0 ? inputs : outputs;

    device->inputName = inputName;
    device->outputName = outputName;
    // An index is kept only for a direction that has channels, so a playback-only device has
    // inputIndex -1. That matches how HasKeptSoundPort compares the pair.
    device->inputIndex = device->inputCount > 0 ? inputIndex : -1;
    device->outputIndex = device->outputCount > 0 ? outputIndex : -1;
    device->master = false;
    device->hfEnabled = false;
    device->params = *params;
    device->channelMode = params->deviceMode;
    // The configured channel count is replaced by the device's own count, which is what the trial
    // opening and the splitter use.
    device->params.channelCount = channels;

    // A kept port running on these devices shows that they open; a trial opening beside it
    // would only cost time.
    if (!HasKeptSoundPort(manager, device->inputIndex, device->outputIndex) &&
        TestVadSoundPort(device, &device->params) != sipstack::SS_SUCCESS) {
        stackLog(LOG_ERROR, SENDER, "Can't open audio device %s", inputName.c_str());
        // `portFailed` marks that the devices were found but did not open. CreateVad retries only
        // in that case.
        portFailed = true;
        return fail(sipstack::SS_EINVAL);
    }

    device->pRevChannels = static_cast<sipstack::MediaPort**>(
        pool->calloc(device->capacity, sizeof(sipstack::MediaPort*)));
    if (!device->pRevChannels)
        stackLog(LOG_ERROR, SENDER, "Can't create array of pRevChannels");
    device->portIDs = static_cast<int*>(pool->calloc(device->capacity, sizeof(int)));
    if (!device->portIDs)
        stackLog(LOG_ERROR, SENDER, "Can't create array of portIDs");
    device->bUnderUsage = static_cast<unsigned*>(pool->calloc(device->capacity, sizeof(unsigned)));
    if (!device->bUnderUsage)
        stackLog(LOG_ERROR, SENDER, "Can't create array of bUnderUsage");
    if (!device->pRevChannels || !device->portIDs || !device->bUnderUsage) {
        stackLog(LOG_ERROR, SENDER, "Can't create VAD's arrays, low memory?");
        device->capacity = 0;
        return fail(sipstack::SS_ENOMEM);
    }
    // -1 marks a channel with no conference port yet. A search for -1 port numbers would otherwise
    // match zero-filled entries.
    for (unsigned c = 0; c < device->capacity; ++c)
        device->portIDs[c] = -1;

    const unsigned rate = device->params.sampleRate;
    // One frame's samples per channel: for example, 16000 Hz × 20 ms / 1000 = 320. Rates or
    // lengths that give 0, and any sample size other than 16 bits, are refused before the splitter
    // is built.
    const unsigned samplesPerChannel = rate * device->params.frameLengthMs / 1000;
    if (rate == 0 || samplesPerChannel == 0 || manager->config.bitsPerSample != 16) {
        stackLog(LOG_TRACE, SENDER, "Can't create splitter: %u", unsigned(sipstack::SS_EINVAL));
        return fail(sipstack::SS_EINVAL);
    }
    device->splitter = std::make_unique<sipstack::SplitComb>(inputName, rate, channels,
                                                             samplesPerChannel);

    bool becomesMaster = false;
    {
        // The manager's lock covers the master check and the list update, so two creations cannot
        // both claim the master or both miss each other's ports.
        AudioLockGuard guard(manager->lock.get());
        // Only the first `channels` entries get reverse channels. The remaining entries up to
        // capacity stay null from calloc.
        for (unsigned c = 0; c < channels; ++c) {
            stackLog(LOG_TRACE, SENDER, "RevChannel C%d eDir:%d, port nr=%d", int(c),
                     int(device->eDir), int(manager->portCount));
            // Only the first device whose output name equals the configured master name becomes
            // master, and only while no master is present.
            if (!manager->masterPresent && !becomesMaster && outputName == manager->masterName) {
                // Channel 0 of the master device is joined to the bridge's master port
                // directly: no reverse channel.
                becomesMaster = true;
                continue;
            }
            device->pRevChannels[c] =
                device->splitter->createReverseChannel(c, manager->config.revChannelBufferCount);
            if (!device->pRevChannels[c]) {
                stackLog(LOG_TRACE, SENDER, "Can't create reverse channel %u: %u", c,
                         unsigned(sipstack::SS_EINVAL));
                return fail(sipstack::SS_EINVAL);
            }
        }
        if (becomesMaster) {
            manager->masterPresent = true;
            manager->masterDevice = device;
            manager->masterIndex = 0;
            device->master = true;
        }
        // The device becomes visible to the look-ups only here, after its arrays and reverse
        // channels are complete.
        manager->portCount += device->capacity;
        ++manager->vadCount;
        manager->devices.push_back(device);
    }
    *out = device;
    return sipstack::SS_SUCCESS;
}

bool knownDevice(const std::string& fullName)
{
    return SoundDevices::lookup(fullName, nullptr) == sipstack::SS_SUCCESS;
}

} // namespace

// On success, *out receives a device already in the manager's list. On failure it is left null.
status_t CreateVad(AudioDevMgr* manager, const AudioConfig* params, const std::string& inputName,
                   const std::string& outputName, AudioDeviceObject** out)
{
    if (!manager || !params || !out)
        return sipstack::SS_EINVAL;
    *out = nullptr;
    // Reading the table again restarts PortAudio, which takes a quarter of a second on a sound
    // server and keeps heap in the sound libraries, so the table serves the devices it knows.
    // A device plugged in since the last reading is unknown and makes it read again; a refused
    // refresh (a stream is open) keeps the table as it is.
    const bool known = knownDevice(inputName) && knownDevice(outputName);
    if (!known)
        RefreshAudioDevices(manager);
    bool portFailed = false;
    status_t status = createVadFromTable(manager, params, inputName, outputName, out, portFailed);
    // A known device that no longer opens may have been unplugged and plugged in again under
    // another index: one more try on a fresh table.
    if (status != sipstack::SS_SUCCESS && known && portFailed &&
        RefreshAudioDevices(manager) == sipstack::SS_SUCCESS)
        status = createVadFromTable(manager, params, inputName, outputName, out, portFailed);
    return status;
}

// Locks the manager, then the device. The device is taken out of the list, its ports are uncounted
// and it is unmarked as master. The record is destroyed only after both locks are released. A
// device not in the list gives SS_EINVAL and is left untouched.
status_t RemoveVad(AudioDevMgr* manager, AudioDeviceObject* device)
{
    if (!manager || !device)
        return sipstack::SS_EINVAL;
    {
        AudioLockGuard guard(manager->lock.get());
        auto it = std::find(manager->devices.begin(), manager->devices.end(), device);
        if (it == manager->devices.end())
            return sipstack::SS_EINVAL;
        AudioLockGuard deviceGuard(device->lock.get());
        manager->portCount -= device->capacity;
        --manager->vadCount;
        manager->devices.erase(it);
        if (manager->masterDevice == device) {
            manager->masterDevice = nullptr;
            manager->masterPresent = false;
        }
    }
    // The sound port (if still open) is closed outside the manager's lock.
    destroyVadObject(device);
    return sipstack::SS_SUCCESS;
}

// Copies only the other device's input index and name. The channel arrays, splitter and counts
// stay as they were.
void TakeVadInput(AudioDeviceObject* device, const AudioDeviceObject* other)
{
    if (!device || !other)
        return;
    device->inputIndex = other->inputIndex;
    device->inputName = other->inputName;
}

void TakeVadOutput(AudioDeviceObject* device, const AudioDeviceObject* other)
{
    if (!device || !other)
        return;
    device->outputIndex = other->outputIndex;
    device->outputName = other->outputName;
}

// Channels are validated and applied only when both are given. If either is -1, the stored
// channels and channel mode are kept. For example, with 2 channels, input 1 and output 0 are
// accepted, while 2 is refused.
status_t SetVadHandsfreeParams(AudioDeviceObject* device, unsigned echoTailMs, int inputChannel,
                               int outputChannel, unsigned channelMode, const hfua_params* block)
{
    if (!device || !block)
        return sipstack::SS_EINVAL;
    const bool channelsGiven = inputChannel != -1 && outputChannel != -1;
    if (channelsGiven &&
        (inputChannel < 0 || outputChannel < 0 ||
         unsigned(inputChannel) >= device->params.channelCount ||
         unsigned(outputChannel) >= device->params.channelCount)) {
        stackLog(LOG_ERROR, SENDER, "Error during setting parameters for handsfree: %u",
                 unsigned(sipstack::SS_EINVAL));
        return sipstack::SS_EINVAL;
    }
    // The settings are stored under the manager's lock, the same lock under which the stream is
    // opened and closed. The stream checked below therefore cannot change midway.
    AudioLockGuard guard(device->manager->lock.get());
    device->hfEnabled = true;
    device->echoTailMs = echoTailMs;
    device->hfBlock = *block;
    if (channelsGiven) {
        device->hfInputChannel = unsigned(inputChannel);
        device->hfOutputChannel = unsigned(outputChannel);
        device->channelMode = channelMode;
    }
    if (!device->stream)
        return sipstack::SS_SUCCESS; // applied when the sound port opens
    status_t status = sipstack::SS_SUCCESS;
    if (channelsGiven) {
        stackLog(LOG_DEBUG, SENDER, "Setting Handsfree (0x%p) to input %u and output %u, "
                 "channelmode=%u",
                 static_cast<void*>(device->stream), device->hfInputChannel,
                 device->hfOutputChannel, device->channelMode);
        // The hands-free call takes the output channel before the input channel. The parameter
        // block is applied only if setting the channels succeeded.
        status = hfua_stream_set_channels(device->stream, device->hfOutputChannel,
                                          device->hfInputChannel, device->channelMode);
    }
    if (status == sipstack::SS_SUCCESS)
        status = hfua_stream_set_params(device->stream, &device->hfBlock);
    if (status != sipstack::SS_SUCCESS)
        stackLog(LOG_ERROR, SENDER, "Error during setting parameters for handsfree: %u",
                 unsigned(status));
    return status;
}

status_t GetVadHandsfreeParams(AudioDeviceObject* device, hfua_params* block)
{
    if (!device || !block)
        return sipstack::SS_EINVAL;
    AudioLockGuard guard(device->manager->lock.get());
    // While a hands-free port is open, the live stream's parameters are returned. Otherwise the
    // stored block is returned.
    if (device->stream && device->hfSoundPort)
        return hfua_stream_get_params(device->stream, block);
    *block = device->hfBlock;
    return sipstack::SS_SUCCESS;
}

bool IsVadMaster(const AudioDeviceObject* device)
{
    return device && device->master;
}

bool IsVadSoundPortOpen(const AudioDeviceObject* device)
{
    return device && device->stream != nullptr;
}

unsigned GetVadInputCount(const AudioDeviceObject* device)
{
    return device ? device->inputCount : 0;
}

unsigned GetVadOutputCount(const AudioDeviceObject* device)
{
    return device ? device->outputCount : 0;
}

unsigned GetVadDirection(const AudioDeviceObject* device)
{
    return device ? device->eDir : 0;
}

int GetVadChannelPort(const AudioDeviceObject* device, unsigned channel)
{
    // -1 is returned for a null device or a channel at or beyond capacity, the same value an
    // unbound channel holds.
    if (!device || channel >= device->capacity)
        return -1;
    return device->portIDs[channel];
}

sipstack::SoundPort* GetVadSoundPort(const AudioDeviceObject* device)
{
    return device ? device->stream : nullptr;
}

// `keepNames` counts requests: each "on" adds an entry and each "off" removes one. Two "on" calls
// for the same name therefore need two "off" calls before its ports stop being kept.
void KeepVadStreams(AudioDevMgr* manager, const std::string& name, bool on)
{
    if (!manager || name.empty())
        return;
    std::lock_guard<std::mutex> lock(manager->keepMutex);
    if (on) {
        manager->keepNames.push_back(name);
        return;
    }
    auto it = std::find(manager->keepNames.begin(), manager->keepNames.end(), name);
    if (it != manager->keepNames.end())
        manager->keepNames.erase(it);
}

// On true the port has been moved into `kept` and the caller no longer owns it. On false, when
// stopping or when neither device name is listed, the port stays with the caller to close.
bool KeepSoundPort(AudioDevMgr* manager, const std::string& inputName,
                   const std::string& outputName, KeptSoundPort& port)
{
    if (!manager || (!port.plain && !port.hf))
        return false;
    std::vector<KeptSoundPort> replaced;
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(manager->keepMutex);
        const auto& names = manager->keepNames;
        if (manager->keeperStop ||
            (std::find(names.begin(), names.end(), inputName) == names.end() &&
             std::find(names.begin(), names.end(), outputName) == names.end()))
            return false;
        // One kept port per pair of sound devices: an older one goes.
        replaced = takeKeptOnDevices(manager, port.params);
        port.until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(SOUND_PORT_KEEP_MS);
        manager->kept.push_back(std::move(port));
        // A keeper that has ended may not yet have been joined. Its thread object is moved out, a
        // new thread is started, and the old one is joined after keepMutex is released, because
        // the ending thread still releases that mutex on its way out.
        if (!manager->keeperRunning) {
            finished = std::move(manager->keeper);
            manager->keeperRunning = true;
            manager->keeper = std::thread([manager] { keepPorts(manager); });
        } else {
            manager->keepWake.notify_all();
        }
    }
    if (finished.joinable())
        finished.join();
    // Older ports on the same device pair are closed outside the lock, so the keeper and other
    // callers are not held while they close.
    for (KeptSoundPort& old : replaced)
        CloseSoundPort(manager->factory, old);
    return true;
}

// Hands over the first kept port whose stream matches in all eight parameters and removes it from
// the list. The keeper needs no wake-up, because a port that is gone is simply not found when it
// next looks.
bool TakeKeptSoundPort(AudioDevMgr* manager, const sipstack::SoundPortParams& params,
                       KeptSoundPort& port)
{
    if (!manager)
        return false;
    std::lock_guard<std::mutex> lock(manager->keepMutex);
    for (auto it = manager->kept.begin(); it != manager->kept.end(); ++it) {
        if (sameStream(it->params, params)) {
            port = std::move(*it);
            manager->kept.erase(it);
            return true;
        }
    }
    return false;
}

// Matches the device pair only, not the stream parameters. CreateVad uses it to skip the trial
// opening of devices that are already running.
bool HasKeptSoundPort(AudioDevMgr* manager, int captureDevice, int playbackDevice)
{
    if (!manager)
        return false;
    std::lock_guard<std::mutex> lock(manager->keepMutex);
    for (const KeptSoundPort& port : manager->kept) {
        if (port.params.captureDevice == captureDevice &&
            port.params.playbackDevice == playbackDevice)
            return true;
    }
    return false;
}

void CloseKeptSoundPorts(AudioDevMgr* manager)
{
    if (!manager)
        return;
    std::vector<KeptSoundPort> all;
    {
        std::lock_guard<std::mutex> lock(manager->keepMutex);
        // The whole list is swapped out under the lock and closed outside it. The notify makes a
        // waiting keeper find the list empty and end.
        all.swap(manager->kept);
        manager->keepWake.notify_all(); // the keeper finds nothing and ends
    }
    for (KeptSoundPort& port : all)
        CloseSoundPort(manager->factory, port);
}

// The hands-free port is released before the plain one, and both before their "SndPort" pool is
// given back. The pool pointer is cleared, so a second call on the same record does nothing more.
void CloseSoundPort(PoolFactory* factory, KeptSoundPort& port)
{
    port.hf.reset();
    port.plain.reset();
    if (port.pool && factory)
        factory->releasePool(port.pool);
    port.pool = nullptr;
}

} // namespace nukMedia
