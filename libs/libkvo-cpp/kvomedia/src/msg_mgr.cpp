/*
 * Sends SIP MESSAGE requests for the facade's accounts and turns the library's message reports
 * into events on the callback-event queue. Both directions look the account up in the account
 * manager: a send by the record's id, a report by the library's account object. A send checks the
 * account first, then the destination, then the content type, and hands the library the send only
 * when all pass; its result tells which step failed.
 */
#include "msg_mgr.h"

#include "account_mgr.h"
#include "sip_text.h"

#include <kvomedia/i_kvo_media_cb.h>

#include <nukmedia/sip_account.h>

#include <log/log.h>

namespace kvoMedia {

MsgMgr::MsgMgr(nukMedia::CSystem* system, nukMedia::CSipMessageCB* callback,
               IKvoMediaCbEventQueue* eventQueue, AccountMgr* accountMgr)
    : KvoMediaMgr(system, eventQueue)
    , pCallback_(callback)
    , pAccountMgr_(accountMgr)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create message manager object");
}

MsgMgr::~MsgMgr()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy message manager object");
}

kvoRet MsgMgr::sendMessage(const KvoAccount& account, const KvoSipUri& destination,
                           const std::string& content, const std::string& contentType)
{
    // The sender is built only for the debug line; the library sends from its own account.
    const KvoSipUri sender("sip", account.settings.user, account.settings.registrar);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Send sip message from '%' to '%' with content '%'",
            sender, destination, content);
    // An account the account manager does not know, or one without a library account, answers 2
    // before any of the text is checked.
    const auto record = pAccountMgr_->findAccount(account.id);
    nukMedia::CSipAccount* sipAccount = record ? pAccountMgr_->getSipAccount(record) : nullptr;
    if (sipAccount == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo account  (%, %) not found!", account.id,
                account.settings.user);
        return kvoRet{2};
    }
    std::string target;
    std::string badField;
    // The destination's four parts are checked and joined into SIP text, with the user
    // percent-escaped; a refused part answers 1 and the log names it.
    if (!sipText::uriText(destination.displayName, destination.scheme, destination.user,
                          destination.host, target, badField)) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "message destination %: characters not allowed in SIP text", badField);
        return kvoRet{1};
    }
    if (sipText::hasLineBreakOrNul(contentType) || !sipText::isValidContentType(contentType)) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "message content type: not of the form type/subtype");
        return kvoRet{1};
    }
    // The body goes out byte for byte; its length is cast to 32 bits for the library. A send the
    // library refuses also answers 1.
    if (!sipAccount->sendMessage(target, contentType, content.data(),
                                 static_cast<std::uint32_t>(content.size()), pCallback_)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to send sip message!");
        return kvoRet{1};
    }
    return kvoRet{0};
}

void MsgMgr::notifyIncomingMessage(nukMedia::CSipAccount* account, const std::string& body,
                                   const std::string& contentType)
{
    // A report for an account the manager no longer knows is logged and dropped, so no event
    // reaches the queue for it.
    const auto record = pAccountMgr_->findAccount(account);
    if (!record) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo account not found for (%, %)",
                static_cast<const void*>(account), "?");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Received sip message for '%' of type '%' with content '%'", record->settings.user,
            contentType, body);
    pEventQueue_->onMessageRecd(*record, body, contentType);
}

// Same lookup as for an incoming message: a status for an unknown account is dropped after a log
// line.
void MsgMgr::notifyMessageStatus(nukMedia::CSipAccount* account, std::int32_t status,
                                 const std::string& reason)
{
    const auto record = pAccountMgr_->findAccount(account);
    if (!record) {
        KVO_LOG(getLogChannel(), logging::ERROR, "kvo account not found for (%, %)",
                static_cast<const void*>(account), "?");
        return;
    }
    pEventQueue_->onMessageStatus(*record, status, reason);
}

} // namespace kvoMedia
