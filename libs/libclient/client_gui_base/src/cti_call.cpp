/*
 * Drives one call that is placed and ended through server requests. It overrides the call-state
 * hooks of Call: trying asks the server to start the call and takes over the id the server
 * returns, and hanging up asks the server once to end the call and then waits on a timer for the
 * reported end. Ringing, connecting and finishing start or stop the call's video through the
 * shared kinds helpers. The only state kept here is endRequested_ and videoRunning_, and the
 * server, video manager and device id are borrowed pointers. Holding is only logged, while
 * resuming hangs the call up.
 */
#include <client_gui_base/cti_call.h>

#include "call_kind_support.h"

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <client_basic/client_log.h>

namespace morl2_client {
namespace gui_base {

using kinds::guarded;

CtiCall::CtiCall(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
                 phone_data_types::CallDirection::Value direction, core::CallType callType,
                 const core::CallPartnerDisplayName& displayName, const std::string& contactId,
                 ICallStatus& owner, INotificationInterface& notificationInterface,
                 event_bus::IEventAcceptor& eventBus, core::IServerRequests* server,
                 IVideoManager* videoManager, const types::CompactUuid* deviceId, void* videoSink,
                 const CallTimings& timings)
    : Call(callId, remoteExtension, direction, callType, displayName, contactId, owner,
           notificationInterface, eventBus, timings)
    , server_(server)
    , videoManager_(videoManager)
    , deviceId_(deviceId)
    , videoSink_(videoSink)
{
    // All three pointers are dereferenced later without further checks: server_ in doTryingImpl
    // and doHangingUpImpl, videoManager_ in the video helpers, and deviceId_ in every server
    // request. So they are checked once here.
    KVO_CHECK_VALID_POINTER(server_, "server interface is empty!");
    KVO_CHECK_VALID_POINTER(videoManager_, "video manager is empty!");
    KVO_CHECK_VALID_POINTER(deviceId_, "device id is empty!");
}

CtiCall::~CtiCall()
{
    stop();
}

void CtiCall::onHoldImpl()
{
    KVO_LOG(getLogChannel(), logging::ERROR, "Holding cti call!?");
}

void CtiCall::onResumeImpl()
{
    // Resuming counts as an unexpected state and ends the call, where hold is only logged.
    kinds::hangUpUnexpected(*this, "a CTI call is never resumed");
}

void CtiCall::onRemoteRingingToConnectedImpl()
{
    startVideo("onRemoteRingingToConnectedImpl");
}

void CtiCall::onLocalRingingToBackgroundImpl()
{
    stopVideo("onLocalRingingToBackgroundImpl");
}

void CtiCall::doLocalRingingImpl()
{
    startVideo("doLocalRingingImpl");
}

void CtiCall::doTryingImpl()
{
    const core::CallId id = getCallId();
    const phone_data_types::Extension extension = getRemoteExtension();
    core::CallId serverCallId;
    core::IServerRequests::Statuscode status;
    // When guarded returns false, status is set to UNDEFINED, so the check below takes the failure
    // branch and does not read a value the request never wrote.
    if (!guarded(id, "doTryingImpl", [&] {
            server_->startCall(core::IServerRequests::DeviceId(*deviceId_), extension, serverCallId,
                               status);
        }))
        status = client_data_types::Statuscode::UNDEFINED;
    // Any status other than OK, UNDEFINED included, disconnects the call with reason 400.
    // doDeclinedImpl and doFinishedImpl log that reason as a warning because it is at least 400.
    if (status != client_data_types::Statuscode::OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Calling '%' failed!", basic::forLog(extension));
        raiseDisconnected(400);
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Calling '%'", basic::forLog(extension));
    // The server's call id replaces the local one, so later requests such as endCall in
    // doHangingUpImpl use the id the server knows.
    setCallId(serverCallId);
}

void CtiCall::doHangingUpImpl()
{
    const core::CallId id = getCallId();
    // Every new incoming call hangs up all others, also those still waiting here: the server
    // is asked once.
    if (endRequested_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%' is already being ended.", id);
        return;
    }
    // The flag is set before the request is sent, so any later hang-up of this call returns at the
    // check above.
    endRequested_ = true;
    const phone_data_types::Extension extension = getRemoteExtension();
    core::IServerRequests::Statuscode status;
    if (!guarded(id, "doHangingUpImpl", [&] {
            server_->endCall(core::IServerRequests::DeviceId(*deviceId_), id, status);
        }))
        status = client_data_types::Statuscode::UNDEFINED;
    if (status != client_data_types::Statuscode::OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Ending call to '%' failed!",
                basic::forLog(extension));
        raiseDisconnected(400);
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Ended call to '%'.", basic::forLog(extension));
    // The phone service's DISCONNECTED message ends the call; without it (lost, or a call id
    // the service does not know) the call would stay here for good.
    startUnreportedEndTimer(timings().ctiHangingUpMs);
}

void CtiCall::doDeclinedImpl(std::int32_t reason)
{
    // Only reasons of 400 and above are logged, for example the 400 raised when a server request
    // fails. A lower reason ends the call without a warning.
    if (reason >= 400)
        KVO_LOG(getLogChannel(), logging::WARN, "Call failed with reason '%'!", reason);
}

void CtiCall::doFinishingImpl()
{
    startFinishingEndedTimer(timings().finishingMs);
}

void CtiCall::doFinishedImpl(std::int32_t reason)
{
    // Video may have been started in onRemoteRingingToConnectedImpl or doLocalRingingImpl, so it
    // is stopped again on finishing. Whether anything is still running is left to kinds::stopVideo
    // and videoRunning_.
    stopVideo("doFinishedImpl");
    if (reason >= 400)
        KVO_LOG(getLogChannel(), logging::WARN, "Call failed with reason '%'!", reason);
}

void CtiCall::startVideo(const char* hook)
{
    const core::CallId id = getCallId();
    // videoRunning_ and the name of the asking hook are handed to the shared helper. A false
    // result is only logged, and the call goes on without video.
    if (!kinds::startVideo(*videoManager_, id, getRemoteExtension(), videoSink_, videoRunning_,
                           hook))
        KVO_LOG(getLogChannel(), logging::ERROR, "Starting video for CTI call '%' failed!", id);
}

void CtiCall::stopVideo(const char* hook)
{
    const core::CallId id = getCallId();
    if (!kinds::stopVideo(*videoManager_, id, videoRunning_, hook))
        KVO_LOG(getLogChannel(), logging::ERROR, "Stopping video for CTI call '%' failed!", id);
}

} // namespace gui_base
} // namespace morl2_client
