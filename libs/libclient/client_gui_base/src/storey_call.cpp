#include <client_gui_base/storey_call.h>

#include "call_kind_support.h"

#include <basic/sprintf.h>
#include <client_basic/client_log.h>

namespace morl2_client {
namespace gui_base {

using kinds::guarded;

StoreyCall::StoreyCall(const core::CallId& callId,
                       const phone_data_types::Extension& remoteExtension,
                       phone_data_types::CallDirection::Value direction,
                       const core::CallPartnerDisplayName& displayName,
                       const std::string& contactId, ICallStatus& owner,
                       INotificationInterface& notificationInterface,
                       event_bus::IEventAcceptor& eventBus, kvoMedia::IKvoMedia* media,
                       ICallAudio* audio, bool mediaCall, const CallTimings& timings)
    : Call(callId, remoteExtension, direction, core::CallType::KVO_STOREY_CALL, displayName,
           contactId, owner, notificationInterface, eventBus, timings)
    , media_(media)
    , audio_(audio)
    , mediaCall_(mediaCall)
{
    KVO_CHECK_VALID_POINTER(media_, "media facade is empty!");
    KVO_CHECK_VALID_POINTER(audio_, "audio manager is empty!");
}

StoreyCall::~StoreyCall()
{
    stop();
}

void StoreyCall::onCalledImpl()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Starting ringtone.");
    guarded(getCallId(), "onCalledImpl",
            [&] { audio_->playRingtoneForStoreyCall(ringtonePlayer_); });
}

void StoreyCall::onHoldImpl()
{
    kinds::hangUpUnexpected(*this, "a storey call is never held");
}

void StoreyCall::onResumeImpl()
{
    kinds::hangUpUnexpected(*this, "a storey call is never resumed");
}

void StoreyCall::onLocalRingingToBackgroundImpl()
{
    // Leaving local ringing has stopped the ringtone already. An empty name would stop the
    // audio manager's default player, which may be playing another call's tone.
    if (!ringtonePlayer_.empty())
        stopRingtone("onLocalRingingToBackgroundImpl");
}

void StoreyCall::doReadyImpl()
{
    guarded(getCallId(), "doReadyImpl", [&] {
        mediaThreadRegistration_ = std::make_shared<kvoMedia::KvoMediaThreadRegistration>();
    });
    // Announced on the event bus, the call has no media call whose end would end it.
    if (!mediaCall_)
        autoEndTimerHandle_ = startDisconnectTimer(timings().storeyAutoEndMs);
}

void StoreyCall::exitLocalRingingImpl()
{
    stopRingtone("exitLocalRingingImpl");
    if (autoEndTimerHandle_ != INVALID_TIMER_HANDLE) {
        cancelTimedEvent(autoEndTimerHandle_);
        autoEndTimerHandle_ = INVALID_TIMER_HANDLE;
    }
}

void StoreyCall::doTryingImpl()
{
    placed("doTryingImpl");
}

void StoreyCall::doRemoteRingingImpl()
{
    placed("doRemoteRingingImpl");
}

void StoreyCall::doConnectedImpl()
{
    kinds::hangUpUnexpected(*this, "a storey call is never connected");
}

void StoreyCall::doHangingUpImpl()
{
    if (!mediaCall_) {
        // Nothing to hang up: the call ends at once, as a normal end (reason 0).
        disconnected(0);
        return;
    }
    // A hang-up that is taken is ended by the media layer's disconnect report. A refused one
    // would leave the call waiting here until the bell's ring time-out: it ends now.
    const core::CallId id = getCallId();
    if (!kinds::mediaRequest(
            id, "doHangingUpImpl", [&] { return media_->disconnectCall(id.get()); },
            "Hanging up storey call '%' failed with %!"))
        raiseDisconnected(400);
}

void StoreyCall::doDeclinedImpl(std::int32_t reason)
{
    if (reason >= 400)
        KVO_LOG(getLogChannel(), logging::WARN, "Call failed with reason '%'!", reason);
}

void StoreyCall::doFinishingImpl()
{
    startFinishingEndedTimer(timings().finishingMs);
}

void StoreyCall::doFinishedImpl(std::int32_t reason)
{
    if (reason >= 400)
        KVO_LOG(getLogChannel(), logging::WARN, "Call failed with reason '%'!", reason);
}

void StoreyCall::placed(const char* hook)
{
    // Nothing was placed at the media layer: there is nothing to hang up.
    KVO_LOG(getLogChannel(), logging::ERROR,
            "Call '%': % of a storey call, which is never placed: it ends.", getCallId(), hook);
    raiseDisconnected(400);
}

void StoreyCall::stopRingtone(const char* hook)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Stopping ringtone.");
    guarded(getCallId(), hook, [&] { audio_->stopTone(ringtonePlayer_); });
    ringtonePlayer_.clear();
}

} // namespace gui_base
} // namespace morl2_client
