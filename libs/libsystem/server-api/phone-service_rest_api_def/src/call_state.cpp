/*
 * Maps CallState values to and from their texts through TEXTS, where position i is the text of
 * Value i, so the array order must follow the enumerators. An unknown text is not thrown: it is
 * reported through basic::checkFailedAndContinue and read as PENDING.
 */
#include <phone_service_rest_api_def/call_state.h>

#include <basic/printable.h>
#include <basic/sprintf.h>

#include <iterator>

namespace phone_service_rest_api_def {

namespace {

const char* const TEXTS[] = {"PENDING", "RINGING", "CONNECTED", "DISCONNECTED", "UNKNOWN"};
// A state text from the server goes into one log line: escaped and cut.
constexpr std::size_t MAX_REPORTED_TEXT = 200;

} // namespace

bool CallState::isValidRepresentation(const std::string& text)
{
    for (const char* known : TEXTS) {
        if (text == known)
            return true;
    }
    return false;
}

CallState::Value CallState::fromString(const std::string& text)
{
    for (std::size_t i = 0; i < std::size(TEXTS); ++i) {
        if (text == TEXTS[i])
            return static_cast<Value>(i);
    }
    // The text is escaped and cut to MAX_REPORTED_TEXT bytes before it is logged. For example, 300
    // 'A's appear as 200 'A's followed by "...", and a newline appears as \x0A.
    basic::checkFailedAndContinue(false, basic::CHECK, __FILE__, __LINE__,
                                  "[CallState::isValidRepresentation(_parm)]",
                                  "'%' is not a valid representation for '%'!",
                                  basic::printable(text, MAX_REPORTED_TEXT), "CallState");
    return PENDING;
}

std::string CallState::toString(Value value)
{
    // Any value outside 0 to 4, such as 5 or -1, writes the fallback text instead of indexing past
    // TEXTS.
    return value >= 0 && static_cast<std::size_t>(value) < std::size(TEXTS)
               ? TEXTS[value]
               : "_ENUM_MACRO_FAILURE_";
}

} // namespace phone_service_rest_api_def
