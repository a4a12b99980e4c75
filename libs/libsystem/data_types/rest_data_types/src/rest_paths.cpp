/*
 * Defines the gateway's REST path templates, MQTT topic templates, placeholder names, device kinds
 * by system type, and the parts of JSON schema ids. Most templates are built by appending segments
 * to an earlier template with operator/. They therefore depend on the definitions of this file
 * running top to bottom during static initialization, which is why a few of the otherwise unused
 * resources are defined early. Placeholders come from the param names through the wild helper, and
 * a request later fills them through replaceWildcard.
 */
#include <rest_data_types/rest_paths.h>

// Definition order matters: every template is defined after the one it extends.

namespace rest_paths {

namespace param {
// These texts become the names inside the braces of the templates, and requests fill placeholders
// using the same names.
const std::string DIRECTORY_ID = "directoryId";
const std::string CONTACT_ID = "contactId";
const std::string ENTRY_ID = "entryId";
const std::string FAVORITE_ID = "favoriteId";
const std::string IMAGE_ID = "imageId";
const std::string CAMERA_ID = "cameraId";
const std::string DEVICE_ID = "deviceId";
const std::string CALL_ID = "callId";
const std::string CALLEE_ID = "calleeId";
const std::string PBX_SYSTEM_ID = "pbxSystemId";
const std::string USER_ID = "userId";
const std::string CALLNUMBER = "callnumber";
const std::string CONSUMER_CONFIGURATION_ID = "consumerConfigurationId";
const std::string SUBSCRIBER = "subscriber";
const std::string TYPE = "type";
const std::string CLIENT_TYPE = "clientType";
const std::string COOKIE = "cookie";
const std::string COUNT = "count";
const std::string SIP_CALL_ID = "sipCallId";
const std::string PBX_SYSTEM_TYPE = "pbxSystemType";
} // namespace param

namespace {
// A shorthand for types::Uri::wildcard. The header describes the result for "entryId" as the
// segment "{entryId}".
types::Uri wild(const std::string& name)
{
    return types::Uri::wildcard(name);
}
} // namespace

const types::Uri OP_API_BASE("api/op/v1.0");
const types::Uri INIT_API_BASE("api/init/v1.0");
const types::Uri MQTT_INIT_BASE("init");
// Built from MQTT_INIT_BASE, giving init/v1.0, so it must follow that definition.
const types::Uri MQTT_INIT_V1_BASE = MQTT_INIT_BASE / "v1.0";
// Prefixes "api-gateway" to OP_API_BASE, giving api-gateway/api/op/v1.0, so OP_API_BASE must
// already be built.
const types::Uri GATEWAY_OP_API_BASE = types::Uri("api-gateway") / OP_API_BASE;
const types::Uri PHONE_SERVICE_BASE("phone/v1.0");

// Listed among the unused resources, but defined here because JOURNAL_ENTRIES below extends it.
const types::Uri PHONE_JOURNAL("phone/journal");
const types::Uri JOURNAL_ENTRIES = PHONE_JOURNAL / "entries";
// Gives phone/journal/entries/{entryId}.
const types::Uri JOURNAL_ENTRY = JOURNAL_ENTRIES / wild(param::ENTRY_ID);
const types::Uri PHONEBOOK_DIRECTORIES("phonebook/directories");
const types::Uri PHONEBOOK_CONTACTS("phonebook/contacts");
const types::Uri PHONEBOOK_DIRECTORY = PHONEBOOK_DIRECTORIES / wild(param::DIRECTORY_ID);
const types::Uri PHONEBOOK_DIRECTORY_CONTACTS = PHONEBOOK_DIRECTORY / "contacts";
// Gives phonebook/directories/{directoryId}/contacts/{contactId}, which has two placeholders that
// a request fills separately.
const types::Uri PHONEBOOK_DIRECTORY_CONTACT =
    PHONEBOOK_DIRECTORY_CONTACTS / wild(param::CONTACT_ID);
const types::Uri PHONEBOOK_FAVORITES("phonebook/favorites");
const types::Uri PHONEBOOK_FAVORITE = PHONEBOOK_FAVORITES / wild(param::FAVORITE_ID);
// Defined early for the same reason as PHONE_JOURNAL: OAUTH_TOKEN extends it, giving
// system/oauth/token.
const types::Uri SYSTEM_OAUTH("system/oauth");
const types::Uri OAUTH_TOKEN = SYSTEM_OAUTH / "token";
const types::Uri SERVER_MANIFEST = INIT_API_BASE / "serverManifest";
// Defined early because CA_CERTIFICATE extends it.
const types::Uri CLIENTS("clients");
const types::Uri CA_CERTIFICATE = CLIENTS / "hvx.ca.pem";

// Reuses the directory template, giving phonebook/directories/{directoryId}/changed.
const types::Uri NOTIFY_DIRECTORY_CHANGED = PHONEBOOK_DIRECTORY / "changed";
namespace {
// These are helpers internal to this file that share the phonebook/{userId}/favorites prefix among
// the four favourite notices.
const types::Uri USER_FAVORITES = types::Uri("phonebook") / wild(param::USER_ID) / "favorites";
const types::Uri USER_FAVORITE = USER_FAVORITES / wild(param::FAVORITE_ID);
// "+" is a literal segment here, giving for example phonebook/{userId}/favorites/+/added. Used as
// an MQTT topic, it matches any single favourite id.
const types::Uri USER_ANY_FAVORITE = USER_FAVORITES / "+";
} // namespace
const types::Uri NOTIFY_FAVORITE_ADDED = USER_FAVORITE / "added";
const types::Uri NOTIFY_ANY_FAVORITE_ADDED = USER_ANY_FAVORITE / "added";
const types::Uri NOTIFY_FAVORITE_DELETED = USER_FAVORITE / "deleted";
const types::Uri NOTIFY_ANY_FAVORITE_DELETED = USER_ANY_FAVORITE / "deleted";
// Gives phone/{deviceId}/journal/changed.
const types::Uri NOTIFY_JOURNAL_CHANGED =
    types::Uri("phone") / wild(param::DEVICE_ID) / "journal/changed";

const types::Uri CERTIFICATE_MANIFEST = INIT_API_BASE / "certificateManifest";
const types::Uri CERTIFICATE_UPDATE_MANIFEST = INIT_API_BASE / "certificateUpdateManifest";
const types::Uri UPDATE_MANIFEST = INIT_API_BASE / "updateManifest";
const types::Uri OAUTH_TOKEN_SHORT("oauth/token");
const types::Uri SYSTEM_CONFIG("system/config");
const types::Uri SYSTEM_CONFIG_DATETIME = SYSTEM_CONFIG / "datetime";
const types::Uri SYSTEM_CONFIG_NETWORK = SYSTEM_CONFIG / "network";
const types::Uri SYSTEM_DEVICES("system/devices");
const types::Uri SYSTEM_DEVICE = SYSTEM_DEVICES / wild(param::DEVICE_ID);
const types::Uri SYSTEM_DEVICE_CONFIG = SYSTEM_DEVICE / "config";
const types::Uri SYSTEM_DEVICE_LOCAL_SETTINGS = SYSTEM_DEVICE / "localSettings";
const types::Uri SYSTEM_DEVICE_PHONE = SYSTEM_DEVICE / "phone";
const types::Uri SYSTEM_DEVICE_PHONE_CALLS = SYSTEM_DEVICE_PHONE / "calls";
const types::Uri SYSTEM_DEVICE_PHONE_CALL = SYSTEM_DEVICE_PHONE_CALLS / wild(param::CALL_ID);
const types::Uri SYSTEM_DEVICE_PHONE_PUSH_TOKEN = SYSTEM_DEVICE_PHONE / "pushToken";
const types::Uri NOTIFY_CALL = SYSTEM_DEVICE_PHONE_CALL;
// The "+" version of NOTIFY_CALL, system/devices/{deviceId}/phone/calls/+, which keeps the device
// placeholder and matches any call.
const types::Uri NOTIFY_ANY_CALL = SYSTEM_DEVICE_PHONE_CALLS / "+";
// Gives init/v1.0/system/server/state, built from MQTT_INIT_V1_BASE.
const types::Uri MQTT_SERVER_STATE = MQTT_INIT_V1_BASE / "system/server/state";
const types::Uri SYSTEM_LOG_UPLOAD("system/log/upload");
const types::Uri SYSTEMDATA_DEVICES("systemdata/devices");
const types::Uri SYSTEMDATA_DEVICE = SYSTEMDATA_DEVICES / wild(param::DEVICE_ID);
const types::Uri PHONE_CONFIG("phone/config");
const types::Uri PHONE_CONFIG_PERMISSION = PHONE_CONFIG / "permission";
const types::Uri PHONE_DEVICES("phone/devices");
// Extends the directory-contact template from the requested section, giving
// .../contacts/{contactId}/entries.
const types::Uri PHONEBOOK_CONTACT_ENTRIES = PHONEBOOK_DIRECTORY_CONTACT / "entries";
const types::Uri PHONEBOOK_CONTACT_ENTRY = PHONEBOOK_CONTACT_ENTRIES / wild(param::ENTRY_ID);
const types::Uri IN_HOME("in-home");
const types::Uri IN_HOME_OPEN_DOOR_REQUESTS = IN_HOME / "openDoorRequests";
const types::Uri IN_HOME_SWITCH_LIGHT_REQUESTS = IN_HOME / "switchLightRequests";
const types::Uri VIDEO("video");
const types::Uri VIDEO_CAMERAS = VIDEO / "cameras";
const types::Uri VIDEO_CAMERA = VIDEO_CAMERAS / wild(param::CAMERA_ID);
const types::Uri VIDEO_CAMERA_SNAPSHOTS = VIDEO_CAMERA / "snapshots";
const types::Uri VIDEO_CAMERA_SINK_STREAMS = VIDEO_CAMERA / "videoSinkStreams";
const types::Uri VIDEO_CAMERA_SOURCE_STREAMS = VIDEO_CAMERA / "videoSourceStreams";
const types::Uri VIDEO_CONFIG_IMAGE_STORE = VIDEO / "config/imageStore";
const types::Uri VIDEO_IMAGE_STORE = VIDEO / "imageStore";
const types::Uri VIDEO_IMAGE_STORE_IMAGES = VIDEO_IMAGE_STORE / "images";
const types::Uri VIDEO_IMAGE_STORE_IMAGE = VIDEO_IMAGE_STORE_IMAGES / wild(param::IMAGE_ID);
// The phone-service resources all hang off PHONE_SERVICE_BASE, for example
// phone/v1.0/devices/{deviceId}/phone/calls/{callId}.
const types::Uri PS_EXTENSIONS = PHONE_SERVICE_BASE / "extensions";
const types::Uri PS_PBX_SYSTEMS = PHONE_SERVICE_BASE / "pbxSystems";
const types::Uri PS_PBX_SYSTEM = PS_PBX_SYSTEMS / wild(param::PBX_SYSTEM_ID);
const types::Uri PS_CONFIG = PHONE_SERVICE_BASE / "config";
const types::Uri PS_CONFIG_NETWORK = PS_CONFIG / "network";
const types::Uri PS_CALLEES = PHONE_SERVICE_BASE / "callees";
const types::Uri PS_CALLEE = PS_CALLEES / wild(param::CALLEE_ID);
const types::Uri PS_DEVICES = PHONE_SERVICE_BASE / "devices";
const types::Uri PS_DEVICE = PS_DEVICES / wild(param::DEVICE_ID);
const types::Uri PS_DEVICE_PHONE = PS_DEVICE / "phone";
const types::Uri PS_DEVICE_PHONE_CALLS = PS_DEVICE_PHONE / "calls";
const types::Uri PS_DEVICE_PHONE_CALL = PS_DEVICE_PHONE_CALLS / wild(param::CALL_ID);
const types::Uri PS_DEVICE_PHONE_PUSH_TOKEN = PS_DEVICE_PHONE / "pushToken";

// Keys are system-type prefixes and values are the kind names. A system type starting with "TK" is
// a "PBX", for example.
const std::map<std::string, std::string> DEVICE_KINDS = {
    {"HVX", "DEVICE"},
    {"TK", "PBX"},
};

namespace json_schema {
// Per the header, an id is ID_BASE followed by the other parts joined with SEPARATOR, that is
// ID_BASE + "/type/general/v1.0".
const std::string ID_BASE = "https://schema.orvy.example";
const std::string TYPE = "type";
const std::string GENERAL = "general";
const std::string VERSION = "v1.0";
const std::string SEPARATOR = "/";
} // namespace json_schema

} // namespace rest_paths
