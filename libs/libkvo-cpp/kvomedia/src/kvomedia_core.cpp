/*
 * Builds and tears down the media stack: the media library's system object, the account, audio,
 * call, message and video managers on top of it, the client event queue, and the stored settings.
 * The constructor starts the queue, registers a CThreadExternal with the library, creates the
 * library and then the managers, and opens the gate last. The destructor shuts the gate and
 * releases everything in roughly reverse order. setSettings rebuilds the library and managers when
 * the audio mode changes or the stack is down. After a failed rebuild every manager pointer is
 * null, so hasManagers reports false.
 */
#include "kvomedia_core.h"

#include "account_mgr.h"
#include "audio_mgr.h"
#include "call_mgr.h"
#include "msg_mgr.h"
#include "video_mgr.h"

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media.h>
#include <kvomedia/kvomedia_cb_event_queue.h>

#include <pj_wrapper/pj_wrapper.h>

#include <log/log.h>

#include <nukmedia/errors.h>
#include <nukmedia/system.h>

#include <sipstack/stack_log.h>

namespace kvoMedia {

KvoMediaCore::KvoMediaCore(IkvoMediaCbEventForwarder* forwarder,
                           const KvoMediaSettings& settings, INekmediaCbsImpl* callbacks,
                           CallbackGate* gate)
    : pCallbacks_(callbacks)
    , pGate_(gate)
    , pKvoMediaCbEventQueue_(std::make_unique<KvoMediaCbEventQueue>(forwarder))
    , settings_(settings)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create kvomedia object");
    pLogger_ = std::make_unique<VLoggerToMorl2>();
    KVO_CHECK_VALID_POINTER(pKvoMediaCbEventQueue_, "No kvo media cb event queue created!");
    // Started first because push drops events while the queue is not running, and the managers
    // created below report through this queue.
    pKvoMediaCbEventQueue_->start();

    // The stack layer must be up before a thread can register; the client normally holds it
    // up already, this keeps the facade usable on its own.
    PjWrapper::getInstance();
    pNukSystemThread_ = std::make_shared<nukMedia::CThreadExternal>("ExternalThread");
    // A failed registration throws initFailed carrying the library's last error code, before any
    // library object or manager exists.
    if (!pNukSystemThread_->registerThread()) {
        const std::int32_t code = nukMedia::CErrors::getLastError();
        throw initFailed(code, basic::sprintf("Failed to register sip library thread (errCode: %)",
                                              code));
    }
    createNukmedia();
    createManagers();
    pGate_->open();
}

KvoMediaCore::~KvoMediaCore()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy kvomedia object");
    // The gate is shut first. The managers then go before the queue and the library, because they
    // were given raw pointers to both. The logger goes after the library, which was created with
    // it.
    pGate_->shut();
    destroyManagers();
    pKvoMediaCbEventQueue_.reset();
    destroyNukmedia();
    pLogger_.reset();
    pNukSystemThread_.reset();
}

AccountMgr& KvoMediaCore::getAccountMgr()
{
    // While the stack is down after a failed rebuild, every manager pointer is null.
    KVO_CHECK_VALID_POINTER(pAccMgr_, "No valid account mgr!");
    return *pAccMgr_;
}

CallMgr& KvoMediaCore::getCallMgr()
{
    KVO_CHECK_VALID_POINTER(pCallMgr_, "No valid call mgr!");
    return *pCallMgr_;
}

VideoMgr& KvoMediaCore::getVideoMgr()
{
    KVO_CHECK_VALID_POINTER(pVideoMgr_, "No valid video mgr!");
    return *pVideoMgr_;
}

MsgMgr& KvoMediaCore::getMsgMgr()
{
    KVO_CHECK_VALID_POINTER(pMsgMgr_, "No valid message mgr!");
    return *pMsgMgr_;
}

AudioMgr& KvoMediaCore::getAudioMgr()
{
    KVO_CHECK_VALID_POINTER(pAudioMgr_, "No valid audio mgr!");
    return *pAudioMgr_;
}

KvoMediaSettings& KvoMediaCore::getSettings()
{
    return settings_;
}

bool KvoMediaCore::hasManagers() const
{
    return pAccMgr_ && pCallMgr_ && pAudioMgr_ && pVideoMgr_ && pMsgMgr_;
}

IKvoMediaCbEventQueue& KvoMediaCore::getEventQueue()
{
    return *pKvoMediaCbEventQueue_;
}

std::int32_t KvoMediaCore::setSettings(const KvoMediaSettings& settings)
{
    // The old values are read before settings_ is overwritten. They decide between a full rebuild,
    // a video-standard update, or neither.
    const std::int32_t newMode = settings.audio.audioMode;
    const std::int32_t newStandard = settings.videoStandard;
    const std::int32_t oldMode = settings_.audio.audioMode;
    const std::int32_t oldStandard = settings_.videoStandard;
    settings_ = settings;
    sipstack::setLogLevel(settings_.sip.stackLogLevel);

    // A stack that is down is rebuilt on any settings call, so a later call retries a failed
    // rebuild even when the audio mode is unchanged.
    if (newMode != oldMode || !hasManagers()) {
        // Nothing of the old stack may be reached while it goes: callbacks and audio
        // operations are kept out until the new stack is up.
        pGate_->shut();
        // While the old managers still exist, clients are told that every call is disconnected and
        // every account unregistered.
        if (hasManagers()) {
            pCallMgr_->reportAllDisconnected();
            pAccMgr_->reportAllUnregistered();
        }
        destroyManagers();
        destroyNukmedia();
        try {
            createNukmedia();
            createManagers();
            pGate_->open();
        } catch (const initFailed& failure) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "rebuilding the media stack failed (errCode: %): %; every operation answers "
                    "1 until the next settings change",
                    failure.code(), failure.what());
            // Clears whatever the failed attempt built, so hasManagers reads false and the gate
            // stays shut.
            destroyManagers();
            destroyNukmedia();
            // A failure must never read as success.
            return failure.code() != KVO_OK ? failure.code() : 1;
        }
    } else if (newStandard != oldStandard) {
        // Reached only when no rebuild happened; after a rebuild, the new video manager was
        // already constructed with the new settings.
        pVideoMgr_->applyVideoStandard(settings_);
    }
    return KVO_OK;
}

nukMedia::CSystemSettings KvoMediaCore::buildSystemSettings() const
{
    nukMedia::CSystemSettings system;
    const KvoSipSettings& sip = settings_.sip;
    system.sip.maxAccounts = static_cast<std::uint32_t>(sip.maxAccounts);
    system.sip.maxCalls = sip.maxCalls;
    system.sip.sipPort = sip.sipPort;
    system.sip.rtpPort = sip.rtpPort;
    system.sip.rtpPortRange = sip.rtpPortRange;
    system.sip.localAddress = sip.localAddress;
    system.sip.userAgent = sip.userAgent;
    // A bound of zero or less keeps the value CSystemSettings starts with, and the warning prints
    // that value.
    if (sip.incomingCallTimeoutMs > 0) {
        system.sip.incomingCallTimeoutMs = static_cast<std::uint32_t>(sip.incomingCallTimeoutMs);
    } else {
        KVO_LOG(getLogChannel(), logging::WARN,
                "bound of an unanswered incoming call % ms is no time: keeping % ms",
                sip.incomingCallTimeoutMs, system.sip.incomingCallTimeoutMs);
    }
    system.stackLogLevel = sip.stackLogLevel;
    if (settings_.audio.audioMode == KvoAudioSettings::AM_NO_AUDIO)
        system.audio.masterDeviceName = "USE_NULL_PORT";
    system.audio.device.sampleRate = 8000;
    system.audio.device.deviceMode = 1;
    system.audio.bufferCount = 8;
    system.video.text1 = "/dev/v4l/vdic0";
    return system;
}

void KvoMediaCore::createNukmedia()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "KvoMediaCore::createNukmedia");
    nukMedia::CSystemSettings system = buildSystemSettings();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Creating nukmedia. Audio mode = %",
            toString(static_cast<enum KvoAudioSettings::audioMode>(settings_.audio.audioMode)));
    // pSystem_ is set only on success, so it must be empty on entry, as it is at construction and
    // after destroyNukmedia. Otherwise the check below would see the old system.
    auto create = [this](const nukMedia::CSystemSettings& with) {
        nukMedia::CSystem* created = nukMedia::CSystem::create(with, pLogger_.get());
        if (created != nullptr)
            pSystem_ = std::shared_ptr<nukMedia::CSystem>(
                created, NukmediaCustomDeleter<nukMedia::CSystem>());
    };
    create(system);
    if (!pSystem_) {
        std::int32_t code = nukMedia::CErrors::getLastError();
        KVO_LOG(getLogChannel(), logging::DEBUG, "Nukmedia creation failed errCode = %", code);
        // The fallback applies only when audio was requested and no device was found. The stored
        // mode then switches to AM_NO_AUDIO and creation is retried once; any other error code
        // throws with that code.
        if (code == nukMedia::ERROR_SYSTEM_NO_AUDIO_DEVICE &&
            settings_.audio.audioMode == KvoAudioSettings::AM_AUDIO_ON) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "nukMedia::ERROR_SYSTEM_NO_AUDIO_DEVICE found. Trying to create nukmedia "
                    "without audio device...");
            // This changes settings_, so a later setSettings that asks for AM_AUDIO_ON again sees
            // a different mode and rebuilds.
            settings_.audio.audioMode = KvoAudioSettings::AM_NO_AUDIO;
            system.audio.masterDeviceName = "USE_NULL_PORT";
            create(system);
            if (!pSystem_) {
                code = nukMedia::CErrors::getLastError();
                KVO_LOG(getLogChannel(), logging::DEBUG,
                        "Creating NukMedia without audio device failed! error = %", code);
            }
        }
        // The thrown code is the most recent one, which comes from the retry when there was one.
        if (!pSystem_)
            throw initFailed(
                code, basic::sprintf("Failed to initialize sip library (errCode: %)", code));
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "KvoMediaCore::createNukmedia finished");
}

void KvoMediaCore::createManagers()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "KvoMediaCore::createManagers audioMode = %",
            toString(static_cast<enum KvoAudioSettings::audioMode>(settings_.audio.audioMode)));
    nukMedia::CSystem* system = pSystem_.get();
    IKvoMediaCbEventQueue* queue = pKvoMediaCbEventQueue_.get();

    // The order follows the dependencies. The account manager comes first because the call and
    // message managers take its pointer, and the audio manager is initialised before the call
    // manager receives it.
    pAccMgr_ = std::make_unique<AccountMgr>(system, pCallbacks_, queue);
    KVO_CHECK_VALID_POINTER(pAccMgr_, "No valid AccountMgr!");
    pAudioMgr_ = std::make_unique<AudioMgr>(settings_.audio.aecConfigCall,
                                            settings_.audio.aecConfigOuterCall, system,
                                            pCallbacks_, queue, settings_.audio.volumeInDb);
    KVO_CHECK_VALID_POINTER(pAudioMgr_, "No valid AudioMgr!");
    pAudioMgr_->init();
    pCallMgr_ = std::make_unique<CallMgr>(system, pCallbacks_, queue, pAccMgr_.get(),
                                          pAudioMgr_.get(), settings_);
    KVO_CHECK_VALID_POINTER(pCallMgr_, "No valid CallMgr!");
    pMsgMgr_ = std::make_unique<MsgMgr>(system, pCallbacks_, queue, pAccMgr_.get());
    KVO_CHECK_VALID_POINTER(pMsgMgr_, "No valid MsgMgr!");
    pVideoMgr_ = std::make_unique<VideoMgr>(system, pCallbacks_, queue, settings_);
    KVO_CHECK_VALID_POINTER(pVideoMgr_, "No valid VideoMgr!");
    KVO_LOG(getLogChannel(), logging::DEBUG, "KvoMediaCore::createManagers finished audioMode = %",
            toString(static_cast<enum KvoAudioSettings::audioMode>(settings_.audio.audioMode)));
    // The stored mode is taken from the audio manager, so settings_ holds that manager's mode
    // rather than the requested one.
    settings_.audio.audioMode = pAudioMgr_->getAudioMode();
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "KvoMediaCore::createManagers finished 2 audioMode = %",
            toString(static_cast<enum KvoAudioSettings::audioMode>(settings_.audio.audioMode)));
}

void KvoMediaCore::destroyManagers()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "KvoMediaCore::destroyManagers");
    // Moving the pointer out first nulls the member before the manager's destructor runs, so
    // hasManagers already reads false during teardown.
    auto release = [](auto& manager) {
        auto owned = std::move(manager);
        owned.reset();
    };
    // Runs in reverse of creation order, so the call and message managers, which were given the
    // audio and account managers' pointers, go before those managers.
    release(pVideoMgr_);
    release(pMsgMgr_);
    release(pCallMgr_);
    release(pAudioMgr_);
    release(pAccMgr_);
    KVO_LOG(getLogChannel(), logging::DEBUG, "KvoMediaCore::destroyManagers finished");
}

void KvoMediaCore::destroyNukmedia()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "KvoMediaCore::destroyNukmedia");
    pSystem_.reset();
    KVO_LOG(getLogChannel(), logging::DEBUG, "KvoMediaCore::destroyNukmedia finished");
}

} // namespace kvoMedia
