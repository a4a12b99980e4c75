#include <phonebook_data_types/phonebook_data_types.h>

#include <basic/sprintf.h>

namespace phonebook_data_types {

namespace {
const char* const NAMES[] = {"DOOR", "INTERNAL", "GROUP", "DEFAULT"};
}

PhonebookContactType::Value PhonebookContactType::fromString(const std::string& text)
{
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
    return i >= 0 && i < 4 ? NAMES[i] : "_ENUM_MACRO_FAILURE_";
}

} // namespace phonebook_data_types
