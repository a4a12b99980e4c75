#pragma once
// A call in CTI mode: placed and ended through the server instead of the SIP stack; the
// client shows its door video only. The server is asked once to end a call; the call then
// waits in "hanging up" for the phone service's report of its end, at most
// CallTimings::ctiHangingUpMs.
//
// Threads: as Call; the hooks run on the call's machine thread.

#include <client_gui_base/call.h>
#include <client_gui_base/i_video_manager.h>

#include <client_core/i_server_requests.h>
#include <types/compact_uuid.h>

#include <cstdint>
#include <string>

namespace morl2_client {
namespace gui_base {

class CtiCall : public Call
{
public:
    // `server`, `videoManager` and `deviceId` are not owned and must outlive the call.
    // `deviceId` is the client's CTI phone endpoint as its holder keeps it: read at each use.
    CtiCall(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
            phone_data_types::CallDirection::Value direction, core::CallType callType,
            const core::CallPartnerDisplayName& displayName, const std::string& contactId,
            ICallStatus& owner, INotificationInterface& notificationInterface,
            event_bus::IEventAcceptor& eventBus, core::IServerRequests* server,
            IVideoManager* videoManager, const types::CompactUuid* deviceId, void* videoSink,
            const CallTimings& timings = CallTimings());
    // Stops the machine before the members its hooks use are gone.
    ~CtiCall() override;

protected:
    void onCalledImpl() override {}
    // The server has no hold for a CTI call: logged, and the call goes on unchanged.
    void onHoldImpl() override;
    // Nothing resumes a CTI call: one on hold (a report in a state it never reaches on its
    // own) that is resumed is logged at ERROR and hung up.
    void onResumeImpl() override;
    void onLocalRingingToConnectedOnAcceptImpl() override {}
    void onLocalRingingToConnectedOnCompleteImpl() override {}
    void onRemoteRingingToConnectedImpl() override;
    void onHoldLocalToConnectedImpl() override {}
    void onLocalRingingToBackgroundImpl() override;
    void doReadyImpl() override {}
    void doHiddenImpl() override {}
    void doInBackgroundImpl() override {}
    void exitInBackgroundImpl() override {}
    void doLocalRingingImpl() override;
    void exitLocalRingingImpl() override {}
    void doTryingImpl() override;
    void doRemoteRingingImpl() override {}
    void exitRemoteRingingImpl() override {}
    void doConnectedImpl() override {}
    void exitConnectedImpl() override {}
    void doHangingUpImpl() override;
    void exitDeclinedImpl() override {}
    void exitFinishingImpl() override {}
    void doOnHoldLocalImpl() override {}
    void doOnHoldRemoteImpl() override {}
    void doOnHoldBilateralImpl() override {}
    void doDeclinedImpl(std::int32_t reason) override;
    void doFinishingImpl() override;
    void doFinishedImpl(std::int32_t reason) override;
    bool isAcceptable() override { return true; }
    bool isAutoAnswer() override { return false; }

private:
    void startVideo(const char* hook);
    void stopVideo(const char* hook);

    core::IServerRequests* const server_;
    IVideoManager* const videoManager_;
    const types::CompactUuid* const deviceId_;
    void* const videoSink_;
    bool videoRunning_ = false;
    // The server was asked to end the call (machine thread only).
    bool endRequested_ = false;
};

} // namespace gui_base
} // namespace morl2_client
