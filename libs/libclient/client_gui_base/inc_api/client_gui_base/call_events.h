#pragma once
// The events of call handling on the client event bus and their records. The names are the
// texts that publishers and consumers agree on; a record's member names are its JSON keys.
// Each publication builds a new record, fills it and moves it into its event.

#include <dto/structure.h>
#include <dto/value.h>

#include <string>

namespace morl2_client {
namespace gui_base {
namespace events {

// CallStateChangedData: a call entered a state, or the call manager reports one for it.
inline constexpr const char* CALL_STATE_CHANGED = "call state changed";
// CallIdChangedData: a call's id was replaced.
inline constexpr const char* CALL_ID_CHANGED = "call id changed";
// LastDoorChangedData: the call manager decided about the last door.
inline constexpr const char* LAST_DOOR_CHANGED = "last door changed";
// ObservationUpgradeIncomingData: a running observation of a door becomes a call to it.
inline constexpr const char* OBSERVATION_UPGRADE_INCOMING = "observation upgrade incoming";

} // namespace events
} // namespace gui_base

class CallStateChangedData : public dto::Structure<CallStateChangedData>
{
public:
    explicit CallStateChangedData(const std::string& name = "callStateChangedData",
                                  const bool& optional = false);

    dto::MemberPtr<dto::Value<std::string>> callId;
    dto::MemberPtr<dto::Value<std::string>> remoteExtension;
    // A core::CallState value.
    dto::MemberPtr<dto::Value<long long>> callState;
    // A phone_data_types::CallDirection value: 0 incoming, 1 outgoing.
    dto::MemberPtr<dto::Value<long long>> callDirection;
    // A core::CallType value.
    dto::MemberPtr<dto::Value<long long>> callType;
};

class CallIdChangedData : public dto::Structure<CallIdChangedData>
{
public:
    explicit CallIdChangedData(const std::string& name = "callIdChangedData",
                               const bool& optional = false);

    dto::MemberPtr<dto::Value<std::string>> oldCallId;
    dto::MemberPtr<dto::Value<std::string>> newCallId;
};

class LastDoorChangedData : public dto::Structure<LastDoorChangedData>
{
public:
    explicit LastDoorChangedData(const std::string& name = "lastDoorChangedData",
                                 const bool& optional = false);

    // The last door's extension; empty (as a fresh record has it): there is no last door.
    dto::MemberPtr<dto::Value<std::string>> extension;
};

class ObservationUpgradeIncomingData : public dto::Structure<ObservationUpgradeIncomingData>
{
public:
    explicit ObservationUpgradeIncomingData(
        const std::string& name = "observationUpgradeIncomingData", const bool& optional = false);

    // The call id of the running observation, and of the call that replaces it.
    dto::MemberPtr<dto::Value<std::string>> observationId;
    dto::MemberPtr<dto::Value<std::string>> callId;
};

} // namespace morl2_client
