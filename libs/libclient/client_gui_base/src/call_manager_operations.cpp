// The call manager's user commands: starts and the checks before them, accept and end,
// observations and snapshots, hold, retrieve and foreground, the one-button toggle, DTMF,
// forwarding, do-not-disturb, the selected extension and the last door.
#include <client_gui_base/call_manager.h>

#include <client_gui_base/call_events.h>
#include <client_gui_base/cti_call.h>

#include <basic/printable.h>
#include <client_basic/client_log.h>
#include <client_core/i_server_requests.h>
#include <event_bus/event.h>
#include <execution/exceptions.h>
#include <log/log.h>
#include <utils/uuid.h>

#include <future>

namespace morl2_client {
namespace gui_base {

namespace {

using Direction = phone_data_types::CallDirection;

// The explicit length 3 puts NUL into the character set; a plain literal would end at the NUL and
// leave it out.
bool hasLineBreakOrNul(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

} // namespace

// ---- public operations (queued)

void CallManager::startCall(const core::CallId& callId, const phone_data_types::Extension& extension)
{
    // Like every public operation here, this only queues the work on the worker. A ctiMode_ of 1
    // starts a CTI call, and any other value starts a SIP call. The ids are captured as plain
    // strings.
    post([this, id = callId.get(), ext = extension.get()] {
        if (ctiMode_ == 1)
            startCtiCall(id, ext);
        else
            startSipCall(id, ext);
    });
}

void CallManager::acceptCall(const core::CallId& callId)
{
    post([this, id = callId.get()] { doAcceptCall(id); });
}

void CallManager::acceptActiveCall()
{
    post([this] { doAcceptActiveCall(); });
}

void CallManager::endCall(const core::CallId& callId)
{
    post([this, id = callId.get()] { doEndCall(id); });
}

void CallManager::endActiveCall()
{
    post([this] { doEndActiveCall(); });
}

void CallManager::setCallVideoSink(void* videoSink)
{
    // The sink is stored on the worker, so it takes effect in order with the operations queued
    // before it.
    post([this, videoSink] { callVideoSink_ = videoSink; });
}

void CallManager::setObservationVideoSink(void* videoSink)
{
    post([this, videoSink] { observationVideoSink_ = videoSink; });
}

void CallManager::startCameraObservation(const core::CallId& callId,
                                         const phone_data_types::Extension& extension)
{
    post([this, id = callId.get(), ext = extension.get()] { doStartCameraObservation(id, ext); });
}

void CallManager::takeSnapshot(const phone_data_types::Extension& extension)
{
    post([this, ext = extension.get()] { doTakeSnapshot(ext); });
}

void CallManager::reqCallForwarding()
{
    post([this] {
        // Reports the stored settings and always answers KVO_OK.
        guiNotificationInterface_->notifyReqCallForwarding(core::NotificationStatus::KVO_OK,
                                                           callForwardingSettings_);
    });
}

void CallManager::enableCallForwarding(const phone_data_types::Extension& extension)
{
    post([this, ext = extension.get()] { doEnableCallForwarding(ext); });
}

void CallManager::reenableCallForwarding()
{
    post([this] { doReenableCallForwarding(); });
}

void CallManager::disableCallForwarding()
{
    post([this] {
        // Only the flag is cleared; the target stays, so reenableCallForwarding can restore it.
        callForwardingSettings_.enabled = false;
        guiNotificationInterface_->notifyDisableCallForwarding(core::NotificationStatus::KVO_OK);
    });
}

void CallManager::putCallOnHold(const core::CallId& callId, bool selectNext)
{
    post([this, id = callId.get(), selectNext] { doPutCallOnHold(id, selectNext); });
}

void CallManager::retrieveCall(const core::CallId& callId)
{
    post([this, id = callId.get()] { doRetrieveCall(id); });
}

void CallManager::setDndSettings(const DndSettings& settings)
{
    post([this, settings] {
        // Only the enabled flag is taken from the given settings.
        dndSettings_.enabled = settings.enabled;
        guiNotificationInterface_->notifySetDndSettings(core::NotificationStatus::KVO_OK);
    });
}

void CallManager::reqDndSettings()
{
    post([this] {
        guiNotificationInterface_->notifyReqDndSettings(core::NotificationStatus::KVO_OK,
                                                        dndSettings_);
    });
}

void CallManager::toggleActionForActiveCall()
{
    post([this] { doToggleActionForActiveCall(); });
}

void CallManager::setSelectedExtension(const phone_data_types::Extension& extension)
{
    post([this, ext = extension.get()] { doSetSelectedExtension(ext); });
}

// Blocks until the worker has run the job. result becomes false only when queueing fails or the
// job is dropped; a job that refuses to start a call still leaves it true.
void CallManager::callSelectedExtension(bool& result)
{
    result = true;
    try {
        enqueue([this] { doCallSelectedExtension(); }).get();
    } catch (const execution::EnqueueFailed&) {
        result = false;
    } catch (const std::future_error&) {
        // Dropped unexecuted at the stop.
        result = false;
    }
}

void CallManager::sendDtmf(char digit)
{
    post([this, digit] { doSendDtmf(digit); });
}

void CallManager::putCallToForeground(const core::CallId& callId)
{
    post([this, id = callId.get()] { doPutCallToForeground(id); });
}

// ---- starts

bool CallManager::checkCallStartPossible(const std::string& extension)
{
    // Refuses an empty extension, an outgoing first call that is still ready, trying or
    // remote-ringing, and a full set of visible calls. Only the last refusal notifies the GUI. For
    // example, with maxVisibleCalls_ 2 and two visible calls the start is refused as having no
    // free lines.
    if (extension.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Remote extension is empty!");
        return false;
    }
    if (!calls_.empty()) {
        const CallWithState& first = *calls_.front();
        const core::CallState state = first.getState();
        if (first.call().getDirection() == Direction::OUTGOING &&
            (state == core::CallState::CS_READY || state == core::CallState::CS_TRYING ||
             state == core::CallState::CS_REMOTE_RINGING)) {
            KVO_LOG(getLogChannel(), logging::ERROR, "There is already a ringing active call!");
            return false;
        }
    }
    if (visibleCalls_.size() < maxVisibleCalls_)
        return true;
    KVO_LOG(getLogChannel(), logging::ERROR, "Too many visible calls % of %.",
            visibleCalls_.size(), maxVisibleCalls_);
    guiNotificationInterface_->notifyCallStartFailed(
        core::CallStartFailedReason::CSF_NO_FREE_LINES_AVAILABLE);
    return false;
}

// The GUI sees the refused id finish and then be destroyed, so a start it already shows is closed.
// The display name is empty.
void CallManager::publishRefusedStart(const std::string& callId, const std::string& extension,
                                      core::CallType callType)
{
    const std::string contactId = lookupContactId(extension);
    publishCallState(callId, extension, core::CallState::CS_FINISHED, Direction::OUTGOING,
                     callType, "", contactId);
    publishCallState(callId, extension, core::CallState::CS_DESTROYED, Direction::OUTGOING,
                     callType, "", contactId);
}

void CallManager::startSipCall(const std::string& callId, const std::string& extension)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Starting SIP call to '%'.", basic::forLog(extension));
    // Because of short-circuit evaluation, the active call is held or demoted only once the checks
    // have passed.
    if (!checkCallStartPossible(extension) || !freeUpActiveCall()) {
        publishRefusedStart(callId, extension, core::CallType::KVO_STANDARD_CALL);
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call start is possible");
    disconnectAllObservations();
    bool serverContact = false;
    // The lookup's server-contact flag makes the call a door call and also forces the last door to
    // this extension.
    const std::string displayName = lookupDisplayName(extension, &serverContact);
    const core::CallType callType(serverContact ? core::CallType::KVO_DOOR_CALL
                                                : core::CallType::KVO_STANDARD_CALL);
    notifyLastDoor(extension, serverContact);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Creating SIP call...");
    Call* call = createSipCall(callId, extension, Direction::OUTGOING, callType, displayName,
                               lookupContactId(extension));
    if (call == nullptr) {
        publishRefusedStart(callId, extension, callType);
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Created SIP call");
    makeActive(call);
    visibleCalls_.push_back(call);
    // The call starts only after it is active and visible.
    call->call();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call is started");
}

void CallManager::startCtiCall(const std::string& callId, const std::string& extension)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Starting CTI call to '%'.", basic::forLog(extension));
    // Unlike a SIP start, this does not free up the active call first.
    if (!checkCallStartPossible(extension)) {
        publishRefusedStart(callId, extension, core::CallType::KVO_STANDARD_CALL);
        return;
    }
    disconnectAllObservations();
    notifyLastDoor(extension, false);
    Call* call =
        createCtiCall(callId, extension, Direction::OUTGOING, core::CallType::KVO_STANDARD_CALL,
                      lookupDisplayName(extension, nullptr), lookupContactId(extension));
    if (call == nullptr) {
        publishRefusedStart(callId, extension, core::CallType::KVO_STANDARD_CALL);
        return;
    }
    makeActive(call);
    visibleCalls_.push_back(call);
    call->call();
}

// ---- accept, end

void CallManager::doAcceptCall(const std::string& callId)
{
    // An unknown id is only logged; the GUI gets no answer.
    const auto position = findCall(callId);
    if (position == calls_.end()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No call with ID '%'!", basic::forLog(callId));
        return;
    }
    (*position)->call().accept();
}

void CallManager::doAcceptActiveCall()
{
    if (activeCall_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No active call. Cannot accept!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Accepting call '%'.",
            basic::forLog(activeCall_->getCallId().get()));
    activeCall_->accept();
}

// Disconnects the call and takes it out of the visible and background lists right away, and clears
// it as active if it was the active call. The state change itself arrives later.
void CallManager::doEndCall(const std::string& callId)
{
    const auto position = findCall(callId);
    if (position == calls_.end()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No call with ID '%'!", basic::forLog(callId));
        return;
    }
    Call* call = &(*position)->call();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Ending call '%'.", basic::forLog(callId));
    call->disconnect();
    removeFrom(visibleCalls_, call);
    leavePlacement(call);
}

// Unlike doEndCall, this does not touch visibleCalls_.
void CallManager::doEndActiveCall()
{
    if (activeCall_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::WARN, "No active call. Cannot end call!");
        return;
    }
    Call* call = activeCall_;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Ending call '%'.",
            basic::forLog(call->getCallId().get()));
    call->disconnect();
    leavePlacement(call);
}

void CallManager::leavePlacement(Call* call)
{
    // Its state reaches this worker later: until then a start would hold or demote it, and
    // the end of the active call would bring it back.
    removeFrom(backgroundCalls_, call);
    if (call == activeCall_)
        makeActive(nullptr);
}

// ---- observation, snapshot

void CallManager::doStartCameraObservation(const std::string& callId, const std::string& extension)
{
    // Every check runs and logs its own reason, and a single refusal is then published for all of
    // them.
    bool possible = true;
    if (extension.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Remote extension is empty!");
        possible = false;
    }
    if (!allowObservation_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Observations are not allowed!");
        possible = false;
    }
    if (!visibleCalls_.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No observation allowed while calls are visible!");
        possible = false;
    }
    // Only one observation per extension: an observation call to the same extension blocks the new
    // one.
    for (const auto& entry : calls_) {
        const Call& call = entry->call();
        if (call.getCallType() == core::CallType::KVO_OBSERVATION &&
            call.getRemoteExtension().get() == extension) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "Observation for extension '%' already active!", basic::forLog(extension));
            possible = false;
            break;
        }
    }
    if (!possible) {
        publishRefusedStart(callId, extension, core::CallType::KVO_OBSERVATION);
        return;
    }
    // Any other observation is ended before the new one is created.
    disconnectAllObservations();
    Call* observation = createObservation(callId, extension, lookupDisplayName(extension, nullptr),
                                          lookupContactId(extension));
    if (observation == nullptr) {
        publishRefusedStart(callId, extension, core::CallType::KVO_OBSERVATION);
        return;
    }
    observation->call();
    setLastCallPartner(extension);
    // force true makes this extension the last door without a phonebook lookup.
    notifyLastDoor(extension, true);
}

void CallManager::doTakeSnapshot(const std::string& extension)
{
    // With manual snapshots off, no request is sent.
    if (!manPictureStore_) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Manual video snapshots are disabled. Not taking picture of remote '%'.",
                basic::forLog(extension));
        return;
    }
    std::string callId;
    // The call id stays empty unless the active call is with the same extension.
    if (activeCall_ != nullptr && activeCall_->getRemoteExtension().get() == extension)
        callId = activeCall_->getCallId().get();
    KVO_LOG(getLogChannel(), logging::INFO, "Taking video snapshot, remote '%', call ID '%'.",
            basic::forLog(extension), basic::forLog(callId));
    serverInterface_->takeSnapshot(phone_data_types::Extension(extension), core::CallId(callId));
}

// ---- forwarding

void CallManager::doEnableCallForwarding(const std::string& extension)
{
    // The refusals are checked in order, and the first one that applies is logged and reported as
    // KVO_FAILED. The line-break check looks at the raw text, and the other two look at the text
    // without separators. For example, "12-34" is refused when the own user is "1234". An accepted
    // target is stored as given, separators included.
    const std::string target = kvoMedia::removeNumberSeparators(extension);
    const char* refusal = nullptr;
    if (hasLineBreakOrNul(extension))
        refusal = "it holds a line break or NUL";
    else if (target.empty())
        refusal = "it is empty";
    else if (target == kvoMedia::removeNumberSeparators(sipAccount_.settings.user))
        refusal = "it is this client's own extension";
    if (refusal != nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot forward calls to '%': %.",
                basic::forLog(extension), refusal);
        guiNotificationInterface_->notifyEnableCallForwarding(core::NotificationStatus::KVO_FAILED);
        return;
    }
    callForwardingSettings_.enabled = true;
    callForwardingSettings_.targetExtension = extension;
    guiNotificationInterface_->notifyEnableCallForwarding(core::NotificationStatus::KVO_OK);
}

void CallManager::doReenableCallForwarding()
{
    // Reenabling needs a target from an earlier enable, since disabling keeps the target.
    if (callForwardingSettings_.targetExtension.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Cannot enable call forwarding again: no target was set.");
        guiNotificationInterface_->notifyReenableCallForwarding(
            core::NotificationStatus::KVO_FAILED);
        return;
    }
    callForwardingSettings_.enabled = true;
    guiNotificationInterface_->notifyReenableCallForwarding(core::NotificationStatus::KVO_OK);
}

// ---- hold, retrieve, foreground

void CallManager::doPutCallOnHold(const std::string& callId, bool selectNext)
{
    // Only the active call can be held. A call that is not active is logged without any GUI
    // answer. A connected SIP call is held, and the next call is selected only when selectNext is
    // set. A locally ringing call is demoted to the front of backgroundCalls_. Every other state
    // fails.
    KVO_LOG(getLogChannel(), logging::DEBUG, "Putting call '%' on hold.", basic::forLog(callId));
    const auto position = findCall(callId);
    if (position == calls_.end()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot put unknown SIP call '%' on hold!",
                basic::forLog(callId));
        guiNotificationInterface_->notifyPutCallOnHold(core::NotificationStatus::KVO_FAILED,
                                                       core::CallId(callId));
        return;
    }
    Call* call = &(*position)->call();
    if (call != activeCall_) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Cannot hold call '%' because it is not the active call!", basic::forLog(callId));
        if (activeCall_ != nullptr)
            KVO_LOG(getLogChannel(), logging::ERROR, "Call '%' is active!",
                    basic::forLog(activeCall_->getCallId().get()));
        else
            KVO_LOG(getLogChannel(), logging::ERROR, "No call is active!");
        return;
    }
    const core::CallState state = (*position)->getState();
    if (state == core::CallState::CS_CONNECTED) {
        // The server offers no hold for a call it carries.
        if (dynamic_cast<CtiCall*>(call) != nullptr) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Cannot hold cti call '%'!",
                    basic::forLog(callId));
            guiNotificationInterface_->notifyPutCallOnHold(core::NotificationStatus::KVO_FAILED,
                                                           core::CallId(callId));
            return;
        }
        call->hold();
        makeActive(nullptr);
        guiNotificationInterface_->notifyPutCallOnHold(core::NotificationStatus::KVO_OK,
                                                       core::CallId(callId));
        if (selectNext)
            setActiveCall();
    } else if (state == core::CallState::CS_LOCAL_RINGING) {
        // Demoting keeps a ringing call alive in the background instead of holding it.
        call->demote();
        backgroundCalls_.push_front(call);
        makeActive(nullptr);
        guiNotificationInterface_->notifyPutCallOnHold(core::NotificationStatus::KVO_OK,
                                                       core::CallId(callId));
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Cannot hold call '%' because it is not connected but '%'!", basic::forLog(callId),
                state.toString());
        guiNotificationInterface_->notifyPutCallOnHold(core::NotificationStatus::KVO_FAILED,
                                                       core::CallId(callId));
    }
}

// Returns whether a start or switch may go ahead. A connected SIP call is held through
// doPutCallOnHold, which notifies the GUI. A call that is hanging up or finished is simply no
// longer active. A locally ringing call is demoted, and CTI calls and every other state refuse.
bool CallManager::freeUpActiveCall()
{
    if (activeCall_ == nullptr)
        return true;
    const std::string id = activeCall_->getCallId().get();
    const core::CallState state = activeCallState();
    switch (state) {
    case core::CallState::CS_CONNECTED:
        if (dynamic_cast<CtiCall*>(activeCall_) != nullptr) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Cannot hold cti call '%'!",
                    basic::forLog(id));
            return false;
        }
        // doPutCallOnHold accepts this id because it is the active call.
        doPutCallOnHold(id, false);
        return true;
    case core::CallState::CS_HANGING_UP:
    case core::CallState::CS_FINISHED:
        makeActive(nullptr);
        return true;
    case core::CallState::CS_LOCAL_RINGING:
        activeCall_->demote();
        backgroundCalls_.push_front(activeCall_);
        makeActive(nullptr);
        return true;
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot hold active call '%' in state '%'!",
                basic::forLog(id), state.toString());
        return false;
    }
}

// Only a call on local hold, or on local and remote hold, can be retrieved. Any other active call
// is freed up first, and if that is refused the retrieve stops without a GUI answer.
void CallManager::doRetrieveCall(const std::string& callId)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Retrieving call '%'.", basic::forLog(callId));
    const auto position = findCall(callId);
    if (position == calls_.end()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot retrieve unknown SIP call '%'!",
                basic::forLog(callId));
        guiNotificationInterface_->notifyRetrieveCall(core::NotificationStatus::KVO_FAILED,
                                                      core::CallId(callId));
        return;
    }
    const core::CallState state = (*position)->getState();
    if (state != core::CallState::CS_ON_HOLD_LOCAL &&
        state != core::CallState::CS_ON_HOLD_LOCAL_AND_REMOTE) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Cannot retrieve call '%' because it is not on hold but '%'!",
                basic::forLog(callId), state.toString());
        guiNotificationInterface_->notifyRetrieveCall(core::NotificationStatus::KVO_FAILED,
                                                      core::CallId(callId));
        return;
    }
    Call* call = &(*position)->call();
    if (activeCall_ != nullptr && activeCall_ != call && !freeUpActiveCall()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot resume call '%'!", basic::forLog(callId));
        return;
    }
    makeActive(call);
    call->resume();
}

// Only a call in the background can come to the foreground. It replaces the active call, leaves
// backgroundCalls_ and is promoted.
void CallManager::doPutCallToForeground(const std::string& callId)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Putting call to foreground '%'!",
            basic::forLog(callId));
    const auto position = findCall(callId);
    if (position == calls_.end()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot put unknown SIP call '%' to foreground!",
                basic::forLog(callId));
        return;
    }
    const core::CallState state = (*position)->getState();
    if (state != core::CallState::CS_IN_BACKGROUND) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%' is not in background but '%'!",
                basic::forLog(callId), state.toString());
        return;
    }
    Call* call = &(*position)->call();
    if (activeCall_ != nullptr && activeCall_ != call && !freeUpActiveCall()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Can not bring call '%' in foreground!",
                basic::forLog(callId));
        return;
    }
    makeActive(call);
    removeFrom(backgroundCalls_, call);
    call->promote();
}

// ---- DTMF, selected extension, toggle

void CallManager::doSendDtmf(char digit)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Sending DTMF '%'.",
            basic::forLog(std::string(1, digit)));
    // DTMF needs an active, connected call, and the media layer's result code decides whether it
    // counts as sent.
    if (activeCall_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to send DTMF. No active call!");
        return;
    }
    if (activeCallState() != core::CallState::CS_CONNECTED) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Failed to send DTMF. Active call is not connected!");
        return;
    }
    if (media_->sendDtmfInCall(activeCall_->getCallId().get(), digit).code != kvoMedia::KVO_OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to send DTMF. Error in SIP layer!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "DTMF '%' was sent.",
            basic::forLog(std::string(1, digit)));
}

void CallManager::doSetSelectedExtension(const std::string& extension)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Set active selected exension '%'!",
            basic::forLog(extension));
    // Stored without separators so it compares with stripped partner extensions, while the GUI is
    // told the text as given.
    selectedExtension_ = kvoMedia::removeNumberSeparators(extension);
    guiNotificationInterface_->notifySetSelectedExtension(core::NotificationStatus::KVO_OK,
                                                          phone_data_types::Extension(extension));
}

// Starts a SIP call to the selected extension only when there is no active call.
void CallManager::doCallSelectedExtension()
{
    if (activeCall_ != nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "There is already an active call!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "No active call found!");
    if (selectedExtension_.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No selected extension set!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Found active selected extension '%'!",
            basic::forLog(selectedExtension_));
    startSipCall(newCallId(), selectedExtension_);
}

// Takes the first branch that applies. With a selected extension, it starts a call to it, toggles
// the active call when that call is already with it, or frees up the active call and calls it.
// Without one, the first observation is upgraded to a SIP call. Otherwise the active call, or the
// storey calls behind it, are toggled.
void CallManager::doToggleActionForActiveCall()
{
    if (!selectedExtension_.empty()) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Found active selected exension '%'!",
                basic::forLog(selectedExtension_));
        if (activeCall_ == nullptr) {
            startSipCall(newCallId(), selectedExtension_);
            return;
        }
        // Both sides are compared without separators. For example, an active "12 34" with "1234"
        // selected toggles the call instead of starting a new one.
        const std::string partner =
            kvoMedia::removeNumberSeparators(activeCall_->getRemoteExtension().get());
        KVO_LOG(getLogChannel(), logging::DEBUG, "Found active call with extension '%'!",
                basic::forLog(partner));
        if (partner == selectedExtension_) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Will not start new call!");
            KVO_LOG(getLogChannel(), logging::INFO, "Do toggleActionForActiveCall!");
            activeCall_->toggle();
            return;
        }
        KVO_LOG(getLogChannel(), logging::DEBUG, "Trying to free up...");
        if (freeUpActiveCall())
            startSipCall(newCallId(), selectedExtension_);
        return;
    }
    for (const auto& entry : calls_) {
        const Call& observation = entry->call();
        if (observation.getCallType() != core::CallType::KVO_OBSERVATION)
            continue;
        // The event and the start share one new id, so whoever receives the event can tie the
        // observation to the call that replaces it.
        const std::string id = newCallId();
        auto record = std::make_unique<ObservationUpgradeIncomingData>();
        *record->observationId = observation.getCallId().get();
        *record->callId = id;
        eventAcceptor_->acceptEvent(
            event_bus::makeEvent(events::OBSERVATION_UPGRADE_INCOMING, std::move(record)));
        startSipCall(id, observation.getRemoteExtension().get());
        return;
    }
    if (activeCall_ != nullptr) {
        bool storeyToggled = false;
        // Every storey call in the background is toggled, and the active call is toggled only when
        // there is none.
        for (Call* call : backgroundCalls_) {
            if (call->getCallType() == core::CallType::KVO_STOREY_CALL) {
                call->toggle();
                storeyToggled = true;
            }
        }
        KVO_LOG(getLogChannel(), logging::INFO, "Do toggleActionForActiveCall!");
        if (!storeyToggled)
            activeCall_->toggle();
        return;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "No selected extension or last call partner set!");
}

// ---- last door

bool CallManager::isDoor(const std::string& extension)
{
    // With no phonebook every extension counts as a door. A contact that is found counts only if
    // its type is DOOR, and a contact that is not found is not a door. The contact passed in is
    // only a placeholder for the lookup to fill.
    phonebook_data_types::PhonebookContact contact(
        "", "", "", phonebook_data_types::PhonebookContactType::INTERNAL, 0, "0");
    bool present = false;
    bool found = false;
    phoneBook_->findContactByCallnumber(extension, contact, present, found);
    if (!present) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "'%' is a door because there is now phonebook.",
                basic::forLog(extension));
        return true;
    }
    if (found) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "'%' has contact type '%'.",
                basic::forLog(extension),
                phonebook_data_types::PhonebookContactType::toString(contact.type_));
        return contact.type_ == phonebook_data_types::PhonebookContactType::DOOR;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "'%' not found in phonebook.",
            basic::forLog(extension));
    return false;
}

void CallManager::notifyLastDoor(const std::string& extension, bool force)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "notifyLastDoor '%'.", basic::forLog(extension));
    // force skips the phonebook. A non-door clears lastDoor_, and the event is sent in both cases,
    // carrying an empty extension on reset.
    bool door = force;
    if (force)
        KVO_LOG(getLogChannel(), logging::DEBUG, "Forcing set of last door!.");
    else
        door = isDoor(extension);
    auto record = std::make_unique<LastDoorChangedData>();
    if (door) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "'%' is a door. Sending notification...",
                basic::forLog(extension));
        lastDoor_ = extension;
    } else {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "'%' is NOT a door. Sending notification to reset last door!",
                basic::forLog(extension));
        lastDoor_.clear();
    }
    *record->extension = lastDoor_;
    eventAcceptor_->acceptEvent(event_bus::makeEvent(events::LAST_DOOR_CHANGED, std::move(record)));
}

std::string CallManager::newCallId()
{
    // Starts made inside this manager get their ids here rather than from the GUI.
    return utils::Uuid().toString();
}

} // namespace gui_base
} // namespace morl2_client
