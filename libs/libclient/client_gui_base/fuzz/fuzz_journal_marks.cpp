// The journal manager's naming of journal entries after phone-book contacts and its marking of
// the entries whose call has a door image, on entries, contacts and images from the input.
// Input lines, fields separated by tabs:
//   E <call> <call number> <image flag 0/1> <old name>   a journal entry
//   C <contact id> <first name> <last name> <number>...  a phone-book contact
//   I <call>                                            a door image of that call
// <call> is empty for no call id, else its first byte is the id's last byte (so ids repeat).
// - an entry is named after the first contact with an entry of its call number, separators
//   ignored, and after nobody without a call number or without such a contact; whatever name
//   it had before is gone; naming twice names the same;
// - an entry is marked when it was or when an image belongs to its call; no entry without a
//   call id is marked by an image.
#include <client_gui_base/journal_manager.h>

#include <kvomedia/kvomedia_types.h>

#include <fuzz_check.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using phone_data_types::JournalEntry;
using phonebook_data_types::PhonebookContact;
using phonebook_data_types::PhonebookEntry;

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = text.find(separator, at);
        out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            return out;
        at = next + 1;
    }
}

types::CompactUuid callOf(const std::string& field)
{
    types::CompactUuid id;
    if (field.empty())
        return id;
    char text[37];
    std::snprintf(text, sizeof(text), "00000000-0000-0000-0000-0000000000%02x",
                  static_cast<unsigned>(static_cast<std::uint8_t>(field[0])));
    id.fromString(text, types::CompactUuid::HEX_DASHED);
    return id;
}

std::string field(const std::vector<std::string>& fields, std::size_t i)
{
    return i < fields.size() ? fields[i] : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<JournalEntry> journal;
    std::vector<PhonebookContact> contacts;
    std::vector<morl2_client::core::ImageListItem> images;
    for (const std::string& line : split(std::string(reinterpret_cast<const char*>(data), size), '\n')) {
        const std::vector<std::string> f = split(line, '\t');
        if (f[0] == "E") {
            JournalEntry entry;
            entry.callId = callOf(field(f, 1));
            entry.callNumber = field(f, 2);
            entry.hasImage = field(f, 3) == "1";
            entry.displayName = field(f, 4);
            entry.contactId = field(f, 4);
            journal.push_back(entry);
        } else if (f[0] == "C") {
            PhonebookContact contact;
            contact.id_ = field(f, 1);
            contact.firstname_ = field(f, 2);
            contact.lastname_ = field(f, 3);
            for (std::size_t i = 4; i < f.size(); ++i) {
                PhonebookEntry number;
                number.callnumber_ = f[i];
                contact.entries_.push_back(number);
            }
            contacts.push_back(contact);
        } else if (f[0] == "I") {
            morl2_client::core::ImageListItem image;
            image.id = static_cast<std::int32_t>(images.size());
            image.callId = callOf(field(f, 1));
            images.push_back(image);
        }
    }

    const std::vector<JournalEntry> before = journal;
    morl2_client::gui_base::nameJournalEntries(journal, contacts);
    for (std::size_t i = 0; i < journal.size(); ++i) {
        const std::string number = kvoMedia::removeNumberSeparators(before[i].callNumber);
        const PhonebookContact* owner = nullptr;
        for (const auto& contact : contacts) {
            for (const auto& entry : contact.entries_)
                if (!number.empty() && kvoMedia::removeNumberSeparators(entry.callnumber_) == number)
                    owner = &contact;
            if (owner)
                break;
        }
        FUZZ_CHECK(journal[i].displayName ==
                   (owner ? owner->firstname_ + " " + owner->lastname_ : std::string()));
        FUZZ_CHECK(journal[i].contactId == (owner ? owner->id_ : std::string()));
    }
    std::vector<JournalEntry> again = journal;
    morl2_client::gui_base::nameJournalEntries(again, contacts);
    for (std::size_t i = 0; i < journal.size(); ++i) {
        FUZZ_CHECK(again[i].displayName == journal[i].displayName);
        FUZZ_CHECK(again[i].contactId == journal[i].contactId);
    }

    morl2_client::gui_base::markJournalEntriesWithImages(journal, images);
    for (std::size_t i = 0; i < journal.size(); ++i) {
        bool imaged = false;
        for (const auto& image : images)
            imaged = imaged || (image.callId == before[i].callId &&
                                before[i].callId != types::CompactUuid());
        FUZZ_CHECK(journal[i].hasImage == (before[i].hasImage || imaged));
    }
    return 0;
}
