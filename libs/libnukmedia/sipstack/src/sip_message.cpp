// Out-of-dialog and in-dialog MESSAGE of the SIP user agent.

#include "sip_stack_impl.h"

#include <sipstack/stack_log.h>

namespace sipstack {
namespace {

// Sends SIP MESSAGE requests for an account and receives them, inside a call's dialog or outside
// one. sendMessage checks the target, then on the stack thread makes a handle bound to a Message
// context that carries the account and user data. The stack's event dispatch later passes the
// final answer to onMessageAnswer, which may retry once with credentials and otherwise destroys
// the handle and reports through onPagerStatus. onIncomingMessage answers 200 or 404 and hands
// sender, recipient, type and body to onPager.
const char* const SENDER = "sip_message";

} // namespace

status_t SipStack::sendMessage(int accountId, const std::string& target,
                               const std::string& contentType, const std::string& body,
                               void* userData)
{
    // Checked on the caller's thread, before runSync, so a malformed URI returns its own status
    // without a job being queued.
    const status_t uriStatus = verifySipUri(target);
    if (uriStatus != SS_SUCCESS) {
        stackLog(1, SENDER, "Invalid target URI for MESSAGE: %s", target.c_str());
        return uriStatus;
    }
    // The lambda captures by reference; runSync either waits for it or marks it abandoned before
    // it starts, so it never runs after this call has returned.
    return impl_->runSync([&]() -> status_t {
        if (impl_->nua == nullptr)
            return SS_EINVALIDOP;
        // An id of -1, one of SS_MAX_ACCOUNTS or above, or a free slot all give SS_EINVAL.
        if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !impl_->accounts[accountId].used)
            return SS_EINVAL;
        const std::string from = impl_->accountFrom(accountId);
        nua_handle_t* handle =
            nua_handle(impl_->nua, nullptr, NUTAG_URL(target.c_str()),
                       SIPTAG_TO_STR(target.c_str()), SIPTAG_FROM_STR(from.c_str()), TAG_END());
        if (handle == nullptr)
            return SS_ENOMEM;
        // The id is -1 because a message has no slot; the account id lets a 401/407 be answered
        // with that account's credentials and lets deleteAccount retire this handle.
        HandleContext* context = impl_->adopt(handle, HandleContext::Kind::Message, -1);
        context->accountId = accountId;
        context->userData = userData;
        // The payload is allocated in the handle's memory home, so it lives as long as the handle.
        sip_payload_t* payload =
            sip_payload_create(nua_handle_home(handle), body.data(), body.size());
        // An empty content type is sent as text/plain.
        nua_message(
            handle,
            SIPTAG_CONTENT_TYPE_STR(contentType.empty() ? "text/plain" : contentType.c_str()),
            SIPTAG_PAYLOAD(payload), TAG_END());
        stackLog(4, SENDER, "MESSAGE of %zu bytes to %s sent for account %d", body.size(),
                 target.c_str(), accountId);
        return SS_SUCCESS;
    });
}

void SipStack::Impl::onMessageAnswer(nua_handle_t* handle, HandleContext* context, int status,
                                     char const* phrase, sip_t const* sip)
{
    // Provisional answers are ignored: the handle stays for the final one.
    if (status < 200)
        return;
    // True only when an authenticated retry went out; the handle then waits for that retry's
    // answer.
    if ((status == 401 || status == 407) &&
        answerChallenge(handle, context, context->accountId, sip))
        return;
    // Copied first: destroyHandle erases the map entry that owns the context.
    const int accountId = context->accountId;
    void* userData = context->userData;
    destroyHandle(handle);
    // The call id is -1 because a MESSAGE sent here never belongs to a call.
    if (callbacks.onPagerStatus)
        callbacks.onPagerStatus(-1, accountId, userData, status, phrase ? phrase : "");
}

void SipStack::Impl::onIncomingMessage(nua_handle_t* handle, HandleContext* context,
                                       sip_t const* sip)
{
    int callId = -1;
    int accountId = -1;
    // Inside a call the call's account is used; outside one the account is chosen from the
    // request's user part.
    if (context != nullptr && context->kind == HandleContext::Kind::Call) {
        callId = context->id;
        if (callId >= 0 && callId < static_cast<int>(calls.size()) && calls[callId].used)
            accountId = calls[callId].info.accountId;
    } else {
        accountId = findAccountForRequest(sip);
    }
    // Refused only when neither a call nor an account was found; a call whose slot is free still
    // has callId set, so its MESSAGE is accepted with account -1.
    if (accountId < 0 && callId < 0) {
        nua_respond(handle, SIP_404_NOT_FOUND, NUTAG_WITH_THIS(nua), TAG_END());
        nua_handle_destroy(handle);
        stackLog(2, SENDER, "MESSAGE for no account refused");
        return;
    }
    // Answered before the body is read: any accepted MESSAGE gets 200, whatever its content type
    // or size.
    nua_respond(handle, SIP_200_OK, NUTAG_WITH_THIS(nua), TAG_END());
    std::string from, to, contentType, body;
    if (sip != nullptr) {
        from = headerText(reinterpret_cast<msg_header_t const*>(sip->sip_from));
        to = headerText(reinterpret_cast<msg_header_t const*>(sip->sip_to));
        if (sip->sip_content_type != nullptr && sip->sip_content_type->c_type != nullptr)
            contentType = sip->sip_content_type->c_type;
        if (sip->sip_payload != nullptr && sip->sip_payload->pl_data != nullptr)
            body.assign(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
    }
    // A handle nua made for this request has no context and nothing else will use it; a call's
    // handle stays with the call.
    if (context == nullptr)
        nua_handle_destroy(handle);
    stackLog(4, SENDER, "MESSAGE of %zu bytes from %s for account %d (call %d)", body.size(),
             from.c_str(), accountId, callId);
    if (callbacks.onPager)
        callbacks.onPager(callId, accountId, from, to, contentType, body);
}

} // namespace sipstack
