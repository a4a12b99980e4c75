#pragma once
// SIP calls: an outgoing call made with a target and extra SIP headers and started later, or
// an incoming call taken over from the account code.
//
// Threads and ownership:
// - The SIP stack's thread owns every call: its record in the stack and the library's record
//   of it (its media state, its object's place in the call table). A CSipCall is a handle of
//   one call: the stack's call id and the call's serial, which no later call in that id has.
// - Every operation runs as a job on the stack thread; one that answers something waits for
//   its job within the stack's bound (5 s by default; a job that did not start in time fails
//   the operation with ERROR_CALL_OPERATION and never runs). No lock of a call is taken
//   anywhere: the stack thread is the only one that reads or changes a call's record.
// - A handle whose call has gone (ended, never started, or the library went down, also when a
//   later call took its id) answers at once: the operation fails with ERROR_CALL_NOT_FOUND
//   (`hangup` answers true: nothing is left to end). `getCallId` is -1 once the call's
//   disconnect has been reported.
// - The callbacks run on the stack thread, one at a time, in the order of the call's events,
//   each event once; none is dropped. They carry the handle and must not wait for another
//   thread (every operation of the library waits for the stack thread). A callback may use its
//   call, also destroy it.
// - The callbacks of an incoming call start once its owner has had the chance to file it: at
//   once for a call taken over on the stack thread (inside the account's callback), otherwise
//   with the first use of the handle after `createIncoming` returned. Events that came in
//   between (a door that cancels at once) follow then, in order. An outgoing call reports from
//   its start on.
// - `destroy` is a job on the stack thread: it runs once any callback of the call under way has
//   returned, hangs up what still runs and deletes the handle; no callback runs after it. From
//   another thread `destroy` returns once the job has run (within the stack's bound, else with
//   an ERROR line, the job following later); from the stack thread (a callback) it returns at
//   once and the job follows when the callback has returned.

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
    // Destroys the call, hanging it up when it still runs (see above). Null, and a second
    // destroy of the same call, are ignored.
    static void destroy(CSipCall* call);

    virtual bool startCall() = 0;
    virtual bool hold() = 0;
    virtual bool resume() = 0;
    virtual bool accept() = 0;
    virtual bool reject() = 0;
    virtual bool hangup(int code, const std::string& reason) = 0;
    virtual bool hangup() = 0;
    // Answers an incoming call that still rings 302 with `contact` (a SIP URI with a host, or
    // a name-addr of one) as its Contact; its disconnect (302) follows. False, with
    // ERROR_CALL_INVALID_URI for a contact that is no such URI (or holds CR, LF or NUL), and
    // ERROR_CALL_OPERATION for a call that is not ringing incoming.
    virtual bool redirect(const std::string& contact) = 0;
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

// The call table; made by the system once its SIP stack runs and dropped at its shutdown,
// before the stack stops: the handles left are told that their calls have gone.
void createCallGlobals(CSystem* system);
void destroyCallGlobals();

} // namespace nukMedia
