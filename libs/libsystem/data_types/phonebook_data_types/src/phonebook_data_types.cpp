/*
 * Maps phone-book contact types to and from their names, and compares entries and contacts field
 * by field. Both directions of the mapping index the same NAMES table by the enum's integer value.
 * Contact equality checks the scalar fields and the entry counts first, then compares entries
 * pairwise in order. At the first entry that differs, it logs the index and both entries to the
 * "PHSDT" channel.
 */
#include <phonebook_data_types/phonebook_data_types.h>

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <log/log.h>

namespace phonebook_data_types {

namespace {

// Position i holds the name of enum value i (DOOR=0 … DEFAULT=3). fromString and toString both
// depend on this order matching the enum.
const char* const NAMES[] = {"DOOR", "INTERNAL", "GROUP", "DEFAULT"};

// Entry texts come from the gateway: escaped and cut in the log.
constexpr std::size_t LOGGED_TEXT_LENGTH = 64;

// A function-local static, so the channel is created on the first log call and shared afterwards.
logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("PHSDT");
    return channel;
}

// Logs one INFO line per field. Each text is passed through basic::printable with a limit of 64.
void dump(const PhonebookEntry& entry)
{
    KVO_LOG(getLogChannel(), logging::INFO, "id_: '%'.",
            basic::printable(entry.id_, LOGGED_TEXT_LENGTH));
    KVO_LOG(getLogChannel(), logging::INFO, "type_: '%'.",
            basic::printable(entry.type_, LOGGED_TEXT_LENGTH));
    KVO_LOG(getLogChannel(), logging::INFO, "callnumber_: '%'.",
            basic::printable(entry.callnumber_, LOGGED_TEXT_LENGTH));
    KVO_LOG(getLogChannel(), logging::INFO, "favorite_: '%'.", entry.favorite_);
}

} // namespace

PhonebookContactType::Value PhonebookContactType::fromString(const std::string& text)
{
    // The limit 4 is the size of NAMES. The comparison is exact, so "door" or " DOOR" falls
    // through and throws.
    for (int i = 0; i < 4; ++i) {
        if (text == NAMES[i])
            return static_cast<Value>(i);
    }
    throw Exception(
        basic::sprintf("'%' is not a valid representation for '%'!", text, "PhonebookContactType"));
}

std::string PhonebookContactType::toString(Value value)
{
    const int i = static_cast<int>(value);
    // The range guard catches values cast from other integers. For example, 7 gives the fallback
    // name instead of reading past NAMES.
    return i >= 0 && i < 4 ? NAMES[i] : "_ENUM_MACRO_FAILURE_";
}

bool operator==(const PhonebookEntry& left, const PhonebookEntry& right)
{
    // id_ is left out, so two entries that differ only in their id compare equal.
    return left.type_ == right.type_ && left.callnumber_ == right.callnumber_ &&
           left.favorite_ == right.favorite_;
}

bool operator!=(const PhonebookEntry& left, const PhonebookEntry& right)
{
    return !(left == right);
}

bool operator==(const PhonebookContact& left, const PhonebookContact& right)
{
    // The size check has to come before the loop, because the loop indexes both vectors by the
    // left side's size.
    if (left.id_ != right.id_ || left.directoryId_ != right.directoryId_ ||
        left.firstname_ != right.firstname_ || left.lastname_ != right.lastname_ ||
        left.company_ != right.company_ || left.entries_.size() != right.entries_.size() ||
        left.type_ != right.type_ || left.origin_ != right.origin_)
        return false;
    for (std::size_t i = 0; i < left.entries_.size(); ++i) {
        // Entries are compared by position, so the same entries in a different order make the
        // contacts unequal.
        if (left.entries_[i] != right.entries_[i]) {
            KVO_LOG(getLogChannel(), logging::INFO, "NOT ERQUAL i='%'", i);
            dump(left.entries_[i]);
            dump(right.entries_[i]);
            return false;
        }
    }
    return true;
}

bool operator!=(const PhonebookContact& left, const PhonebookContact& right)
{
    return !(left == right);
}

} // namespace phonebook_data_types
