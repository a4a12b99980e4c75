/*
 * Sets up and tears down one process-wide SIP and media layer whose state lives in a single
 * function-local WrapperState. create works in a fixed order: it routes the stack's log into the
 * library logger, then makes the SIP stack, codec manager and conference bridge. Next it starts
 * the stack with the configuration and callbacks, and then adds the system pool, the audio
 * subsystem on the bridge and the object handler. Any failure records an error, unwinds through
 * undo and returns null. shutdown clears the registries under their locks and releases the parts
 * in an order where the stack stops before the bridge and codecs it points to. Accessors and most
 * operations work only between a successful create and shutdown.
 */
#include <nukmedia/wrapper_pj.h>

#include "account_callbacks.h"
#include "audio/pj_audio.h"
#include "audio/pj_objects.h"
#include "audio_internal.h"
#include "call_callbacks.h"
#include "wrapper_state.h"

#include <nukmedia/lock.h>
#include <nukmedia/logger.h>
#include <nukmedia/memory.h>
#include <nukmedia/system.h>

#include <sipstack/codec_manager.h>
#include <sipstack/conf_bridge.h>
#include <sipstack/pool_factory.h>
#include <sipstack/sip_stack.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <atomic>
#include <map>
#include <memory>

namespace nukMedia {

// Built on first call; C++ makes that first initialisation thread-safe, and every function here
// reaches the same state through it.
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

// The stack layer's log into the library's logger, with the place in the stack's source.
void stackLogFunction(int level, const char* file, int line, const char* text, int length)
{
    // Stack levels 0 and 1 become errors, 2 a warning, 4 debug and 5 trace. Level 3 and any other
    // value become info.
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
    // %.*s prints at most length characters, so text need not end at length. After shutdown the
    // logger loaded here is null.
    log(LogTarget(g_stackLogger.load(), file, line), mapped, "pj: %.*s", length, text);
}

// Fails with a log line before create has succeeded and after shutdown; initialised is set only as
// create's last step.
bool ready()
{
    if (!wrapperState().initialised) {
        logError(wrapperState().logger, "PJSIP Wrapper is not initialised!");
        return false;
    }
    return true;
}

// Undoes a creation that failed after the SIP stack was made.
void undo(WrapperState& s)
{
    // The stack is stopped and destroyed before the bridge and codec manager, since create handed
    // it pointers to both. initialised is left untouched because it is never set before a failure.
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

// Only one wrapper may be live; a second create while initialised only warns and returns null. The
// locks exist before any step that can fail, so undo can reset them on every path.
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
    // Cleared up front so that the caller sees null after any failure; the audio object is written
    // only on full success.
    if (audioPlace != nullptr)
        *audioPlace = nullptr;

    const CSystemSettings& settings = system->getSettings();
    const CAudioDeviceSettings& device = settings.audio.device;
    // A zero setting falls back to 16000 Hz and 20 ms. The bridge then gets maxAudioObjects + 2
    // ports and 16000 * 20 / 1000 = 320 samples per frame.
    const unsigned clockRate = device.sampleRate != 0 ? device.sampleRate : 16000;
    const unsigned frameMs = device.frameLengthMs != 0 ? device.frameLengthMs : 20;

    // 1. the stack's log
    sipstack::setLogDecor(0);
    sipstack::setLogLevel(settings.stackLogLevel);
    // The logger is stored before the log function is installed, so the stack's first line already
    // has a target.
    g_stackLogger.store(logger);
    sipstack::setLogFunctionAt(&stackLogFunction);

    // start reports the step that failed: 4 selects the transport error. The value 8 is set here
    // only when the pool cannot be made.
    int failedStep = 0;
    // 2. the SIP user agent
    s.stack = std::make_unique<sipstack::SipStack>();
    // 3. the media side: codec registry with G.722 and the conference bridge
    s.codecs = std::make_unique<sipstack::CodecManager>();
    s.bridge = std::make_unique<sipstack::ConfBridge>(maxAudioObjects + 2, clockRate,
                                                      clockRate * frameMs / 1000);
    // 4. and 5. the UDP transport and the start
    sipstack::SipStackConfig config;
    config.sipPort = settings.sip.sipPort;
    config.boundAddress = settings.sip.localAddress;
    config.maxCalls = settings.sip.maxCalls;
    config.userAgent = settings.sip.userAgent;
    config.incomingCallTimeoutMs = settings.sip.incomingCallTimeoutMs;
    // Calls join their RTP ports to the bridge and offer the registry's codecs.
    config.bridge = s.bridge.get();
    config.codecs = s.codecs.get();
    sipstack::SipCallbacks callbacks;
    callbacks.onRegState = &accountcb::onRegState;
    callbacks.onUnregState = &accountcb::onUnregState;
    callbacks.onIncomingCall = &accountcb::onIncomingCall;
    callbacks.onCallTsxState = &accountcb::onCallTsxState;
    callbacks.onCallState = &callcb::onCallState;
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
    // The error code follows the failed step: 4 gives ERROR_SYSTEM_SIP_TRANSPORT, 8 gives
    // ERROR_SYSTEM_SIP_POOL, and anything else gives ERROR_SYSTEM_SIP_STACK. On the pool failure
    // the stack is already running, and undo stops it.
    if (status != sipstack::SS_SUCCESS || failedStep == 8) {
        s.wrapper->setError(failedStep == 4   ? ERROR_SYSTEM_SIP_TRANSPORT
                            : failedStep == 8 ? ERROR_SYSTEM_SIP_POOL
                                              : ERROR_SYSTEM_SIP_STACK);
        undo(s);
        return nullptr;
    }

    // The audio subsystem on the stack's bridge; it has set its own error when it fails.
    CAudio_impl* audio = CAudio_impl::create(system, settings.audio, s.bridge.get());
    if (audio == nullptr) {
        // The audio subsystem's error is read first and set again after undo.
        // ERROR_SYSTEM_SIP_STACK is the fallback when it left 0.
        const std::int32_t reason = CErrors::getLastError();
        s.stack->stop();
        undo(s);
        CErrors::setLastError(reason != 0 ? reason : ERROR_SYSTEM_SIP_STACK);
        return nullptr;
    }
    s.audioObject = audio->cObject();
    // A failing status and a null handler both count as failure. Audio is destroyed before undo,
    // since it was built on the bridge that undo resets.
    if (CreateObjectHandler(poolFactory(), maxAudioObjects, s.audioObject, &s.objectHandler) !=
            sipstack::SS_SUCCESS ||
        s.objectHandler == nullptr) {
        s.objectHandler = nullptr;
        logError(logger, "Can't create PJSIP Objects");
        CAudio_impl::destroy(audio);
        s.audioObject = nullptr;
        s.wrapper->setError(ERROR_SYSTEM_SIP_STACK);
        undo(s);
        return nullptr;
    }
    if (audioPlace != nullptr)
        *audioPlace = audio;
    // Set last, so ready() and the accessors refuse use while create is still running or after it
    // has failed.
    s.initialised = true;
    return s.wrapper;
}

// A second call finds the handler null and only clears the audio object again.
void CWrapperPj::releaseAudioLayer()
{
    WrapperState& s = wrapperState();
    if (s.objectHandler != nullptr) {
        DestroyObjectHandler(s.objectHandler);
        s.objectHandler = nullptr;
    }
    s.audioObject = nullptr;
}

// Leftover objects or ports are only reported; every registry and player map is cleared
// regardless. Afterwards initialised is false, so create can run again.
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
    }
    {
        CLockGuard guard(s.playerLock.get());
        s.playerCallbacks.clear();
        s.playerPorts.clear();
    }
    // The audio subsystem is gone by now (the system destroys it first) and has taken the
    // object handler with it; a wrapper whose audio subsystem was never destroyed does it here.
    if (CAudio_impl* audio = CAudio_impl::instance())
        CAudio_impl::destroy(audio);
    releaseAudioLayer();
    s.masterDevice = nullptr;
    sipstack::stackLog(3, "wrapper", "Releasing pj system pool");
    releasePool(s.systemPool);
    s.systemPool = nullptr;
    // Stopped and destroyed before the bridge and codec manager, which it was given pointers to in
    // create.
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
    g_stackLogger.store(nullptr);
}

void CWrapperPj::detachCallbacks()
{
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    // Installs a default-constructed callback set in place of the one given at start; the stack
    // keeps running.
    if (s.stack->setCallbacks(sipstack::SipCallbacks()) != sipstack::SS_SUCCESS)
        logError(s.logger, "SIP callbacks could not be detached");
}

bool CWrapperPj::isInitialised()
{
    return wrapperState().initialised;
}

sipstack::SipStack* CWrapperPj::sipStack()
{
    // Null before create succeeds and after shutdown, even while the parts exist during create.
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
    // SS_EINVALIDOP when not initialised; otherwise the status of CreateNullMaster on the audio
    // object.
    return CreateNullMaster(s.audioObject);
}

void CWrapperPj::closeUnusedDevices()
{
    WrapperState& s = wrapperState();
    if (!ready())
        return;
    if (s.audioObject != nullptr)
        CloseUnusedDevices(s.audioObject);
}

CAudioDevice* CWrapperPj::getMasterDevice()
{
    // Not guarded by ready(); shutdown clears it.
    return wrapperState().masterDevice;
}

void CWrapperPj::setMasterDevice(CAudioDevice* device)
{
    wrapperState().masterDevice = device;
}

// ---- URIs and checks ----------------------------------------------------------------------

int CWrapperPj::initPjlibQuiet(bool keepLevel)
{
    // Logging is muted for the stack's initialisation. The previous level comes back only with
    // keepLevel; without it the level stays 0. The result is 0 on success and -1 otherwise.
    const int level = sipstack::getLogLevel();
    sipstack::setLogLevel(0);
    const sipstack::status_t status = sipstack::stackInit();
    if (keepLevel)
        sipstack::setLogLevel(level);
    return status == sipstack::SS_SUCCESS ? 0 : -1;
}

std::string CWrapperPj::addSipScheme(const std::string& text)
{
    // The prefix check is case-sensitive, so "alice@host" gives "sip:alice@host" while "SIP:x"
    // gives "sip:SIP:x". Text shorter than four characters simply gets the prefix.
    if (text.compare(0, 4, "sip:") == 0)
        return text;
    return "sip:" + text;
}

std::string CWrapperPj::makeSipUri(const std::string& text, const std::string& domain)
{
    std::string uri = addSipScheme(text);
    // The '@' is searched for in the original text: "door" with domain "host" gives
    // "sip:door@host", and "door@lan" keeps its own domain.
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
    // Accepts 0 through 65535, so port 0 counts as valid.
    return number >= 0 && number < 65536;
}

} // namespace nukMedia
