/*
 * Builds and tears down the library's single system object. CSystem::create makes one
 * CSystem_impl, keeps it in s_system and calls initialise. initialise starts the SIP stack, memory
 * and the object manager, then the pjsip wrapper, the master audio device, the account and call
 * globals, the codec manager, video and the timer heap. It stops at the first failure, with the
 * reason left as last error. shutdownLibrary undoes these steps guided by flags and pointers, so
 * it serves both a failed start and the destructor. Port connections are checked for direction and
 * media, then passed to the wrapper for audio or to the video subsystem for video.
 */
#include <nukmedia/system.h>

#include "account_globals.h"
#include "audio_internal.h"
#include "codec_manager_impl.h"
#include "video-gstreamer/video_gst.h"

#include <nukmedia/media_object.h>
#include <nukmedia/memory.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/timer.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/sip_stack.h>
#include <sipstack/sound_device.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <memory>

namespace nukMedia {
namespace {

// initialise caps the requested maxAudioObjects at this value; for example, a request of 300 is
// logged and lowered to 254.
constexpr std::uint32_t MAX_AUDIO_OBJECTS = 254;

// Keeps the sound-device layer started while it lives (when it could be started).
class SoundDevicesHold
{
public:
    // held_ records whether init succeeded, so the destructor only shuts down a layer this object
    // started.
    SoundDevicesHold()
        : held_(sipstack::SoundDevices::init() == sipstack::SS_SUCCESS)
    {
    }
    ~SoundDevicesHold()
    {
        if (held_)
            sipstack::SoundDevices::shutdown();
    }
    SoundDevicesHold(const SoundDevicesHold&) = delete;
    SoundDevicesHold& operator=(const SoundDevicesHold&) = delete;

private:
    const bool held_;
};

// Forwards each debug request to the library or stack function that does the work; dumpStack does
// nothing when no stack object exists.
class CDebug_impl final : public CDebugInterface
{
public:
    void dumpObjects(int level) override { nukMedia::dumpObjects(level); }
    void getConnections(std::vector<std::pair<std::uint32_t, std::uint32_t>>& list) override
    {
        CWrapperPj::getConnections(list);
    }
    void dumpMemory() override { dumpPools(true); }
    void dumpStack() override
    {
        if (sipstack::SipStack* stack = CWrapperPj::sipStack())
            stack->dump(false);
    }
    void nothing() override {}
    void setStackLogLevel(int level) override { sipstack::setLogLevel(level); }
};

class CSystem_impl final : public CSystem
{
public:
    // The settings are copied into owned storage because initialise may rewrite maxAudioObjects
    // and the local address.
    CSystem_impl(const CSystemSettings& settings, CLoggerInterface* logger)
        : logger_(logger)
        , settings_(std::make_unique<CSystemSettings>(settings))
    {
    }
    // shutdownLibrary checks each step's flag or pointer, so destruction after a partial or failed
    // initialise undoes only what was made.
    ~CSystem_impl() override
    {
        logInfo(logger_, "Stopping system");
        shutdownLibrary();
    }

    bool initialise();
    void shutdownLibrary();

    bool connectPorts(std::uint32_t source, std::uint32_t sink) override
    {
        return connectOrDisconnect(source, sink, true);
    }
    bool disconnectPorts(std::uint32_t source, std::uint32_t sink) override
    {
        return connectOrDisconnect(source, sink, false);
    }
    bool connect(CMediaConnections* connections) override { return connectList(connections, true); }
    bool disconnect(CMediaConnections* connections) override
    {
        return connectList(connections, false);
    }
    CCodecManagerInterface* getCodecManager() override { return codecManager_.get(); }
    CAudioInterface* getAudio() override { return audio_; }
    CAudioDevice* getMasterAudioDevice() override { return CWrapperPj::getMasterDevice(); }
    CVideoInterface* getVideo() override { return video_; }
    CLoggerInterface* getLogger() override { return logger_; }
    CDebugInterface* getDebug() override { return &debug_; }
    const CSystemSettings& getSettings() override { return *settings_; }
    const CSipSettings& getSipSettings() override { return settings_->sip; }
    CTimerHeap* getTimerHeap() override { return timerHeap_.get(); }

    // s_system holds the one instance that create hands out. s_initialised is true while an
    // instance is fully initialised, and it makes a second initialise fail.
    static CSystem_impl* s_system;
    static bool s_initialised;

private:
    bool connectOrDisconnect(std::uint32_t source, std::uint32_t sink, bool connect);
    bool connectList(CMediaConnections* connections, bool connect);
    bool makeMasterDevice();
    bool firstDeviceExists();

    CLoggerInterface* logger_;
    std::unique_ptr<CSystemSettings> settings_;
    CDebug_impl debug_;
    bool initialised_ = false;
    // These flags record which start-up steps succeeded, so shutdownLibrary undoes only those.
    bool stackUp_ = false;
    bool wrapperMade_ = false;
    std::unique_ptr<CCodecManager_impl> codecManager_;
    // Default-constructed and passed unchanged to CTimerHeap::create.
    CTimerHeapSettings timerSettings_;
    std::unique_ptr<CTimerHeap> timerHeap_;
    CAudioInterface* audio_ = nullptr;
    CVideoInterface* video_ = nullptr;
};

CSystem_impl* CSystem_impl::s_system = nullptr;
bool CSystem_impl::s_initialised = false;

// With "USE_FIRST_DEVICE" and no sound device at all, the library cannot come up: this is
// checked before the SIP stack is started for nothing.
bool CSystem_impl::firstDeviceExists()
{
    if (settings_->audio.masterDeviceName != "USE_FIRST_DEVICE")
        return true;
    sipstack::SoundDevices::init();
    const bool any = sipstack::SoundDevices::count() != 0;
    sipstack::SoundDevices::shutdown();
    if (!any) {
        logError(logger_, "There is no hardware audio device to use");
        setError(ERROR_SYSTEM_NO_AUDIO_DEVICE);
    }
    return any;
}

bool CSystem_impl::makeMasterDevice()
{
    // Three cases: "USE_NULL_PORT" makes a null master, "USE_FIRST_DEVICE" takes the first name
    // FillAudioDevInfo lists, and any other value is used as the device name itself.
    const CAudioSettings audio = settings_->audio;
    if (audio.masterDeviceName == "USE_NULL_PORT") {
        const int result = CWrapperPj::createNullMaster();
        if (result != 0) {
            logError(logger_, "Can't create null device as audio master: %i", result);
            setError(ERROR_SYSTEM_NULL_DEVICE);
            return false;
        }
        return true;
    }
    std::string name = audio.masterDeviceName;
    if (name == "USE_FIRST_DEVICE") {
        std::vector<std::string> names;
        FillAudioDevInfo(&names);
        if (names.empty()) {
            logError(logger_, "There is no hardware audio device to use");
            setError(ERROR_SYSTEM_NO_AUDIO_DEVICE);
            return false;
        }
        name = names.front();
    }
    // Each failure path here sets ERROR_SYSTEM_NULL_DEVICE or ERROR_SYSTEM_NO_AUDIO_DEVICE, which
    // create then reads as the reason.
    if (nukMedia::createMasterDevice(this, name, audio.device) == nullptr) {
        logError(logger_, "Can't create master device using '%s'", name.c_str());
        setError(ERROR_SYSTEM_NO_AUDIO_DEVICE);
        return false;
    }
    return true;
}

bool CSystem_impl::initialise()
{
    // ALREADY_INITIALISED is the code create checks to keep the existing instance alive rather
    // than deleting it.
    if (s_initialised) {
        setError(ERROR_SYSTEM_ALREADY_INITIALISED);
        logError(logger_, "System object already initialized!");
        return false;
    }
    logInfo(logger_, "nukMedia v%d.%d.%d, lib build %s, %s", NUKMEDIA_VERSION_MAJOR,
            NUKMEDIA_VERSION_MINOR, NUKMEDIA_VERSION_PATCH, __DATE__, __TIME__);
    if (settings_->maxAudioObjects > MAX_AUDIO_OBJECTS) {
        logWarning(logger_,
                   "Maximal number of audio object requested is to high (%u), limiting to %u",
                   settings_->maxAudioObjects, MAX_AUDIO_OBJECTS);
        settings_->maxAudioObjects = MAX_AUDIO_OBJECTS;
    }
    if (settings_->sip.localAddress.empty())
        settings_->sip.localAddress = "0.0.0.0";
    logInfo(logger_, "Initialising system...");

    sipstack::setLogLevel(0);
    // The stack comes up first. Each later failure returns with stackUp_ set, leaving the cleanup
    // to the delete in create.
    if (sipstack::stackInit() != sipstack::SS_SUCCESS) {
        setError(ERROR_SYSTEM_SIP_STACK);
        return false;
    }
    stackUp_ = true;
    initMemory(logger_, 0);
    initObjectManager(logger_);
    // The sound-device layer is started once for the whole start-up: the device checks and the
    // audio objects below each start it too, which then only nests instead of reading every
    // device again.
    SoundDevicesHold soundDevices;
    // The hold's destructor ends its share of the device layer on this return and on every return
    // below.
    if (!firstDeviceExists())
        return false;

    if (CWrapperPj::create(logger_, this, &audio_, settings_->maxAudioObjects) == nullptr) {
        logError(logger_, "Can't create pjsip wrapper");
        // The process-wide last error is the one the wrapper set.
        return false;
    }
    wrapperMade_ = true;

    if (!makeMasterDevice())
        return false;

    createAccountGlobals(this);
    createCallGlobals(this);

    codecManager_ = CCodecManager_impl::create(logger_);
    if (!codecManager_) {
        logError(logger_, "Could not initialise codec manager!");
        setError(ERROR_SYSTEM_CODEC_MANAGER);
        return false;
    }

    video_ = createVideo(this, settings_->video);
    if (video_ == nullptr) {
        logError(logger_, "Could not initialise video subsystem!");
        setError(ERROR_SYSTEM_VIDEO);
        return false;
    }

    timerHeap_.reset(CTimerHeap::create(logger_, timerSettings_));
    if (!timerHeap_) {
        logError(logger_, "Could not initialise timer subsystem!");
        setError(ERROR_SYSTEM_TIMER);
        return false;
    }
    // Only here does the system count as started; any earlier return leaves both flags false.
    s_initialised = true;
    initialised_ = true;
    return true;
}

void CSystem_impl::shutdownLibrary()
{
    if (isMemoryInitialised())
        dumpPools(true);
    if (initialised_) {
        s_initialised = false;
        initialised_ = false;
    }
    // No SIP callback may be under way while the account globals go.
    if (wrapperMade_)
        CWrapperPj::detachCallbacks();
    // Teardown runs in the reverse of start-up order: globals, codec manager, video and timers
    // first, then audio, the wrapper, the object manager, memory and finally the stack.
    destroyAccountGlobals();
    destroyCallGlobals();
    codecManager_.reset();
    if (video_ != nullptr) {
        destroyVideo(video_);
        video_ = nullptr;
    }
    timerHeap_.reset();
    // The audio object is found through CAudio_impl::instance rather than audio_, so it is
    // released whenever it exists.
    if (CAudio_impl* audio = CAudio_impl::instance()) {
        CAudio_impl::destroy(audio);
        audio_ = nullptr;
    }
    if (wrapperMade_) {
        CWrapperPj::shutdown();
        wrapperMade_ = false;
    }
    if (isObjectManagerInitialised())
        destroyObjectManager();
    if (isMemoryInitialised())
        destroyMemory();
    if (stackUp_) {
        sipstack::stackShutdown();
        stackUp_ = false;
    }
}

bool CSystem_impl::connectOrDisconnect(std::uint32_t source, std::uint32_t sink, bool connect)
{
    // A valid source is a source or duplex port, and a valid sink is a sink or duplex port. For
    // example, duplex to sink passes, but sink to source is refused.
    const std::uint32_t sourceDirection = getPortDirection(source);
    const std::uint32_t sinkDirection = getPortDirection(sink);
    const bool sourceOk = sourceDirection == PORT_SOURCE || sourceDirection == PORT_DUPLEX;
    const bool sinkOk = sinkDirection == PORT_SINK || sinkDirection == PORT_DUPLEX;
    if (!sourceOk || !sinkOk) {
        logError(logger_,
                 connect ? "Cannot connect Port %d (%s) with Port %d (%s) because of direction "
                           "mismatch (should be src -> sink)"
                         : "Cannot disconnect Port %d (%s) with Port %d (%s) because of "
                           "direction mismatch (should be src -> sink)",
                 static_cast<int>(source), getDirectionName(source), static_cast<int>(sink),
                 getDirectionName(sink));
        return false;
    }
    logInfo(logger_,
            connect ? "Connecting Port %d (src) with Port %d (sink)"
                    : "Disconnecting Port %d (src) from Port %d (sink)",
            static_cast<int>(source), static_cast<int>(sink));
    // Both ports must carry the same media. Audio pairs go to the wrapper, video pairs go to the
    // video subsystem, and mixed pairs are refused.
    const std::uint32_t sourceMedia = getPortMedia(source);
    const std::uint32_t sinkMedia = getPortMedia(sink);
    if (sourceMedia == PORT_MEDIA_AUDIO && sinkMedia == PORT_MEDIA_AUDIO)
        return connect ? CWrapperPj::connectAudioPorts(source, sink)
                       : CWrapperPj::disconnectAudioPorts(source, sink);
    if (sourceMedia == PORT_MEDIA_VIDEO && sinkMedia == PORT_MEDIA_VIDEO) {
        if (video_ == nullptr) {
            logError(logger_, "Video subsystem not available for Port %d and Port %d",
                     static_cast<int>(source), static_cast<int>(sink));
            return false;
        }
        // The video subsystem takes connection lists only.
        return connect ? video_->connectPorts(source, sink) : video_->disconnectPorts(source, sink);
    }
    logError(logger_,
             connect ? "Cannot connect Port %d (src) with Port %d (sink) because of media "
                       "mismatch: %u / %u"
                     : "Cannot disconnect Port %d (src) with Port %d (sink) because of media "
                       "mismatch: %u / %u",
             static_cast<int>(source), static_cast<int>(sink), sourceMedia, sinkMedia);
    return false;
}

bool CSystem_impl::connectList(CMediaConnections* connections, bool connect)
{
    // Only video lists are handled. Audio lists, lists of any other category and a null pointer
    // are logged and refused.
    if (connections != nullptr && connections->getCategory() == CATEGORY_VIDEO) {
        if (video_ == nullptr) {
            logError(logger_, "Video subsystem not available");
            return false;
        }
        return connect ? video_->connect(*connections) : video_->disconnect(*connections);
    }
    if (connections != nullptr && connections->getCategory() == CATEGORY_AUDIO)
        logError(logger_, connect ? "Multiple connections in audio path not supported!"
                                  : "Multiple connections in audio path not supported "
                                    "(disconnect)!");
    else
        logError(logger_, connect ? "Class mismatch in Multiple connections!"
                                  : "Class mismatch in Multiple connections (disconnect)!");
    return false;
}

} // namespace

CSystem* CSystem::create(const CSystemSettings& settings, CLoggerInterface* logger)
{
    // An existing instance is reused, ignoring the new settings and logger; once it is up, its
    // initialise fails with ALREADY_INITIALISED, so create returns null and keeps it.
    if (CSystem_impl::s_system == nullptr)
        CSystem_impl::s_system = new CSystem_impl(settings, logger);
    CSystem_impl* system = CSystem_impl::s_system;
    if (system->initialise())
        return system;
    // The reason is kept across the shutdown below, whose steps may log but decide nothing.
    const std::int32_t reason = CErrors::getLastError();
    if (reason != ERROR_SYSTEM_ALREADY_INITIALISED) {
        CSystem_impl::s_system = nullptr;
        delete system;
    }
    // A failure that left no reason is reported as ERROR_SYSTEM_SIP_STACK.
    CErrors::setLastError(reason != 0 ? reason : ERROR_SYSTEM_SIP_STACK);
    return nullptr;
}

void CSystem::destroy(CSystem* system)
{
    // Only the pointer create handed out is deleted; null or any other pointer is ignored.
    if (system == nullptr || system != CSystem_impl::s_system)
        return;
    CSystem_impl::s_system = nullptr;
    delete system;
}

// ---- external threads -----------------------------------------------------------------------

CThreadExternal::CThreadExternal(const std::string& name)
    : name_(name)
{
}

CThreadExternal::~CThreadExternal() = default;

bool CThreadExternal::registerThread()
{
    // A thread that is already registered counts as success, so calling this twice is harmless.
    if (sipstack::isThreadRegistered())
        return true;
    if (sipstack::registerThread(name_) == sipstack::SS_SUCCESS)
        return true;
    // The library is not up: the caller reads this reason.
    CErrors::setLastError(ERROR_SYSTEM_SIP_STACK);
    return false;
}

} // namespace nukMedia
