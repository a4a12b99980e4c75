/*
 * Gives the core's value types their text names, equality and conversions from data, video and
 * finder types. Each toString switches over the known enumerators and falls back to a fixed
 * marker. Each operator== compares a listed set of fields as a tuple. The to... functions copy
 * fields across and fill in fallbacks where the source is empty.
 */
#include <client_core/core_types.h>

#include <client_data_types/dev_data.h>
#include <finder/finder.h>
#include <video_data_types/image.h>

#include <tuple>

namespace morl2_client {
namespace core {
namespace {

// Returned by every toString when the value matches none of its cases, such as a number cast in
// from outside that no enumerator has.
const char* const ENUM_FAILURE = "_ENUM_MACRO_FAILURE_";

} // namespace

std::string NotificationStatus::toString() const
{
    switch (value) {
    case NotificationStatus::KVO_OK:
        return "KVO_OK";
    case NotificationStatus::KVO_FAILED:
        return "KVO_FAILED";
    }
    return ENUM_FAILURE;
}

std::string LoginStatus::toString() const
{
    switch (value) {
    case LoginStatus::KVO_OK:
        return "KVO_OK";
    case LoginStatus::KVO_LOGIN_FAILED:
        return "KVO_LOGIN_FAILED";
    case LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID:
        return "KVO_LOGIN_CREDENTIALS_INVALID";
    case LoginStatus::KVO_NO_CFG_DATA:
        return "KVO_NO_CFG_DATA";
    case LoginStatus::KVO_SIP_LOGIN_FAILED:
        return "KVO_SIP_LOGIN_FAILED";
    case LoginStatus::KVO_WRONG_CLIENT_VERSION:
        return "KVO_WRONG_CLIENT_VERSION";
    case LoginStatus::KVO_WRONG_CLIENT_TYPE:
        return "KVO_WRONG_CLIENT_TYPE";
    case LoginStatus::KVO_ACCOUNT_IN_USE:
        return "KVO_ACCOUNT_IN_USE";
    case LoginStatus::KVO_MQTT_LOGIN_FAILED:
        return "KVO_MQTT_LOGIN_FAILED";
    case LoginStatus::KVO_WRONG_MIN_VERSION:
        return "KVO_WRONG_MIN_VERSION";
    case LoginStatus::KVO_NO_UPDATE_BACKEND:
        return "KVO_NO_UPDATE_BACKEND";
    case LoginStatus::KVO_INTERNAL_ERROR:
        return "KVO_INTERNAL_ERROR";
    case LoginStatus::KVO_UPDATE_BACKEND_PROVIDES_BAD_VERSION:
        return "KVO_UPDATE_BACKEND_PROVIDES_BAD_VERSION";
    }
    return ENUM_FAILURE;
}

std::string VersionCheckStatus::toString() const
{
    switch (value) {
    case VersionCheckStatus::KVO_VERSION_OK:
        return "KVO_VERSION_OK";
    case VersionCheckStatus::KVO_VERSION_CHECK_FAILED:
        return "KVO_VERSION_CHECK_FAILED";
    case VersionCheckStatus::KVO_WRONG_VERSION:
        return "KVO_WRONG_VERSION";
    case VersionCheckStatus::KVO_CLIENT_NOT_SUPPORTED:
        return "KVO_CLIENT_NOT_SUPPORTED";
    }
    return ENUM_FAILURE;
}

std::string regState::toString() const
{
    switch (value) {
    case regState::KVO_UNREGISTERED:
        return "KVO_UNREGISTERED";
    case regState::KVO_REGISTER_IN_PROGRESS:
        return "KVO_REGISTER_IN_PROGRESS";
    case regState::KVO_REGISTERED:
        return "KVO_REGISTERED";
    case regState::KVO_REGISTER_FAILED:
        return "KVO_REGISTER_FAILED";
    }
    return ENUM_FAILURE;
}

std::string CallState::toString() const
{
    switch (value) {
    case CallState::CS_READY:
        return "CS_READY";
    case CallState::CS_HIDDEN:
        return "CS_HIDDEN";
    case CallState::CS_IN_BACKGROUND:
        return "CS_IN_BACKGROUND";
    case CallState::CS_LOCAL_RINGING:
        return "CS_LOCAL_RINGING";
    case CallState::CS_TRYING:
        return "CS_TRYING";
    case CallState::CS_REMOTE_RINGING:
        return "CS_REMOTE_RINGING";
    case CallState::CS_CONNECTED:
        return "CS_CONNECTED";
    case CallState::CS_HANGING_UP:
        return "CS_HANGING_UP";
    case CallState::CS_FINISHED:
        return "CS_FINISHED";
    case CallState::CS_ON_HOLD_LOCAL:
        return "CS_ON_HOLD_LOCAL";
    case CallState::CS_ON_HOLD_REMOTE:
        return "CS_ON_HOLD_REMOTE";
    case CallState::CS_ON_HOLD_LOCAL_AND_REMOTE:
        return "CS_ON_HOLD_LOCAL_AND_REMOTE";
    case CallState::CS_DESTROYED:
        return "CS_DESTROYED";
    }
    return ENUM_FAILURE;
}

std::string CallType::toString() const
{
    switch (value) {
    case CallType::KVO_NOT_SPECIFIED:
        return "KVO_NOT_SPECIFIED";
    case CallType::KVO_DOOR_CALL:
        return "KVO_DOOR_CALL";
    case CallType::KVO_DOOR_DIRECT_CALL:
        return "KVO_DOOR_DIRECT_CALL";
    case CallType::KVO_STANDARD_CALL:
        return "KVO_STANDARD_CALL";
    case CallType::KVO_STOREY_CALL:
        return "KVO_STOREY_CALL";
    case CallType::KVO_OBSERVATION:
        return "KVO_OBSERVATION";
    }
    return ENUM_FAILURE;
}

std::string CallStartFailedReason::toString() const
{
    switch (value) {
    case CallStartFailedReason::CSF_UNDEFINED:
        return "CSF_UNDEFINED";
    case CallStartFailedReason::CSF_NO_FREE_LINES_AVAILABLE:
        return "CSF_NO_FREE_LINES_AVAILABLE";
    }
    return ENUM_FAILURE;
}

std::string VideoStartFailedReason::toString() const
{
    switch (value) {
    case VideoStartFailedReason::VSF_UNDEFINED:
        return "VSF_UNDEFINED";
    case VideoStartFailedReason::VSF_MAX_STREAM_COUNT_EXCEEDED:
        return "VSF_MAX_STREAM_COUNT_EXCEEDED";
    }
    return ENUM_FAILURE;
}

// Fields are compared in the listed order through std::tie, and only these fields: any other
// member of LoginData has no effect on equality.
bool operator==(const LoginData& a, const LoginData& b)
{
    return std::tie(a.server, a.userName, a.password, a.flag) ==
           std::tie(b.server, b.userName, b.password, b.flag);
}

bool operator==(const CameraListItem& a, const CameraListItem& b)
{
    return std::tie(a.id, a.name, a.callNumber) == std::tie(b.id, b.name, b.callNumber);
}

bool operator==(const ContactListItem& a, const ContactListItem& b)
{
    return std::tie(a.id, a.name, a.callNumber, a.type, a.media) ==
           std::tie(b.id, b.name, b.callNumber, b.type, b.media);
}

// ImageData compares the same fields as ImageListItem plus content, so two images with equal
// metadata but different bytes are unequal.
bool operator==(const ImageListItem& a, const ImageListItem& b)
{
    return std::tie(a.id, a.date, a.cameraName, a.callId) ==
           std::tie(b.id, b.date, b.cameraName, b.callId);
}

bool operator==(const ImageData& a, const ImageData& b)
{
    return std::tie(a.id, a.date, a.cameraName, a.callId, a.content) ==
           std::tie(b.id, b.date, b.cameraName, b.callId, b.content);
}

bool operator==(const ServerListItem& a, const ServerListItem& b)
{
    return std::tie(a.hostName, a.ipAddress, a.netmask, a.macAddress, a.serverName,
                    a.serialNumber, a.serverVersion) ==
           std::tie(b.hostName, b.ipAddress, b.netmask, b.macAddress, b.serverName,
                    b.serialNumber, b.serverVersion);
}

NotificationStatus notificationStatusFromBool(bool ok)
{
    return ok ? NotificationStatus::KVO_OK : NotificationStatus::KVO_FAILED;
}

// Any status other than OK counts as failure; there is no third outcome.
NotificationStatus notificationStatusFromStatuscode(client_data_types::Statuscode status)
{
    return status.value() == client_data_types::Statuscode::OK ? NotificationStatus::KVO_OK
                                                               : NotificationStatus::KVO_FAILED;
}

// The three listed states pass through by value, and everything else becomes KVO_UNREGISTERED.
// Example: -1 matches no label, so it yields KVO_UNREGISTERED rather than a regState built from
// -1. The cast to unsigned happens only after the switch has limited the value to known states.
regState regStateFromAccountState(std::int32_t accountState)
{
    switch (accountState) {
    case regState::KVO_REGISTER_IN_PROGRESS:
    case regState::KVO_REGISTERED:
    case regState::KVO_REGISTER_FAILED:
        return regState(static_cast<std::uint32_t>(accountState));
    default:
        return regState::KVO_UNREGISTERED;
    }
}

// The id is the camera's position in the list, not an id taken from the camera. The name falls
// back to the call number when it is empty. Example: an empty name with number 101 gives name 101
// and callNumber 101.
CameraListItem toCameraListItem(const client_data_types::KVOCamDevData& camera,
                                std::int32_t position)
{
    CameraListItem item;
    item.id = position;
    item.name = camera.name.empty() ? camera.number : camera.name;
    item.callNumber = camera.number;
    return item;
}

// type is always 1, and media is a bit set built from the door's flags. Example: audio only gives
// AUDIO, audio and video give AUDIO | VIDEO, and neither gives 0.
ContactListItem toContactListItem(const client_data_types::KVODoorDevData& door)
{
    ContactListItem item;
    item.id = door.id;
    item.name = door.name.empty() ? door.number : door.name;
    item.callNumber = door.number;
    item.type = 1;
    item.media = (door.hasAudio ? ContactListItem::AUDIO : 0) |
                 (door.hasVideo ? ContactListItem::VIDEO : 0);
    return item;
}

// Copies id, time, name and uuid; the image content is left out of list items.
ImageListItem toImageListItem(const video_data_types::Image& image)
{
    ImageListItem item;
    item.id = image.id;
    item.date = image.time;
    item.cameraName = image.name;
    item.callId = image.uuid;
    return item;
}

ImageData toImageData(const video_data_types::Image& image)
{
    ImageData data;
    data.id = image.id;
    data.date = image.time;
    data.cameraName = image.name;
    data.content = image.content;
    return data;
}

// Parses into a local item and copies it out only on success, so after a failed parse the caller's
// item keeps what it had.
bool toServerListItem(const std::string& answer, ServerListItem& item)
{
    ServerListItem parsed;
    if (!finder::parseServerInfo(answer, parsed.hostName, parsed.ipAddress, parsed.netmask,
                                 parsed.macAddress, parsed.serverName, parsed.serialNumber,
                                 parsed.serverVersion))
        return false;
    item = parsed;
    return true;
}

} // namespace core
} // namespace morl2_client
