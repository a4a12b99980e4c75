#pragma once
// SIP calls: an outgoing call made with a target and extra SIP headers and started later, or
// an incoming call taken over from the account code.
//
// Threads: the operations run on the caller's thread and never call the SIP stack with the
// call's lock "LCallLock" held; the callbacks run on the stack thread without that lock, so a
// callback may use its call and even destroy it. A call is never deleted while one of its
// callbacks runs: a destroy asked for meanwhile is carried out when the callback returns.
// Every wait for a call's lock is bounded (2 s); an operation that cannot get it fails.

#include <nukmedia/errors.h>
#include <nukmedia/media_object.h>

#include <cstdint>
#include <map>
#include <string>

namespace nukMedia {

class CSystem;
class CSipAccount;
class CSipCall;

class CSipCallCB
{
public:
    virtual void onRinging(CSipCall* call);
    virtual void onConfirmed(CSipCall* call);
    virtual void onRejected(CSipCall* call, int code);
    virtual void onTransferStatus(CSipCall* call, int code, const std::string& text);
    virtual void onDisconnected(CSipCall* call, int code);
    virtual void onHeld(CSipCall* call);
    virtual void onResumed(CSipCall* call);
    virtual void onMediaActive(CSipCall* call);
    virtual void onDtmf(CSipCall* call, char digit);
    virtual ~CSipCallCB();
};

enum CallStateValue {
    CALL_STATE_NONE = 0,
    CALL_STATE_CALLING = 1,
    CALL_STATE_INCOMING = 2,
    CALL_STATE_EARLY = 3,
    CALL_STATE_ACTIVE = 4,
    CALL_STATE_LOCAL_HOLD = 5,
    CALL_STATE_REMOTE_HOLD = 6,
    CALL_STATE_OTHER = 7,
};

enum DtmfMethod { DTMF_RFC2833 = 0, DTMF_INFO_RELAY = 1, DTMF_INFO_PLAIN = 2 };

using SipHeaderMap = std::map<std::string, std::string>;

class CSipCall : public CMediaObject, public CErrors
{
public:
    // An outgoing call, not yet started. The entries "From" and "Contact" of the header map
    // (exact names) replace the INVITE's From and Contact; every other entry is sent as is.
    static CSipCall* create(const std::string& name, CSystem* system, CSipAccount* account,
                            CSipCallCB* callback, const std::string& remote,
                            const SipHeaderMap& headers);
    // The call for an incoming call the account announced (stack call id).
    static CSipCall* createIncoming(const std::string& name, CSystem* system, CSipAccount* account,
                                    CSipCallCB* callback, int callId);
    // Destroys the call (hanging it up when it still runs), or, while one of its callbacks
    // runs, has it destroyed when the callback returns. Null is ignored.
    static void destroy(CSipCall* call);

    virtual bool startCall() = 0;
    virtual bool hold() = 0;
    virtual bool resume() = 0;
    virtual bool accept() = 0;
    virtual bool reject() = 0;
    virtual bool hangup(int code, const std::string& reason) = 0;
    virtual bool hangup() = 0;
    virtual bool transferToCall(CSipCall* other, const SipHeaderMap& headers) = 0;
    virtual bool transfer(int replacedCallId, const SipHeaderMap& headers) = 0;
    virtual bool transfer(const std::string& target, const SipHeaderMap& headers) = 0;
    virtual bool sendDtmf(char digit, int method) = 0;
    virtual int getCallState() = 0;
    virtual std::uint32_t getAudioSourcePortId() = 0;
    virtual std::uint32_t getAudioSinkPortId() = 0;
    virtual std::uint32_t getVideoPortId() = 0;
    virtual std::string getHeaderLine(const std::string& name) = 0;
    virtual std::string getHeaderValue(const std::string& name) = 0;
    virtual std::string getSipCallId() = 0;
    virtual int getCallId() = 0;
    virtual std::string getRemoteUri() = 0;

protected:
    CSipCall(const std::string& name, CSystem* system)
        : CMediaObject(name, system)
    {
    }
};

// The call tables; made by the system (or the first call) and dropped at its shutdown.
void createCallGlobals(CSystem* system);
void destroyCallGlobals();

} // namespace nukMedia
