// Presence of the SIP user agent: the accounts' own status (kept, not served: incoming
// subscriptions are refused), and buddies watched through SUBSCRIBE/NOTIFY with PIDF documents
// (RPID activities).

#include "sip_stack_impl.h"

#include <sipstack/stack_log.h>

#include <sofia-sip/su_tagarg.h>

#include <cstdlib>

namespace sipstack {
namespace {

// Writes and reads PIDF presence documents and keeps the table of buddies, each watched through a
// SUBSCRIBE on a handle of its own. The reading side is a small tag scanner rather than an XML
// parser: nextTag steps from tag to tag, findElement and elementText pick the first element by
// local name whatever its prefix, and parsePresenceDocument maps what they find onto a
// SipBuddyInfo. Public calls change the buddy slots on the stack thread through runSync;
// onBuddyEvent later updates a slot's subscription state from SUBSCRIBE answers and NOTIFY
// requests and reports through the buddy callbacks.
const char* const SENDER = "sip_presence";
// Sent as the Accept header of each presence subscription.
const char* const PIDF = "application/pidf+xml";

// Replaces the five XML special characters with their named entities; quotes are escaped too,
// because the same function fills the entity attribute. Example: "a<b" becomes "a&lt;b".
std::string xmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes only the five named entities; numeric references such as "&#38;" and unknown names are
// copied unchanged. Scanning resumes after the replaced text, so "&amp;lt;" becomes "&lt;", not
// "<".
std::string xmlUnescape(const std::string& text)
{
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    // i advances by the entity's length after a replacement, else by one character.
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& entity : entities) {
                // Near the end of the text compare sees a shorter remainder, which never matches,
                // so a trailing "&am" is copied literally.
                const std::size_t length = std::char_traits<char>::length(entity.first);
                if (text.compare(i, length, entity.first) == 0) {
                    out += entity.second;
                    i += length;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// One tag of an XML text: a start tag (perhaps empty, "<a/>"), or an end tag.
struct Tag
{
    std::string localName; // the name without its namespace prefix
    // True for "</name>"; an end tag is never also empty.
    bool end = false;
    // A start tag closed with "/>": it has no text and no end tag.
    bool empty = false;
    std::size_t begin = 0; // at "<"
    std::size_t after = 0; // just after ">"
};

// The next tag from `position` on. Text between tags, comments, CDATA sections, processing
// instructions and declarations are stepped over: what a note holds is never taken for an
// element. False at the end of the text or at a tag that is not closed.
bool nextTag(const std::string& xml, std::size_t position, Tag& tag)
{
    // Each pass skips one comment, CDATA section, processing instruction or declaration; the loop
    // stops at the first ordinary tag or at the end of the text.
    while ((position = xml.find('<', position)) != std::string::npos) {
        // Returns the index just past the terminator, or npos when the construct is never closed.
        const auto skipTo = [&](const char* terminator) {
            const std::size_t at = xml.find(terminator, position);
            return at == std::string::npos ? at
                                           : at + std::char_traits<char>::length(terminator);
        };
        if (xml.compare(position, 4, "<!--") == 0)
            position = skipTo("-->");
        else if (xml.compare(position, 9, "<![CDATA[") == 0)
            position = skipTo("]]>");
        else if (xml.compare(position, 2, "<?") == 0)
            position = skipTo("?>");
        else if (xml.compare(position, 2, "<!") == 0)
            position = skipTo(">");
        else
            break;
        // An unclosed comment or section ends the scan: no tag is found after it.
        if (position == std::string::npos)
            return false;
    }
    if (position == std::string::npos)
        return false;
    const std::size_t close = xml.find('>', position);
    if (close == std::string::npos)
        return false;
    tag.begin = position;
    tag.after = close + 1;
    // "</" marks an end tag only when '/' comes before the '>'; "<>" yields a start tag with an
    // empty name.
    tag.end = position + 1 < close && xml[position + 1] == '/';
    // Only the character just before '>' is looked at: "<a/>" is empty, "<a>" is not.
    tag.empty = !tag.end && xml[close - 1] == '/';
    const std::size_t nameStart = position + (tag.end ? 2 : 1);
    // The name stops at whitespace, '/' or '>', and never past the tag's own '>'.
    std::size_t nameEnd = xml.find_first_of(" \t\r\n/>", nameStart);
    if (nameEnd == std::string::npos || nameEnd > close)
        nameEnd = close;
    std::string name = xml.substr(nameStart, nameEnd - nameStart);
    const std::size_t colon = name.find(':');
    // Only the part after the first colon is kept: "rpid:away" gives "away", "dm:note" gives
    // "note".
    tag.localName = colon == std::string::npos ? name : name.substr(colon + 1);
    return true;
}

// The first start tag with that local name (any namespace prefix).
bool findElement(const std::string& xml, const std::string& localName, Tag& tag)
{
    // Start tags, empty ones included, are matched; end tags with the same name are passed over.
    for (std::size_t position = 0; nextTag(xml, position, tag); position = tag.after) {
        if (!tag.end && tag.localName == localName)
            return true;
    }
    return false;
}

// Text of the first element with that local name, or none.
bool elementText(const std::string& xml, const std::string& localName, std::string& text)
{
    Tag tag;
    if (!findElement(xml, localName, tag))
        return false;
    if (tag.empty) {
        text.clear();
        return true;
    }
    // The text runs to the next "</" whatever element it closes, so a nested element's markup
    // would be returned raw. Example: "<basic>open</basic>" gives "open".
    const std::size_t close = xml.find("</", tag.after);
    if (close == std::string::npos)
        return false;
    text = xmlUnescape(xml.substr(tag.after, close - tag.after));
    return true;
}

// The RPID activities element: the first element inside it names the activity. "unknown", or
// no element at all, is the unknown activity; an element we have no name for is an activity
// we do not know.
void readActivities(const std::string& xml, SipBuddyInfo& info)
{
    // No element, or "<rpid:activities/>", leaves the activity as the caller set it.
    Tag tag;
    if (!findElement(xml, "activities", tag) || tag.empty)
        return;
    Tag child;
    // The first tag after the start tag; an immediate end tag means no activity is named.
    if (!nextTag(xml, tag.after, child) || child.end)
        return;
    // Any other child, for example "<rpid:meal/>", leaves the activity Unknown but marks it as one
    // without a name here, so callers can tell it from "unknown".
    if (child.localName == "away")
        info.activity = PresenceActivity::Away;
    else if (child.localName == "busy")
        info.activity = PresenceActivity::Busy;
    else if (child.localName != "unknown")
        info.activityKnown = false;
}

// Text made only of whitespace gives an empty string.
std::string trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

// online maps to basic "open" or "closed"; activities other than Away and Busy are written as
// unknown. The note is escaped once and written both in the tuple and in the person element, so
// either reader finds the same text.
std::string presenceDocument(const std::string& entity, const SipPresence& presence)
{
    std::string activity;
    if (presence.activity == PresenceActivity::Away)
        activity = "<rpid:away/>";
    else if (presence.activity == PresenceActivity::Busy)
        activity = "<rpid:busy/>";
    else
        activity = "<rpid:unknown/>";
    const std::string note = xmlEscape(presence.note);
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\""
                       " xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\""
                       " xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"") +
           xmlEscape(entity) + "\">\n <tuple id=\"t1\">\n  <status><basic>" +
           (presence.online ? "open" : "closed") + "</basic></status>\n  <note>" + note +
           "</note>\n </tuple>\n <dm:person id=\"p1\">\n  <rpid:activities>" + activity +
           "</rpid:activities>\n  <dm:note>" + note + "</dm:note>\n </dm:person>\n</presence>\n";
}

// Every field is reset before reading, so a document that lacks one never keeps the value of an
// earlier NOTIFY.
void parsePresenceDocument(const std::string& body, SipBuddyInfo& info)
{
    std::string basic;
    info.status = BuddyStatus::Unknown;
    // Trimmed before comparing: "<basic> open </basic>" gives Online; any other word leaves
    // Unknown.
    if (elementText(body, "basic", basic)) {
        basic = trim(basic);
        if (basic == "open")
            info.status = BuddyStatus::Online;
        else if (basic == "closed")
            info.status = BuddyStatus::Offline;
    }
    // The activity defaults to a known Unknown; readActivities changes it only when it finds an
    // activities element.
    info.activity = PresenceActivity::Unknown;
    info.activityKnown = true;
    readActivities(body, info);
    std::string note;
    // The first note in document order wins; in documents shaped like presenceDocument's that is
    // the tuple's note. Without any note the status word stands in for the text.
    if (elementText(body, "note", note))
        info.statusText = trim(note);
    else
        info.statusText = info.status == BuddyStatus::Online    ? "Online"
                          : info.status == BuddyStatus::Offline ? "Offline"
                                                                : "Unknown";
}

// ---- own status ---------------------------------------------------------------------------

status_t SipStack::setOnlineStatus(int accountId, const SipPresence& presence)
{
    // Only stored in the account's slot: nothing is sent here.
    return impl_->runSync([&]() -> status_t {
        if (accountId < 0 || accountId >= SS_MAX_ACCOUNTS || !impl_->accounts[accountId].used)
            return SS_EINVAL;
        impl_->accounts[accountId].presence = presence;
        return SS_SUCCESS;
    });
}

// ---- buddies ------------------------------------------------------------------------------

status_t SipStack::addBuddy(const std::string& uri, bool subscribe, void* userData, int* buddyId)
{
    // buddyId is -1 unless the buddy was added.
    if (buddyId != nullptr)
        *buddyId = -1;
    const status_t uriStatus = verifySipUri(uri);
    if (uriStatus != SS_SUCCESS)
        return uriStatus;
    int id = -1;
    const status_t status = impl_->runSync([&]() -> status_t {
        if (impl_->nua == nullptr)
            return SS_EINVALIDOP;
        // First free slot; start sizes the table to SS_MAX_BUDDIES.
        for (std::size_t i = 0; i < impl_->buddies.size(); ++i) {
            if (!impl_->buddies[i].used) {
                id = static_cast<int>(i);
                break;
            }
        }
        if (id < 0)
            return SS_ETOOMANY;
        BuddySlot& slot = impl_->buddies[id];
        // A reused slot is reset first, so nothing of an earlier buddy survives.
        slot = BuddySlot();
        slot.used = true;
        slot.info.id = id;
        slot.info.uri = uri;
        slot.info.userData = userData;
        slot.info.statusText = "Unknown";
        if (subscribe) {
            // Already on the stack thread, so runSync inside it runs the job directly instead of
            // queuing it. On failure the slot is freed again: a buddy whose subscription could not
            // start is not kept.
            const status_t result = SipStack::subscribeBuddyPresence(id, true);
            if (result != SS_SUCCESS) {
                slot = BuddySlot();
                return result;
            }
        }
        return SS_SUCCESS;
    });
    if (status == SS_SUCCESS && buddyId != nullptr)
        *buddyId = id;
    return status;
}

status_t SipStack::subscribeBuddyPresence(int buddyId, bool subscribe)
{
    return impl_->runSync([&]() -> status_t {
        if (buddyId < 0 || buddyId >= static_cast<int>(impl_->buddies.size()) ||
            !impl_->buddies[buddyId].used)
            return SS_EINVAL;
        BuddySlot& slot = impl_->buddies[buddyId];
        // The handle is retired rather than destroyed so the unsubscribe's answer and final NOTIFY
        // still reach onEvent, which destroys it then; the slot forgets it at once.
        if (!subscribe) {
            if (slot.handle == nullptr)
                return SS_SUCCESS;
            auto found = impl_->handles.find(slot.handle);
            if (found != impl_->handles.end())
                found->second->kind = HandleContext::Kind::Retired;
            nua_unsubscribe(slot.handle, TAG_END());
            slot.handle = nullptr;
            slot.subscribe = false;
            slot.info.subState = SubscriptionState::Terminated;
            slot.info.subStateText = "TERMINATED";
            return SS_SUCCESS;
        }
        // A buddy that is subscribed already gets no second SUBSCRIBE.
        if (slot.handle != nullptr)
            return SS_SUCCESS;
        // The default account's URI is the From; with no default account it is empty and the call
        // fails with SS_EINVALIDOP.
        const int accountId = impl_->defaultAccount;
        const std::string from = impl_->accountFrom(accountId);
        if (from.empty())
            return SS_EINVALIDOP;
        nua_handle_t* handle = nua_handle(impl_->nua, nullptr, NUTAG_URL(slot.info.uri.c_str()),
                                          SIPTAG_TO_STR(slot.info.uri.c_str()),
                                          SIPTAG_FROM_STR(from.c_str()), TAG_END());
        if (handle == nullptr)
            return SS_ENOMEM;
        // NOTIFY is allowed on this handle only: inside the subscription's dialog.
        nua_set_hparams(handle, SIPTAG_ALLOW_STR(SUBSCRIPTION_ALLOW), TAG_END());
        // The context id is the buddy's slot; the account id is kept for answering challenges.
        HandleContext* context = impl_->adopt(handle, HandleContext::Kind::Buddy, buddyId);
        context->accountId = accountId;
        slot.handle = handle;
        slot.subscribe = true;
        // Sent lasts until a 2xx answer or a NOTIFY changes it.
        slot.info.subState = SubscriptionState::Sent;
        slot.info.subStateText = "SENT";
        // An expiry of 600 seconds is asked for.
        nua_subscribe(handle, SIPTAG_EVENT_STR("presence"), SIPTAG_ACCEPT_STR(PIDF),
                      SIPTAG_EXPIRES_STR("600"), TAG_END());
        return SS_SUCCESS;
    });
}

status_t SipStack::deleteBuddy(int buddyId)
{
    return impl_->runSync([&]() -> status_t {
        if (buddyId < 0 || buddyId >= static_cast<int>(impl_->buddies.size()) ||
            !impl_->buddies[buddyId].used)
            return SS_EINVAL;
        // For a used slot this always succeeds; it retires any handle before the slot is cleared,
        // so that handle outlives the buddy.
        SipStack::subscribeBuddyPresence(buddyId, false);
        impl_->buddies[buddyId] = BuddySlot();
        return SS_SUCCESS;
    });
}

// -1 also when the stack thread cannot be reached, since id is then never set. With the same URI
// in two slots the lower id is returned.
int SipStack::findBuddy(const std::string& uri) const
{
    int id = -1;
    impl_->runSync([&] {
        for (const BuddySlot& slot : impl_->buddies) {
            if (slot.used && slot.info.uri == uri) {
                id = slot.info.id;
                break;
            }
        }
        return SS_SUCCESS;
    });
    return id;
}

// A copy of the slot's info, taken on the stack thread.
status_t SipStack::getBuddyInfo(int buddyId, SipBuddyInfo& info) const
{
    return impl_->runSync([&]() -> status_t {
        if (buddyId < 0 || buddyId >= static_cast<int>(impl_->buddies.size()) ||
            !impl_->buddies[buddyId].used)
            return SS_EINVAL;
        info = impl_->buddies[buddyId].info;
        return SS_SUCCESS;
    });
}

void SipStack::Impl::onBuddyEvent(nua_event_t event, int status, char const*, nua_handle_t* handle,
                                  HandleContext* context, sip_t const* sip, tagi_t tags[])
{
    const int buddyId = context->id;
    if (buddyId < 0 || buddyId >= static_cast<int>(buddies.size()) || !buddies[buddyId].used)
        return;
    BuddySlot& slot = buddies[buddyId];
    // Events for a slot freed in the meantime are dropped by the check above.
    if (event == nua_r_subscribe) {
        if (status < 200)
            return;
        if ((status == 401 || status == 407) &&
            answerChallenge(handle, context, context->accountId, sip))
            return;
        // Reset so that a later refresh may be challenged and answered again.
        context->authAttempts = 0;
        // A failure ends the subscription and forgets the presence; onBuddyState is called only
        // then, because a 2xx carries no presence document.
        if (status >= 300) {
            slot.info.subState = SubscriptionState::Terminated;
            slot.info.subStateText = "TERMINATED";
            slot.info.status = BuddyStatus::Unknown;
        } else if (slot.info.subState == SubscriptionState::Sent) {
            slot.info.subState = SubscriptionState::Accepted;
            slot.info.subStateText = "ACCEPTED";
        }
        if (callbacks.onBuddyEvsubState)
            callbacks.onBuddyEvsubState(buddyId, static_cast<int>(event));
        if (status >= 300 && callbacks.onBuddyState)
            callbacks.onBuddyState(buddyId);
        return;
    }
    if (event == nua_i_notify) {
        int substate = -1;
        // substate stays -1 when the tag is missing, and the state is then left as it was.
        tl_gets(tags, NUTAG_SUBSTATE_REF(substate), TAG_END());
        if (substate == nua_substate_active) {
            slot.info.subState = SubscriptionState::Active;
            slot.info.subStateText = "ACTIVE";
        } else if (substate == nua_substate_pending) {
            slot.info.subState = SubscriptionState::Pending;
            slot.info.subStateText = "PENDING";
        } else if (substate == nua_substate_terminated) {
            slot.info.subState = SubscriptionState::Terminated;
            slot.info.subStateText = "TERMINATED";
        }
        // The body is read whatever the substate; a NOTIFY without a body leaves the presence
        // fields unchanged.
        if (sip != nullptr && sip->sip_payload != nullptr && sip->sip_payload->pl_data != nullptr)
            parsePresenceDocument(std::string(sip->sip_payload->pl_data, sip->sip_payload->pl_len),
                                  slot.info);
        if (callbacks.onBuddyEvsubState)
            callbacks.onBuddyEvsubState(buddyId, static_cast<int>(event));
        // Called for every NOTIFY, with or without a body.
        if (callbacks.onBuddyState)
            callbacks.onBuddyState(buddyId);
    }
}

} // namespace sipstack
