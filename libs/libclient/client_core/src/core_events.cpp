/*
 * Declares the payloads of core events as structures whose members are registered by name with
 * addMember, in the order listed. The string given to each member is its key. Text, Number and
 * Flag are string, long long and bool values.
 */
#include <client_core/core_events.h>

namespace morl2_client {
namespace {

using Text = dto::Value<std::string>;
using Number = dto::Value<long long>;
using Flag = dto::Value<bool>;

} // namespace

// Carries the password and access token alongside the server data, so anything that logs or
// forwards this event sees them too.
LoginChangedData::LoginChangedData(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , server(addMember<Text>("server"))
    , userName(addMember<Text>("userName"))
    , password(addMember<Text>("password"))
    , serverVersion(addMember<Text>("serverVersion"))
    , accessToken(addMember<Text>("accessToken"))
    , originalServerName(addMember<Text>("originalServerName"))
{
}

SipRegisterStateChangedData::SipRegisterStateChangedData(const std::string& name,
                                                         const bool& optional)
    : Structure(name, optional)
    , state(addMember<Text>("state"))
{
}

MqttUpData::MqttUpData(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , deviceId(addMember<Text>("deviceId"))
{
}

// Ports, refresh, sipExtern and clientBuild are numbers and the switches are flags. Everything
// else is text, including the SIP password.
ClientConfigChanged::ClientConfigChanged(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , sipAccount(addMember<Text>("sipAccount"))
    , password(addMember<Text>("password"))
    , callNumber(addMember<Text>("callNumber"))
    , displayName(addMember<Text>("displayName"))
    , serverIp(addMember<Text>("serverIp"))
    , port(addMember<Number>("port"))
    , refresh(addMember<Number>("refresh"))
    , ihConfigured(addMember<Flag>("ihConfigured"))
    , lastDoorNo(addMember<Text>("lastDoorNo"))
    , manPictureStore(addMember<Flag>("manPictureStore"))
    , allowDoorDirectCall(addMember<Flag>("allowDoorDirectCall"))
    , allowObservation(addMember<Flag>("allowObservation"))
    , stunIp(addMember<Text>("stunIp"))
    , stunPort(addMember<Number>("stunPort"))
    , hwId(addMember<Text>("hwId"))
    , dyndnsName(addMember<Text>("dyndnsName"))
    , rpcPort(addMember<Number>("rpcPort"))
    , sipExtern(addMember<Number>("sipExtern"))
    , ctiMode(addMember<Flag>("ctiMode"))
    , ctiPhoneEndpointId(addMember<Text>("ctiPhoneEndpointId"))
    , automationDisplayed(addMember<Flag>("automationDisplayed"))
    , automationUrl(addMember<Text>("automationUrl"))
    , endpointUuid(addMember<Text>("endpointUuid"))
    , clientVersion(addMember<Text>("clientVersion"))
    , clientBuild(addMember<Number>("clientBuild"))
{
}

} // namespace morl2_client
