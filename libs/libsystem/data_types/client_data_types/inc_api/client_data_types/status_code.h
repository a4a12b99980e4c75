#pragma once
// The result code of every JSON-RPC operation: 0 is success, everything else a failure.

#include <cstdint>
#include <string>

namespace client_data_types {

class Statuscode
{
public:
    enum Value : std::int32_t {
        OK = 0,
        UNDEFINED = -1,
        NOLOGIN = -2,
        INVID = -3,
        NOPERM = -4,
        CONNECT = -5,
        NOT_IN_SYNC = -6,
        INVSIGNATURE = -7,
        INVFILE = -8,
        SCAN_RUNNING = -9,
        NODATA = -10,
        CANTEXECUTE = -11,
        FILENOTFOUND = -12,
        INVLOGIN = -13,
        NO_SCAN_RUNNING = -14,
        INV_CLIENT_TYPE = -15,
        INV_IH_IMPORT_FILE = -16,
        INVALID_DATA = -17,
        ACC_IN_USE = -18,
        GENERAL_ERROR = 100,
        UNAUTHORIZED_ACCESS = 101,
    };

    constexpr Statuscode(std::int32_t value = UNDEFINED)
        : value_(value)
    {
    }

    constexpr std::int32_t value() const { return value_; }
    constexpr operator std::int32_t() const { return value_; }

    // The name of the code ("OK", "CONNECT", ...); "_ENUM_MACRO_FAILURE_" for any other value.
    std::string toString() const;

    // True for the codes of the table above.
    static bool isValidRepresentation(std::int32_t value);

private:
    std::int32_t value_;
};

} // namespace client_data_types
