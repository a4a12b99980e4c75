/*
 * Turns the raw values of Statuscode and IpDeviceType into their names. Status codes go through
 * one shared lookup, statusName, which returns null for a value it does not know. Both
 * Statuscode::toString and Statuscode::isValidRepresentation rely on that lookup, so its case list
 * decides which codes exist. IpDeviceType keeps its own switch and never reports validity.
 */
#include <client_data_types/ip_device_type.h>
#include <client_data_types/status_code.h>

namespace client_data_types {

namespace {
// The name both toString methods here return for a value outside their case list.
const char* const ENUM_FAILURE = "_ENUM_MACRO_FAILURE_";

// A code added to the enum but not given a case here prints as the fallback name and counts as
// invalid.
const char* statusName(std::int32_t value)
{
    switch (value) {
    case Statuscode::OK:
        return "OK";
    case Statuscode::UNDEFINED:
        return "UNDEFINED";
    case Statuscode::NOLOGIN:
        return "NOLOGIN";
    case Statuscode::INVID:
        return "INVID";
    case Statuscode::NOPERM:
        return "NOPERM";
    case Statuscode::CONNECT:
        return "CONNECT";
    case Statuscode::NOT_IN_SYNC:
        return "NOT_IN_SYNC";
    case Statuscode::INVSIGNATURE:
        return "INVSIGNATURE";
    case Statuscode::INVFILE:
        return "INVFILE";
    case Statuscode::SCAN_RUNNING:
        return "SCAN_RUNNING";
    case Statuscode::NODATA:
        return "NODATA";
    case Statuscode::CANTEXECUTE:
        return "CANTEXECUTE";
    case Statuscode::FILENOTFOUND:
        return "FILENOTFOUND";
    case Statuscode::INVLOGIN:
        return "INVLOGIN";
    case Statuscode::NO_SCAN_RUNNING:
        return "NO_SCAN_RUNNING";
    case Statuscode::INV_CLIENT_TYPE:
        return "INV_CLIENT_TYPE";
    case Statuscode::INV_IH_IMPORT_FILE:
        return "INV_IH_IMPORT_FILE";
    case Statuscode::INVALID_DATA:
        return "INVALID_DATA";
    case Statuscode::ACC_IN_USE:
        return "ACC_IN_USE";
    case Statuscode::GENERAL_ERROR:
        return "GENERAL_ERROR";
    case Statuscode::UNAUTHORIZED_ACCESS:
        return "UNAUTHORIZED_ACCESS";
    // Returning null instead of the fallback text lets isValidRepresentation tell unknown values
    // apart without comparing strings.
    default:
        return nullptr;
    }
}
} // namespace

std::string Statuscode::toString() const
{
    const char* name = statusName(value_);
    // For example, Statuscode(-5) gives "CONNECT", while Statuscode(7) finds no case, gets null
    // and gives "_ENUM_MACRO_FAILURE_".
    return name ? name : ENUM_FAILURE;
}

bool Statuscode::isValidRepresentation(std::int32_t value)
{
    // The valid values are -18 to 0 plus 100 and 101, not one range, so a bounds check could not
    // replace the lookup. For example, 99 is false and 100 is true.
    return statusName(value) != nullptr;
}

// An unknown value, for example 0 as the test shows, gives the fallback name.
std::string IpDeviceType::toString() const
{
    switch (value_) {
    case UNDEFINED:
        return "UNDEFINED";
    case IPHONE:
        return "IPHONE";
    case PCSOFTWARE:
        return "PCSOFTWARE";
    case SIPPHONE:
        return "SIPPHONE";
    case EXTERNAL_PHONE_DEVICE:
        return "EXTERNAL_PHONE_DEVICE";
    case BRAKKO_RVX_CLIENT:
        return "BRAKKO_RVX_CLIENT";
    case MORVANE:
        return "MORVANE";
    default:
        return ENUM_FAILURE;
    }
}

} // namespace client_data_types
