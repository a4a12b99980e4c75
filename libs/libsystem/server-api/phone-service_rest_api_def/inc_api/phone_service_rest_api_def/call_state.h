#pragma once
// The phone service's call states, as the texts of a call record's "callState".

#include <string>

namespace phone_service_rest_api_def {

struct CallState
{
    enum Value { PENDING = 0, RINGING = 1, CONNECTED = 2, DISCONNECTED = 3, UNKNOWN = 4 };

    // True for one of the five texts exactly (whole text, with case).
    static bool isValidRepresentation(const std::string& text);
    // The value of a valid text. Any other text comes from the service, so it does not end the
    // process: it is reported in the check reporter's form ("'<text>' is not a valid
    // representation for 'CallState'!") and reads as PENDING.
    static Value fromString(const std::string& text);
    // The enumerator's name; "_ENUM_MACRO_FAILURE_" for a value outside the table.
    static std::string toString(Value value);
};

} // namespace phone_service_rest_api_def
