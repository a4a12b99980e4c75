#pragma once
// The facade's calls, each paired with one media-library call. Runs only on the executer
// thread (no lock); events leave through the callback-event queue, call audio is started and
// stopped through the audio manager (whose thread the executer waits for; a stop at most 5 s,
// then a WARN line and the call manager goes on while the stop still runs there).
//
// Per call the client sees onIncomingCall first (incoming calls), then the state changes,
// and KVO_DISCONNECTED once and last, after which the call has left the map; a call the
// client has hung up already is no such call for a further disconnectCall (2, no event).
// The call audio follows the media state the media library reports, not the requests sent:
// it stops when the call is reported held locally (or on both sides) and starts when its
// media is reported active again; it is stopped whenever a call ends (idempotent), so a late
// media-ready report cannot leave call audio running for a dead call. A hold that the peer
// refuses is reported by the media library as media still active: the client then gets
// KVO_CONNECTED again, and the audio, never stopped, plays on. A call audio that fails to
// start is logged with its call. An incoming call that fails inside the facade is answered
// 480, a second INVITE with a Call-ID already in the map 482.
//
// The client's URIs go into SIP text: CR, LF or NUL in any part fails the operation with an
// ERROR line naming the part; user parts are percent-escaped, hosts must be host[:port] and
// display names are quoted with '"' and '\' escaped.

#include "kvomedia_mgr.h"

#include <kvomedia/kvomedia_types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace nukMedia {
class CSipAccount;
class CSipCall;
class CSipCallCB;
} // namespace nukMedia

namespace kvoMedia {

class AccountMgr;
class AudioMgr;

class KvoCallInternal : public KvoCall
{
public:
    KvoCallInternal(const std::string& sipCallId, const std::string& uid, std::int32_t callType,
                    std::int32_t direction, std::int32_t intercom, const KvoAccount& account,
                    const KvoSipUri& remoteUri, const KvoSipUri& localUri,
                    const std::string& displayName)
        : KvoCall(sipCallId, uid, callType, direction, intercom, account, remoteUri, localUri)
    {
        this->displayName = displayName;
        state = KVO_CONNECTING;
    }

    // The media library's index of the call, kept from its creation: the call audio is
    // stopped by it also after the media library has let go of the index.
    int callIndex = -1;
    // The media library has reported the call's media active at least once.
    bool mediaReported = false;
    // A hold was sent and neither its held report nor its refusal has come yet.
    bool holdPending = false;
};

class CallMgr : public KvoMediaMgr
{
public:
    CallMgr(nukMedia::CSystem* system, nukMedia::CSipCallCB* callback,
            IKvoMediaCbEventQueue* eventQueue, AccountMgr* accountMgr, AudioMgr* audioMgr,
            const KvoMediaSettings& settings);
    ~CallMgr() override;

    bool startCall(const KvoAccount& account, const KvoSipUri& remoteUri,
                   const KvoSipUri& localUri, std::int32_t callType, bool intercom,
                   KvoCall& call);
    kvoRet acceptCall(const std::string& sipCallId);
    kvoRet disconnectCall(const std::string& sipCallId);
    // 0 once a ringing incoming call was answered 302 to `target`, else 1 (see IKvoMedia).
    kvoRet redirectCall(const std::string& sipCallId, const KvoSipUri& target);
    kvoRet holdCall(const std::string& sipCallId);
    kvoRet resumeCall(const std::string& sipCallId);
    kvoRet sendDtmf(const std::string& sipCallId, char digit);

    void notifyIncomingCall(nukMedia::CSipAccount* account, std::int32_t callIndex,
                            const std::string& localInfo, const std::string& remoteInfo);
    void notifyCallRinging(nukMedia::CSipCall* call);
    void notifyCallAccepted(nukMedia::CSipCall* call);
    void notifyCallHeld(nukMedia::CSipCall* call);
    void notifyCallResumed(nukMedia::CSipCall* call);
    void notifyCallMediaReady(nukMedia::CSipCall* call);
    void notifyCallDisconnected(nukMedia::CSipCall* call, std::int32_t reason);
    void notifyCallRejected(nukMedia::CSipCall* call, std::int32_t reason);
    void notifyCallDtmfDigit(nukMedia::CSipCall* call, char digit);

    // Before the media stack is rebuilt: a KVO_DISCONNECTED onCallStateChanged for every call
    // (the calls go with the stack).
    void reportAllDisconnected();

    // The number of calls in the map (for tests and the leak checks).
    std::size_t callCount() const;

private:
    struct CallMap; // facade call <-> media-library call, unique on both sides

    std::shared_ptr<KvoCallInternal> findCall(const std::string& sipCallId);
    std::shared_ptr<KvoCallInternal> findCall(nukMedia::CSipCall* call);
    nukMedia::CSipCall* getSipCall(const std::shared_ptr<KvoCallInternal>& call);
    // The live call behind sipCallId (found, not yet disconnected, media call present). On
    // false the failure is logged and result holds what the caller returns.
    bool findLiveCall(const std::string& sipCallId, std::shared_ptr<KvoCallInternal>& record,
                      nukMedia::CSipCall*& call, kvoRet& result);
    bool addCall(const std::shared_ptr<KvoCallInternal>& record,
                 const std::shared_ptr<nukMedia::CSipCall>& call);
    void deleteCall(nukMedia::CSipCall* call);
    void changeCallState(nukMedia::CSipCall* call, CallState state, std::int32_t reason);
    bool getHeaderValues(nukMedia::CSipCall* call, std::int32_t& callType, bool& intercom,
                         std::string& uid, std::string& displayName);
    bool setCallTypeHeader(std::int32_t callType, bool intercom,
                           std::map<std::string, std::string>& headers);
    void endCall(nukMedia::CSipCall* call, std::int32_t reason);
    void refuseIncomingCall(int callIndex, int code, const char* reason);
    void startCallAudio(const KvoCallInternal& record, nukMedia::CSipCall* call);
    void stopCallAudio(const KvoCallInternal& record);

    nukMedia::CSipCallCB* pCallback_;
    AccountMgr* pAccountMgr_;
    AudioMgr* pAudioMgr_;
    const KvoMediaSettings* pSettings_;
    std::unique_ptr<CallMap> pCalls_;
};

} // namespace kvoMedia
