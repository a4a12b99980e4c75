/*
 * Each Impl hook is this SIP call's action for one state or transition of the call. Call-control
 * requests (hold, resume, accept, hang-up) go to the media facade through kinds::mediaRequest or
 * kinds::guarded, tones go to the audio manager, and the door video goes to the video manager
 * through kinds::startVideo and kinds::stopVideo, with videoRunning_ shared between them. Each
 * tone is played into its own player field (ringtonePlayer_, remoteRingingTonePlayer_,
 * failedTonePlayer_), and the later stop uses that same field, so an empty field means no tone of
 * that kind was started. A failure that would leave the call stuck ends it with
 * raiseDisconnected(400).
 */
#include <client_gui_base/sip_call.h>

#include "call_kind_support.h"

#include <client_gui_base/status_code.h>

#include <basic/sprintf.h>
#include <client_basic/client_log.h>

#include <future>
#include <system_error>

namespace morl2_client {
namespace gui_base {

using kinds::guarded;
using kinds::mediaRequest;

SipCall::SipCall(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
                 phone_data_types::CallDirection::Value direction, core::CallType callType,
                 const core::CallPartnerDisplayName& displayName, const std::string& contactId,
                 ICallStatus& owner, INotificationInterface& notificationInterface,
                 event_bus::IEventAcceptor& eventBus, kvoMedia::IKvoMedia* media,
                 IVideoManager* videoManager, ICallAudio* audio,
                 const kvoMedia::KvoAccount& sipAccount, const network::IpAddress& serverAddress,
                 std::uint16_t serverPort, bool autoAnswer, std::int64_t talkTimeOutMs,
                 void* videoSink, const CallTimings& timings)
    : SipCallBase(callId, remoteExtension, direction, callType, displayName, contactId, owner,
                  notificationInterface, eventBus, media, videoManager, sipAccount, serverAddress,
                  serverPort, videoSink, timings)
    , audio_(audio)
    , autoAnswer_(autoAnswer)
    , talkTimeOutMs_(talkTimeOutMs)
{
    // Every tone hook below dereferences audio_ without a check of its own, so it is checked once
    // here.
    KVO_CHECK_VALID_POINTER(audio_, "audio manager is empty!");
}

SipCall::~SipCall()
{
    // Called in SipCall's own destructor body, so anything stop() triggers still reaches SipCall's
    // overrides and members, which are destroyed only after this body.
    stop();
}

void SipCall::onHoldImpl()
{
    // A hold that is taken is reported by the media layer (holding); a refused one leaves the
    // call connected, and nobody hears of it but the log.
    const core::CallId id = getCallId();
    mediaRequest(
        id, "onHoldImpl", [&] { return media().holdCall(id.get()); },
        "Holding call '%' failed with %: it stays connected.");
}

void SipCall::onResumeImpl()
{
    const core::CallId id = getCallId();
    mediaRequest(
        id, "onResumeImpl", [&] { return media().resumeCall(id.get()); },
        "Resuming call '%' failed with %: it stays on hold.");
}

bool SipCall::onAcceptImpl()
{
    const core::CallId id = getCallId();
    if (autoAnswer_)
        KVO_LOG(getLogChannel(), logging::INFO, "Auto answer is enabled. Accepting call.");
    // Auto answer only adds the log line: the accept request is the same, and its outcome as
    // mediaRequest reports it is returned to the caller.
    return mediaRequest(
        id, "onAcceptImpl", [&] { return media().acceptCall(id.get()); },
        "Accepting call '%' failed with %: it keeps ringing.");
}

void SipCall::onLocalRingingToConnectedOnCompleteImpl()
{
    // A time-out of zero or less disables the limit. For example, 30000 starts a timer that
    // disconnects the call after 30 s, unless doFinishedImpl cancels it first.
    if (talkTimeOutMs_ <= 0) {
        KVO_LOG(getLogChannel(), logging::INFO, "Auto answer talk time out is disabled.");
        return;
    }
    KVO_LOG(getLogChannel(), logging::INFO,
            "Auto answer talk time out is enabled. Creating disconnect event in %s.",
            talkTimeOutMs_);
    // The handle is kept so that doFinishedImpl can cancel the timer when the call ends before it
    // fires.
    talkTimerHandle_ = startDisconnectTimer(talkTimeOutMs_);
}

void SipCall::onRemoteRingingToConnectedImpl()
{
    const core::CallId id = getCallId();
    // videoRunning_ is handed over by reference, so the helper records whether video now runs for
    // this call; the later stops read the same flag.
    if (!kinds::startVideo(videoManager(), id, getRemoteExtension(), videoSink(), videoRunning_,
                           "onRemoteRingingToConnectedImpl"))
        KVO_LOG(getLogChannel(), logging::ERROR, "Starting video for SIP call '%' failed!", id);
}

void SipCall::onHoldLocalToConnectedImpl()
{
    const core::CallId id = getCallId();
    if (!kinds::startVideo(videoManager(), id, getRemoteExtension(), videoSink(), videoRunning_,
                           "onHoldLocalToConnectedImpl"))
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Starting video for SIP call '%' after hold failed!", id);
}

void SipCall::onLocalRingingToBackgroundImpl()
{
    // An empty name would stop the audio manager's default player, which may be playing another
    // call's tone, so the ringtone is stopped only when one was started.
    if (!ringtonePlayer_.empty())
        stopRingtone("onLocalRingingToBackgroundImpl");
    stopVideoOrLog("onLocalRingingToBackgroundImpl", "Stopping video for SIP call '%' failed!");
}

void SipCall::doReadyImpl()
{
    const core::CallId id = getCallId();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': registering kvoMedia thread...", id);
    registerMediaThread("doReadyImpl");
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': registered kvoMedia thread.", id);
}

void SipCall::doLocalRingingImpl()
{
    const core::CallId id = getCallId();
    // The door video runs while the call rings. Its start (a server request, then the stream's
    // pipeline) and the ringtone's (which may first open the sound device, some hundred
    // milliseconds) each wait for their own manager and need nothing of each other, so the
    // video's is asked for on a thread of its own while this one starts the ringtone. Both
    // have finished when this behaviour returns.
    const auto startVideo = [this, id] {
        // The lambda captures this and a copy of the id, so it stays valid on the async thread;
        // the future is always consumed before this method returns.
        return kinds::startVideo(videoManager(), id, getRemoteExtension(), videoSink(),
                                 videoRunning_, "doLocalRingingImpl");
    };
    std::future<bool> video;
    // With auto answer no ringtone plays and no thread is started: the video start runs on this
    // thread at the end of the method.
    if (autoAnswer_) {
        KVO_LOG(getLogChannel(), logging::INFO, "Auto answer is enabled. Not playing ringtone.");
    } else {
        try {
            // std::async throws std::system_error when it cannot start a thread. The future then
            // stays invalid, and the video start falls back to this thread.
            video = std::async(std::launch::async, startVideo);
        } catch (const std::system_error& e) {
            KVO_LOG(getLogChannel(), logging::WARN,
                    "Call '%': no thread for the video start (%): started after the ringtone.", id,
                    e.what());
        }
        KVO_LOG(getLogChannel(), logging::DEBUG, "Starting ringtone.");
        // Door calls and other calls get different ringtones. Either play call is given
        // ringtonePlayer_, which the stop in exitLocalRingingImpl uses later.
        guarded(id, "doLocalRingingImpl", [&] {
            if (getCallType() == core::CallType::KVO_DOOR_CALL)
                audio_->playRingtoneForDoorCall(ringtonePlayer_);
            else
                audio_->playRingtoneForStandardCall(ringtonePlayer_);
        });
        KVO_LOG(getLogChannel(), logging::DEBUG, "Started ringtone on player '%'.",
                ringtonePlayer_);
    }
    // Waits for the async start, and get() rethrows any exception it raised. When no future was
    // made (auto answer, or no thread), the video starts here instead.
    const bool videoStarted = video.valid() ? video.get() : startVideo();
    if (!videoStarted)
        KVO_LOG(getLogChannel(), logging::ERROR, "Starting video for SIP call '%' failed!", id);
}

void SipCall::exitLocalRingingImpl()
{
    stopRingtone("exitLocalRingingImpl");
}

void SipCall::doTryingImpl()
{
    // SipCallBase::makeCall adopts the media layer's call id and remote user, or raises a
    // disconnect with 400 when the start is refused.
    makeCall(getRemoteExtension(), kvoMedia::KvoCall::KVO_STANDARD_CALL, "doTryingImpl");
}

void SipCall::doRemoteRingingImpl()
{
    // Door calls get no remote ringing tone, so remoteRingingTonePlayer_ stays empty and
    // exitRemoteRingingImpl has nothing to stop.
    if (getCallType() == core::CallType::KVO_DOOR_CALL) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Not starting remote ringing tone because door call!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Starting remote ringing tone.");
    guarded(getCallId(), "doRemoteRingingImpl",
            [&] { audio_->playRemoteRingingTone(remoteRingingTonePlayer_); });
}

void SipCall::exitRemoteRingingImpl()
{
    if (remoteRingingTonePlayer_.empty())
        return;
    guarded(getCallId(), "exitRemoteRingingImpl",
            [&] { audio_->stopTone(remoteRingingTonePlayer_); });
    // Cleared so that a second exit, or one after a door call, sees no tone to stop.
    remoteRingingTonePlayer_.clear();
}

void SipCall::doConnectedImpl()
{
    const core::CallId id = getCallId();
    guarded(id, "doConnectedImpl", [&] { audio_->reqMicMuteForCall(id); });
}

void SipCall::doHangingUpImpl()
{
    const core::CallId id = getCallId();
    kvoMedia::kvoRet result;
    guarded(id, "doHangingUpImpl", [&] { result = media().disconnectCall(id.get()); });
    // result.code is read even when guarded returned early. A refused disconnect ends the call at
    // once with 400 instead of waiting for a media report.
    if (result.code != kvoMedia::KVO_OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Disconnecting call failed!");
        raiseDisconnected(400);
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Diconnected call.");
}

void SipCall::exitDeclinedImpl()
{
    // A declined call played the call-failed tone in doDeclinedImpl; leaving the state stops it.
    stopFailedTone("exitDeclinedImpl");
}

void SipCall::exitFinishingImpl()
{
    stopFailedTone("exitFinishingImpl");
}

void SipCall::doOnHoldLocalImpl()
{
    stopVideoOrLog("doOnHoldLocalImpl", "Stopping video for SIP call '%' on hold local failed!");
}

void SipCall::doOnHoldBilateralImpl()
{
    stopVideoOrLog("doOnHoldBilateralImpl",
                   "Stopping video for SIP call '%' on hold bilateral failed!");
}

void SipCall::doDeclinedImpl(std::int32_t reason)
{
    guarded(getCallId(), "doDeclinedImpl", [&] { audio_->playCallFailedTone(failedTonePlayer_); });
    stopVideoOrLog("doDeclinedImpl", "Stopping video for SIP call '%' failed!");
    logFailureReason(reason);
}

void SipCall::doFinishingImpl()
{
    // The remote side hung up a connected call: the call-failed tone plays while the call
    // stays in "finishing".
    stopVideoOrLog("doFinishingImpl", "Stopping video for SIP call '%' failed!");
    // doDeclinedImpl fills failedTonePlayer_, so a non-empty name here means the tone was already
    // started once.
    if (!failedTonePlayer_.empty())
        KVO_LOG(getLogChannel(), logging::EMERG, "Declined tone already played before finishing?!");
    else
        guarded(getCallId(), "doFinishingImpl",
                [&] { audio_->playCallFailedTone(failedTonePlayer_); });
    // The finishing state lasts timings().sipFinishingMs, the time the call-failed tone gets to
    // play.
    startFinishingEndedTimer(timings().sipFinishingMs);
}

void SipCall::doFinishedImpl(std::int32_t reason)
{
    // Cancels the auto-answer talk timer so that it never fires a disconnect for a call that has
    // already finished.
    if (talkTimerHandle_ != INVALID_TIMER_HANDLE) {
        cancelTimedEvent(talkTimerHandle_);
        talkTimerHandle_ = INVALID_TIMER_HANDLE;
    }
    stopVideoOrLog("doFinishedImpl", "Stopping video for SIP call '%' failed!");
    logFailureReason(reason);
}

void SipCall::stopRingtone(const char* hook)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Stopping ringtone on player '%'.", ringtonePlayer_);
    guarded(getCallId(), hook, [&] { audio_->stopToneAndWait(ringtonePlayer_); });
    // Cleared so that onLocalRingingToBackgroundImpl's empty check knows the ringtone has already
    // been stopped.
    ringtonePlayer_.clear();
}

void SipCall::stopFailedTone(const char* hook)
{
    // No failed tone was played (neither declined nor finishing), so there is no player to stop.
    if (failedTonePlayer_.empty())
        return;
    guarded(getCallId(), hook, [&] { audio_->stopTone(failedTonePlayer_); });
}

void SipCall::stopVideoOrLog(const char* hook, const char* failureText)
{
    const core::CallId id = getCallId();
    // kinds::stopVideo updates videoRunning_; only a false return is logged, with failureText's
    // '%' taking the call id.
    if (!kinds::stopVideo(videoManager(), id, videoRunning_, hook))
        KVO_LOG(getLogChannel(), logging::ERROR, failureText, id);
}

void SipCall::logFailureReason(std::int32_t reason) const
{
    // Reasons below 400 are not failures; for example, 0, the normal end, is never logged.
    if (reason < 400)
        return;
    // Checked first because status_code's constructor checks the same thing. A number without a
    // name in the table is logged bare.
    if (status_code::isValidRepresentation(reason))
        KVO_LOG(getLogChannel(), logging::WARN, "Call failed with reason '%(%)'!",
                status_code(static_cast<std::int64_t>(reason)).toString(), reason);
    else
        KVO_LOG(getLogChannel(), logging::WARN, "Call failed with reason '%'!", reason);
}

} // namespace gui_base
} // namespace morl2_client
