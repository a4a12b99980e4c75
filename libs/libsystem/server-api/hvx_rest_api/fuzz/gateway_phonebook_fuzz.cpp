// Phone-book replies: the first byte picks the record (contacts, one contact, directories,
// favourites), the rest is the reply body; read contacts are converted to client contacts.
#include <hvx_rest_api/phonebook_api.h>

#include <rest_client/json_output_policy.h>

#include <fuzz_check.h>

#include <cstdint>
#include <string>

namespace pb = phonebook_service_rest_api_def::phonebook;

namespace {

// Translates the body into a T and returns the DTO, or nullptr when translation throws
// json_utils::Exception.
template <typename T>
std::shared_ptr<T> read(const std::string& body)
{
    rest_client::JsonOutputPolicy<T> policy;
    try {
        policy.translate(body, false);
    } catch (const json_utils::Exception&) {
        return nullptr;
    }
    return policy.getDto();
}

// Counts the non-null entries of a contact, which is the number of entries fillContact is expected
// to produce.
std::size_t entryCount(const pb::Contact& contact)
{
    std::size_t count = 0;
    for (const auto& entry : contact.entries->getElements())
        count += entry->isNull() ? 0 : 1;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A size of 0 returns early because data[0] is read below. The body skips that first byte.
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The first byte mod 4 picks the record; for example 5 gives 1, a single contact.
    switch (data[0] % 4) {
    case 0:
        if (const auto contacts = read<pb::Contacts>(body))
            for (const auto& contact : contacts->contacts->getElements()) {
                phonebook_data_types::PhonebookContact target;
                hvx_rest_api::PhonebookApi::fillContact(*contact, target);
                FUZZ_CHECK(target.entries_.size() == entryCount(*contact));
            }
        break;
    case 1:
        if (const auto contact = read<pb::Contact>(body)) {
            phonebook_data_types::PhonebookContact target;
            hvx_rest_api::PhonebookApi::fillContact(*contact, target);
            // given is a copy of target with every entry marked favourite. Copying the marks back
            // must leave every target entry marked.
            phonebook_data_types::PhonebookContact given = target;
            for (auto& entry : given.entries_)
                entry.favorite_ = true;
            hvx_rest_api::PhonebookApi::copyFavoriteMarks(given, target);
            for (const auto& entry : target.entries_)
                FUZZ_CHECK(entry.favorite_);
        }
        break;
    case 2:
        // Directories and favourites are only run through the translation.
        read<pb::Directories>(body);
        break;
    default:
        read<pb::Favorites>(body);
        break;
    }
    return 0;
}
