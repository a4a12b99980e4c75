/*
 * Implements the per-state hooks of a SIP call of the observation kind. The call is placed as
 * KVO_OBSERVATION when trying, shows its video once connected, and stops that video when finished.
 * States an observation cannot reach (held, resumed, ringing locally) hang the call up as
 * unexpected. A failed video start, or a failed hang-up, ends the call through
 * raiseDisconnected(400). videoRunning_ records whether video was started, so finishing touches
 * video only after it ran.
 */
#include <client_gui_base/observation.h>

#include "call_kind_support.h"

#include <basic/sprintf.h>
#include <client_basic/client_log.h>

namespace morl2_client {
namespace gui_base {

Observation::Observation(const core::CallId& callId,
                         const phone_data_types::Extension& remoteExtension,
                         phone_data_types::CallDirection::Value direction, core::CallType callType,
                         const core::CallPartnerDisplayName& displayName,
                         const std::string& contactId, ICallStatus& owner,
                         INotificationInterface& notificationInterface,
                         event_bus::IEventAcceptor& eventBus, kvoMedia::IKvoMedia* media,
                         IVideoManager* videoManager, const kvoMedia::KvoAccount& sipAccount,
                         const network::IpAddress& serverAddress, std::uint16_t serverPort,
                         void* videoSink, const CallTimings& timings)
    : SipCallBase(callId, remoteExtension, direction, callType, displayName, contactId, owner,
                  notificationInterface, eventBus, media, videoManager, sipAccount, serverAddress,
                  serverPort, videoSink, timings)
{
}

Observation::~Observation()
{
    // stop() is called here rather than left to the base class, so it runs while this object is
    // still an Observation.
    stop();
}

void Observation::onHoldImpl()
{
    kinds::hangUpUnexpected(*this, "an observation is never held");
}

void Observation::onResumeImpl()
{
    kinds::hangUpUnexpected(*this, "an observation is never resumed");
}

void Observation::doReadyImpl()
{
    // Readiness only registers the media thread, tagged with the hook's name; no call is placed
    // before trying.
    registerMediaThread("doReadyImpl");
}

void Observation::doLocalRingingImpl()
{
    kinds::hangUpUnexpected(*this, "an observation never rings");
}

void Observation::doTryingImpl()
{
    // The call goes to the remote extension as an observation, which is the only kind this class
    // places.
    makeCall(getRemoteExtension(), kvoMedia::KvoCall::KVO_OBSERVATION, "doTryingImpl");
}

void Observation::doConnectedImpl()
{
    const core::CallId id = getCallId();
    // A successful start returns at once; everything below handles a failed start.
    if (kinds::startVideo(videoManager(), id, getRemoteExtension(), videoSink(), videoRunning_,
                          "doConnectedImpl"))
        return;
    KVO_LOG(getLogChannel(), logging::ERROR, "Starting video for observation '%' failed!", id);
    // An observation is only its video: hang up, or the door station stays busy with a call
    // that no one sees. Whatever the facade answers, the call ends.
    disconnect("doConnectedImpl");
    raiseDisconnected(400);
}

void Observation::doHangingUpImpl()
{
    // When the media layer refuses the hang-up, reason 400 is raised here, so the call still ends.
    if (!disconnect("doHangingUpImpl"))
        raiseDisconnected(400);
}

void Observation::doDeclinedImpl(std::int32_t reason)
{
    // Reasons from 400 up are logged as warnings; lower reasons pass silently.
    if (reason >= 400)
        KVO_LOG(getLogChannel(), logging::WARN, "Observation failed with reason '%'!", reason);
}

void Observation::doFinishingImpl()
{
    startFinishingEndedTimer(timings().finishingMs);
}

void Observation::doFinishedImpl(std::int32_t reason)
{
    // An observation whose video never ran has nothing to stop and nothing to report.
    if (!videoRunning_)
        return;
    const core::CallId id = getCallId();
    // Stopping is attempted only when the video ran. A failed stop is logged but does not keep the
    // reason from being reported.
    if (!kinds::stopVideo(videoManager(), id, videoRunning_, "doFinishedImpl"))
        KVO_LOG(getLogChannel(), logging::ERROR, "Stopping video for observation '%' failed!", id);
    if (reason >= 400)
        KVO_LOG(getLogChannel(), logging::WARN, "Observation failed with reason '%'!", reason);
}

bool Observation::disconnect(const char* hook)
{
    const core::CallId id = getCallId();
    kvoMedia::kvoRet result;
    // The media call runs inside kinds::guarded, tagged with the call id and the hook name.
    kinds::guarded(id, hook, [&] { result = media().disconnectCall(id.get()); });
    // Returns true only when the facade answers KVO_OK; callers decide whether to raise the
    // disconnect themselves.
    if (result.code != kvoMedia::KVO_OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Disconnecting observation failed!");
        return false;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Diconnected observation.");
    return true;
}

} // namespace gui_base
} // namespace morl2_client
