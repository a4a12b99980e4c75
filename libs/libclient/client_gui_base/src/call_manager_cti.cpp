// The call manager's CTI calls: the phone service's call messages over MQTT become CTI calls
// and their states.
#include <client_gui_base/call_manager.h>

#include "call_ids.h"

#include <basic/printable.h>
#include <client_basic/client_log.h>
#include <client_core/i_mqtt_connector.h>
#include <dto/json/json_to_dto_translator.h>
#include <json_utils/json_utils.h>
#include <log/log.h>
#include <phone_service_rest_api_def/call_records.h>
#include <phone_service_rest_api_def/call_state.h>
#include <types/uri.h>

#include <algorithm>

namespace morl2_client {
namespace gui_base {

namespace {

using Direction = phone_data_types::CallDirection;

// Picks the log format for a state report whose call id is not in calls_. Only ringing and
// connected have their own text, and every other state gets the disconnected text. The logger
// fills '%' with the call id.
const char* unknownCallFormat(std::int32_t mediaState)
{
    switch (mediaState) {
    case kvoMedia::KVO_RINGING:
        return "Cannot send ringing to unknown SIP call '%'!";
    case kvoMedia::KVO_CONNECTED:
        return "Cannot send connected to unknown SIP call '%'!";
    default:
        return "Cannot send disconnected to unknown SIP call '%'!";
    }
}

} // namespace

// Subscribes to every call topic of this endpoint. The MQTT '+' matches one topic level, and the
// path names that level "callId", so the handler finds the id under that key in its wildcard
// values. Returns the connector's result, and a false result is also logged.
bool CallManager::onSipLoggedIn()
{
    // The topic and the path are built from this same string, so the wildcard value can only come
    // from a topic that matches both.
    const std::string endpoint = ctiPhoneEndpointId_.toString(types::CompactUuid::HEX_DASHED);
    const std::string topic = "system/devices/" + endpoint + "/phone/calls/+";
    const types::Uri path =
        types::Uri("system/devices/" + endpoint + "/phone/calls") / types::Uri::wildcard("callId");
    bool subscribed = false;
    // The connector reports success through `subscribed`, not through a return value.
    mqttConnector_->subscribe(
        topic, path, true,
        [this](const rest_data_types::WildcardValues& values,
               const std::vector<unsigned char>& payload) {
            onPhoneServiceCallMessage(values, payload);
        },
        subscribed);
    if (!subscribed)
        KVO_LOG(getLogChannel(), logging::ERROR, "MQTT subscribe for topic '%' failed!", topic);
    return subscribed;
}

// An empty payload counts as the call being gone: the id then comes only from the topic, and a
// disconnect is posted. Any other payload must be JSON for a phone-service Call record, and its
// state is mapped to a media state. Every path either returns early after a log or posts exactly
// one job.
void CallManager::onPhoneServiceCallMessage(
    const std::multimap<std::string, std::string>& topicValues,
    const std::vector<std::uint8_t>& payload)
{
    // On the connector's thread: parse, then one job on the worker. Nothing here waits.
    if (payload.empty()) {
        const auto callId = topicValues.find("callId");
        // The key is missing only when the topic did not match the subscribed wildcard path.
        if (callId == topicValues.end()) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Funny topic on call event!");
            return;
        }
        const std::string id = callId->second;
        if (!usableCallId(id)) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Unusable call id '%' on call event!",
                    basic::forLog(id));
            return;
        }
        // The id is captured by value because the job runs later, after this message's buffers are
        // gone.
        post([this, id] { onCtiCallState(id, kvoMedia::KVO_DISCONNECTED); });
        return;
    }
    // The payload bytes are copied into text so the JSON parser and the trace log can use them.
    const std::string text(payload.begin(), payload.end());
    phone_service_rest_api_def::phone::Call record;
    try {
        KVO_LOG(getLogChannel(), logging::TRACE, "Translating JSON payload to DTO %.",
                basic::forLog(text));
        const auto document = json_utils::parse(text);
        dto::json::JsonToDtoTranslator translator;
        translator.translate(*document, record);
        KVO_LOG(getLogChannel(), logging::TRACE, "Translated payload.");
    } catch (const json_utils::Exception& e) {
        // Its text quotes the payload escaped and cut already.
        KVO_LOG(getLogChannel(), logging::ERROR, "Error translating JSON payload: %", e.what());
        return;
    } catch (const std::exception& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Error translating JSON payload: %",
                basic::forLog(e.what()));
        return;
    }
    const std::string callId = record.callId->value();
    if (!usableCallId(callId)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Unusable call id '%' on call event!",
                basic::forLog(callId));
        return;
    }
    const std::string stateText = record.callState->value();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call changed: ID '%', call state '%'",
            basic::forLog(callId), basic::forLog(stateText));

    using PhoneState = phone_service_rest_api_def::CallState;
    // Starting from disconnected means an unknown state text, once logged at EMERG, is handled as
    // a disconnect; for example "HELD" ends up as KVO_DISCONNECTED.
    std::int32_t mediaState = kvoMedia::KVO_DISCONNECTED;
    switch (PhoneState::fromString(stateText)) {
    case PhoneState::RINGING:
        mediaState = kvoMedia::KVO_RINGING;
        break;
    case PhoneState::CONNECTED:
        mediaState = kvoMedia::KVO_CONNECTED;
        break;
    case PhoneState::DISCONNECTED:
        break;
    default:
        KVO_LOG(getLogChannel(), logging::EMERG, "Unknown phone-service call state '%'!",
                basic::forLog(stateText));
        break;
    }
    // Only a ringing report may create a call, so only it needs the remote party and the call
    // type.
    if (mediaState != kvoMedia::KVO_RINGING) {
        post([this, callId, mediaState] { onCtiCallState(callId, mediaState); });
        return;
    }
    const std::string remote = record.remote->extension->value();
    const std::string displayName = record.remote->displayName->value();
    const std::string callType = record.callType->value();
    // Our own outgoing call, even when the service reports it before the start's answer.
    const bool outgoing = record.callDirection->value() == "OUTGOING";
    // On the worker, a ringing report for an unknown incoming call creates that call first, and
    // then ringing is applied in every case. An unknown outgoing call is not created here;
    // onCtiCallState parks its report until the call exists.
    post([this, callId, remote, displayName, callType, outgoing] {
        if (findCall(callId) == calls_.end() && !outgoing) {
            // One look-up gives the name and, unless the service says so, the door.
            bool serverContact = false;
            const std::string name = lookupDisplayName(remote, &serverContact);
            // The service's DOORCALL type or the lookup's server-contact flag makes it a door
            // call. For example, type "STANDARD" with serverContact true still gives
            // KVO_DOOR_CALL.
            const core::CallType type(callType == "DOORCALL" || serverContact
                                          ? core::CallType::KVO_DOOR_CALL
                                          : core::CallType::KVO_STANDARD_CALL);
            onIncomingCtiCall(callId, remote, displayName, type, name);
        }
        onCtiCallState(callId, kvoMedia::KVO_RINGING);
    });
}

// A new incoming CTI call first ends every other call, updates the last door from the phonebook
// and ends energy saving. Then it creates the call and makes it active and visible.
void CallManager::onIncomingCtiCall(const std::string& callId, const std::string& remoteExtension,
                                    const std::string& displayName, core::CallType callType,
                                    const std::string& lookedUpName)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Incoming CTI call '%' from '%' ('%').",
            basic::forLog(callId), basic::forLog(remoteExtension), basic::forLog(displayName));
    disconnectAllCalls();
    notifyLastDoor(remoteExtension, false);
    endEnergySaving();
    Call* call = createCtiCall(callId, remoteExtension, Direction::INCOMING, callType, lookedUpName,
                               lookupContactId(remoteExtension));
    if (call == nullptr) {
        // The phone service still rings it elsewhere; its reports here are dropped.
        rememberTurnedAway(callId);
        return;
    }
    makeActive(call);
    visibleCalls_.push_back(call);
    call->called();
}

// When the call is unknown, a report for an id that was turned away is dropped. Any other report
// is parked together with a deferred apply and the unknown-call log format. When the call is
// known, parked reports are replayed first so they take effect before this one.
void CallManager::onCtiCallState(const std::string& callId, std::int32_t mediaState)
{
    const char* text = mediaState == kvoMedia::KVO_RINGING     ? "It's ringing."
                       : mediaState == kvoMedia::KVO_CONNECTED ? "It's connected."
                                                               : "It's disconnected.";
    KVO_LOG(getLogChannel(), logging::DEBUG, "CTI call '%' changed state. %", basic::forLog(callId),
            text);
    if (findCall(callId) == calls_.end()) {
        if (dropReportOfTurnedAway(callId, mediaState == kvoMedia::KVO_DISCONNECTED))
            return;
        park(
            callId, [this, callId, mediaState] { applyCtiCallState(callId, mediaState); },
            unknownCallFormat(mediaState));
        return;
    }
    replayParked(callId);
    applyCtiCallState(callId, mediaState);
}

// Looks the call up again because a parked job can run after the call has gone; in that case it
// only logs. Connected means accept for an incoming call and connected for an outgoing one. Any
// state other than ringing or connected disconnects the call.
void CallManager::applyCtiCallState(const std::string& callId, std::int32_t mediaState)
{
    const auto position = findCall(callId);
    if (position == calls_.end()) {
        KVO_LOG(getLogChannel(), logging::ERROR, unknownCallFormat(mediaState),
                basic::forLog(callId));
        return;
    }
    Call* call = &(*position)->call();
    KVO_CHECK_VALID_POINTER(call, "No valid call!");
    if (mediaState == kvoMedia::KVO_RINGING)
        call->ringing();
    else if (mediaState == kvoMedia::KVO_CONNECTED && call->getDirection() == Direction::INCOMING)
        // Answered: by the user here (connected already, the event has no effect) or on
        // another device of this endpoint. Its ringing ends as if it was answered here.
        call->accept();
    else if (mediaState == kvoMedia::KVO_CONNECTED)
        call->connected();
    else
        call->disconnected(200);
}

} // namespace gui_base
} // namespace morl2_client
