// Calls of the SIP user agent: incoming INVITE, call states, answering and ending calls.

#include "sip_stack_impl.h"

#include <sipstack/stack_log.h>

#include <sofia-sip/msg_header.h>
#include <sofia-sip/su_tagarg.h>

#include <strings.h>

namespace sipstack {
namespace {

// Tag passed as the sender in every stackLog call made from this file.
const char* const SENDER = "sip_call";

// Returns the short upper-case text kept in SipCallInfo::stateText for a state; any value outside
// the listed enumerators gives "?".
const char* stateName(CallState state)
{
    switch (state) {
    case CallState::Null:
        return "NULL";
    case CallState::Calling:
        return "CALLING";
    case CallState::Incoming:
        return "INCOMING";
    case CallState::Early:
        return "EARLY";
    case CallState::Connecting:
        return "CONNECTING";
    case CallState::Confirmed:
        return "CONFIRMED";
    case CallState::Disconnected:
        return "DISCONNCTD";
    }
    return "?";
}

// Writes the stack's CallState for a nua call state and returns true, or leaves state untouched
// and returns false. The mapping is many-to-one: proceeding and early both give Early, and
// completing and completed both give Connecting. So an outgoing call that received a 180 and an
// incoming call that sent one both read as Early.
bool mapCallState(int nuaState, CallState& state)
{
    switch (nuaState) {
    case nua_callstate_init:
        state = CallState::Null;
        return true;
    case nua_callstate_calling:
        state = CallState::Calling;
        return true;
    case nua_callstate_proceeding:
        state = CallState::Early;
        return true;
    case nua_callstate_completing:
        state = CallState::Connecting;
        return true;
    case nua_callstate_received:
        state = CallState::Incoming;
        return true;
    case nua_callstate_early:
        state = CallState::Early;
        return true;
    case nua_callstate_completed:
        state = CallState::Connecting;
        return true;
    case nua_callstate_ready:
        state = CallState::Confirmed;
        return true;
    case nua_callstate_terminated:
        state = CallState::Disconnected;
        return true;
    default:
        return false; // terminating: nothing to report yet
    }
}

// Expands a one-letter compact SIP header name to its full name, so lookups match either form.
// OR-ing with 0x20 folds ASCII upper case to lower, so "I" and "i" both give "Call-ID". Longer
// names and unlisted letters give nullptr, and the caller then uses the name as given.
const char* compactForm(const std::string& name)
{
    if (name.size() != 1)
        return nullptr;
    switch (name[0] | 0x20) {
    case 'i':
        return "Call-ID";
    case 'm':
        return "Contact";
    case 'e':
        return "Content-Encoding";
    case 'l':
        return "Content-Length";
    case 'c':
        return "Content-Type";
    case 'f':
        return "From";
    case 's':
        return "Subject";
    case 'k':
        return "Supported";
    case 't':
        return "To";
    case 'v':
        return "Via";
    default:
        return nullptr;
    }
}

std::string peerHostOf(const SdpDescription* description, sip_t const* sip)
{
    if (description != nullptr) {
        for (const SdpMediaLine& line : description->media) {
            if (line.port != 0 && !line.address.empty() && line.address != "0.0.0.0")
                return line.address;
        }
    }
    if (sip != nullptr && sip->sip_contact != nullptr && sip->sip_contact->m_url->url_host)
        return sip->sip_contact->m_url->url_host;
    return std::string();
}

} // namespace

// ---- request copies -----------------------------------------------------------------------

SipRequestCopy::SipRequestCopy(std::string method, std::string requestUri,
                               std::vector<std::pair<std::string, std::string>> headers,
                               std::string body)
    : method_(std::move(method))
    , requestUri_(std::move(requestUri))
    , headers_(std::move(headers))
    , body_(std::move(body))
{
}

// Returns the value of the first stored header whose name matches case-insensitively, after
// expanding a compact name. Stored names are full names, so "f" finds "From". A missing header
// gives the same empty string as an empty one; hasHeader tells the two apart.
std::string SipRequestCopy::header(const std::string& name) const
{
    const char* full = compactForm(name);
    const std::string wanted = full != nullptr ? full : name;
    for (const auto& header : headers_) {
        if (strcasecmp(header.first.c_str(), wanted.c_str()) == 0)
            return header.second;
    }
    return std::string();
}

// Uses the same matching as header(), but only reports whether a match exists.
bool SipRequestCopy::hasHeader(const std::string& name) const
{
    const char* full = compactForm(name);
    const std::string wanted = full != nullptr ? full : name;
    for (const auto& header : headers_) {
        if (strcasecmp(header.first.c_str(), wanted.c_str()) == 0)
            return true;
    }
    return false;
}

// Renders one parsed header as text inside a temporary sofia home. The text lives in that home, so
// it is copied into the std::string before su_home_deinit frees it. A null header or a failed
// rendering gives an empty string.
std::string headerText(msg_header_t const* header)
{
    if (header == nullptr)
        return std::string();
    su_home_t home[1] = {SU_HOME_INIT(home)};
    char* text = sip_header_as_string(home, reinterpret_cast<sip_header_t const*>(header));
    std::string result = text != nullptr ? text : "";
    su_home_deinit(home);
    return result;
}

// Builds a detached copy of a request that outlives the sofia message: the method name, the
// request URI as text, each named header in message order, and the body. It returns nullptr when
// there is no message or no request line.
std::unique_ptr<SipRequestCopy> copyRequest(sip_t const* sip)
{
    if (sip == nullptr || sip->sip_request == nullptr)
        return nullptr;
    std::string method = sip->sip_request->rq_method_name ? sip->sip_request->rq_method_name : "";
    std::string uri;
    {
        su_home_t home[1] = {SU_HOME_INIT(home)};
        char* text = url_as_string(home, sip->sip_request->rq_url);
        uri = text != nullptr ? text : "";
        su_home_deinit(home);
    }
    std::vector<std::pair<std::string, std::string>> headers;
    // The header chain starts at the request line and follows sh_succ, which keeps the headers in
    // the order the message carried them.
    for (msg_header_t const* header = reinterpret_cast<msg_header_t const*>(sip->sip_request);
         header != nullptr; header = header->sh_succ) {
        msg_hclass_t const* kind = header->sh_class;
        // These entries are not named headers (request line, empty separator line, body, parse
        // errors, status line), so they are left out.
        if (kind == sip_request_class || kind == sip_separator_class || kind == sip_payload_class ||
            kind == sip_error_class || kind == sip_status_class)
            continue;
        // An unknown header's class carries no name, so its own name and raw value are stored.
        if (kind == sip_unknown_class) {
            auto const* unknown = reinterpret_cast<sip_unknown_t const*>(header);
            headers.emplace_back(unknown->un_name ? unknown->un_name : "",
                                 unknown->un_value ? unknown->un_value : "");
            continue;
        }
        // A class without a name could never be found by header() or hasHeader(), so it is
        // skipped.
        if (kind->hc_name == nullptr || kind->hc_name[0] == '\0')
            continue;
        headers.emplace_back(kind->hc_name, headerText(header));
    }
    std::string body;
    // The copy uses pl_len rather than a terminator, so a body containing NUL bytes is kept whole.
    if (sip->sip_payload != nullptr && sip->sip_payload->pl_data != nullptr)
        body.assign(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
    return std::make_unique<SipRequestCopy>(std::move(method), std::move(uri), std::move(headers),
                                            std::move(body));
}

// ---- incoming calls -----------------------------------------------------------------------

namespace {

// Callback for the answer timer. It treats the root's magic as the Impl and hands it the timer
// that fired, so onAnswerTimeout can find the owning slot.
void answerTimerExpired(su_root_magic_t* magic, su_timer_t* timer, su_timer_arg_t*)
{
    static_cast<SipStack::Impl*>(magic)->onAnswerTimeout(timer);
}

// Payload of a queued su message. It holds a heap-allocated job, which queuedJobRelease deletes.
struct QueuedJob
{
    std::function<void()>* job;
};

// Delivery handler for a queued message; it runs the job only if it is still set.
void queuedJobMessage(su_root_magic_t*, su_msg_r, su_msg_arg_t* argument)
{
    if (std::function<void()>* job = static_cast<QueuedJob*>(argument)->job)
        (*job)();
}

// Runs when the message is destroyed: after delivery, or undelivered when the root goes.
void queuedJobRelease(su_msg_arg_t* argument)
{
    // Nulling the pointer after delete leaves no dangling job in the payload.
    auto* queued = static_cast<QueuedJob*>(argument);
    delete queued->job;
    queued->job = nullptr;
}

} // namespace

// Sets a call handle's Allow header and marks MESSAGE, INFO and REFER as application methods. nua
// then hands those requests to onCallEvent to answer, which is why that method responds to REFER
// and INFO itself.
void setCallHandleParams(nua_handle_t* handle)
{
    nua_set_hparams(handle, SIPTAG_ALLOW_STR(CALL_ALLOW), NUTAG_APPL_METHOD("MESSAGE"),
                    NUTAG_APPL_METHOD("INFO"), NUTAG_APPL_METHOD("REFER"), TAG_END());
}

// Destroys the slot's answer timer and nulls the pointer. A second call does nothing, and
// onAnswerTimeout can no longer match this slot.
void SipStack::Impl::stopAnswerTimer(CallSlot& slot)
{
    if (slot.answerTimer != nullptr) {
        su_timer_destroy(slot.answerTimer);
        slot.answerTimer = nullptr;
    }
}

// Frees what the slot holds (timer and media) but leaves used and handle alone; endCall resets the
// slot afterwards.
void SipStack::Impl::clearCallSlot(CallSlot& slot)
{
    stopAnswerTimer(slot);
    destroyCallMedia(slot);
}

// Finds the slot whose answer timer fired. If that call is still an unanswered incoming one, it
// refuses it with 408; otherwise it does nothing. Setting finalSent and clearing mediaPending
// makes a queued makePendingMedia return without making a port. The slot itself is not cleared
// here.
void SipStack::Impl::onAnswerTimeout(su_timer_t* timer)
{
    for (CallSlot& slot : calls) {
        if (!slot.used || slot.answerTimer != timer)
            continue;
        // The timer is one-shot and stays until the call's slot is cleared.
        const CallState state = slot.info.state;
        // A call that was answered, refused or is outgoing by now is left alone, even if the timer
        // still exists.
        if (slot.info.role != CallRole::Uas ||
            (state != CallState::Incoming && state != CallState::Early))
            return;
        stackLog(2, SENDER,
                 "Incoming call %d was neither answered nor ended within %u ms: answering 408",
                 slot.info.id, config.incomingCallTimeoutMs);
        nua_respond(slot.handle, SIP_408_REQUEST_TIMEOUT, TAG_END());
        slot.finalSent = true;
        slot.mediaPending = false;
        slot.info.lastStatus = 408;
        slot.info.lastStatusText = "Request Timeout";
        return;
    }
}

// Handles a new incoming INVITE. It refuses with 404 when no account serves the target, with
// checkInvite's code when the request cannot become a call, and with 486 when every slot is in
// use, destroying the handle in each case. Otherwise it fills the lowest free slot, copies the
// request, starts the answer timer and calls onIncomingCall. Only after that does it queue the
// creation of the RTP port.
void SipStack::Impl::onIncomingInvite(nua_handle_t* handle, sip_t const* sip)
{
    const int accountId = findAccountForRequest(sip);
    if (accountId < 0) {
        std::string target;
        if (sip != nullptr && sip->sip_request != nullptr) {
            su_home_t home[1] = {SU_HOME_INIT(home)};
            char* text = url_as_string(home, sip->sip_request->rq_url);
            target = text != nullptr ? text : "";
            su_home_deinit(home);
        }
        stackLog(2, SENDER, "Incoming call for %s, which no account serves: answering 404",
                 target.c_str());
        nua_respond(handle, SIP_404_NOT_FOUND, TAG_END());
        nua_handle_destroy(handle);
        return;
    }
    // What cannot become a call is refused before anyone is alerted.
    SdpDescription offer;
    bool hasOffer = false;
    char const* phrase = "";
    const int refusal = checkInvite(sip, offer, hasOffer, phrase);
    if (refusal != SS_SUCCESS) {
        stackLog(2, SENDER, "Incoming call refused with %d %s", refusal, phrase);
        // Only 415 and 406 carry an Accept header, and it names application/sdp as the one body
        // type taken.
        nua_respond(handle, refusal, phrase,
                    TAG_IF(refusal == 415 || refusal == 406, SIPTAG_ACCEPT_STR("application/sdp")),
                    TAG_END());
        nua_handle_destroy(handle);
        return;
    }
    // The call id is the index of the lowest free slot, so ids are reused once a call ends.
    int callId = -1;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!calls[i].used) {
            callId = static_cast<int>(i);
            break;
        }
    }
    if (callId < 0) {
        stackLog(2, SENDER, "No free call slot for an incoming call, answering 486");
        nua_respond(handle, SIP_486_BUSY_HERE, TAG_END());
        nua_handle_destroy(handle);
        return;
    }
    CallSlot& slot = calls[callId];
    // The slot is reset first, so nothing from a previous call that used this index survives.
    slot = CallSlot();
    slot.used = true;
    slot.serial = nextSerial();
    slot.handle = handle;
    // Registers the handle under callId; onCallEvent later reads that id back from context->id.
    adopt(handle, HandleContext::Kind::Call, callId);
    setCallHandleParams(handle);
    SipCallInfo& info = slot.info;
    info.id = callId;
    info.serial = slot.serial;
    info.accountId = accountId;
    // The RTP port is made after the user has been alerted (its sockets and codec cost more
    // than everything else here); the offer was checked above, so the alert never promises
    // a call that the offer cannot make.
    slot.mediaPending = true;
    slot.pendingHasOffer = hasOffer;
    if (hasOffer)
        slot.pendingOffer = std::move(offer);
    // The peer host is worked out now, while the parsed INVITE is at hand. It reads the moved
    // offer through slot.pendingOffer, not through the moved-from local.
    slot.pendingPeerHost = peerHostOf(hasOffer ? &slot.pendingOffer : nullptr, sip);
    info.role = CallRole::Uas;
    info.state = CallState::Incoming;
    info.stateText = stateName(info.state);
    if (sip != nullptr) {
        if (sip->sip_from != nullptr && sip->sip_from->a_tag != nullptr)
            slot.remoteTag = sip->sip_from->a_tag;
        // To names our side and From names the caller, hence localInfo and remoteInfo.
        info.localInfo = headerText(reinterpret_cast<msg_header_t const*>(sip->sip_to));
        info.remoteInfo = headerText(reinterpret_cast<msg_header_t const*>(sip->sip_from));
        info.remoteContact = headerText(reinterpret_cast<msg_header_t const*>(sip->sip_contact));
        if (sip->sip_call_id != nullptr && sip->sip_call_id->i_id != nullptr)
            info.callIdHeader = sip->sip_call_id->i_id;
    }
    slot.invite = copyRequest(sip);
    // This is a one-shot timer of incomingCallTimeoutMs. If it cannot be created or set, the
    // failure is only logged, and the call then has no answer deadline.
    slot.answerTimer = su_timer_create(su_root_task(root), config.incomingCallTimeoutMs);
    if (slot.answerTimer == nullptr ||
        su_timer_set(slot.answerTimer, &answerTimerExpired, nullptr) != 0)
        stackLog(1, SENDER, "No answer timer for incoming call %d", callId);
    stackLog(4, SENDER, "Incoming call %d for account %d from %s", callId, info.accountId,
             info.remoteInfo.c_str());
    // The serial is captured because the callback may answer, refuse or end the call, and its
    // index may even be reused. The check below compares serials to tell whether this is still the
    // same call that needs a port.
    const std::uint64_t serial = slot.serial;
    if (callbacks.onIncomingCall && slot.invite)
        callbacks.onIncomingCall(info.accountId, callId, *slot.invite);
    CallSlot* after = usedCall(callId);
    if (after == nullptr || after->serial != serial || !after->mediaPending || after->finalSent)
        return;
    // Behind the responses that the callback gave to nua, so a 180 leaves before the port
    // is made.
    afterNua([this, callId, serial] { makePendingMedia(callId, serial); });
}

// Defers job by sending it as a message to the root's own task, so it runs on a later turn of the
// event loop, after nua has acted on what was already handed to it. If the message cannot be
// created or sent, job runs at once instead, so callers must cope with job running before afterNua
// returns.
void SipStack::Impl::afterNua(std::function<void()> job)
{
    su_msg_r message = SU_MSG_R_INIT;
    if (su_msg_create(message, su_root_task(root), su_root_task(root), &queuedJobMessage,
                      sizeof(QueuedJob)) == 0) {
        // The message owns its copy of the job and frees it however it ends.
        static_cast<QueuedJob*>(su_msg_data(message))->job = new std::function<void()>(job);
        su_msg_deinitializer(message, &queuedJobRelease);
        if (su_msg_send(message) == 0)
            return;
        su_msg_destroy(message); // no-op when the failed send destroyed it already
    }
    job();
}

// Job queued by onIncomingInvite. It does nothing when the call ended, its slot was reused, the
// media was already made (for example by a queued answer), or a final response has gone out. A
// failure to make the port refuses the call through failCallMedia.
void SipStack::Impl::makePendingMedia(int callId, std::uint64_t serial)
{
    CallSlot* call = usedCall(callId);
    if (call == nullptr || call->serial != serial || !call->mediaPending || call->finalSent)
        return;
    const status_t status = ensureCallMedia(*call);
    if (status != SS_SUCCESS)
        failCallMedia(*call, status);
}

// Creates the call's media on first need and moves the pending offer into it. It returns success
// without doing anything when media already exists or none is pending. On failure, mediaPending
// and the pending offer stay as they were, and the caller decides how to end the call.
status_t SipStack::Impl::ensureCallMedia(CallSlot& slot)
{
    if (slot.media || !slot.mediaPending)
        return SS_SUCCESS;
    const status_t status = createCallMedia(slot, slot.pendingPeerHost);
    if (status != SS_SUCCESS)
        return status;
    slot.mediaPending = false;
    slot.media->haveRemoteOffer = slot.pendingHasOffer;
    if (slot.pendingHasOffer)
        slot.media->remoteOffer = std::move(slot.pendingOffer);
    slot.pendingOffer = SdpDescription();
    return SS_SUCCESS;
}

// Refuses the call with 500 unless a final response already went out, and stops the answer timer.
// endCall is posted rather than called directly, so the slot stays valid while the caller, such as
// makePendingMedia or the queued answer job, returns. The serial check skips endCall if the slot
// has ended and been reused in the meantime.
void SipStack::Impl::failCallMedia(CallSlot& slot, status_t status)
{
    const int callId = slot.info.id;
    stackLog(1, SENDER, "Call %d has no media (%s): answering 500", callId,
             statusText(status).c_str());
    slot.mediaPending = false;
    if (!slot.finalSent) {
        nua_respond(slot.handle, 500, "No Media Port", TAG_END());
        slot.finalSent = true;
        slot.info.lastStatus = 500;
        slot.info.lastStatusText = "No Media Port";
    }
    stopAnswerTimer(slot);
    const std::uint64_t serial = slot.serial;
    post([this, callId, serial] {
        const CallSlot* call = usedCall(callId);
        if (call != nullptr && call->serial == serial)
            endCall(callId);
    });
}

// Sends a response to the incoming INVITE. A 2xx while media is still pending is queued through
// afterNua; the job makes the port and then calls this method again, which takes the media branch.
// Example: answerCall(id, 200) inside onIncomingCall queues the 2xx. If hangupCall then runs,
// byeAfterAnswer is set, and the job sends the 200 with SDP followed by a BYE.
status_t SipStack::Impl::respondToInvite(CallSlot& slot, int code, char const* phrase)
{
    if (code >= 200 && code < 300 && slot.mediaPending) {
        // Accepted before the port was made (inside the incoming-call callback): the 2xx is
        // queued behind what the callback gave to nua, so its 180 is not held up by the port.
        slot.answerQueued = true;
        stopAnswerTimer(slot);
        const int callId = slot.info.id;
        const std::uint64_t serial = slot.serial;
        afterNua([this, callId, serial, code, phrase] {
            CallSlot* call = usedCall(callId);
            // answerCall refuses while answerQueued is set, and clearing it here lets only this
            // one job send the answer.
            if (call == nullptr || call->serial != serial || !call->answerQueued)
                return;
            call->answerQueued = false;
            if (call->finalSent)
                return; // ended meanwhile
            const status_t status = ensureCallMedia(*call);
            if (status != SS_SUCCESS) {
                failCallMedia(*call, status);
                return;
            }
            respondToInvite(*call, code, phrase);
            if (call->byeAfterAnswer)
                nua_bye(call->handle, TAG_END()); // nua sends the 2xx first
        });
        return SS_SUCCESS;
    }
    // With media ready, a 2xx carries SDP. It holds our answer when the INVITE had an offer;
    // otherwise it holds our own offer, marked by offerOut, whose answer comes back in the ACK.
    if (code >= 200 && code < 300 && slot.media) {
        // The answer to the INVITE's offer, or our offer when it brought none.
        CallMedia& media = *slot.media;
        std::string body;
        NegotiatedAudio audio;
        bool settled = false;
        if (media.haveRemoteOffer) {
            SdpDescription answer;
            if (answerOffer(media.remoteOffer, media.local, MediaDirection::SendRecv, answer,
                            audio) != SS_SUCCESS)
                return SS_EBUG; // checked when the INVITE came
            body = localBody(media, answer);
            media.haveRemoteOffer = false;
            settled = true;
        } else {
            media.offer = buildOffer(media.local, MediaDirection::SendRecv);
            body = localBody(media, media.offer);
            media.offerOut = true;
            media.holdAfterAnswer = false;
        }
        nua_respond(slot.handle, code, phrase ? phrase : "",
                    SIPTAG_CONTENT_TYPE_STR("application/sdp"), SIPTAG_PAYLOAD_STR(body.c_str()),
                    TAG_END());
        // The negotiated audio is applied only after the 2xx carrying the answer has been handed
        // to nua.
        if (settled)
            settleAudio(slot.info.id, audio, false);
    } else {
        nua_respond(slot.handle, code, phrase ? phrase : "", TAG_END());
    }
    // acceptSent tells hangupCall whether a final response accepted the call (2xx) or refused it.
    if (code >= 200) {
        slot.finalSent = true;
        slot.acceptSent = code < 300;
        slot.mediaPending = false; // a refused call needs no port
        stopAnswerTimer(slot);
    }
    // A provisional response moves the call to Early here, so nua's later Early report is not
    // newer and onCallEvent skips it.
    if (code < 200) {
        slot.info.state = CallState::Early;
        slot.info.stateText = "EARLY";
    }
    slot.info.lastStatus = code;
    slot.info.lastStatusText = phrase ? phrase : "";
    return SS_SUCCESS;
}

// Dispatches a nua event that arrived on a call's handle. Events for a slot that is no longer used
// are dropped.
void SipStack::Impl::onCallEvent(nua_event_t event, int status, char const* phrase,
                                 nua_handle_t* handle, HandleContext* context, sip_t const* sip,
                                 tagi_t tags[])
{
    const int callId = context->id;
    CallSlot* found = usedCall(callId);
    if (found == nullptr)
        return;
    CallSlot& slot = *found;
    switch (event) {
    case nua_i_state: {
        int nuaState = -1;
        tl_gets(tags, NUTAG_CALLSTATE_REF(nuaState), TAG_END());
        // The last status is recorded even when the nua state has no mapping and nothing else is
        // reported.
        if (status >= 100) {
            slot.info.lastStatus = status;
            slot.info.lastStatusText = phrase ? phrase : "";
        }
        CallState state;
        if (!mapCallState(nuaState, state))
            return;
        if (state == CallState::Disconnected) {
            endCall(callId);
            return;
        }
        // States only move on: a confirmed call stays so until it ends (re-INVITEs run
        // through nua's states too), and nua's queued reports of an incoming call that it
        // received and alerted (Incoming, Early) come after our own answer moved it on.
        if (state > slot.info.state) {
            slot.info.state = state;
            slot.info.stateText = stateName(state);
            if (callbacks.onCallState)
                callbacks.onCallState(callId, state);
        }
        return;
    }
    // The slot is not cleared here; the cancel is only recorded and reported to onCallTsxState.
    case nua_i_cancel:
        slot.info.lastStatus = 487;
        slot.info.lastStatusText = "Request Terminated";
        stackLog(4, SENDER, "Call %d was cancelled by the caller", callId);
        if (callbacks.onCallTsxState)
            callbacks.onCallTsxState(callId, 487, "Request Terminated", slot.info.role);
        return;
    case nua_i_terminated:
        endCall(callId);
        return;
    case nua_i_invite:
        // A new offer inside the call (nua hands only re-INVITEs to a call's handle).
        onReinvite(handle, callId, sip);
        return;
    case nua_i_ack:
        // In an ACK for our answer, the To tag is the tag the peer holds for us.
        if (sip != nullptr && sip->sip_to != nullptr && sip->sip_to->a_tag != nullptr)
            slot.localTag = sip->sip_to->a_tag; // our tag, as the peer has it
        onAck(callId, sip);
        return;
    case nua_i_notify:
        onTransferNotify(handle, callId, sip, tags);
        return;
    case nua_i_refer:
        // The media library has no way to own a call that the stack would place by itself.
        stackLog(2, SENDER, "Call %d: REFER declined", callId);
        // Because REFER is an application method, nua leaves the response to us; NUTAG_WITH_THIS
        // ties the 603 to this incoming request.
        nua_respond(handle, SIP_603_DECLINE, NUTAG_WITH_THIS(nua), TAG_END());
        return;
    case nua_i_message:
        onIncomingMessage(handle, context, sip);
        return;
    case nua_i_info:
        // Accepted inside the call; what it carries is not used yet.
        nua_respond(handle, SIP_200_OK, NUTAG_WITH_THIS(nua), TAG_END());
        return;
    case nua_r_invite:
        // When answerChallenge returns true, a retry with credentials is under way, so nothing is
        // reported for this response. Any other final response resets the attempt count.
        if ((status == 401 || status == 407) &&
            answerChallenge(handle, context, slot.info.accountId, sip))
            return;
        if (status >= 200)
            context->authAttempts = 0;
        // From a 2xx, the remote tag and Contact are taken as the dialog's peer identity.
        if (status >= 200 && status < 300 && sip != nullptr) {
            if (sip->sip_to != nullptr && sip->sip_to->a_tag != nullptr)
                slot.remoteTag = sip->sip_to->a_tag;
            if (sip->sip_contact != nullptr)
                slot.info.remoteContact =
                    headerText(reinterpret_cast<msg_header_t const*>(sip->sip_contact));
        }
        onInviteAnswer(handle, callId, status, sip);
        // onInviteAnswer may have ended the call, and the reset slot then reads as unused, so
        // nothing more is reported.
        if (!slot.used)
            return;
        [[fallthrough]];
    case nua_r_refer:
        // Only a refused REFER is a transfer's report; a refused INVITE falls through here
        // for the transaction's end only.
        if (event == nua_r_refer && status >= 300 && callbacks.onCallTransferStatus)
            callbacks.onCallTransferStatus(callId, status, phrase ? phrase : "", true);
        [[fallthrough]];
    case nua_r_bye:
    case nua_r_cancel:
    case nua_r_info:
        // Only final responses (200 and above) are reported as a transaction's end, for INVITE,
        // REFER, BYE, CANCEL and INFO alike.
        if (status >= 200 && callbacks.onCallTsxState)
            callbacks.onCallTsxState(callId, status, phrase ? phrase : "", slot.info.role);
        return;
    default:
        return;
    }
}

// Moves the call to Disconnected and tells the application once. It then frees the timer and
// media, resets the slot for reuse and destroys the nua handle. An unused id does nothing. The
// handle is read before the reset because the reset clears it.
void SipStack::Impl::endCall(int callId)
{
    CallSlot* found = usedCall(callId);
    if (found == nullptr)
        return;
    CallSlot& slot = *found;
    if (slot.info.state != CallState::Disconnected) {
        slot.info.state = CallState::Disconnected;
        slot.info.stateText = stateName(slot.info.state);
        if (callbacks.onCallState)
            callbacks.onCallState(callId, CallState::Disconnected);
    }
    // The callback may have ended the call slot already (it runs on this thread).
    if (!slot.used)
        return;
    nua_handle_t* handle = slot.handle;
    clearCallSlot(slot);
    slot = CallSlot();
    destroyHandle(handle);
    stackLog(4, SENDER, "Call %d ended", callId);
}

// Copies the call's info on the stack's thread through runSync; an unknown or free id gives
// SS_EINVAL.
status_t SipStack::getCallInfo(int callId, SipCallInfo& info) const
{
    return impl_->runSync([&]() -> status_t {
        const CallSlot* slot = impl_->usedCall(callId);
        if (slot == nullptr)
            return SS_EINVAL;
        info = slot->info;
        return SS_SUCCESS;
    });
}

// Sends a response to an unanswered incoming call. Codes outside 100..699 are refused before any
// work on the stack's thread. The call must be a UAS call in Incoming or Early, with no final
// response sent and no answer queued; otherwise SS_EINVALIDOP. An empty reason takes the standard
// phrase for the code.
status_t SipStack::answerCall(int callId, int code, const std::string& reason)
{
    if (code < 100 || code > 699)
        return SS_EINVAL;
    return impl_->runSync([&]() -> status_t {
        CallSlot* found = impl_->usedCall(callId);
        if (found == nullptr)
            return SS_EINVAL;
        CallSlot& slot = *found;
        if (slot.info.role != CallRole::Uas || slot.finalSent || slot.answerQueued ||
            (slot.info.state != CallState::Incoming && slot.info.state != CallState::Early))
            return SS_EINVALIDOP;
        // nua reads the phrase when it sends the response: a copy lives with the handle.
        char const* phrase = reason.empty()
                                 ? sip_status_phrase(code)
                                 : su_strdup(nua_handle_home(slot.handle), reason.c_str());
        return impl_->respondToInvite(slot, code, phrase);
    });
}

// Ends a call in the way its role and state need. An unanswered incoming call is refused with code
// when it lies in 300..699, and with 603 otherwise (so 0 or 200 gives 603 Decline). An outgoing
// call not yet answered is cancelled, and code is ignored. A connecting or confirmed call gets a
// BYE. Any other state gives SS_EINVALIDOP.
status_t SipStack::hangupCall(int callId, int code, const std::string& reason)
{
    return impl_->runSync([&]() -> status_t {
        CallSlot* found = impl_->usedCall(callId);
        if (found == nullptr)
            return SS_EINVAL;
        CallSlot& slot = *found;
        const CallState state = slot.info.state;
        if (slot.info.role == CallRole::Uas &&
            (state == CallState::Incoming || state == CallState::Early)) {
            const int answer = code >= 300 && code <= 699 ? code : 603;
            char const* phrase = !reason.empty()
                                     ? su_strdup(nua_handle_home(slot.handle), reason.c_str())
                                     : sip_status_phrase(answer);
            // Refusing twice is not an error: the method returns success without sending another
            // response.
            if (slot.finalSent && !slot.acceptSent)
                return SS_SUCCESS; // refused already; the call ends with nua's report
            if (slot.answerQueued) {
                // Accepted, and the 2xx waits for the port: the caller got the answer's
                // promise, so it gets the 2xx and then the BYE, not a refusal.
                slot.byeAfterAnswer = true;
                return SS_SUCCESS;
            }
            if (slot.finalSent) {
                // Accepted, and nua has not reported it yet: nua sends the 2xx first.
                nua_bye(slot.handle, TAG_END());
                return SS_SUCCESS;
            }
            nua_respond(slot.handle, answer, phrase ? phrase : "", TAG_END());
            slot.finalSent = true;
            slot.mediaPending = false;
            impl_->stopAnswerTimer(slot);
            return SS_SUCCESS;
        }
        if (slot.info.role == CallRole::Uac &&
            (state == CallState::Calling || state == CallState::Early)) {
            nua_cancel(slot.handle, TAG_END());
            return SS_SUCCESS;
        }
        if (state == CallState::Connecting || state == CallState::Confirmed) {
            nua_bye(slot.handle, TAG_END());
            return SS_SUCCESS;
        }
        return SS_EINVALIDOP;
    });
}

// Answers an unanswered incoming call with 302, putting contact in the Contact header. A contact
// holding CR, LF or NUL is refused before it reaches the header. The search string is built with
// length 3, so the NUL character is part of it.
status_t SipStack::redirectCall(int callId, const std::string& contact)
{
    if (contact.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return SS_EINVAL;
    if (verifySipUri(contact) != SS_SUCCESS)
        return SS_SIP_EINVALIDURI;
    return impl_->runSync([&]() -> status_t {
        CallSlot* found = impl_->usedCall(callId);
        if (found == nullptr)
            return SS_EINVAL;
        CallSlot& slot = *found;
        // The same preconditions as answerCall apply, so a call that already has, or is about to
        // get, a final response cannot be redirected.
        if (slot.info.role != CallRole::Uas || slot.finalSent || slot.answerQueued ||
            (slot.info.state != CallState::Incoming && slot.info.state != CallState::Early))
            return SS_EINVALIDOP;
        nua_respond(slot.handle, SIP_302_MOVED_TEMPORARILY, SIPTAG_CONTACT_STR(contact.c_str()),
                    TAG_END());
        slot.finalSent = true;
        slot.mediaPending = false; // a redirected call needs no port
        impl_->stopAnswerTimer(slot);
        slot.info.lastStatus = 302;
        slot.info.lastStatusText = "Moved Temporarily";
        stackLog(4, SENDER, "Call %d redirected to %s", callId, contact.c_str());
        return SS_SUCCESS;
    });
}

// Stores the pointer without taking ownership; resetting the slot when the call ends clears it.
status_t SipStack::setCallUserData(int callId, void* userData)
{
    return impl_->runSync([&]() -> status_t {
        CallSlot* slot = impl_->usedCall(callId);
        if (slot == nullptr)
            return SS_EINVAL;
        slot->userData = userData;
        return SS_SUCCESS;
    });
}

// Returns nullptr for an unknown call, which is indistinguishable from stored null user data.
void* SipStack::callUserData(int callId) const
{
    void* userData = nullptr;
    impl_->runSync([&] {
        if (const CallSlot* slot = impl_->usedCall(callId))
            userData = slot->userData;
        return SS_SUCCESS;
    });
    return userData;
}

// Returns a fresh copy of the stored INVITE, so the caller owns it. It is null when the call is
// unknown or holds no copy, as for outgoing calls or when copyRequest returned nothing.
std::unique_ptr<SipRequestCopy> SipStack::cloneIncomingInvite(int callId) const
{
    std::unique_ptr<SipRequestCopy> copy;
    impl_->runSync([&] {
        const CallSlot* slot = impl_->usedCall(callId);
        if (slot != nullptr && slot->invite)
            copy = std::make_unique<SipRequestCopy>(*slot->invite);
        return SS_SUCCESS;
    });
    return copy;
}

// Counts every used slot, including calls that have a final response out but have not yet been
// ended.
int SipStack::activeCallCount() const
{
    int count = 0;
    impl_->runSync([&] {
        for (const CallSlot& call : impl_->calls)
            count += call.used ? 1 : 0;
        return SS_SUCCESS;
    });
    return count;
}

} // namespace sipstack
