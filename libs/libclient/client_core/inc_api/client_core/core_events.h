#pragma once
// The client core's events on the event bus and their records. The names are the texts that
// publishers and consumers agree on; a record's member names are its JSON keys.
//
// Records may hold passwords ("password" of the login data and of the client configuration):
// never log one.

#include <dto/structure.h>
#include <dto/value.h>

#include <string>

namespace morl2_client {
namespace events {

// LoginChangedData: the login data were updated with publishing requested.
inline constexpr const char* LOGIN_DATA_CHANGED = "login data changed";
// SipRegisterStateChangedData: the SIP registration state changed.
inline constexpr const char* SIP_REGISTER_STATE_CHANGED = "SIP register state changed";
// MqttUpData: the MQTT connection of the login is up.
inline constexpr const char* MQTT_UP = "mqtt up";
// No record.
inline constexpr const char* LOGGED_IN = "logged in";
// No record.
inline constexpr const char* LOGGED_OUT = "logged out";
// ClientConfigChanged: the server's client configuration was received.
inline constexpr const char* CLIENT_CONFIG_CHANGED = "client config changed";
// No record: the phone book changed.
inline constexpr const char* CONTACT_DATA_UPDATED = "contact data updated";
// No record: deleting one door image or all of them succeeded.
inline constexpr const char* IMAGE_DATA_CHANGED = "image data changed";

} // namespace events

using TextMember = dto::MemberPtr<dto::Value<std::string>>;
using NumberMember = dto::MemberPtr<dto::Value<long long>>;
using FlagMember = dto::MemberPtr<dto::Value<bool>>;

class LoginChangedData : public dto::Structure<LoginChangedData>
{
public:
    explicit LoginChangedData(const std::string& name = "loginChangedData",
                              const bool& optional = false);

    TextMember server;
    TextMember userName;
    TextMember password;
    TextMember serverVersion;
    // No operation of the client sets it: always empty.
    TextMember accessToken;
    TextMember originalServerName;
};

class SipRegisterStateChangedData : public dto::Structure<SipRegisterStateChangedData>
{
public:
    explicit SipRegisterStateChangedData(const std::string& name = "sipRegisterStateChangedData",
                                         const bool& optional = false);

    // The text of the new core::regState ("KVO_REGISTERED", ...).
    TextMember state;
};

class MqttUpData : public dto::Structure<MqttUpData>
{
public:
    explicit MqttUpData(const std::string& name = "mqttUpData", const bool& optional = false);

    // The device id the MQTT login used.
    TextMember deviceId;
};

// The server's client configuration ("reqConfig") and the client's own version and build.
class ClientConfigChanged : public dto::Structure<ClientConfigChanged>
{
public:
    explicit ClientConfigChanged(const std::string& name = "clientConfigChanged",
                                 const bool& optional = false);

    TextMember sipAccount;
    TextMember password;
    TextMember callNumber;
    TextMember displayName;
    TextMember serverIp;
    NumberMember port;
    NumberMember refresh;
    FlagMember ihConfigured;
    TextMember lastDoorNo;
    FlagMember manPictureStore;
    FlagMember allowDoorDirectCall;
    FlagMember allowObservation;
    TextMember stunIp;
    NumberMember stunPort;
    TextMember hwId;
    TextMember dyndnsName;
    NumberMember rpcPort;
    NumberMember sipExtern;
    // True exactly when the configuration's CTI mode is 1.
    FlagMember ctiMode;
    // Compact UUIDs in their dashed form.
    TextMember ctiPhoneEndpointId;
    FlagMember automationDisplayed;
    TextMember automationUrl;
    TextMember endpointUuid;
    TextMember clientVersion;
    NumberMember clientBuild;
};

} // namespace morl2_client
