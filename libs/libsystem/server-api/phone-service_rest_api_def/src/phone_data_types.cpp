/*
 * Converts three journal enums to and from text through two shared templates over name tables,
 * where position i is the text of Value i. Unlike CallState, an unknown text throws the enum's
 * Exception, whose message names the text and the enum, for example "'abc' is not a valid
 * representation for 'CallDirection'!".
 */
#include <phone_data_types/phone_data_types.h>

#include <basic/sprintf.h>

namespace phone_data_types {

EnumException::EnumException(const std::string& text, const char* enumName)
    : message_(basic::sprintf("'%' is not a valid representation for '%'!", text, enumName))
{
}

namespace {

// The comparison is exact, so "missed" does not match "MISSED". Enum must supply Value and an
// Exception constructible from the text and the enum name.
template <typename Enum, std::size_t N>
typename Enum::Value fromText(const std::string& text, const char* const (&names)[N],
                              const char* enumName)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i])
            return static_cast<typename Enum::Value>(i);
    }
    throw typename Enum::Exception(text, enumName);
}

// The value is taken as int so that a negative value fails before the size check. For example, 4
// against the four-entry STATES table gives "_ENUM_MACRO_FAILURE_".
template <std::size_t N>
std::string toText(int value, const char* const (&names)[N])
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value]
                                                             : "_ENUM_MACRO_FAILURE_";
}

// Each table's order must match its enum's enumerators, because the position becomes the Value.
const char* const CALL_TYPES[] = {"DOORCALL", "STANDARD", "EXTERNAL"};
const char* const DIRECTIONS[] = {"INCOMING", "OUTGOING"};
const char* const STATES[] = {"MISSED", "ACCEPTED", "REFUSED", "GROUP_ACCEPTED"};

} // namespace

JournalEntryCallType::Value JournalEntryCallType::fromString(const std::string& text)
{
    return fromText<JournalEntryCallType>(text, CALL_TYPES, "JournalEntryCallType");
}
std::string JournalEntryCallType::toString(Value value)
{
    return toText(value, CALL_TYPES);
}
CallDirection::Value CallDirection::fromString(const std::string& text)
{
    return fromText<CallDirection>(text, DIRECTIONS, "CallDirection");
}
std::string CallDirection::toString(Value value)
{
    return toText(value, DIRECTIONS);
}
JournalCallState::Value JournalCallState::fromString(const std::string& text)
{
    return fromText<JournalCallState>(text, STATES, "JournalCallState");
}
std::string JournalCallState::toString(Value value)
{
    return toText(value, STATES);
}

} // namespace phone_data_types
