#pragma once
// The path templates of the gateway's REST resources and of its change notices. A segment
// "{name}" is a placeholder that a request fills (types::Uri::replaceWildcard); "+" is a
// literal segment (the single-level wildcard when the template is an MQTT topic). Beside them,
// the device kinds by system type and the parts of the gateway's JSON schema identifiers.
// Namespace-scope constants, built before main in definition order and never changed.

#include <types/uri.h>

#include <map>
#include <string>

namespace rest_paths {

namespace param {
extern const std::string DIRECTORY_ID;
extern const std::string CONTACT_ID;
extern const std::string ENTRY_ID;
extern const std::string FAVORITE_ID;
extern const std::string IMAGE_ID;
extern const std::string CAMERA_ID;
extern const std::string DEVICE_ID;
extern const std::string CALL_ID;
extern const std::string CALLEE_ID;
extern const std::string PBX_SYSTEM_ID;
extern const std::string USER_ID;
extern const std::string CALLNUMBER;
extern const std::string CONSUMER_CONFIGURATION_ID;
extern const std::string SUBSCRIBER;
extern const std::string TYPE;
extern const std::string CLIENT_TYPE;
extern const std::string COOKIE;
extern const std::string COUNT;
extern const std::string SIP_CALL_ID;
extern const std::string PBX_SYSTEM_TYPE;
} // namespace param

// Bases.
extern const types::Uri OP_API_BASE;         // api/op/v1.0
extern const types::Uri INIT_API_BASE;       // api/init/v1.0
extern const types::Uri MQTT_INIT_BASE;      // init
extern const types::Uri MQTT_INIT_V1_BASE;   // init/v1.0
extern const types::Uri GATEWAY_OP_API_BASE; // api-gateway/api/op/v1.0
extern const types::Uri PHONE_SERVICE_BASE;  // phone/v1.0

// Resources below OP_API_BASE that requests use.
extern const types::Uri JOURNAL_ENTRIES;              // phone/journal/entries
extern const types::Uri JOURNAL_ENTRY;                // phone/journal/entries/{entryId}
extern const types::Uri PHONEBOOK_DIRECTORIES;        // phonebook/directories
extern const types::Uri PHONEBOOK_CONTACTS;           // phonebook/contacts
extern const types::Uri PHONEBOOK_DIRECTORY;          // phonebook/directories/{directoryId}
extern const types::Uri PHONEBOOK_DIRECTORY_CONTACTS; // .../{directoryId}/contacts
extern const types::Uri PHONEBOOK_DIRECTORY_CONTACT;  // .../contacts/{contactId}
extern const types::Uri PHONEBOOK_FAVORITES;          // phonebook/favorites
extern const types::Uri PHONEBOOK_FAVORITE;           // phonebook/favorites/{favoriteId}
extern const types::Uri OAUTH_TOKEN;                  // system/oauth/token
// Complete paths used without a base.
extern const types::Uri SERVER_MANIFEST; // api/init/v1.0/serverManifest
extern const types::Uri CA_CERTIFICATE;  // clients/hvx.ca.pem

// Change notices (MQTT topic templates).
extern const types::Uri NOTIFY_DIRECTORY_CHANGED; // phonebook/directories/{directoryId}/changed
extern const types::Uri NOTIFY_FAVORITE_ADDED;    // phonebook/{userId}/favorites/{favoriteId}/added
extern const types::Uri NOTIFY_ANY_FAVORITE_ADDED; // phonebook/{userId}/favorites/+/added
extern const types::Uri
    NOTIFY_FAVORITE_DELETED; // phonebook/{userId}/favorites/{favoriteId}/deleted
extern const types::Uri NOTIFY_ANY_FAVORITE_DELETED; // phonebook/{userId}/favorites/+/deleted
extern const types::Uri NOTIFY_JOURNAL_CHANGED;      // phone/{deviceId}/journal/changed
extern const types::Uri NOTIFY_CALL;       // system/devices/{deviceId}/phone/calls/{callId}
extern const types::Uri NOTIFY_ANY_CALL;   // system/devices/{deviceId}/phone/calls/+
extern const types::Uri MQTT_SERVER_STATE; // init/v1.0/system/server/state

// The rest of the gateway's resource tree; no request of this client uses them.
extern const types::Uri CERTIFICATE_MANIFEST;
extern const types::Uri CERTIFICATE_UPDATE_MANIFEST;
extern const types::Uri UPDATE_MANIFEST;
extern const types::Uri OAUTH_TOKEN_SHORT; // oauth/token
extern const types::Uri SYSTEM_OAUTH;
extern const types::Uri SYSTEM_CONFIG;
extern const types::Uri SYSTEM_CONFIG_DATETIME;
extern const types::Uri SYSTEM_CONFIG_NETWORK;
extern const types::Uri SYSTEM_DEVICES;
extern const types::Uri SYSTEM_DEVICE;
extern const types::Uri SYSTEM_DEVICE_CONFIG;
extern const types::Uri SYSTEM_DEVICE_LOCAL_SETTINGS;
extern const types::Uri SYSTEM_DEVICE_PHONE;
extern const types::Uri SYSTEM_DEVICE_PHONE_CALLS;
extern const types::Uri SYSTEM_DEVICE_PHONE_CALL;
extern const types::Uri SYSTEM_DEVICE_PHONE_PUSH_TOKEN;
extern const types::Uri SYSTEM_LOG_UPLOAD;
extern const types::Uri SYSTEMDATA_DEVICES;
extern const types::Uri SYSTEMDATA_DEVICE;
extern const types::Uri PHONE_JOURNAL;
extern const types::Uri PHONE_CONFIG;
extern const types::Uri PHONE_CONFIG_PERMISSION;
extern const types::Uri PHONE_DEVICES;
extern const types::Uri PHONEBOOK_CONTACT_ENTRIES;
extern const types::Uri PHONEBOOK_CONTACT_ENTRY;
extern const types::Uri IN_HOME;
extern const types::Uri IN_HOME_OPEN_DOOR_REQUESTS;
extern const types::Uri IN_HOME_SWITCH_LIGHT_REQUESTS;
extern const types::Uri CLIENTS;
extern const types::Uri VIDEO;
extern const types::Uri VIDEO_CAMERAS;
extern const types::Uri VIDEO_CAMERA;
extern const types::Uri VIDEO_CAMERA_SNAPSHOTS;
extern const types::Uri VIDEO_CAMERA_SINK_STREAMS;
extern const types::Uri VIDEO_CAMERA_SOURCE_STREAMS;
extern const types::Uri VIDEO_CONFIG_IMAGE_STORE;
extern const types::Uri VIDEO_IMAGE_STORE;
extern const types::Uri VIDEO_IMAGE_STORE_IMAGES;
extern const types::Uri VIDEO_IMAGE_STORE_IMAGE;
extern const types::Uri PS_EXTENSIONS;
extern const types::Uri PS_PBX_SYSTEMS;
extern const types::Uri PS_PBX_SYSTEM;
extern const types::Uri PS_CONFIG;
extern const types::Uri PS_CONFIG_NETWORK;
extern const types::Uri PS_CALLEES;
extern const types::Uri PS_CALLEE;
extern const types::Uri PS_DEVICES;
extern const types::Uri PS_DEVICE;
extern const types::Uri PS_DEVICE_PHONE;
extern const types::Uri PS_DEVICE_PHONE_CALLS;
extern const types::Uri PS_DEVICE_PHONE_CALL;
extern const types::Uri PS_DEVICE_PHONE_PUSH_TOKEN;

// The kind of device a system type names, by the type's prefix ("HVX" a device, "TK" a PBX).
extern const std::map<std::string, std::string> DEVICE_KINDS;

// The parts of the gateway's JSON schema identifiers: the base address, then "/"-separated
// type, "general" and version.
namespace json_schema {
extern const std::string ID_BASE;
extern const std::string TYPE;
extern const std::string GENERAL;
extern const std::string VERSION;
extern const std::string SEPARATOR;
} // namespace json_schema

} // namespace rest_paths
