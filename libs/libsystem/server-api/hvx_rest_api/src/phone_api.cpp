/*
 * Reads and deletes the gateway's call journal. Each public operation wraps a *Rest method, which
 * builds the path and creates a request adapter with the shared timeout and policies. The *Rest
 * method then lets run() throw on failure, and the wrapper turns CommunicationErrorEx into a
 * logged false. Replies are translated field by field into phone_data_types::JournalEntry. Entries
 * that cannot carry valid ids are skipped, and unknown enum texts map to the enum's value 0.
 */
#include <hvx_rest_api/phone_api.h>

#include <hvx_rest_api/hvx_rest_api_log.h>

#include <basic/printable.h>
#include <http_utils/http_constants.h>
#include <rest_client/json_output_policy.h>
#include <rest_data_types/rest_paths.h>
#include <types/compact_uuid.h>

namespace hvx_rest_api {

using phone_service_rest_api_def::phone::JournalEntries;
using phone_service_rest_api_def::phone::JournalEntry;

// Entries are appended only after a reply has arrived, so a failed request leaves the vector as it
// was.
bool PhoneApi::getJournalEntries(std::vector<phone_data_types::JournalEntry>& entries)
{
    try {
        const auto reply = getJournalEntriesRest();
        if (!reply) {
            KVO_LOG(getLogChannel(), logging::ERROR, "No valid reply!");
            return false;
        }
        translateJournalEntries(*reply, entries);
        return true;
    } catch (const rest_client::CommunicationErrorEx&) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Getting journal entries failed!");
        return false;
    }
}

// Deletes the whole journal in one request; true means run() did not throw.
bool PhoneApi::deleteJournal()
{
    try {
        deleteJournalRest();
        return true;
    } catch (const rest_client::CommunicationErrorEx&) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Deleting journal failed!");
        return false;
    }
}

// An empty id, "." or ".." is refused by fill() with a CommunicationErrorEx, so it also ends here
// as false, without a request.
bool PhoneApi::deleteJournalEntry(const phone_data_types::JournalEntryId& entryId)
{
    try {
        deleteJournalEntryRest(entryId);
        return true;
    } catch (const rest_client::CommunicationErrorEx&) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Deleting journal entry failed!");
        return false;
    }
}

// GET of the journal collection; returns the output policy's DTO, which callers treat as "no valid
// reply" when it is null.
std::shared_ptr<JournalEntries> PhoneApi::getJournalEntriesRest()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "getJournalEntriesRest() begin");
    const types::Uri requestPath = path(rest_paths::JOURNAL_ENTRIES);
    auto adapter = rest_client::createRequestAdapter<rest_client::JsonOutputPolicy<JournalEntries>>(
        http::method::GET, url(requestPath), timeoutMs_, authorizationPolicy_, encryptionPolicy_);
    run(*adapter, http::method::GET, requestPath.toString(true));
    KVO_LOG(getLogChannel(), logging::TRACE, "getJournalEntriesRest() end");
    return adapter->getOutputPolicy().getDto();
}

// DELETE on the same collection path that getJournalEntriesRest reads.
void PhoneApi::deleteJournalRest()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "deleteJournalRest() begin");
    const types::Uri requestPath = path(rest_paths::JOURNAL_ENTRIES);
    auto adapter = rest_client::createRequestAdapter<rest_client::NoOutputPolicy>(
        http::method::DELETE, url(requestPath), timeoutMs_, authorizationPolicy_,
        encryptionPolicy_);
    run(*adapter, http::method::DELETE, requestPath.toString(true));
    KVO_LOG(getLogChannel(), logging::TRACE, "deleteJournalRest() end");
}

void PhoneApi::deleteJournalEntryRest(const phone_data_types::JournalEntryId& entryId)
{
    const std::string& id = entryId;
    KVO_LOG(getLogChannel(), logging::DEBUG, "deleteJournalEntryRest(%) begin", basic::forLog(id));
    types::Uri requestPath = path(rest_paths::JOURNAL_ENTRY);
    // The id is escaped into one path segment; a refused id throws before any adapter is created.
    fill(requestPath, rest_paths::param::ENTRY_ID, id, http::method::DELETE);
    auto adapter = rest_client::createRequestAdapter<rest_client::NoOutputPolicy>(
        http::method::DELETE, url(requestPath), timeoutMs_, authorizationPolicy_,
        encryptionPolicy_);
    run(*adapter, http::method::DELETE, requestPath.toString(true));
    KVO_LOG(getLogChannel(), logging::DEBUG, "deleteJournalEntryRest() end");
}

namespace {

// Parses an enum text; an unknown text is logged with errorFormat and gives the value numbered 0,
// so the entry is still kept.
template <typename Enum>
typename Enum::Value convert(const std::string& text, const char* errorFormat)
{
    try {
        return Enum::fromString(text);
    } catch (const typename Enum::Exception&) {
        KVO_LOG(getLogChannel(), logging::ERROR, errorFormat, basic::forLog(text));
        return static_cast<typename Enum::Value>(0);
    }
}

} // namespace

void PhoneApi::translateJournalEntries(const JournalEntries& reply,
                                       std::vector<phone_data_types::JournalEntry>& entries)
{
    const auto& elements = reply.entries->getElements();
    KVO_LOG(getLogChannel(), logging::TRACE, "Translating % journal entries.", elements.size());
    // A bad element skips only itself; the others keep their reply order.
    for (const auto& element : elements) {
        // A reply may hold anything: an entry that cannot carry its ids is left out.
        if (!element || element->isNull()) {
            KVO_LOG(getLogChannel(), logging::ERROR, "nullptr in call DTO list!");
            continue;
        }
        const JournalEntry& dto = *element;
        if (dto.id->isNull()) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Entry ID is null!");
            continue;
        }
        phone_data_types::JournalEntry entry;
        // The id is set before the call id is parsed so that the skip message below can name the
        // entry.
        entry.id = dto.id->value();
        try {
            // Only dashed hex UUID text is accepted; a failure skips the whole entry.
            entry.callId.fromString(dto.callId->value(), types::CompactUuid::HEX_DASHED);
        } catch (const types::CompactUuid::Exception& e) {
            // Its text quotes the call id escaped and cut already.
            KVO_LOG(getLogChannel(), logging::ERROR, "Journal entry '%' skipped: %",
                    basic::forLog(entry.id), e.what());
            continue;
        }
        entry.callType = convert<phone_data_types::JournalEntryCallType>(dto.callType->value(),
                                                                         "Unknown call type '%'!");
        entry.callDirection = convert<phone_data_types::CallDirection>(
            dto.callDirection->value(), "Unknown call direction '%'!");
        entry.callNumber = dto.callNumber->value();
        entry.groupAcceptPartnerCallNumber = dto.groupAcceptPartnerCallNumber->value();
        entry.timestamp = dto.timestamp->value();
        entry.state = convert<phone_data_types::JournalCallState>(dto.state->value(),
                                                                  "Unknown call state '%'!");
        entries.push_back(std::move(entry));
    }
    KVO_LOG(getLogChannel(), logging::TRACE, "Translated % calls.", elements.size());
}

} // namespace hvx_rest_api
