#include <nukmedia/wrapper_pj.h>

#include "account_callbacks.h"
#include "call_callbacks.h"
#include "wrapper_state.h"

#include <nukmedia/lock.h>
#include <nukmedia/logger.h>
#include <nukmedia/memory.h>
#include <nukmedia/system.h>

#include <sipstack/codec_manager.h>
#include <sipstack/conf_bridge.h>
#include <sipstack/pool_factory.h>
#include <sipstack/port_master.h>
#include <sipstack/port_null.h>
#include <sipstack/sip_stack.h>
#include <sipstack/sound_device.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <atomic>
#include <map>
#include <memory>

namespace nukMedia {

WrapperState& wrapperState()
{
    static WrapperState instance;
    return instance;
}

namespace {

// The logger the stack layer's lines go to. The library's log function stays installed after
// its shutdown (the client's own routing is not put back); its lines are dropped from then
// on, since the logger they went to may be gone.
std::atomic<CLoggerInterface*> g_stackLogger{nullptr};

// The stack layer's log into the library's logger.
void stackLogFunction(int level, const char* text, int length)
{
    int mapped;
    switch (level) {
    case 0:
    case 1:
        mapped = LOG_ERROR;
        break;
    case 2:
        mapped = LOG_WARNING;
        break;
    case 4:
        mapped = LOG_DEBUG;
        break;
    case 5:
        mapped = LOG_TRACE;
        break;
    default:
        mapped = LOG_INFO;
        break;
    }
    log(g_stackLogger.load(), mapped, "pj: %.*s", length, text);
}

bool ready()
{
    if (!wrapperState().initialised) {
        logError(wrapperState().logger, "PJSIP Wrapper is not initialised!");
        return false;
    }
    return true;
}

void stopMaster(WrapperState& s)
{
    if (s.masterClock) {
        s.masterClock->stop();
        s.masterClock.reset();
    }
    s.nullPort.reset();
    if (s.soundMaster) {
        s.soundMaster->disconnect();
        s.soundMaster.reset();
    }
    if (s.soundDevicesOpen) {
        sipstack::SoundDevices::shutdown();
        s.soundDevicesOpen = false;
    }
}

// Undoes a creation that failed after the SIP stack was made.
void undo(WrapperState& s)
{
    stopMaster(s);
    if (s.stack) {
        s.stack->stop();
        s.stack.reset();
    }
    s.bridge.reset();
    s.codecs.reset();
    if (s.systemPool != nullptr) {
        releasePool(s.systemPool);
        s.systemPool = nullptr;
    }
    s.registryLock.reset();
    s.playerLock.reset();
    delete s.wrapper;
    s.wrapper = nullptr;
    s.logger = nullptr;
    g_stackLogger.store(nullptr);
}

} // namespace

CWrapperPj::~CWrapperPj() = default;

CWrapperPj* CWrapperPj::create(CLoggerInterface* logger, CSystem* system,
                               CAudioInterface** audioPlace, std::uint32_t maxAudioObjects)
{
    WrapperState& s = wrapperState();
    if (s.initialised) {
        logWarning(s.logger, "PJSIP Wrapper is initialised already");
        return nullptr;
    }
    s.wrapper = new CWrapperPj();
    s.logger = logger;
    s.registryLock = std::make_unique<CLock>(logger, CLock::SIMPLE_MUTEX, "WrapperPjReg");
    s.playerLock = std::make_unique<CLock>(logger, CLock::SIMPLE_MUTEX, "WrapperPjWLP");
    s.maxObjects = maxAudioObjects;
    if (audioPlace != nullptr)
        *audioPlace = nullptr;

    const CSystemSettings& settings = system->getSettings();
    const CAudioDeviceSettings& device = settings.audio.device;
    const unsigned clockRate = device.sampleRate != 0 ? device.sampleRate : 16000;
    const unsigned frameMs = device.frameLengthMs != 0 ? device.frameLengthMs : 20;

    // 1. the stack's log
    sipstack::setLogDecor(0);
    sipstack::setLogLevel(settings.stackLogLevel);
    g_stackLogger.store(logger);
    sipstack::setLogFunction(&stackLogFunction);

    int failedStep = 0;
    // 2. the SIP user agent
    s.stack = std::make_unique<sipstack::SipStack>();
    // 3. the media side: codec registry with G.722 and the conference bridge
    s.codecs = std::make_unique<sipstack::CodecManager>();
    s.codecs->registerG722();
    s.bridge = std::make_unique<sipstack::ConfBridge>(maxAudioObjects + 2, clockRate,
                                                      clockRate * frameMs / 1000);
    // 4. and 5. the UDP transport and the start
    sipstack::SipStackConfig config;
    config.sipPort = settings.sip.sipPort;
    config.boundAddress = settings.sip.localAddress;
    config.maxCalls = settings.sip.maxCalls;
    config.userAgent = settings.sip.userAgent;
    // Calls join their RTP ports to the bridge and offer the registry's codecs.
    config.bridge = s.bridge.get();
    config.codecs = s.codecs.get();
    sipstack::SipCallbacks callbacks;
    callbacks.onRegState = &accountcb::onRegState;
    callbacks.onUnregState = &accountcb::onUnregState;
    callbacks.onIncomingCall = &accountcb::onIncomingCall;
    callbacks.onCallTsxState = &accountcb::onCallTsxState;
    callbacks.onCallState = [](int callId, sipstack::CallState state) {
        callcb::onCallState(callId, state);
        accountcb::onCallState(callId, state);
    };
    callbacks.onCallMediaState = &callcb::onCallMediaState;
    callbacks.onDtmfDigit = &callcb::onDtmfDigit;
    callbacks.onCallTransferStatus = &callcb::onCallTransferStatus;
    callbacks.onPager = &accountcb::onPager;
    callbacks.onPagerStatus = &accountcb::onPagerStatus;
    callbacks.onIncomingSubscribe = &accountcb::onIncomingSubscribe;
    callbacks.onBuddyState = &accountcb::onBuddyState;
    callbacks.onBuddyEvsubState = &accountcb::onBuddyEvsubState;
    const sipstack::status_t status = s.stack->start(config, callbacks, &failedStep);
    if (status != sipstack::SS_SUCCESS) {
        sipstack::stackLog(1, "wrapper",
                           failedStep == 4 ? "Can't create transport" : "Can't create pjsua");
    } else {
        // 6. the system pool
        s.systemPool = createPool("SystemObj", 4000, 4000);
        if (s.systemPool == nullptr) {
            sipstack::stackLog(1, "wrapper", "Can't create pool");
            failedStep = 8;
        }
    }
    if (status != sipstack::SS_SUCCESS || failedStep == 8) {
        s.wrapper->setError(failedStep == 4   ? ERROR_SYSTEM_SIP_TRANSPORT
                            : failedStep == 8 ? ERROR_SYSTEM_SIP_POOL
                                              : ERROR_SYSTEM_SIP_STACK);
        undo(s);
        return nullptr;
    }
    s.initialised = true;
    return s.wrapper;
}

void CWrapperPj::shutdown()
{
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    {
        CLockGuard guard(s.registryLock.get());
        if (!s.objToHl.empty())
            logError(s.logger, "There are still objects that have not been destroyed");
        if (!s.hlToLl.empty())
            logError(s.logger, "There are still ports that have not been destroyed!");
        s.hlToLl.clear();
        s.llToHl.clear();
        s.objToHl.clear();
        s.hlToObj.clear();
        s.inputMap.clear();
        s.outputMap.clear();
        s.externalObjects.clear();
    }
    stopMaster(s);
    sipstack::stackLog(3, "wrapper", "Releasing pj system pool");
    releasePool(s.systemPool);
    s.systemPool = nullptr;
    s.stack->stop();
    s.stack.reset();
    s.bridge.reset();
    s.codecs.reset();
    s.registryLock.reset();
    s.playerLock.reset();
    delete s.wrapper;
    s.wrapper = nullptr;
    s.initialised = false;
    s.logger = nullptr;
    s.lastObjectIndex = 0;
    g_stackLogger.store(nullptr);
}

void CWrapperPj::detachCallbacks()
{
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    if (s.stack->setCallbacks(sipstack::SipCallbacks()) != sipstack::SS_SUCCESS)
        logError(s.logger, "SIP callbacks could not be detached");
}

bool CWrapperPj::isInitialised()
{
    return wrapperState().initialised;
}

sipstack::SipStack* CWrapperPj::sipStack()
{
    return wrapperState().initialised ? wrapperState().stack.get() : nullptr;
}

sipstack::CodecManager* CWrapperPj::codecRegistry()
{
    return wrapperState().initialised ? wrapperState().codecs.get() : nullptr;
}

sipstack::ConfBridge* CWrapperPj::confBridge()
{
    return wrapperState().initialised ? wrapperState().bridge.get() : nullptr;
}

CLoggerInterface* CWrapperPj::getLogger()
{
    return wrapperState().logger;
}

// ---- master device ------------------------------------------------------------------------

int CWrapperPj::createNullMaster()
{
    WrapperState& s = wrapperState();
    if (!ready())
        return sipstack::SS_EINVALIDOP;
    if (s.masterClock || s.soundMaster)
        return sipstack::SS_EEXISTS;
    sipstack::MediaPort& master = s.bridge->masterPort();
    s.nullPort =
        std::make_unique<sipstack::NullPort>(s.bridge->clockRate(), 1, s.bridge->samplesPerFrame());
    s.masterClock = std::make_unique<sipstack::MasterPort>(*s.nullPort, master);
    const sipstack::status_t status = s.masterClock->start();
    if (status != sipstack::SS_SUCCESS) {
        s.masterClock.reset();
        s.nullPort.reset();
    }
    return status;
}

bool CWrapperPj::openMasterDevice(const std::string& deviceName,
                                  const CAudioDeviceSettings& settings)
{
    WrapperState& s = wrapperState();
    if (!ready())
        return false;
    if (s.masterClock || s.soundMaster)
        return false;
    if (!s.soundDevicesOpen) {
        if (sipstack::SoundDevices::init() != sipstack::SS_SUCCESS)
            return false;
        s.soundDevicesOpen = true;
    }
    int index = -1;
    if (sipstack::SoundDevices::lookup(deviceName, &index) != sipstack::SS_SUCCESS)
        return false;
    sipstack::SoundDeviceInfo info;
    if (sipstack::SoundDevices::getInfo(index, info) != sipstack::SS_SUCCESS)
        return false;
    sipstack::SoundPortParams params;
    params.captureDevice = info.inputCount > 0 ? index : -1;
    params.playbackDevice = info.outputCount > 0 ? index : -1;
    params.clockRate = s.bridge->clockRate();
    params.channelCount = 1;
    params.samplesPerFrame = s.bridge->samplesPerFrame();
    params.inputLatencyMs = settings.inputLatencyMs;
    params.outputLatencyMs = settings.outputLatencyMs;
    std::unique_ptr<sipstack::SoundPort> port;
    if (sipstack::SoundPort::create(params, port) != sipstack::SS_SUCCESS || !port)
        return false;
    if (port->connect(&s.bridge->masterPort()) != sipstack::SS_SUCCESS)
        return false;
    s.soundMaster = std::move(port);
    return true;
}

void CWrapperPj::closeMasterDevice()
{
    if (!ready())
        return;
    stopMaster(wrapperState());
}

void CWrapperPj::closeUnusedDevices()
{
    // Sound devices are opened only for the master device; nothing else is left open.
    ready();
}

// ---- URIs and checks ----------------------------------------------------------------------

int CWrapperPj::initPjlibQuiet(bool keepLevel)
{
    const int level = sipstack::getLogLevel();
    sipstack::setLogLevel(0);
    const sipstack::status_t status = sipstack::stackInit();
    if (keepLevel)
        sipstack::setLogLevel(level);
    return status == sipstack::SS_SUCCESS ? 0 : -1;
}

std::string CWrapperPj::addSipScheme(const std::string& text)
{
    if (text.compare(0, 4, "sip:") == 0)
        return text;
    return "sip:" + text;
}

std::string CWrapperPj::makeSipUri(const std::string& text, const std::string& domain)
{
    std::string uri = addSipScheme(text);
    if (text.find('@') == std::string::npos)
        uri += "@" + domain;
    return uri;
}

bool CWrapperPj::isValidAddress(const std::string& text)
{
    return sipstack::parseSocketAddress(text);
}

bool CWrapperPj::isValidPort(std::int64_t number)
{
    return number >= 0 && number < 65536;
}

} // namespace nukMedia
