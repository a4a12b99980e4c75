#pragma once
// Internal state of the SIP user agent. Everything below `Impl` except the task queue, its
// flag and the run flags is touched only on the stack thread.

#include <sipstack/conf_bridge.h>
#include <sipstack/sip_stack.h>

#define SU_ROOT_MAGIC_T void
#define SU_WAKEUP_ARG_T void
#define NUA_MAGIC_T void
#define NUA_HMAGIC_T void

#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su.h>
#include <sofia-sip/su_tag.h>
#include <sofia-sip/su_wait.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace sipstack {

// The URL of a name-addr ("Name <sip:...>") or of a bare URI, allocated in `home`; null when
// it does not parse.
url_t const* parseSipUrl(su_home_t* home, const std::string& uri);

// What a nua handle belongs to (its hmagic).
struct HandleContext
{
    enum class Kind { Account, Call, Message, Buddy, Retired };
    Kind kind = Kind::Retired;
    int id = -1;        // account, call or buddy id
    int accountId = -1; // the account a message or buddy belongs to
    void* userData = nullptr;
    int authAttempts = 0; // challenges answered since the last final answer
    // An un-REGISTER asked for by the stack's user is out (an account handle, or one
    // retired by deleting its account: `id` and `userData` are the account's).
    bool unregistering = false;
};

struct AccountSlot
{
    bool used = false;
    SipAccountConfig config;
    std::string user;
    nua_handle_t* handle = nullptr; // registration handle, null for a local account
    int status = 0;
    std::string statusText;
    int expires = -1;
    std::uint64_t serial = 0;
    bool registrationSent = false;
    SipPresence presence;
};

// The media of a call: its RTP port and bridge slot (for the dialog's whole life) and the
// state of the offer/answer exchanges.
struct CallMedia
{
    std::unique_ptr<RtpAudioPort> port;
    bool inBridge = false;
    unsigned bridgeSlot = 0;
    SdpLocal local;
    std::string lastBody;     // the last description we sent, for the version rule
    SdpDescription lastLocal; // and as our model
    bool haveRemoteOffer = false;
    SdpDescription remoteOffer;   // the INVITE's offer, until it is answered
    bool offerOut = false;        // our offer waits for its answer
    SdpDescription offer;         // that offer
    bool holdAfterAnswer = false; // the hold flag that the pending offer asks for
    bool answered = false;        // an answer settled the audio at least once
    NegotiatedAudio audio;
    bool localHold = false;
    MediaStatus reported = MediaStatus::None;
};

struct CallSlot
{
    bool used = false;
    std::uint64_t serial = 0; // tells a reused slot from the call a posted job was for
    std::unique_ptr<CallMedia> media;
    // An incoming call's RTP port is made once the call has been alerted: until then the
    // INVITE's offer waits here. Every path that sends a description makes the port first.
    bool mediaPending = false;
    bool pendingHasOffer = false;
    SdpDescription pendingOffer;
    std::string pendingPeerHost;
    bool finalSent = false; // an incoming call's final response has been given to nua
    bool acceptSent = false; // ... and it was a 2xx
    bool answerQueued = false; // a 2xx waits in nua's queue for the port (see respondToInvite)
    bool byeAfterAnswer = false; // hung up while its 2xx was queued: the BYE follows the 2xx
    nua_handle_t* handle = nullptr;
    SipCallInfo info;
    void* userData = nullptr;
    std::unique_ptr<SipRequestCopy> invite;
    std::string localTag; // the dialog's tags, once known
    std::string remoteTag;
    // Runs from an incoming INVITE until its final answer or the call's end.
    su_timer_t* answerTimer = nullptr;
};

struct BuddySlot
{
    bool used = false;
    nua_handle_t* handle = nullptr;
    SipBuddyInfo info;
    bool subscribe = false;
};

struct SipStack::Impl
{
    // ---- shared with other threads
    // The queue and whether it takes jobs, under the queue's mutex. A post that was taken
    // writes the wake-up descriptor after releasing the mutex, counted in `waking`; the
    // descriptor is closed once jobs are refused and no such write is under way.
    std::mutex queueMutex;
    std::deque<std::function<void()>> queue;
    bool accepting = false;
    int waking = 0;
    std::condition_variable wakingDone;
    // The thread's last jobs have run: nothing of the stack runs on it any more.
    bool drained = true;
    std::condition_variable drainedChanged;
    int wakeFd = -1;
    std::atomic<bool> running{false};
    std::thread thread;
    std::atomic<std::thread::id> stackThreadId{};

    // ---- stack thread only
    SipStackConfig config;
    SipCallbacks callbacks;
    std::string transport;
    su_root_t* root = nullptr;
    su_wait_t wait[1] = {};
    int waitIndex = -1;
    nua_t* nua = nullptr;
    bool shutdownFinal = false;
    std::map<nua_handle_t*, std::unique_ptr<HandleContext>> handles;
    std::array<AccountSlot, SS_MAX_ACCOUNTS> accounts;
    int defaultAccount = -1;
    std::vector<CallSlot> calls;
    std::unique_ptr<CodecManager> ownCodecs; // when the configuration brings none
    std::vector<BuddySlot> buddies;

    bool onStackThread() const { return std::this_thread::get_id() == stackThreadId.load(); }
    // The call slot with this id while it is in use, else nullptr. Stack thread only.
    CallSlot* usedCall(int callId)
    {
        if (callId < 0 || callId >= static_cast<int>(calls.size()) || !calls[callId].used)
            return nullptr;
        return &calls[callId];
    }

    // Runs `job` on the stack thread and waits for it, within the configured bound.
    status_t runSync(const std::function<status_t()>& job) const;
    // Queues a job and wakes the stack thread; false (job dropped) once jobs are refused, and
    // then only once the thread has run its last jobs (at once on the stack thread itself).
    bool post(std::function<void()> job) const;
    // Runs the jobs queued so far; `last` refuses every later job (the thread's final drain).
    void drainQueue(bool last = false);
    // Refuses jobs, drops what is queued and closes the wake-up descriptor (thread ended).
    void closeQueue();

    void threadMain(std::shared_ptr<struct StartResult> result);
    void shutdownStack();

    // handles
    HandleContext* adopt(nua_handle_t* handle, HandleContext::Kind kind, int id);
    void destroyHandle(nua_handle_t* handle);

    // events
    void onEvent(nua_event_t event, int status, char const* phrase, nua_handle_t* handle,
                 HandleContext* context, sip_t const* sip, tagi_t tags[]);
    void onRegisterAnswer(nua_handle_t* handle, HandleContext* context, int status,
                          char const* phrase, sip_t const* sip);
    void onUnregisterAnswer(nua_handle_t* handle, HandleContext* context, int status,
                            char const* phrase, sip_t const* sip);
    bool answerChallenge(nua_handle_t* handle, HandleContext* context, int accountId,
                         sip_t const* sip);
    void onIncomingInvite(nua_handle_t* handle, sip_t const* sip);
    void onCallEvent(nua_event_t event, int status, char const* phrase, nua_handle_t* handle,
                     HandleContext* context, sip_t const* sip, tagi_t tags[]);
    void endCall(int callId);
    void clearCallSlot(CallSlot& slot); // frees what the slot holds but the handle
    void stopAnswerTimer(CallSlot& slot);
    void onAnswerTimeout(su_timer_t* timer);
    // call media
    const CodecManager& codecRegistry() const;
    std::string mediaAddressFor(int accountId, const std::string& peerHost) const;
    status_t createCallMedia(CallSlot& slot, const std::string& peerHost);
    // Makes the RTP port an incoming call still waits for; SS_SUCCESS when it has one.
    status_t ensureCallMedia(CallSlot& slot);
    void makePendingMedia(int callId, std::uint64_t serial); // a call that still waits for it
    // Runs `job` on this thread after the messages already queued for nua (responses given
    // to it so far leave first); at once when the queue refuses it.
    void afterNua(std::function<void()> job);
    // An incoming call whose RTP port could not be made: 500, then the call ends (posted, so
    // that no callback runs inside the caller's operation).
    void failCallMedia(CallSlot& slot, status_t status);
    // Answers an incoming call (the work of `answerCall`, on the stack thread).
    status_t respondToInvite(CallSlot& slot, int code, char const* phrase);
    void destroyCallMedia(CallSlot& slot);
    // The body of a description we send: the version goes up by one when it changed.
    std::string localBody(CallMedia& media, SdpDescription description);
    // SS_SUCCESS, or the SIP status that refuses the INVITE (with its phrase, a literal:
    // nua reads a response's phrase only when it sends it).
    int checkInvite(sip_t const* sip, SdpDescription& offer, bool& hasOffer,
                    char const*& phrase) const;
    void settleAudio(int callId, const NegotiatedAudio& audio, bool localHold);
    // Reports the call's media status when it differs from the last one reported; with
    // `evenUnchanged` also when it does not (the answer to an offer of ours that was refused).
    void postMediaReport(int callId, bool evenUnchanged = false);
    SdpDescription reoffer(CallMedia& media, MediaDirection direction) const;
    void onReinvite(nua_handle_t* handle, int callId, sip_t const* sip);
    void onInviteAnswer(nua_handle_t* handle, int callId, int status, sip_t const* sip);
    void onAck(int callId, sip_t const* sip);
    void onTransferNotify(nua_handle_t* handle, int callId, sip_t const* sip, tagi_t tags[]);
    status_t sendRefer(int callId, const std::string& referTo,
                       const std::vector<std::pair<std::string, std::string>>& headers);
    void onIncomingMessage(nua_handle_t* handle, HandleContext* context, sip_t const* sip);
    void onMessageAnswer(nua_handle_t* handle, HandleContext* context, int status,
                         char const* phrase, sip_t const* sip);
    void onBuddyEvent(nua_event_t event, int status, char const* phrase, nua_handle_t* handle,
                      HandleContext* context, sip_t const* sip, tagi_t tags[]);

    // The account that serves the request's user, -1 when none does.
    int findAccountForRequest(sip_t const* sip) const;
    std::string accountFrom(int accountId) const;
};

// The methods the stack accepts and advertises; a presence subscription's handle also takes
// NOTIFY.
extern const char* const STACK_ALLOW;
extern const char* const SUBSCRIPTION_ALLOW;
// A call's handle also takes REFER, to decline it (no call is placed on a peer's behalf), and
// NOTIFY, the progress of a transfer it asked for.
extern const char* const CALL_ALLOW;
void setCallHandleParams(nua_handle_t* handle);

// The next serial number of a call or account: unique in the process, never 0.
std::uint64_t nextSerial();

// Text of a header value as it would be written into a message.
std::string headerText(msg_header_t const* header);
std::unique_ptr<SipRequestCopy> copyRequest(sip_t const* sip);

} // namespace sipstack
