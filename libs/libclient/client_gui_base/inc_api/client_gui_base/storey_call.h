#pragma once
// A storey (floor) bell call: it rings with the storey ringtone and cannot be answered. One
// that arrived as a SIP call is hung up through the media facade; one announced on the event
// bus has no media call and ends by itself unless it has left local ringing before.
//
// Threads: as Call; the hooks run on the call's machine thread.

#include <client_gui_base/call.h>
#include <client_gui_base/i_call_audio.h>

#include <kvomedia/i_kvo_media.h>

#include <cstdint>
#include <memory>
#include <string>

namespace morl2_client {
namespace gui_base {

class StoreyCall : public Call
{
public:
    // `media` and `audio` are not owned and must outlive the call. The call type is always
    // KVO_STOREY_CALL.
    StoreyCall(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
               phone_data_types::CallDirection::Value direction,
               const core::CallPartnerDisplayName& displayName, const std::string& contactId,
               ICallStatus& owner, INotificationInterface& notificationInterface,
               event_bus::IEventAcceptor& eventBus, kvoMedia::IKvoMedia* media, ICallAudio* audio,
               bool mediaCall, const CallTimings& timings = CallTimings());
    // Stops the machine before the members its hooks use are gone.
    ~StoreyCall() override;

protected:
    void onCalledImpl() override;
    // A storey call is never held, placed or connected: one that is, through an event in a
    // state it never reaches on its own, is logged at ERROR and ends (hung up, or declined when
    // placed).
    void onHoldImpl() override;
    void onResumeImpl() override;
    void onLocalRingingToConnectedOnAcceptImpl() override {}
    void onLocalRingingToConnectedOnCompleteImpl() override {}
    void onRemoteRingingToConnectedImpl() override {}
    void onHoldLocalToConnectedImpl() override {}
    void onLocalRingingToBackgroundImpl() override;
    void doReadyImpl() override;
    void doHiddenImpl() override {}
    void doInBackgroundImpl() override {}
    void exitInBackgroundImpl() override {}
    void doLocalRingingImpl() override {}
    void exitLocalRingingImpl() override;
    void doTryingImpl() override;
    void doRemoteRingingImpl() override;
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
    bool isAcceptable() override { return false; }
    bool isAutoAnswer() override { return false; }

private:
    [[noreturn]] void placed(const char* hook);
    void stopRingtone(const char* hook);

    kvoMedia::IKvoMedia* const media_;
    std::shared_ptr<kvoMedia::KvoMediaThreadRegistration> mediaThreadRegistration_;
    ICallAudio* const audio_;
    std::string ringtonePlayer_;
    const bool mediaCall_;
    TimerHandle autoEndTimerHandle_ = INVALID_TIMER_HANDLE;
};

} // namespace gui_base
} // namespace morl2_client
