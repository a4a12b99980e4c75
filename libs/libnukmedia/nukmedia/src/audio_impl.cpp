// The audio subsystem: its settings, the audio layer's object on the stack's bridge, the map
// of devices in use, and the port levels.

#include "audio_internal.h"

#include "audio/pj_audiodevmanager.h"

#include <nukmedia/logger.h>
#include <nukmedia/memory.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/conf_bridge.h>

#include <algorithm>
#include <cmath>

namespace nukMedia {
namespace {

// The single live subsystem. create sets it only after initialise succeeds, and destroy clears it
// only when it holds the instance being destroyed.
CAudio_impl* g_audio = nullptr;

// dB levels are held to this range; 0 % reads as the lower end. The bridge amplifies by at
// most 199 % (its largest adjustment), so a level is held there as well.
constexpr float MIN_LEVEL_DB = -100.0f;
constexpr float MAX_LEVEL_DB = 6.0f;
// Capping in percent matters at the top of the dB range: 6 dB works out to 100 × 10^0.3 ≈ 199.5,
// which rounds to 200 and is then held to 199.
constexpr double MAX_LEVEL_PERCENT = 199.0;

// Inverse of the conversion in setPortLevelDb: 100 % gives 0 dB, 50 % gives about -6.02 dB, and
// 199 % gives about 5.98 dB. Zero is special-cased because log10(0) would be minus infinity.
float percentToDb(std::uint32_t percent)
{
    if (percent == 0)
        return MIN_LEVEL_DB;
    return static_cast<float>(20.0 * std::log10(static_cast<double>(percent) / 100.0));
}

} // namespace

// ---- audio objects --------------------------------------------------------------------------

CAudioObject::CAudioObject(const std::string& name, CSystem* system)
    : CMediaObject(name, system)
{
}

// Each audio object's teardown asks the wrapper to close whatever devices are no longer used.
CAudioObject::~CAudioObject()
{
    CWrapperPj::closeUnusedDevices();
}

// ---- the subsystem --------------------------------------------------------------------------

CAudio_impl::CAudio_impl(CSystem* system, const CAudioSettings& settings)
    : system_(system)
    , logger_(system->getLogger())
    , settings_(settings)
{
}

// Nothing is released here; destroy tears down devices, the audio layer and the object handler
// before deleting.
CAudio_impl::~CAudio_impl() = default;

CAudio_impl* CAudio_impl::instance()
{
    return g_audio;
}

// Only one subsystem may exist at a time. A second call fails and logs the error, while the
// existing one is left untouched.
CAudio_impl* CAudio_impl::create(CSystem* system, const CAudioSettings& settings,
                                 sipstack::ConfBridge* bridge)
{
    CLoggerInterface* logger = system->getLogger();
    if (g_audio != nullptr) {
        logError(logger, "Audio object already initialized");
        return nullptr;
    }
    CAudio_impl* audio = new CAudio_impl(system, settings);
    if (!audio->initialise(bridge)) {
        logError(logger, "Can't initialise audio object");
        // The reason is read before the delete and set again afterwards, so the caller sees what
        // initialise left rather than anything the teardown might set.
        const std::int32_t reason = CErrors::getLastError();
        delete audio;
        CErrors::setLastError(reason);
        return nullptr;
    }
    g_audio = audio;
    return audio;
}

bool CAudio_impl::initialise(sipstack::ConfBridge* bridge)
{
    // The map lock is made here, so mapContains, mapInsert and mapErase are usable only after
    // initialise has run.
    mapLock_ = std::make_unique<CLock>(logger_, CLock::SIMPLE_MUTEX, "AudioDeviceList");
    // Defaults are loaded first; each device setting replaces its default only when nonzero. For
    // example, sampleRate 0 keeps the default rate, while 16000 replaces it.
    GetDefaultAudioConfig(&config_);
    // Every slot of the bridge is a port the audio layer may connect.
    config_.maxPorts = bridge != nullptr ? bridge->maxPorts() : system_->getSettings().maxAudioObjects;
    const CAudioDeviceSettings& device = settings_.device;
    if (device.sampleRate != 0)
        config_.sampleRate = device.sampleRate;
    if (device.frameLengthMs != 0)
        config_.frameLengthMs = device.frameLengthMs;
    if (device.inputLatencyMs != 0)
        config_.inputLatencyMs = device.inputLatencyMs;
    if (device.outputLatencyMs != 0)
        config_.outputLatencyMs = device.outputLatencyMs;
    // A non-positive buffer count is raised to 1, not rejected.
    if (settings_.bufferCount <= 0) {
        logWarning(logger_, "Buffer count was set to 0, setting to 1");
        config_.revChannelBufferCount = 1;
    } else {
        config_.revChannelBufferCount = static_cast<unsigned>(settings_.bufferCount);
    }
    // Only device modes 0 and 1 are accepted. Any other value fails before devices are enumerated
    // or anything is created.
    if (device.deviceMode != 0 && device.deviceMode != 1) {
        logError(logger_, "Invalid device mode: %u", static_cast<unsigned>(device.deviceMode));
        setError(ERROR_SYSTEM_INVALID_DEVICE_MODE);
        return false;
    }
    config_.deviceMode = static_cast<unsigned>(device.deviceMode);

    std::vector<std::string> names;
    FillAudioDevInfo(&names);
    logInfo(logger_, "Audio devices found:");
    for (std::size_t i = 0; i < names.size(); ++i)
        logInfo(logger_, "  %i: %s", static_cast<int>(i), names[i].c_str());

    const std::string& wanted = settings_.masterDeviceName;
    // USE_FIRST_DEVICE takes the first enumerated name and fails when there are none.
    // USE_NULL_PORT leaves the master name empty. Any other string is used as given, without
    // checking it against the enumerated list.
    if (wanted == "USE_FIRST_DEVICE") {
        if (names.empty()) {
            logError(logger_, "There is no audio device");
            setError(ERROR_SYSTEM_NO_AUDIO_DEVICE);
            return false;
        }
        masterName_ = names.front();
    } else if (wanted == "USE_NULL_PORT") {
        masterName_.clear();
    } else {
        masterName_ = wanted;
    }
    config_.masterName = masterName_;

    // A non-success status and a null object both count as failure. cObject_ is reset so destroy
    // does not hand a partial value to DestroyAudioObject.
    if (CreateAudioObject(poolFactory(), &config_, bridge, &cObject_) !=
            sipstack::SS_SUCCESS ||
        cObject_ == nullptr) {
        cObject_ = nullptr;
        logError(logger_, "Can't create audio object");
        return false;
    }
    return true;
}

void CAudio_impl::destroy(CAudio_impl* audio)
{
    // A null pointer is ignored.
    if (audio == nullptr)
        return;
    CLoggerInterface* logger = audio->logger_;
    // Devices are copied out under the lock and deleted after it is released. A device destructor
    // that calls mapErase therefore does not wait on the same lock.
    std::vector<CAudioDevice_impl*> snapshot;
    {
        CLockGuard guard(audio->mapLock_.get());
        for (const auto& entry : audio->devices_)
            snapshot.push_back(entry.second);
    }
    CAudioDevice* master = CWrapperPj::getMasterDevice();
    for (CAudioDevice_impl* device : snapshot) {
        // The wrapper's master pointer and the device's own mark should agree. A mismatch is only
        // logged, and the master is cleared if either source names this device.
        const bool named = device == master;
        const bool marked = device->isMarkedMaster();
        if (named != marked)
            logError(logger, "Contradictory information on master device, please check!");
        // The master goes only here, with the subsystem.
        if (named || marked)
            CWrapperPj::setMasterDevice(nullptr);
        delete device;
    }
    {
        CLockGuard guard(audio->mapLock_.get());
        // Each deleted device is expected to have removed its own entry. Entries still present are
        // only logged here.
        if (!audio->devices_.empty())
            logError(logger, "Can't delete all audio device objects");
    }
    // The object handler's ports live in the audio layer's bridge table: it goes first.
    CWrapperPj::releaseAudioLayer();
    if (audio->cObject_ != nullptr) {
        DestroyAudioObject(audio->cObject_);
        audio->cObject_ = nullptr;
    }
    // The global is cleared only when it points at this instance, so destroying some other pointer
    // leaves the registered subsystem in place.
    if (g_audio == audio)
        g_audio = nullptr;
    delete audio;
}

bool CAudio_impl::mapContains(const std::string& input, const std::string& output)
{
    CLockGuard guard(mapLock_.get());
    return devices_.count({input, output}) != 0;
}

void CAudio_impl::mapInsert(const std::string& input, const std::string& output,
                            CAudioDevice_impl* device)
{
    CLockGuard guard(mapLock_.get());
    // An existing entry for the same (input, output) pair is overwritten.
    devices_[{input, output}] = device;
}

bool CAudio_impl::mapErase(const std::string& input, const std::string& output,
                           CAudioDevice_impl* device)
{
    CLockGuard guard(mapLock_.get());
    auto found = devices_.find({input, output});
    // The pointer check stops one device from removing an entry that now belongs to another device
    // with the same name pair.
    if (found == devices_.end() || found->second != device)
        return false;
    devices_.erase(found);
    return true;
}

// ---- levels ---------------------------------------------------------------------------------

bool CAudio_impl::setPortLevel(std::uint32_t portId, std::int32_t percent, std::uint32_t which)
{
    // The port's direction decides which levels apply. Source and duplex ports take a tx level,
    // while sink and duplex ports take an rx level.
    PortRecord record;
    if (!nukMedia::getPortRecord(portId, record)) {
        logError(logger_, "AudioObject does not have a valid MediaPort");
        return false;
    }
    const bool sends = record.direction == PORT_SOURCE || record.direction == PORT_DUPLEX;
    const bool receives = record.direction == PORT_SINK || record.direction == PORT_DUPLEX;
    bool attempted = false;
    bool result = true;
    // With LEVEL_BOTH on a duplex port both sides are tried even if tx fails, and the result is
    // true only if both succeed. The recorded level is updated only for a side the wrapper
    // accepted.
    if (sends && (which == LEVEL_TX || which == LEVEL_BOTH)) {
        attempted = true;
        const bool done = CWrapperPj::setTxLevel(portId, percent);
        if (done) {
            const std::uint32_t level = static_cast<std::uint32_t>(percent);
            setPortLevels(portId, nullptr, &level);
        }
        result = result && done;
    }
    if (receives && (which == LEVEL_RX || which == LEVEL_BOTH)) {
        attempted = true;
        const bool done = CWrapperPj::setRxLevel(portId, percent);
        if (done) {
            const std::uint32_t level = static_cast<std::uint32_t>(percent);
            setPortLevels(portId, &level, nullptr);
        }
        result = result && done;
    }
    // False also when nothing applied, e.g. LEVEL_RX on a source-only port, where attempted stays
    // false.
    return attempted && result;
}

bool CAudio_impl::setPortLevelDb(std::uint32_t portId, float db, std::uint32_t which)
{
    // NaN and infinities are rejected before clamping, since comparisons alone would not hold NaN
    // in range.
    if (!std::isfinite(db)) {
        logError(logger_, "Unsupported level of %f dB for port %u", static_cast<double>(db),
                 portId);
        return false;
    }
    const float held = db < MIN_LEVEL_DB ? MIN_LEVEL_DB : db > MAX_LEVEL_DB ? MAX_LEVEL_DB : db;
    // Worked values: -6 dB gives 100 × 10^-0.3 ≈ 50.1, rounded to 50 %. -100 dB gives about 0.001,
    // rounded to 0 %.
    const double percent =
        std::min(MAX_LEVEL_PERCENT, std::round(100.0 * std::pow(10.0, static_cast<double>(held) / 20.0)));
    return setPortLevel(portId, static_cast<std::int32_t>(percent), which);
}

bool CAudio_impl::setTxLevel(std::uint32_t portId, std::int32_t percent)
{
    return setPortLevel(portId, percent, LEVEL_TX);
}

bool CAudio_impl::setRxLevel(std::uint32_t portId, std::int32_t percent)
{
    return setPortLevel(portId, percent, LEVEL_RX);
}

std::int32_t CAudio_impl::getTxLevel(std::uint32_t portId)
{
    PortRecord record;
    // An unknown port reads as 100 %, so getTxLevelDb reports 0 dB for it.
    return nukMedia::getPortRecord(portId, record) ? static_cast<std::int32_t>(record.txLevel) : 100;
}

std::int32_t CAudio_impl::getRxLevel(std::uint32_t portId)
{
    PortRecord record;
    return nukMedia::getPortRecord(portId, record) ? static_cast<std::int32_t>(record.rxLevel) : 100;
}

float CAudio_impl::getTxLevelDb(std::uint32_t portId)
{
    // Round trip example: setting -6 dB stores 50 %, which reads back as about -6.02 dB.
    return percentToDb(static_cast<std::uint32_t>(getTxLevel(portId)));
}

float CAudio_impl::getRxLevelDb(std::uint32_t portId)
{
    return percentToDb(static_cast<std::uint32_t>(getRxLevel(portId)));
}

bool CAudio_impl::connectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId)
{
    // Connections are delegated to the system.
    return system_->connectPorts(sourcePortId, sinkPortId);
}

bool CAudio_impl::disconnectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId)
{
    return system_->disconnectPorts(sourcePortId, sinkPortId);
}

} // namespace nukMedia
