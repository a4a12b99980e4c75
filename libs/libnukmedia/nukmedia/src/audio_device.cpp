// Audio device objects: a pair of sound devices as bridge ports, and the list of sound devices.

#include "audio_internal.h"

#include "audio/pj_audiodevmanager.h"

#include <nukmedia/logger.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/sound_device.h>

#include <mutex>
#include <sipstack/stack_thread.h>

namespace nukMedia {

// Keeps the system pointer in system_ as well as handing it to the base object.
CAudioDevice_impl::CAudioDevice_impl(const std::string& name, CSystem* system)
    : CAudioDevice(name, system)
    , system_(system)
{
}

bool CAudioDevice_impl::isMarkedMaster() const
{
    // True only when a virtual device exists and the audio layer marks it as master; checkedMaster
    // uses this to confirm the wrapper's master pointer.
    return vad_ != nullptr && IsVadMaster(vad_);
}

// Fills each unset (0) setting from the audio layer's config, creates the virtual device, joins it
// to the bridge, then registers a port id per channel; it returns false at the first failure. The
// names are stored before any check, so the destructor can log them.
bool CAudioDevice_impl::open(const std::string& inputName, const std::string& outputName,
                             const CAudioDeviceSettings& settings, bool master)
{
    CLoggerInterface* logger = getObjectLogger();
    CAudio_impl* audio = CAudio_impl::instance();
    inputName_ = inputName;
    outputName_ = outputName;
    // Nothing can be opened before the audio layer and its library object exist.
    if (audio == nullptr || audio->cObject() == nullptr) {
        logError(logger, "Device %s could not been opened", getName().c_str());
        return false;
    }
    // The device map holds one object per (input, output) name pair, so a second open of the same
    // pair is refused.
    if (audio->mapContains(inputName, outputName)) {
        logError(logger,
                 "Device %s (in: %s out: %s) could not be created, as there already exists an "
                 "object using this device!",
                 getName().c_str(), inputName.c_str(), outputName.c_str());
        return false;
    }

    const AudioConfig& config = audio->config();
    settings_ = settings;
    // Each zero falls back to the layer's default, e.g. a sampleRate of 0 with a config rate of
    // 16000 opens the device at 16000 and logs a warning.
    if (settings_.inputLatencyMs == 0) {
        settings_.inputLatencyMs = config.inputLatencyMs;
        logWarning(logger, "Setting input latency to %ums (default)", settings_.inputLatencyMs);
    }
    if (settings_.outputLatencyMs == 0) {
        settings_.outputLatencyMs = config.outputLatencyMs;
        logWarning(logger, "Setting output latency to %ums (default)", settings_.outputLatencyMs);
    }
    if (settings_.sampleRate == 0) {
        settings_.sampleRate = config.sampleRate;
        logWarning(logger, "Setting sample rate to %uHz (default)", settings_.sampleRate);
    }
    if (settings_.frameLengthMs == 0) {
        settings_.frameLengthMs = config.frameLengthMs;
        logWarning(logger, "Setting frame size to %ums (default)", settings_.frameLengthMs);
    }

    // Starts from the layer config so fields not set here keep their config values; samples are
    // always 16-bit, and any deviceMode other than 1 is passed as 0.
    AudioConfig params = config;
    params.sampleRate = settings_.sampleRate;
    params.frameLengthMs = settings_.frameLengthMs;
    params.bitsPerSample = 16;
    params.inputLatencyMs = settings_.inputLatencyMs;
    params.outputLatencyMs = settings_.outputLatencyMs;
    params.revChannelBufferCount = config.revChannelBufferCount;
    params.deviceMode = settings_.deviceMode == 1 ? 1 : 0;

    AudioDevMgr* manager = GetAudioDevMgr(audio->cObject());
    // A failed call and a null device both count as failure; vad_ is reset so the destructor
    // leaves it alone.
    if (CreateVad(manager, &params, inputName, outputName, &vad_) != sipstack::SS_SUCCESS ||
        vad_ == nullptr) {
        vad_ = nullptr;
        logError(logger, "Device %s could not been opened", getName().c_str());
        return false;
    }
    // Only an open asked as master, on a virtual device the layer marks as master, becomes the
    // bridge's clock; every other device adds its ports as ordinary bridge ports.
    const sipstack::status_t joined = master && IsVadMaster(vad_)
                                          ? ConnectMasterVad(audio->cObject(), vad_)
                                          : AddVadPorts(audio->cObject(), vad_);
    if (joined != sipstack::SS_SUCCESS) {
        logError(logger, "Can't  connect audio device object to conference bridge: %u",
                 static_cast<unsigned>(joined));
        // Not the bridge's clock after all: the device goes again with this object.
        RemoveVadPorts(audio->cObject(), vad_);
        // A master virtual device is kept and vad_ stays set, because it goes with the audio
        // layer.
        if (!IsVadMaster(vad_)) {
            RemoveVad(manager, vad_);
            vad_ = nullptr;
        }
        return false;
    }

    // Bit 1 of the direction means input and bit 2 means output. Device mode 1 registers one
    // channel per direction, any other mode registers every channel of the device.
    const unsigned direction = GetVadDirection(vad_);
    const bool oneEach = settings_.deviceMode == 1;
    if ((direction & 1u) != 0 &&
        !registerChannels(true, oneEach ? 1 : GetVadInputCount(vad_)))
        return false;
    if ((direction & 2u) != 0 &&
        !registerChannels(false, oneEach ? 1 : GetVadOutputCount(vad_)))
        return false;

    // Only a fully opened device enters the map; inMap_ tells the destructor to erase it again.
    audio->mapInsert(inputName, outputName, this);
    inMap_ = true;
    return true;
}

// One port id per channel: a source for an input channel, a sink for an output channel. A
// duplex device's channel has one bridge slot and a port id for each direction.
bool CAudioDevice_impl::registerChannels(bool input, unsigned count)
{
    CLoggerInterface* logger = getObjectLogger();
    for (unsigned channel = 0; channel < count; ++channel) {
        // Channel index to bridge slot; a negative slot stops registration, and channels already
        // registered stay in channels_ for the destructor.
        const int confPort = GetVadChannelPort(vad_, channel);
        if (confPort < 0) {
            logError(logger, "Device %s has no bridge port for channel %u", getName().c_str(),
                     channel);
            return false;
        }
        PortRecord record;
        record.owner = this;
        record.media = PORT_MEDIA_AUDIO;
        record.direction = input ? PORT_SOURCE : PORT_SINK;
        record.kind = PORT_KIND_HARDWARE;
        record.device = 0;
        record.channel = channel;
        Channel entry;
        // Port id 0 means assignPort failed.
        entry.portId = assignPort(record);
        if (entry.portId == 0)
            return false;
        // Ties the port id to the bridge slot; on failure (index 0) the port id is released, so
        // this channel leaves nothing behind.
        entry.objectIndex = CWrapperPj::createExternalObject("AudioDeviceChannel", entry.portId,
                                                             static_cast<unsigned>(confPort));
        if (entry.objectIndex == 0) {
            releasePortId(entry.portId);
            return false;
        }
        // channels_ serves the destructor. The per-direction lists are in channel order, so a port
        // id's position in them is its channel number, which hands-free init relies on.
        channels_.push_back(entry);
        (input ? inputPorts_ : outputPorts_).push_back(entry.portId);
    }
    return true;
}

// Releases every channel's wrapper object and port id first. A non-master device then also leaves
// the bridge, closes an open sound port and removes its virtual device. The master pointer is
// cleared when it is this object, and the map entry is erased.
CAudioDevice_impl::~CAudioDevice_impl()
{
    CLoggerInterface* logger = getObjectLogger();
    logDebug(logger, "Destroying audio device %s", getName().c_str());
    for (const Channel& channel : channels_) {
        CWrapperPj::destroyExternalObject(channel.objectIndex);
        releasePortId(channel.portId);
    }
    channels_.clear();
    CAudio_impl* audio = CAudio_impl::instance();
    // The master's virtual device goes with the audio layer.
    if (vad_ != nullptr && !IsVadMaster(vad_) && audio != nullptr && audio->cObject() != nullptr) {
        RemoveVadPorts(audio->cObject(), vad_);
        if (IsVadSoundPortOpen(vad_))
            CloseVadSoundPort(vad_);
        RemoveVad(GetAudioDevMgr(audio->cObject()), vad_);
    }
    vad_ = nullptr;
    if (CWrapperPj::getMasterDevice() == this)
        CWrapperPj::setMasterDevice(nullptr);
    // Only objects that were put in the map are erased; a missing entry or a missing audio layer
    // is logged, nothing more.
    if (inMap_ && (audio == nullptr || !audio->mapErase(inputName_, outputName_, this)))
        logError(logger,
                 "Device %s (in: %s out: %s) could not be found in global device map "
                 "(CAudioDeviceList)!",
                 getName().c_str(), inputName_.c_str(), outputName_.c_str());
}

// Opens one name for both directions as master; the wrapper's master pointer is set only after a
// successful open.
CAudioDevice_impl* createMasterDevice(CSystem* system, const std::string& deviceName,
                                      const CAudioDeviceSettings& settings)
{
    auto* device = new CAudioDevice_impl("AudioMasterDev", system);
    if (!device->open(deviceName, deviceName, settings, true)) {
        delete device;
        return nullptr;
    }
    CWrapperPj::setMasterDevice(device);
    return device;
}

namespace {

// The master device object, when the audio layer agrees that it is the master.
CAudioDevice_impl* checkedMaster(CLoggerInterface* logger)
{
    // A null master gives null without logging; a master whose virtual device is not marked as
    // master is logged and also gives null.
    auto* master = static_cast<CAudioDevice_impl*>(CWrapperPj::getMasterDevice());
    if (master == nullptr)
        return nullptr;
    if (!master->isMarkedMaster()) {
        logError(logger, "Pointer to master device points to device which is not marked as master!");
        return nullptr;
    }
    return master;
}

} // namespace

// A request for the master's own name in both directions returns the shared master object; any
// other name gets a new object opened as non-master, which open refuses when that name pair is
// already in the map.
CAudioDevice* CAudioDevice::create(const std::string& objectName, CSystem* system,
                                   const std::string& deviceName,
                                   const CAudioDeviceSettings& settings)
{
    CLoggerInterface* logger = system != nullptr ? system->getLogger() : nullptr;
    if (CAudioDevice_impl* master = checkedMaster(logger)) {
        // Every user of the master's name shares that one object.
        if (master->getInputDeviceName() == deviceName && master->outputName() == deviceName)
            return master;
    }
    auto* device = new CAudioDevice_impl(objectName, system);
    if (!device->open(deviceName, deviceName, settings, false)) {
        delete device;
        return nullptr;
    }
    return device;
}

// The master object is never deleted here, whether or not it is still marked as master; every
// other device is deleted, and the caller's pointer is then no longer valid.
void CAudioDevice::destroy(CAudioDevice* device)
{
    if (device == nullptr)
        return;
    CLoggerInterface* logger = CWrapperPj::getLogger();
    CAudioDevice_impl* master = checkedMaster(logger);
    if (device == master || device == CWrapperPj::getMasterDevice())
        return;
    delete device;
}

namespace {
// The sound-device callback; a report holds the lock while it runs, so clearing the callback
// waits for it.
std::mutex g_soundCallbackMutex;
// Read and written only while holding g_soundCallbackMutex.
CSoundDeviceCB* g_soundCallback = nullptr;

} // namespace

// On a sound port's watchdog thread: the first failed try of an outage and the stream back.
void ReportSoundPortEvent(const std::string& inputName, const std::string& outputName,
                          sipstack::SoundPortEvent event, unsigned attempt)
{
    // Only attempt 1 of a failed reopen reports a loss, so the retries of one outage report it
    // once; e.g. attempts 1, 2 and 3 failing and then a reopen give one lost report and one back
    // report. Other events return before taking the lock.
    const bool lost = event == sipstack::SoundPortEvent::ReopenFailed && attempt == 1;
    const bool back = event == sipstack::SoundPortEvent::Reopened;
    if (!lost && !back)
        return;
    // The callback runs under this non-recursive mutex, so calling setSoundDeviceCallback or
    // clearSoundDeviceCallback from inside it would deadlock.
    std::lock_guard<std::mutex> lock(g_soundCallbackMutex);
    if (!g_soundCallback)
        return;
    if (lost)
        g_soundCallback->onSoundDeviceLost(inputName, outputName);
    else
        g_soundCallback->onSoundDeviceBack(inputName, outputName);
}

void CAudioDevice::setSoundDeviceCallback(CSoundDeviceCB* callback)
{
    std::lock_guard<std::mutex> lock(g_soundCallbackMutex);
    // Only one callback is held; setting a new one replaces the earlier one.
    g_soundCallback = callback;
}

void CAudioDevice::clearSoundDeviceCallback(CSoundDeviceCB* callback)
{
    std::lock_guard<std::mutex> lock(g_soundCallbackMutex);
    // Clears only when the given callback is still the registered one, so a late clear does not
    // remove a newer registration.
    if (g_soundCallback == callback)
        g_soundCallback = nullptr;
}

// Does nothing while the audio layer is not up.
void CAudioDevice::keepStreams(const std::string& deviceName, bool keep)
{
    CAudio_impl* audio = CAudio_impl::instance();
    if (audio != nullptr && audio->cObject() != nullptr)
        KeepVadStreams(GetAudioDevMgr(audio->cObject()), deviceName, keep);
}

// Lists the sound devices with their channel counts and default rate; it returns an empty list
// when the stack layer cannot be started.
std::vector<CAudioDeviceDescription> CAudioDevice::getAudioDeviceDescriptions()
{
    std::vector<CAudioDeviceDescription> list;
    CAudio_impl* audio = CAudio_impl::instance();
    bool ownLayer = false;
    if (audio != nullptr && audio->cObject() != nullptr) {
        // With the layer up, the device list is refreshed before it is read.
        RefreshAudioDevices(GetAudioDevMgr(audio->cObject()));
    } else {
        // Without the library up: the stack layer and its sound devices only for this list.
        if (CWrapperPj::initPjlibQuiet(false) != 0)
            return list;
        if (sipstack::SoundDevices::init() != sipstack::SS_SUCCESS) {
            sipstack::stackShutdown();
            return list;
        }
        ownLayer = true;
    }
    const unsigned count = sipstack::SoundDevices::count();
    for (unsigned index = 0; index < count; ++index) {
        sipstack::SoundDeviceInfo info;
        // A device whose info cannot be read is skipped, so list positions can differ from device
        // indexes.
        if (sipstack::SoundDevices::getInfo(static_cast<int>(index), info) != sipstack::SS_SUCCESS)
            continue;
        CAudioDeviceDescription description;
        description.name = info.fullName();
        description.outputChannels = info.outputCount;
        description.inputChannels = info.inputCount;
        description.defaultSampleRate = info.defaultSampleRate;
        // A device counts as usable when it has at least one input or output channel.
        description.usable = info.outputCount != 0 || info.inputCount != 0;
        list.push_back(description);
    }
    // Shuts down only what this call started itself.
    if (ownLayer) {
        sipstack::SoundDevices::shutdown();
        sipstack::stackShutdown();
    }
    return list;
}

} // namespace nukMedia
