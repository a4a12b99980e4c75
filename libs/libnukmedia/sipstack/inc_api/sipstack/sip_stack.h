#pragma once
// The SIP user agent of the stack layer, on sofia-sip's nua.
//
// Threads and ownership. `SipStack::start` makes the thread "sipstack" that owns sofia-sip
// and every record of an account, a call and a buddy: its su_root, the nua object, the one UDP
// transport, every nua handle and the slots below live and die on that thread, and every
// sofia-sip call is made there. The rules:
// - A public operation called from another (registered) thread is posted to the stack thread
//   and waited for, never longer than `callTimeoutMs`; one whose job did not start within that
//   bound answers SS_ETIMEDOUT and its job never runs. Called from the stack thread itself
//   (inside a callback or a job) it runs at once.
// - `run` and `post` hand a job of the caller's own to the stack thread: what the job reads
//   and changes of the stack and of the caller's records needs no lock, since nothing else
//   runs there meanwhile.
// - The callbacks of `SipCallbacks` run on the stack thread, one at a time, in the order of
//   the events; they may call back into the stack (at once, see above) but must not wait for
//   another thread: every caller of the stack waits for this thread.
// - Once `stop` has begun, the thread runs what was queued before and then refuses every new
//   job (`post` answers false, the operations SS_EINVALIDOP) before its wake-up descriptor is
//   closed; no callback runs after the stop's job has begun. `stop` unregisters nothing by
//   itself: it drops what is left, shuts nua down within a bounded time and ends the thread.
//
// Serials: every call and account gets a serial number that no other call or account of any
// stack of the process ever had. An id is reused, a serial never: whoever keeps an id keeps its
// serial as well and compares it in a job, to tell its own call from a later one in the slot.
//
// Methods: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO and MESSAGE are accepted and advertised
// (Allow), no extension is (no Supported header). INFO outside a call is answered 481; REFER,
// UPDATE, PRACK, SUBSCRIBE and out-of-dialog NOTIFY are refused with 405. Inside a call INFO
// is answered 200 and not reported, and REFER is declined with 603 (no call is placed on a
// peer's behalf). NOTIFY is accepted
// inside the stack's own presence subscriptions (buddies). Requests for a user that no account
// serves are answered 404 (an account whose URI has no user part serves every user).
//
// Identifiers: accounts are 0..SS_MAX_ACCOUNTS-1, calls 0..maxCalls-1, buddies
// 0..SS_MAX_BUDDIES-1; -1 means none. An id is free again once its object is deleted (or,
// for a call, once it has ended and its callbacks have run).
//
// Call states: a call moves through `CallState` in the order of the enum, never back, and each
// state after its first is reported once. An outgoing call starts in Calling. An incoming call
// starts in Incoming (announced by `onIncomingCall`) and is Early once its 1xx has been given:
// neither is reported through `onCallState`, whose reports of an incoming call begin with
// Connecting (after its 2xx) or Disconnected.

#include <sipstack/rtp_audio_port.h>
#include <sipstack/sdp_session.h>
#include <sipstack/stack_status.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sipstack {

class ConfBridge;

constexpr int SS_MAX_ACCOUNTS = 8;
constexpr int SS_MAX_BUDDIES = 256;
constexpr int SS_MAX_CALLS = 32;

struct SipStackConfig
{
    int sipPort = 5060;
    std::string boundAddress = "0.0.0.0"; // bound address of the UDP transport
    int maxCalls = 4;
    std::string userAgent;
    unsigned callTimeoutMs = 5000;     // bound of every wait for the stack thread
    unsigned shutdownTimeoutMs = 3000; // bound of the orderly nua shutdown
    // An incoming INVITE that has neither a final answer nor ended within this bound is
    // answered 408 and its call ends (a caller that vanished without CANCEL).
    unsigned incomingCallTimeoutMs = 180000;
    // Call media. Not owned; both must outlive the running stack. Without a bridge the
    // calls' RTP ports are made but joined to nothing; without a registry PCMU and PCMA
    // are offered.
    ConfBridge* bridge = nullptr;
    const CodecManager* codecs = nullptr;
};

struct SipCredential
{
    std::string realm = "*"; // "*": whatever realm the server asks for
    std::string scheme = "Digest";
    std::string userName;
    std::string password;
};

struct SipAccountConfig
{
    std::string id;     // the account's URI, "sip:user@host[:port]"
    std::string regUri; // registrar URI; empty: no registration
    unsigned regTimeout = 3600;
    std::vector<SipCredential> credentials;
    int rtpPort = 4000;
    int rtpPortRange = 1000;
    std::string rtpPublicAddress;
    std::string rtpBoundAddress;
    bool sdpNatRewrite = false;
    void* userData = nullptr;
};

struct SipAccountInfo
{
    int id = -1;
    std::string uri;
    bool hasRegistration = false;
    int status = 0; // SIP status of the last answer to a REGISTER, 0 before the first
    std::string statusText;
    int expires = -1; // seconds granted by the registrar, -1 when not registered
    bool isDefault = false;
    std::uint64_t serial = 0; // see "Serials" above
};

enum class CallRole { Uac, Uas };

// Invite states, in the order a call goes through them.
enum class CallState { Null, Calling, Incoming, Early, Connecting, Confirmed, Disconnected };

struct SipCallInfo
{
    int id = -1;
    int accountId = -1;
    CallRole role = CallRole::Uas;
    CallState state = CallState::Null;
    std::string stateText;
    std::string localInfo;  // our side's address header (To of an incoming call)
    std::string remoteInfo; // the peer's address header (From of an incoming call)
    std::string localContact;
    std::string remoteContact;
    std::string callIdHeader;
    int lastStatus = 0;
    std::string lastStatusText;
    std::uint64_t serial = 0; // see "Serials" above
};

// A received request, copied out of the stack so that it outlives the callback.
class SipRequestCopy
{
public:
    SipRequestCopy(std::string method, std::string requestUri,
                   std::vector<std::pair<std::string, std::string>> headers, std::string body);
    const std::string& method() const { return method_; }
    const std::string& requestUri() const { return requestUri_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    const std::string& body() const { return body_; }
    // Value of the first header of that name (case-insensitive; compact forms are expanded),
    // empty when there is none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;

private:
    std::string method_;
    std::string requestUri_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
};

enum class PresenceActivity { Unknown, Away, Busy };

struct SipPresence
{
    bool online = false;
    PresenceActivity activity = PresenceActivity::Unknown;
    std::string note;
};

enum class BuddyStatus { Unknown, Online, Offline };
enum class SubscriptionState { Null, Sent, Accepted, Pending, Active, Terminated };

struct SipBuddyInfo
{
    int id = -1;
    std::string uri;
    BuddyStatus status = BuddyStatus::Unknown;
    PresenceActivity activity = PresenceActivity::Unknown;
    bool activityKnown = true; // false: the peer sent an activity we do not know
    std::string statusText;
    SubscriptionState subState = SubscriptionState::Null;
    std::string subStateText;
    void* userData = nullptr;
};

// The media of a call as negotiated last.
struct SipCallMediaInfo
{
    MediaStatus status = MediaStatus::None;
    bool localHold = false;
    int bridgeSlot = -1; // -1: none (no bridge, or no media yet)
    unsigned localRtpPort = 0;
    NegotiatedAudio audio;
    RtpStreamStats stats;
};

// What an outgoing call sends beyond the stack's own headers.
struct SipCallSetting
{
    std::string from;    // From value instead of the account's URI; empty: the account's
    std::string contact; // Contact value instead of the stack's; empty: the stack's
    std::vector<std::pair<std::string, std::string>> headers; // further headers, in order
    // Runs on the stack thread with the new call's id just before its INVITE leaves, so that
    // the caller can file the call before any callback of it can run.
    std::function<void(int callId)> onStarting;
};

struct SipCallbacks
{
    // Every final answer to a REGISTER that asks for a binding (challenges are answered by
    // the stack with the account's credentials). Answers to un-REGISTERs never come here.
    std::function<void(int accountId, int status, const std::string& reason)> onRegState;
    // The final answer to an un-REGISTER: one asked for with setRegistration(false) or by
    // deleting a registered account (the id is free again then: `userData` is the deleted
    // account's), or the one the stack sends by itself after the registrar refused a refresh.
    std::function<void(int accountId, void* userData, int status, const std::string& reason)>
        onUnregState;
    // A new incoming INVITE for a user an account serves, already answered 100 Trying; the
    // call is in state Incoming. One for a user no account serves is answered 404 by the
    // stack and not reported. Runs on the stack thread, where a 180 given by `answerCall`
    // leaves once the callback returns; the call's RTP port is made right after that. When
    // the port cannot be made the call is answered 500 and reported disconnected.
    std::function<void(int accountId, int callId, const SipRequestCopy& invite)> onIncomingCall;
    // A transaction of a call ended with a final status (a cancelled incoming INVITE
    // reports 487 here).
    std::function<void(int callId, int status, const std::string& reason, CallRole role)>
        onCallTsxState;
    // A call's new state, once per state and in order (see "Call states" above). Once
    // confirmed, a call stays confirmed until it is disconnected (re-INVITEs do not change its
    // state). The Disconnected report comes while the call's slot still holds it (getCallInfo
    // answers); the slot is free once the callback returned.
    std::function<void(int callId, CallState state)> onCallState;
    // The call's media status after an offer/answer exchange changed it.
    std::function<void(int callId, MediaStatus status)> onCallMediaState;
    // An RFC 2833 digit arrived (once per event).
    std::function<void(int callId, char digit)> onDtmfDigit;
    // The progress of a transfer this call asked for (the peer's NOTIFYs); `final` once the
    // transfer's INVITE got its final answer or the peer ended the report.
    std::function<void(int callId, int status, const std::string& text, bool final)>
        onCallTransferStatus;
    // An incoming MESSAGE; callId is -1 outside a dialog.
    std::function<void(int callId, int accountId, const std::string& from, const std::string& to,
                       const std::string& contentType, const std::string& body)>
        onPager;
    // The final answer to a MESSAGE sent with `sendMessage`.
    std::function<void(int callId, int accountId, void* userData, int status,
                       const std::string& reason)>
        onPagerStatus;
    // Not called: incoming subscriptions are refused (the stack serves no presence to
    // watchers); kept for the users of this record.
    std::function<void(int accountId, const std::string& from)> onIncomingSubscribe;
    std::function<void(int buddyId)> onBuddyState;
    std::function<void(int buddyId, int event)> onBuddyEvsubState;
};

class SipStack
{
public:
    SipStack();
    ~SipStack(); // stops a running stack
    SipStack(const SipStack&) = delete;
    SipStack& operator=(const SipStack&) = delete;

    // Starts the stack thread, nua and the UDP transport. Failure statuses: SS_EINVALIDOP
    // (running already, or the stack layer is not initialised), the operating-system status
    // of the transport's socket (a taken port gives 120000 + EADDRINUSE), SS_EUNKNOWN.
    // `failedStep` tells which step failed: 2 the stack itself, 4 the transport.
    status_t start(const SipStackConfig& config, const SipCallbacks& callbacks,
                   int* failedStep = nullptr);
    void stop();
    // Replaces the callbacks. Once it returned, no earlier callback runs or will run (they
    // all run on the stack thread), so their targets may go. Not from inside a callback.
    status_t setCallbacks(const SipCallbacks& callbacks);
    bool isRunning() const;
    const SipStackConfig& config() const;
    // Runs `job` on the stack thread and waits for its result, within `callTimeoutMs` (at
    // once on the stack thread). SS_EINVALIDOP when the stack does not run or no longer takes
    // jobs, or the calling thread is not registered; SS_ETIMEDOUT when the job did not start
    // in time (it never runs then). The job may use the stack's operations, which run at once.
    status_t run(const std::function<status_t()>& job) const;
    // Queues `job` for the stack thread without waiting (any thread, also an unregistered
    // one); false, with the job dropped, once the stack is stopping or stopped. A refusal
    // comes once the thread has run its last jobs: nothing runs on it afterwards.
    bool post(std::function<void()> job) const;
    // Whether the calling thread is the stack thread.
    bool onStackThread() const;
    // "host:port" of the UDP transport.
    std::string transportAddress() const;

    // ---- accounts
    status_t addAccount(const SipAccountConfig& config, bool makeDefault, int* accountId);
    // An account without registrar on the transport's own address.
    status_t addLocalAccount(bool makeDefault, int* accountId);
    status_t getAccountConfig(int accountId, SipAccountConfig& config) const;
    status_t modifyAccount(int accountId, const SipAccountConfig& config);
    // Removes the account; a registered one is unregistered on the way out.
    status_t deleteAccount(int accountId);
    status_t getAccountInfo(int accountId, SipAccountInfo& info) const;
    bool isAccountValid(int accountId) const;
    void* accountUserData(int accountId) const;
    int accountCount() const;
    status_t setRegistration(int accountId, bool renew);

    // ---- MESSAGE
    status_t sendMessage(int accountId, const std::string& target, const std::string& contentType,
                         const std::string& body, void* userData);

    // ---- calls
    status_t getCallInfo(int callId, SipCallInfo& info) const;
    // 1xx keeps the call ringing, 2xx accepts, 3xx..6xx rejects. A 2xx given before the
    // call's RTP port exists (inside the incoming-call callback) leaves once the port is made,
    // after the responses given before it; a second final answer is refused.
    status_t answerCall(int callId, int code, const std::string& reason = std::string());
    // Rejects (code, default 603), cancels or ends the call as its state requires.
    status_t hangupCall(int callId, int code = 0, const std::string& reason = std::string());
    // Answers an incoming call that has no final answer yet (Incoming or Early) 302 Moved
    // Temporarily with `contact` (a SIP or SIPS URI with a host, or a name-addr of one) as its
    // Contact; the call then ends like a rejected one (Disconnected, last status 302).
    // SS_EINVAL for a contact with CR, LF or NUL and SS_SIP_EINVALIDURI for one that is no such
    // URI (nothing is sent then), SS_EINVALIDOP for a call that is not ringing incoming.
    status_t redirectCall(int callId, const std::string& contact);
    status_t setCallUserData(int callId, void* userData);
    void* callUserData(int callId) const;
    // Starts an outgoing call (INVITE with our offer). The call id and the Call-ID text
    // (getCallInfo) are valid when this returns. SS_SIP_EINVALIDURI for an invalid target,
    // SS_EINVAL for a header with a line break, SS_ETOOMANY when every call slot is used.
    status_t makeCall(int accountId, const std::string& target, const SipCallSetting& setting,
                      void* userData, int* callId);
    // Re-INVITE with our audio sendonly (inactive when the peer holds already).
    status_t holdCall(int callId);
    // Re-INVITE with our audio sendrecv again.
    status_t resumeCall(int callId);
    status_t getCallMediaInfo(int callId, SipCallMediaInfo& info) const;
    // RFC 2833 digits on the call's RTP stream; SS_EINVAL when a character is none of
    // 0-9, *, #, A-D (nothing is sent then).
    status_t dialDtmf(int callId, const std::string& digits);
    // Asks the peer to call `target` (REFER with Refer-To), with further headers.
    status_t transferCall(int callId, const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& headers);
    // Asks the peer to replace the other call by a call to its peer (attended transfer:
    // Refer-To with Replaces).
    status_t transferCallReplaces(int callId, int otherCallId,
                                  const std::vector<std::pair<std::string, std::string>>& headers);
    // A request inside the call's dialog (INFO).
    status_t sendCallRequest(int callId, const std::string& method, const std::string& contentType,
                             const std::string& body);
    // A copy of the INVITE that started an incoming call; null for other calls.
    std::unique_ptr<SipRequestCopy> cloneIncomingInvite(int callId) const;
    int activeCallCount() const;

    // ---- presence
    status_t setOnlineStatus(int accountId, const SipPresence& presence);
    status_t addBuddy(const std::string& uri, bool subscribe, void* userData, int* buddyId);
    status_t subscribeBuddyPresence(int buddyId, bool subscribe);
    status_t deleteBuddy(int buddyId);
    int findBuddy(const std::string& uri) const;
    status_t getBuddyInfo(int buddyId, SipBuddyInfo& info) const;

    // Writes the stack's state (accounts, calls, buddies) to the stack log.
    void dump(bool detail) const;

    struct Impl; // the stack thread's state, internal

private:
    std::unique_ptr<Impl> impl_;
};

// URI helpers, usable without a running stack.
// SS_SUCCESS when the text is a SIP or SIPS URI (with or without angle brackets or a
// display name) that has a host.
status_t verifySipUri(const std::string& uri);
// True when the text is an IPv4 or IPv6 address or a host name, with an optional port
// below 65536; an empty text is accepted.
bool parseSocketAddress(const std::string& text);

// The PIDF document (with RPID activity) of an own presence, and the reading of one.
std::string presenceDocument(const std::string& entity, const SipPresence& presence);
void parsePresenceDocument(const std::string& body, SipBuddyInfo& info);

} // namespace sipstack
