/*
 * Maps the SIP status codes this client knows to their names. nameOf is the single table, so a
 * number is a valid representation exactly when it has a name there, and both the constructor and
 * toString rest on it.
 */
#include <client_gui_base/status_code.h>

#include <basic/sprintf.h>

namespace morl2_client {
namespace gui_base {
namespace {

const char* nameOf(std::int64_t value)
{
    // Any number not listed falls to the default and gets no name.
    switch (value) {
    case status_code::TRYING:
        return "TRYING";
    case status_code::RINGING:
        return "RINGING";
    case status_code::CALL_IS_BEING_FORWARDED:
        return "CALL_IS_BEING_FORWARDED";
    case status_code::OK:
        return "OK";
    case status_code::ACCEPTED:
        return "ACCEPTED";
    case status_code::BAD_REQUEST:
        return "BAD_REQUEST";
    case status_code::UNAUTHORIZED:
        return "UNAUTHORIZED";
    case status_code::FORBIDDEN:
        return "FORBIDDEN";
    case status_code::NOT_FOUND:
        return "NOT_FOUND";
    case status_code::REQUEST_TIMEOUT:
        return "REQUEST_TIMEOUT";
    case status_code::SERVER_INTERNAL_ERROR:
        return "SERVER_INTERNAL_ERROR";
    case status_code::BAD_GATEWAY:
        return "BAD_GATEWAY";
    case status_code::SERVICE_UNAVAILABLE:
        return "SERVICE_UNAVAILABLE";
    case status_code::SERVER_TIMEOUT:
        return "SERVER_TIMEOUT";
    case status_code::DECLINE:
        return "DECLINE";
    default:
        return nullptr;
    }
}

} // namespace

status_code::status_code(std::int64_t _parm)
    : value(static_cast<Value>(_parm))
{
    // The value is stored before the check runs. Any number absent from nameOf's table fails the
    // check.
    KVO_CHECK(status_code::isValidRepresentation(_parm),
              "'%' is not a valid representation for '%'!", _parm, "status_code");
}

bool status_code::isValidRepresentation(std::int64_t raw)
{
    return nameOf(raw) != nullptr;
}

std::string status_code::toString() const
{
    const char* name = nameOf(value);
    // A value without an entry yields this fixed text rather than a null pointer.
    return name ? name : "_ENUM_MACRO_FAILURE_";
}

} // namespace gui_base
} // namespace morl2_client
