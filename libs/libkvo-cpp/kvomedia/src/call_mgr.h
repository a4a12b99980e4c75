#pragma once
// The facade's calls, each paired with one media-library call. Runs only on the executer
// thread.

#include "kvomedia_mgr.h"

#include <kvomedia/kvomedia_types.h>

#include <cstdint>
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
};

// The call type named by an "X-Calltype" value; 0 when the name is unknown. Thread-safe
// (also read on the SIP stack's thread).
std::int32_t callTypeFromName(const std::string& name);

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

private:
    nukMedia::CSipCallCB* pCallback_;
    AccountMgr* pAccountMgr_;
    AudioMgr* pAudioMgr_;
    const KvoMediaSettings* pSettings_;
    // The call map is added with the manager's implementation.
};

} // namespace kvoMedia
