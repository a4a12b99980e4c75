// Journal replies through the reply translation into records and then into client entries.
#include <hvx_rest_api/phone_api.h>

#include <rest_client/json_output_policy.h>

#include <fuzz_check.h>

#include <cstdint>
#include <string>

// Input that the translation rejects with json_utils::Exception ends the run. After a successful
// translation the DTO must be non-null, and translateJournalEntries must not produce more entries
// than the reply holds elements.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    rest_client::JsonOutputPolicy<phone_service_rest_api_def::phone::JournalEntries> policy;
    try {
        policy.translate(std::string(reinterpret_cast<const char*>(data), size), false);
    } catch (const json_utils::Exception&) {
        return 0;
    }
    const auto reply = policy.getDto();
    FUZZ_CHECK(reply != nullptr);
    std::vector<phone_data_types::JournalEntry> entries;
    hvx_rest_api::PhoneApi::translateJournalEntries(*reply, entries);
    FUZZ_CHECK(entries.size() <= reply->entries->getElements().size());
    return 0;
}
