#pragma once
// A door call or an internal call over SIP, incoming or outgoing: ringtones, the remote
// ringing tone and the call-failed tone, auto answer with a talk time-out, hold and resume,
// and the door video while the call rings and talks.
//
// Threads: as Call; the hooks run on the call's machine thread.

#include <client_gui_base/i_call_audio.h>
#include <client_gui_base/sip_call_base.h>

#include <cstdint>
#include <string>

namespace morl2_client {
namespace gui_base {

class SipCall : public SipCallBase
{
public:
    // `audio` is not owned and must outlive the call. `talkTimeOutMs` (0 or less: none) is how
    // long an auto-answered call may talk before it is hung up.
    SipCall(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
            phone_data_types::CallDirection::Value direction, core::CallType callType,
            const core::CallPartnerDisplayName& displayName, const std::string& contactId,
            ICallStatus& owner, INotificationInterface& notificationInterface,
            event_bus::IEventAcceptor& eventBus, kvoMedia::IKvoMedia* media,
            IVideoManager* videoManager, ICallAudio* audio, const kvoMedia::KvoAccount& sipAccount,
            const network::IpAddress& serverAddress, std::uint16_t serverPort, bool autoAnswer,
            std::int64_t talkTimeOutMs, void* videoSink,
            const CallTimings& timings = CallTimings());
    // Stops the machine before the members its hooks use are gone.
    ~SipCall() override;

protected:
    void onCalledImpl() override {}
    void onHoldImpl() override;
    void onResumeImpl() override;
    bool onAcceptImpl() override;
    void onLocalRingingToConnectedOnAcceptImpl() override {}
    void onLocalRingingToConnectedOnCompleteImpl() override;
    void onRemoteRingingToConnectedImpl() override;
    void onHoldLocalToConnectedImpl() override;
    void onLocalRingingToBackgroundImpl() override;
    void doReadyImpl() override;
    void doHiddenImpl() override {}
    void doInBackgroundImpl() override {}
    void exitInBackgroundImpl() override {}
    void doLocalRingingImpl() override;
    void exitLocalRingingImpl() override;
    void doTryingImpl() override;
    void doRemoteRingingImpl() override;
    void exitRemoteRingingImpl() override;
    void doConnectedImpl() override;
    void exitConnectedImpl() override {}
    void doHangingUpImpl() override;
    void exitDeclinedImpl() override;
    void exitFinishingImpl() override;
    void doOnHoldLocalImpl() override;
    void doOnHoldRemoteImpl() override {}
    void doOnHoldBilateralImpl() override;
    void doDeclinedImpl(std::int32_t reason) override;
    void doFinishingImpl() override;
    void doFinishedImpl(std::int32_t reason) override;
    bool isAcceptable() override { return true; }
    bool isAutoAnswer() override { return autoAnswer_; }

private:
    void stopRingtone(const char* hook);
    void stopFailedTone(const char* hook);
    void stopVideoOrLog(const char* hook, const char* failureText);
    void logFailureReason(std::int32_t reason) const;

    ICallAudio* const audio_;
    const bool autoAnswer_;
    const std::int64_t talkTimeOutMs_;
    bool videoRunning_ = false;
    TimerHandle talkTimerHandle_ = INVALID_TIMER_HANDLE;
    std::string ringtonePlayer_;
    std::string failedTonePlayer_;
    std::string remoteRingingTonePlayer_;
};

} // namespace gui_base
} // namespace morl2_client
