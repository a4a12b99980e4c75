#pragma once
// An outgoing SIP observation of a door station: its video only, no tones, no hold.
//
// Threads: as Call; the hooks run on the call's machine thread.

#include <client_gui_base/sip_call_base.h>

#include <cstdint>
#include <string>

namespace morl2_client {
namespace gui_base {

class Observation : public SipCallBase
{
public:
    Observation(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
                phone_data_types::CallDirection::Value direction, core::CallType callType,
                const core::CallPartnerDisplayName& displayName, const std::string& contactId,
                ICallStatus& owner, INotificationInterface& notificationInterface,
                event_bus::IEventAcceptor& eventBus, kvoMedia::IKvoMedia* media,
                IVideoManager* videoManager, const kvoMedia::KvoAccount& sipAccount,
                const network::IpAddress& serverAddress, std::uint16_t serverPort, void* videoSink,
                const CallTimings& timings = CallTimings());
    // Stops the machine before the members its hooks use are gone.
    ~Observation() override;

protected:
    void onCalledImpl() override {}
    // An observation is never held, resumed or incoming: one that is, through an event in a
    // state it never reaches on its own (a report of the far side), is logged at ERROR and
    // hung up.
    void onHoldImpl() override;
    void onResumeImpl() override;
    void onLocalRingingToConnectedOnAcceptImpl() override {}
    void onLocalRingingToConnectedOnCompleteImpl() override {}
    void onRemoteRingingToConnectedImpl() override {}
    void onHoldLocalToConnectedImpl() override {}
    void onLocalRingingToBackgroundImpl() override {}
    void doReadyImpl() override;
    void doHiddenImpl() override {}
    void doInBackgroundImpl() override {}
    void exitInBackgroundImpl() override {}
    void doLocalRingingImpl() override;
    void exitLocalRingingImpl() override {}
    void doTryingImpl() override;
    void doRemoteRingingImpl() override {}
    void exitRemoteRingingImpl() override {}
    void doConnectedImpl() override;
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
    // disconnectCall for this call; false when the facade refused it or it threw.
    bool disconnect(const char* hook);

    bool videoRunning_ = false;
};

} // namespace gui_base
} // namespace morl2_client
