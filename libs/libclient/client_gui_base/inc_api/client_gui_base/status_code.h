#pragma once
// The SIP response codes that a SIP call names in its failure log.

#include <cstdint>
#include <string>

namespace morl2_client {
namespace gui_base {

class status_code
{
public:
    enum Value : std::uint32_t {
        TRYING = 100,
        RINGING = 180,
        CALL_IS_BEING_FORWARDED = 181,
        OK = 200,
        ACCEPTED = 202,
        BAD_REQUEST = 400,
        UNAUTHORIZED = 401,
        FORBIDDEN = 403,
        NOT_FOUND = 404,
        REQUEST_TIMEOUT = 408,
        SERVER_INTERNAL_ERROR = 500,
        BAD_GATEWAY = 502,
        SERVICE_UNAVAILABLE = 503,
        SERVER_TIMEOUT = 504,
        DECLINE = 603,
    };

    constexpr status_code(Value value = OK)
        : value(value)
    {
    }
    // A number that is none of the codes above fails a contract check and ends the process:
    // convert only numbers that passed isValidRepresentation.
    explicit status_code(std::int64_t _parm);
    constexpr operator Value() const { return value; }

    // True for exactly the codes above.
    static bool isValidRepresentation(std::int64_t raw);

    // The enumerator's name; "_ENUM_MACRO_FAILURE_" for any other value.
    std::string toString() const;

    Value value;
};

} // namespace gui_base
} // namespace morl2_client
