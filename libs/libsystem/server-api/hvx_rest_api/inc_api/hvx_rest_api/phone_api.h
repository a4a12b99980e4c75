#pragma once
// The gateway's call journal: read it, delete it, delete one entry. Operations block their
// caller; they return false after an ERROR line and never throw for a failed request.

#include <hvx_rest_api/service_api.h>
#include <phone_data_types/phone_data_types.h>
#include <phone_service_rest_api_def/journal_records.h>

#include <memory>
#include <vector>

namespace hvx_rest_api {

class PhoneApi : public ServiceApi
{
public:
    using ServiceApi::ServiceApi;

    // Appends the journal in reply order. An entry without id, with a call id that is no
    // dashed UUID, or a null element is left out with an ERROR line.
    bool getJournalEntries(std::vector<phone_data_types::JournalEntry>& entries);
    bool deleteJournal();
    bool deleteJournalEntry(const phone_data_types::JournalEntryId& entryId);

    std::shared_ptr<phone_service_rest_api_def::phone::JournalEntries> getJournalEntriesRest();
    void deleteJournalRest();
    void deleteJournalEntryRest(const phone_data_types::JournalEntryId& entryId);

    static void
    translateJournalEntries(const phone_service_rest_api_def::phone::JournalEntries& reply,
                            std::vector<phone_data_types::JournalEntry>& entries);
};

} // namespace hvx_rest_api
