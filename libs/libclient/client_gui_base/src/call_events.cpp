/*
 * Builds the payload records that call events carry on the event bus. Each constructor registers
 * its named fields with the Structure base: ids and extensions as text values, and states,
 * directions and types as numbers.
 */
#include <client_gui_base/call_events.h>

namespace morl2_client {
namespace {

using Text = dto::Value<std::string>;
using Number = dto::Value<long long>;

} // namespace

// The strings given to addMember are the field keys of the record. The call manager's
// publishCallState fills all five fields from a call before it raises CALL_STATE_CHANGED.
CallStateChangedData::CallStateChangedData(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , callId(addMember<Text>("callId"))
    , remoteExtension(addMember<Text>("remoteExtension"))
    , callState(addMember<Number>("callState"))
    , callDirection(addMember<Number>("callDirection"))
    , callType(addMember<Number>("callType"))
{
}

CallIdChangedData::CallIdChangedData(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , oldCallId(addMember<Text>("oldCallId"))
    , newCallId(addMember<Text>("newCallId"))
{
}

LastDoorChangedData::LastDoorChangedData(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , extension(addMember<Text>("extension"))
{
}

ObservationUpgradeIncomingData::ObservationUpgradeIncomingData(const std::string& name,
                                                               const bool& optional)
    : Structure(name, optional)
    , observationId(addMember<Text>("observationId"))
    , callId(addMember<Text>("callId"))
{
}

} // namespace morl2_client
