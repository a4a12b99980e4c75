#pragma once
// The value types that the client core hands to the GUI through the notification interface
// and receives from it: result and state enumerations, login data, the items of the server's
// door, camera, image and server lists, and the strong text types of ids and names. Plain
// values, copied freely between threads. The GUI compiles the same definitions: field order
// and numeric values are fixed.
//
// Each enumeration is a record of one unsigned 32-bit value; toString gives the enumerator's
// name and "_ENUM_MACRO_FAILURE_" for a value outside the table.

#include <basic/type_promoter.h>
#include <client_data_types/status_code.h>
#include <types/compact_uuid.h>

#include <cstdint>
#include <string>

namespace client_data_types {
struct KVOCamDevData;
struct KVODoorDevData;
} // namespace client_data_types

namespace video_data_types {
struct Image;
}

namespace morl2_client {
namespace core {

// The result of a request, first argument of most notifications.
class NotificationStatus
{
public:
    enum Value : std::uint32_t {
        KVO_OK = 0,
        KVO_FAILED = 1,
    };

    constexpr NotificationStatus(Value value = KVO_OK)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr NotificationStatus(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    // The enumerator's name.
    std::string toString() const;

    Value value;
};

// The result of a login.
class LoginStatus
{
public:
    enum Value : std::uint32_t {
        KVO_OK = 0,
        KVO_LOGIN_FAILED = 1,
        KVO_LOGIN_CREDENTIALS_INVALID = 2,
        KVO_NO_CFG_DATA = 3,
        KVO_SIP_LOGIN_FAILED = 4,
        KVO_WRONG_CLIENT_VERSION = 5,
        KVO_WRONG_CLIENT_TYPE = 6,
        KVO_ACCOUNT_IN_USE = 7,
        KVO_MQTT_LOGIN_FAILED = 8,
        KVO_WRONG_MIN_VERSION = 9,
        KVO_NO_UPDATE_BACKEND = 10,
        KVO_INTERNAL_ERROR = 11,
        KVO_UPDATE_BACKEND_PROVIDES_BAD_VERSION = 12,
    };

    constexpr LoginStatus(Value value = KVO_OK)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr LoginStatus(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    // The enumerator's name.
    std::string toString() const;

    Value value;
};

// The result of the check of the client version against the server's manifest.
class VersionCheckStatus
{
public:
    enum Value : std::uint32_t {
        KVO_VERSION_OK = 0,
        KVO_VERSION_CHECK_FAILED = 1,
        KVO_WRONG_VERSION = 2,
        KVO_CLIENT_NOT_SUPPORTED = 3,
    };

    constexpr VersionCheckStatus(Value value = KVO_VERSION_OK)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr VersionCheckStatus(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    // The enumerator's name.
    std::string toString() const;

    Value value;
};

// The SIP registration state.
class regState
{
public:
    enum Value : std::uint32_t {
        KVO_UNREGISTERED = 0,
        KVO_REGISTER_IN_PROGRESS = 1,
        KVO_REGISTERED = 2,
        KVO_REGISTER_FAILED = 3,
    };

    constexpr regState(Value value = KVO_UNREGISTERED)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr regState(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    // The enumerator's name.
    std::string toString() const;

    Value value;
};

// The state of a call as the GUI sees it.
class CallState
{
public:
    enum Value : std::uint32_t {
        CS_READY = 0,
        CS_HIDDEN = 1,
        CS_IN_BACKGROUND = 2,
        CS_LOCAL_RINGING = 3,
        CS_TRYING = 4,
        CS_REMOTE_RINGING = 5,
        CS_CONNECTED = 6,
        CS_HANGING_UP = 7,
        CS_FINISHED = 8,
        CS_ON_HOLD_LOCAL = 9,
        CS_ON_HOLD_REMOTE = 10,
        CS_ON_HOLD_LOCAL_AND_REMOTE = 11,
        CS_DESTROYED = 12,
    };

    constexpr CallState(Value value = CS_READY)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr CallState(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    // The enumerator's name.
    std::string toString() const;

    Value value;
};

// The client's call type.
class CallType
{
public:
    enum Value : std::uint32_t {
        KVO_NOT_SPECIFIED = 0,
        KVO_DOOR_CALL = 1,
        KVO_DOOR_DIRECT_CALL = 2,
        KVO_STANDARD_CALL = 3,
        KVO_STOREY_CALL = 4,
        KVO_OBSERVATION = 5,
    };

    constexpr CallType(Value value = KVO_NOT_SPECIFIED)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr CallType(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    // The enumerator's name.
    std::string toString() const;

    Value value;
};

// Why a call could not be started.
class CallStartFailedReason
{
public:
    enum Value : std::uint32_t {
        CSF_UNDEFINED = 0,
        CSF_NO_FREE_LINES_AVAILABLE = 1,
    };

    constexpr CallStartFailedReason(Value value = CSF_UNDEFINED)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr CallStartFailedReason(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    // The enumerator's name.
    std::string toString() const;

    Value value;
};

// Why a call's video could not be started.
class VideoStartFailedReason
{
public:
    enum Value : std::uint32_t {
        VSF_UNDEFINED = 0,
        VSF_MAX_STREAM_COUNT_EXCEEDED = 1,
    };

    constexpr VideoStartFailedReason(Value value = VSF_UNDEFINED)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr VideoStartFailedReason(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    // The enumerator's name.
    std::string toString() const;

    Value value;
};

struct LoginData
{
    std::string server;
    std::string userName;
    std::string password;
    // Stored and returned, never evaluated by the core.
    bool flag = false;
};
bool operator==(const LoginData& a, const LoginData& b);

struct CameraListItem
{
    std::int32_t id = 0;
    std::string name;
    std::string callNumber;
};
bool operator==(const CameraListItem& a, const CameraListItem& b);

struct ContactListItem
{
    // What a contact can do: its `media`.
    enum Media : std::int32_t { NONE = 0, AUDIO = 1, VIDEO = 2, AUDIO_AND_VIDEO = 3 };

    std::int32_t id = 0;
    std::string name;
    std::string callNumber;
    std::int32_t type = 0;
    std::int32_t media = NONE;
};
bool operator==(const ContactListItem& a, const ContactListItem& b);

struct ImageListItem
{
    std::int32_t id = 0;
    std::string date;
    std::string cameraName;
    types::CompactUuid callId;
};
bool operator==(const ImageListItem& a, const ImageListItem& b);

struct ImageData
{
    std::int32_t id = 0;
    std::string date;
    std::string cameraName;
    types::CompactUuid callId;
    // The image file in base64.
    std::string content;
};
bool operator==(const ImageData& a, const ImageData& b);

struct ServerListItem
{
    std::string hostName;
    std::string ipAddress;
    std::string netmask;
    std::string macAddress;
    std::string serverName;
    std::string serialNumber;
    std::string serverVersion;
};
bool operator==(const ServerListItem& a, const ServerListItem& b);

struct CallIdTag
{};
struct ImageIdTag
{};
struct CallPartnerDisplayNameTag
{};
struct LicenseInformationsTag
{};
using CallId = basic::TypePromoter<std::string, CallIdTag>;
using ImageId = basic::TypePromoter<std::string, ImageIdTag>;
using CallPartnerDisplayName = basic::TypePromoter<std::string, CallPartnerDisplayNameTag>;
using LicenseInformations = basic::TypePromoter<std::string, LicenseInformationsTag>;

// ---- conversions applied when the core fills these types ----------------------------------

// true: KVO_OK, false: KVO_FAILED.
[[nodiscard]] NotificationStatus notificationStatusFromBool(bool ok);
// OK: KVO_OK, every other code KVO_FAILED.
[[nodiscard]] NotificationStatus
notificationStatusFromStatuscode(client_data_types::Statuscode status);
// The media account's registration state: 1, 2 and 3 keep their value, all else is
// KVO_UNREGISTERED.
[[nodiscard]] regState regStateFromAccountState(std::int32_t accountState);

// An entry of the server's camera list at `position` (from 0); the call number stands in for
// an empty name.
[[nodiscard]] CameraListItem toCameraListItem(const client_data_types::KVOCamDevData& camera,
                                              std::int32_t position);
// A door of the server's door list: type 1, media from its audio and video flags; the call
// number stands in for an empty name.
[[nodiscard]] ContactListItem toContactListItem(const client_data_types::KVODoorDevData& door);
// An entry of the server's image list.
[[nodiscard]] ImageListItem toImageListItem(const video_data_types::Image& image);
// A single image of the server; its call id stays nil.
[[nodiscard]] ImageData toImageData(const video_data_types::Image& image);
// A discovery answer of seven "|"-separated fields, in their order. False, with `item`
// unchanged, when the answer does not have that form; the fields are not checked further.
[[nodiscard]] bool toServerListItem(const std::string& answer, ServerListItem& item);

} // namespace core
} // namespace morl2_client
