// The call manager: lifecycle, admission and placement of incoming calls, the media layer's
// call states, the calls' reports, the end of a call, the internal operations and the parking
// of reports for call ids that no call has yet.
#include <client_gui_base/call_manager.h>

#include <client_gui_base/call_events.h>
#include <client_gui_base/cti_call.h>
#include <client_gui_base/observation.h>
#include <client_gui_base/sip_call.h>
#include <client_gui_base/storey_call.h>

#include "call_ids.h"

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <client_basic/client_log.h>
#include <client_core/i_server_requests.h>
#include <event_bus/event.h>
#include <execution/delayed_executor_ng.h>
#include <execution/exceptions.h>
#include <log/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>

#include <sys/random.h>

namespace morl2_client {
namespace gui_base {

namespace {

using Direction = phone_data_types::CallDirection;

// A value from the kernel's random source.
std::uint16_t randomNumber()
{
    // getrandom may return fewer bytes than asked for, so the loop keeps filling from the first
    // unfilled byte until both bytes are set. EINTR retries, and any other error throws
    // system_error out to the caller.
    std::uint16_t value = 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&value);
    std::size_t done = 0;
    while (done < sizeof(value)) {
        const ssize_t n = ::getrandom(bytes + done, sizeof(value) - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        done += static_cast<std::size_t>(n);
    }
    return value;
}

// While the active call is in one of these states, an incoming call is activated at once instead
// of waiting in background.
bool isEnding(core::CallState state)
{
    return state == core::CallState::CS_HANGING_UP || state == core::CallState::CS_FINISHED ||
           state == core::CallState::CS_DESTROYED;
}

// How many ids of calls turned away are kept for their end's report; the oldest goes first.
constexpr std::size_t TURNED_AWAY_CAPACITY = 64;

// Only these types are counted in connectedCallCount_. Together with observations they are the
// only types that set the last call partner when they end.
bool isTalkingType(core::CallType type)
{
    return type == core::CallType::KVO_DOOR_CALL || type == core::CallType::KVO_DOOR_DIRECT_CALL ||
           type == core::CallType::KVO_STANDARD_CALL;
}

} // namespace

// STOREY_CALL_EVENT and PHONEBOOK_LOADED_EVENT are the events this manager consumes, registered in
// start. AUDIO_RESELECT_FAILED_EVENT is the event it raises itself.
const char* const CallManager::STOREY_CALL_EVENT = "storey call";
const char* const CallManager::PHONEBOOK_LOADED_EVENT = "phonebook loaded successfully";
const char* const CallManager::AUDIO_RESELECT_FAILED_EVENT = "audio device reselect failed";

// A screen-wake hook from knobs is borrowed and not owned. Without one, the manager makes a
// session-bus hook, keeps ownership in ownScreenWake_, and points screenWake_ at it.
CallManager::CallManager(bool autoAnswer, std::int64_t talkTimeoutMs, unsigned maxVisibleCalls,
                         unsigned maxInvisibleCalls, const Knobs& knobs)
    : core::CallManager(knobs.unregisterSettle)
    , autoAnswer_(autoAnswer)
    , talkTimeoutMs_(talkTimeoutMs)
    , maxVisibleCalls_(maxVisibleCalls)
    , maxInvisibleCalls_(maxInvisibleCalls)
    , knobs_(knobs)
{
    if (knobs_.screenWake != nullptr) {
        screenWake_ = knobs_.screenWake;
    } else {
        ownScreenWake_ = makeSessionBusScreenWake();
        screenWake_ = ownScreenWake_.get();
    }
}

CallManager::~CallManager()
{
    // stop returns at once unless the worker was started, so a manager that was never started is
    // destroyed without stopping anything.
    stop();
}

void CallManager::start(kvoMedia::IKvoMedia& media, core::IServerRequests* serverInterface,
                        IVideoManager& videoManager, ICallAudio& audio,
                        core::IMqttConnector& mqttConnector,
                        event_bus::IEventAcceptor& eventAcceptor,
                        event_bus::IEventConsumerManager& eventConsumerManager,
                        IPhoneBookManager& phoneBook,
                        core::INotificationInterface& coreNotifications,
                        INotificationInterface& guiNotifications)
{
    // The collaborators and the parking timer are set before the base starts the worker and before
    // the bus registration, so jobs that run right away already find them.
    videoManager_ = &videoManager;
    audio_ = &audio;
    phoneBook_ = &phoneBook;
    guiNotificationInterface_ = &guiNotifications;
    parkTimer_ = std::make_unique<execution::DelayedExecutorNg>("Call Manager parking");
    parkTimer_->start();
    core::CallManager::start(media, serverInterface, mqttConnector, eventAcceptor,
                             eventConsumerManager, coreNotifications);
    const bool registerSuccess =
        eventConsumerManager.addConsumer(this, {PHONEBOOK_LOADED_EVENT, STOREY_CALL_EVENT});
    // A refused bus registration is reported through KVO_CHECK, after the base has already been
    // started.
    KVO_CHECK(registerSuccess, "Register did not work! Event bus not running?");
}

void CallManager::stop()
{
    // Only a started manager is stopped. Stopping the worker before removing the bus consumer
    // means no posted job still runs once the removal has taken place.
    if (status() != execution::ExecutorStatus::STARTED)
        return;
    requestStop(false);
    join(false);
    // Like the other managers: once the bus has run the removal, no event reaches this one.
    if (eventConsumerManager_ != nullptr && !eventConsumerManager_->removeConsumer(this))
        KVO_LOG(getLogChannel(), logging::WARN, "Unregistering from the event bus failed.");
}

void CallManager::post(std::function<void()> job)
{
    // Not waited for: a refusal is logged by the executor and the job dropped.
    enqueue(job);
}

CallManager::Holdings CallManager::holdings()
{
    Holdings held;
    // Sizes and flags are read on the worker while it runs, waiting on the job's future, so the
    // snapshot is not taken in the middle of the worker's own changes. When the manager is not
    // started, they are read in the calling thread.
    auto read = [this, &held] {
        held.calls = calls_.size();
        held.visible = visibleCalls_.size();
        held.background = backgroundCalls_.size();
        held.invisible = invisibleCalls_.size();
        held.observations = observations_.size();
        held.parked = parked_.size();
        held.turnedAway = turnedAway_.size();
        held.active = activeCall_ != nullptr;
        held.storey = storeyCall_ != nullptr;
    };
    if (status() != execution::ExecutorStatus::STARTED)
        read();
    else
        enqueue(read).get();
    return held;
}

// ---- entry points

void CallManager::onIncomingCall(const kvoMedia::KvoCall& call)
{
    // Every entry point only posts a job. The handling itself, with all changes to the call lists,
    // runs later on the manager's worker thread.
    post([this, call] { admitIncomingCall(call); });
}

void CallManager::onCallStateChanged(const kvoMedia::KvoCall& call)
{
    post([this, call] { onMediaState(call); });
}

void CallManager::onAudioDeviceReselectFailed()
{
    post([this] {
        KVO_LOG(getLogChannel(), logging::ERROR, "Audio device reselect failed!");
        eventAcceptor_->acceptEvent(event_bus::makeEvent(AUDIO_RESELECT_FAILED_EVENT));
    });
}

void CallManager::handleEvent(const event_bus::EventPtr& event)
{
    post([this, event] {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Event received %!", event->name());
        // A storey call event admits a bus storey call. A loaded phone book sends the stored last
        // door again, with force off.
        if (event->name() == STOREY_CALL_EVENT)
            admitBusStoreyCall();
        else if (event->name() == PHONEBOOK_LOADED_EVENT)
            notifyLastDoor(lastDoor_, false);
    });
}

void CallManager::callConnectedEntered(const core::CallId& callId)
{
    post([this, callId] { onCallConnectedEntered(callId); });
}

void CallManager::callConnectedExited(const core::CallId& callId)
{
    post([this, callId] { onCallConnectedExited(callId); });
}

void CallManager::callEnded(const core::CallId& callId)
{
    post([this, callId] { onCallEnded(callId); });
}

void CallManager::callStateChanged(const core::CallId& callId, const core::CallState& state)
{
    post([this, callId, state] { storeCallState(callId, state); });
}

void CallManager::callIdChanged(const core::CallId& oldCallId, const core::CallId& newCallId)
{
    post([this, oldCallId, newCallId] { onCallIdChanged(oldCallId, newCallId); });
}

// ---- lifecycle hooks

void CallManager::onSipLogout()
{
    // The ids of every call are recorded before the calls are disconnected, so
    // waitForLoggedOutCalls knows which videos to wait for.
    loggedOutCalls_.clear();
    for (const auto& entry : calls_)
        loggedOutCalls_.push_back(entry->call().getCallId());
    disconnectAllCalls();
}

bool CallManager::waitForLoggedOutCalls(std::chrono::milliseconds bound)
{
    std::vector<core::CallId> ended;
    try {
        // The swap runs on the worker, hands the recorded ids to the caller and leaves
        // loggedOutCalls_ empty, so a second wait finds nothing to wait for.
        enqueue([this, &ended] { ended.swap(loggedOutCalls_); }).get();
    } catch (const execution::EnqueueFailed&) {
        // Not running: its stop has ended the calls, and the video manager stops what is left.
        return true;
    } catch (const std::future_error&) {
        return true;
    }
    // The answer is true without waiting when no call was logged out or there is no video manager.
    // Otherwise it is the video manager's answer within bound.
    return ended.empty() || videoManager_ == nullptr ||
           videoManager_->waitForStopped(ended, bound);
}

void CallManager::onExecutorThreadEnd()
{
    // The parking timer's pending expiries are dropped with it.
    parkTimer_.reset();
    // Parked reports and turned-away ids are dropped without replay and without an expiry log.
    parked_.clear();
    turnedAway_.clear();
    // The calls still hang up, but nobody hears of it: the GUI would keep a call that hangs
    // up and never ends, since their end reports would reach this worker no more.
    for (const auto& entry : calls_)
        entry->call().silence();
    disconnectAllCalls();
    // Each call works off what the disconnect set going (its BYE, its end at the server).
    for (const auto& entry : calls_)
        entry->call().stopAfterDrain(std::chrono::milliseconds(2000));
    // Clearing calls_ destroys the calls after their drain. The other lists and pointers hold raw
    // pointers to those calls, so each of them is cleared right after.
    calls_.clear();
    activeCall_ = nullptr;
    // Called twice. After activeCall_ is cleared, the observations still count as activity. Only
    // the second call, after they are cleared too, reports that activity has ended.
    updateCallActivity();
    visibleCalls_.clear();
    backgroundCalls_.clear();
    invisibleCalls_.clear();
    storeyCall_ = nullptr;
    observations_.clear();
    updateCallActivity();
}

// ---- admission and placement

void CallManager::admitIncomingCall(const kvoMedia::KvoCall& call)
{
    const std::string& callId = call.sipCallId;
    const std::string& remote = call.remoteUri.user;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Incoming SIP call '%' from '%'.",
            basic::forLog(callId), basic::forLog(remote));
    // An unusable id is hung up and remembered like any refused call, so its later reports are
    // dropped instead of parked.
    if (!usableCallId(callId)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Rejecting call with unusable call id '%'!",
                basic::forLog(callId));
        turnAway(callId);
        return;
    }

    bool reject = false;
    // Observations and unknown types are always refused. Standard and door calls are refused only
    // in CTI mode 1, and storey calls always pass this check.
    switch (call.callType) {
    case kvoMedia::KvoCall::KVO_OBSERVATION:
        KVO_LOG(getLogChannel(), logging::ERROR, "Rejecting incoming observation!");
        reject = true;
        break;
    case kvoMedia::KvoCall::KVO_STANDARD_CALL:
        if (ctiMode_ == 1) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Rejecting standard call in CTI mode!");
            reject = true;
        }
        break;
    case kvoMedia::KvoCall::KVO_DOOR_CALL:
        if (ctiMode_ == 1) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Rejecting door call in CTI mode!");
            reject = true;
        }
        break;
    case kvoMedia::KvoCall::KVO_STOREY_CALL:
        break;
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "Rejecting call of unknown type!");
        reject = true;
        break;
    }
    const bool storey = call.callType == kvoMedia::KvoCall::KVO_STOREY_CALL;

    // Forwarding goes first; a refused redirect leaves the call to the rules below.
    if (!reject && !storey && forwardCall(callId, remote)) {
        rememberTurnedAway(callId);
        return;
    }
    // Do not disturb also refuses storey calls that come in over the media layer.
    if (!reject && dndSettings_.enabled) {
        KVO_LOG(getLogChannel(), logging::INFO, "Rejecting call '%' from '%': do not disturb.",
                basic::forLog(callId), basic::forLog(remote));
        reject = true;
    }
    // Only when both lists are full is a call refused, and storey calls are exempt. For example,
    // with 2 visible and 1 invisible allowed, a third call is placed invisible and a fourth is
    // refused.
    if (!reject && !storey && visibleCalls_.size() >= maxVisibleCalls_ &&
        invisibleCalls_.size() >= maxInvisibleCalls_) {
        KVO_LOG(getLogChannel(), logging::INFO,
                "Rejecting call! Call limit reached (visible '%', invisible '%').",
                visibleCalls_.size(), invisibleCalls_.size());
        reject = true;
    }
    if (reject) {
        turnAway(callId);
        return;
    }

    endEnergySaving();
    // Running observations end before the look-ups, which may wait for the server.
    if (!storey)
        disconnectAllObservations();
    // The contact look-up may block the worker for up to knobs_.lookupBound while it waits for the
    // server.
    const std::string displayName = lookupDisplayName(remote, nullptr);
    const std::string contactId = lookupContactId(remote);
    Call* created = nullptr;
    if (storey) {
        created = createStoreyCall(callId, remote, displayName, contactId, true);
    } else {
        created = createSipCall(callId, remote, Direction::INCOMING,
                                core::toCallType(call.callType), displayName, contactId);
        // An incoming door call announces its extension as the last door with force on, before the
        // call is placed.
        if (created != nullptr && call.callType == kvoMedia::KvoCall::KVO_DOOR_CALL)
            notifyLastDoor(remote, true);
    }
    if (created == nullptr) {
        // Its machine did not start: the caller is turned away like any refused call.
        turnAway(callId);
        return;
    }
    // Storey calls skip the visible list. Any other call is hidden or activated by the visible
    // count at this point.
    placeIncomingCall(*created, storey, call.callType);
    // Reports that overtook the call's admission.
    replayParked(callId);
}

bool CallManager::forwardCall(const std::string& callId, const std::string& remoteExtension)
{
    // False means no forwarding was attempted, or it was refused, and admission goes on. The
    // target's separators are stripped and the call is redirected to a SIP URI of the target at
    // registrarHost().
    if (!callForwardingSettings_.enabled || callForwardingSettings_.targetExtension.empty())
        return false;
    const std::string target =
        kvoMedia::removeNumberSeparators(callForwardingSettings_.targetExtension);
    if (media_->redirectCall(callId, kvoMedia::KvoSipUri(target, registrarHost())).code !=
        kvoMedia::KVO_OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Forwarding call '%' from '%' to '%' was refused!",
                basic::forLog(callId), basic::forLog(remoteExtension), basic::forLog(target));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Forwarding call '%' from '%' to '%'.",
            basic::forLog(callId), basic::forLog(remoteExtension), basic::forLog(target));
    return true;
}

void CallManager::placeIncomingCall(Call& call, bool storeyCall, std::int32_t mediaCallType)
{
    // With the visible list full, a non-storey call is hidden and queued as invisible. onCallEnded
    // makes it visible once a slot frees. A storey call never enters the visible list but is
    // always activated or backgrounded.
    if (visibleCalls_.size() >= maxVisibleCalls_ && !storeyCall) {
        call.hide();
        invisibleCalls_.push_back(&call);
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call number is not over max");
    if (!storeyCall) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "New call is added to visible");
        visibleCalls_.push_back(&call);
    }
    activateOrWaitInBackground(call, core::toCallType(mediaCallType), storeyCall);
}

void CallManager::activateOrWaitInBackground(Call& call, core::CallType callType, bool storeyCall)
{
    // An active call that is not ending keeps the foreground, and the new call queues in
    // background. A waiting tone plays only while some talking call is connected. Otherwise only a
    // storey call plays a tone, its own ringtone, whose failure is just logged.
    if (activeCall_ != nullptr && !isEnding(activeCallState())) {
        backgroundCalls_.push_back(&call);
        call.goToBackground();
        if (connectedCallCount_ > 0) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "New call goes to backgound and plays waiting tone");
            playWaitingTone(callType);
        } else if (storeyCall) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "New call is storey call that plays its tone");
            try {
                audio_->playRingtoneForStoreyCall(storeyTonePlayer_);
            } catch (const std::exception& e) {
                KVO_LOG(getLogChannel(), logging::ERROR, "Playing the storey ringtone failed: %",
                        basic::forLog(e.what()));
            }
        }
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "New call is activated");
    // The call becomes active first, and only then is its machine told Called, which takes it from
    // ready to local ringing.
    makeActive(&call);
    call.called();
}

void CallManager::admitBusStoreyCall()
{
    // At most one storey call exists, so a second bus event while one is present is ignored.
    for (const auto& entry : calls_) {
        if (entry->call().getCallType() == core::CallType::KVO_STOREY_CALL) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "Ignored storey call because there is one already!");
            return;
        }
    }
    const std::string callId = drawStoreyCallId();
    const std::string remote = "anonymous";
    // This storey call has no media call behind it (mediaCall is false), so under do not disturb
    // it is simply not created, and nothing is hung up or remembered.
    if (dndSettings_.enabled) {
        KVO_LOG(getLogChannel(), logging::INFO, "Rejecting call '%' from '%': do not disturb.",
                basic::forLog(callId), basic::forLog(remote));
        return;
    }
    Call* call = createStoreyCall(callId, remote, lookupDisplayName(remote, nullptr),
                                  lookupContactId(remote), false);
    if (call == nullptr)
        return;
    // Not put into the visible list.
    activateOrWaitInBackground(*call, core::CallType::KVO_STOREY_CALL, true);
}

std::string CallManager::drawStoreyCallId() const
{
    // 1..1000 without bias: values from 65000 up are drawn again. An id that a call holds
    // (the GUI's temporary ids live there too) is drawn again as well.
    for (;;) {
        const std::uint16_t value = randomNumber();
        if (value >= 65000)
            continue;
        // For example, 0 gives id "1" and 64999 gives 64999 % 1000 + 1 = 1000. Because 65000 is a
        // multiple of 1000, each of the 1000 ids has exactly 65 raw values.
        const std::string id = std::to_string(value % 1000 + 1);
        const bool taken = std::any_of(calls_.begin(), calls_.end(), [&](const auto& entry) {
            return entry->call().getCallId().get() == id;
        });
        if (!taken)
            return id;
    }
}

// ---- media call states

void CallManager::onMediaState(const kvoMedia::KvoCall& call)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "SIP call '%' state changed, new call state is '%'.",
            basic::forLog(call.sipCallId),
            kvoMedia::toString(static_cast<kvoMedia::CallState>(call.state)));
    // A report for an unknown id is dropped if the id was turned away. Otherwise it is parked
    // until the call appears or the park time passes.
    if (findCall(call.sipCallId) == calls_.end()) {
        if (dropReportOfTurnedAway(call.sipCallId, call.state == kvoMedia::KVO_DISCONNECTED))
            return;
        park(call.sipCallId, [this, call] { applyMediaState(call); },
             "Cannot update unknown SIP call '%'!");
        return;
    }
    // For a known call, reports parked earlier are replayed before this one, so the call sees them
    // in arrival order.
    replayParked(call.sipCallId);
    applyMediaState(call);
}

void CallManager::applyMediaState(const kvoMedia::KvoCall& kvoCall)
{
    // The call is looked up again because a replayed report may run long after parking, when the
    // call may be gone.
    const auto position = findCall(kvoCall.sipCallId);
    if (position == calls_.end()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot update unknown SIP call '%'!",
                basic::forLog(kvoCall.sipCallId));
        return;
    }
    Call* call = &(*position)->call();
    KVO_CHECK_VALID_POINTER(call, "No valid call!");
    // Door calls and observations force the last-door notification on connect, and only door calls
    // renew it on resume.
    const bool door = kvoCall.callType == kvoMedia::KvoCall::KVO_DOOR_CALL;
    const bool force = door || kvoCall.callType == kvoMedia::KvoCall::KVO_OBSERVATION;
    const std::string& remote = kvoCall.remoteUri.user;
    switch (kvoCall.state) {
    case kvoMedia::KVO_DISCONNECTED:
        // The call leaves the visible list at once but stays in calls_ and the other lists until
        // its end is reported to onCallEnded.
        call->disconnected(kvoCall.reason);
        removeFrom(visibleCalls_, call);
        break;
    case kvoMedia::KVO_CONNECTING:
        break;
    case kvoMedia::KVO_RINGING:
        call->ringing();
        break;
    case kvoMedia::KVO_CONNECTED:
        notifyLastDoor(remote, force);
        call->connected();
        break;
    case kvoMedia::KVO_HELD_LOCAL:
        call->holding();
        break;
    case kvoMedia::KVO_HELD_REMOTE:
        call->held();
        break;
    case kvoMedia::KVO_HELD_LOCAL_AND_REMOTE:
        // Both sides held are reported as Holding then Held. From connected, this goes through
        // hold local to hold bilateral.
        call->holding();
        call->held();
        break;
    case kvoMedia::KVO_RESUMED_LOCAL:
        if (door)
            notifyLastDoor(remote, force);
        call->resuming();
        break;
    case kvoMedia::KVO_RESUMED_REMOTE:
        call->retrieved();
        break;
    case kvoMedia::KVO_RESUMED_CONNECTED:
        if (door)
            notifyLastDoor(remote, force);
        // Resuming then Retrieved. From hold bilateral, this goes through hold remote to
        // connected.
        call->resuming();
        call->retrieved();
        break;
    default:
        // The call goes on as it is; its later reports still reach it.
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Unknown state '%' reported for call '%': dropped.", kvoCall.state,
                basic::forLog(kvoCall.sipCallId));
        break;
    }
}

// ---- reports of the calls

void CallManager::storeCallState(const core::CallId& callId, const core::CallState& state)
{
    // An unknown id is ignored, but activity is still recomputed, since stored hold states count
    // as activity.
    const auto position = findCall(callId.get());
    if (position != calls_.end())
        (*position)->setState(state);
    updateCallActivity();
}

void CallManager::onCallConnectedEntered(const core::CallId& callId)
{
    const auto position = findCall(callId.get());
    if (position == calls_.end()) {
        // An unknown id is logged at EMERG and not counted. Only talking types are counted,
        // matching onCallConnectedExited.
        KVO_LOG(getLogChannel(), logging::EMERG, "Unknown call '%' connected!",
                basic::forLog(callId.get()));
    } else if (isTalkingType((*position)->call().getCallType())) {
        ++connectedCallCount_;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Number of connected calls: '%'", connectedCallCount_);
}

void CallManager::onCallConnectedExited(const core::CallId& callId)
{
    const auto position = findCall(callId.get());
    if (position == calls_.end()) {
        KVO_LOG(getLogChannel(), logging::EMERG, "Unknown call '%' connected exited!",
                basic::forLog(callId.get()));
    } else if (isTalkingType((*position)->call().getCallType())) {
        // The count never goes below zero. An exit without a matching entry is logged instead.
        if (connectedCallCount_ == 0)
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "callConnectedExitedImpl but no connected calls!");
        else
            --connectedCallCount_;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Number of connected calls: '%'", connectedCallCount_);
}

void CallManager::onCallEnded(const core::CallId& callId)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%' ended.", basic::forLog(callId.get()));
    const auto position = findCall(callId.get());
    if (position == calls_.end()) {
        KVO_LOG(getLogChannel(), logging::EMERG, "Unknown call '%' ended!",
                basic::forLog(callId.get()));
        return;
    }
    Call& call = (*position)->call();
    const core::CallType type = call.getCallType();
    // Talking calls and observations record their remote extension as the last call partner.
    // Storey calls do not.
    if (isTalkingType(type) || type == core::CallType::KVO_OBSERVATION)
        setLastCallPartner(call.getRemoteExtension().get());
    // The tone is stopped only when a player name is stored. The name is cleared even when
    // stopping threw.
    if (type == core::CallType::KVO_STOREY_CALL && !storeyTonePlayer_.empty()) {
        try {
            audio_->stopTone(storeyTonePlayer_);
        } catch (const std::exception& e) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Stopping the storey ringtone failed: %",
                    basic::forLog(e.what()));
        }
        storeyTonePlayer_.clear();
    }
    // Removing the call first frees its visible slot and, if it was active, the active slot, which
    // the steps below refill.
    removeCall(position);

    // Freed visible slots are filled from the invisible queue, oldest first. Each promoted call
    // also joins the back of the background queue, and promote takes its machine from hidden to in
    // background. For example, with 2 visible allowed, 1 left and 2 invisible, one call is
    // promoted.
    while (visibleCalls_.size() < maxVisibleCalls_ && !invisibleCalls_.empty()) {
        Call* next = invisibleCalls_.front();
        invisibleCalls_.pop_front();
        visibleCalls_.push_back(next);
        backgroundCalls_.push_back(next);
        KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%' becomes visible.",
                basic::forLog(next->getCallId().get()));
        next->promote();
    }
    // Has an effect only when the ended call was the active one, since it returns at once while
    // another call is active.
    setActiveCall();
}

void CallManager::onCallIdChanged(const core::CallId& oldCallId, const core::CallId& newCallId)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%' has the new ID '%'.",
            basic::forLog(oldCallId.get()), basic::forLog(newCallId.get()));
    // Reports parked under the new id are replayed now. Those parked under the old id stay parked
    // until they expire.
    replayParked(newCallId.get());
}

// ---- calls turned away

void CallManager::turnAway(const std::string& callId)
{
    // Remembered all the same: a report of its end may still come.
    if (media_->disconnectCall(callId).code != kvoMedia::KVO_OK)
        KVO_LOG(getLogChannel(), logging::ERROR, "Hanging up call '%' that was turned away failed!",
                basic::forLog(callId));
    rememberTurnedAway(callId);
}

void CallManager::rememberTurnedAway(const std::string& callId)
{
    // A bounded FIFO of TURNED_AWAY_CAPACITY ids. The 65th id evicts the first, whose later
    // reports are then parked instead of dropped.
    if (turnedAway_.size() >= TURNED_AWAY_CAPACITY)
        turnedAway_.pop_front();
    turnedAway_.push_back(callId);
}

bool CallManager::dropReportOfTurnedAway(const std::string& callId, bool end)
{
    // Any report for a remembered id is dropped. Only the end report removes the id, and the id
    // stays remembered until then.
    const auto found = std::find(turnedAway_.begin(), turnedAway_.end(), callId);
    if (found == turnedAway_.end())
        return false;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Report for call '%' that was turned away: dropped.",
            basic::forLog(callId));
    if (end)
        turnedAway_.erase(found);
    return true;
}

// ---- parking

void CallManager::park(const std::string& callId, std::function<void()> replay,
                       const char* expiredFormat)
{
    // At capacity, the oldest report is logged with its own format, as if it had expired, and
    // dropped. The empty check keeps a capacity of zero from popping an empty list.
    if (!parked_.empty() && parked_.size() >= knobs_.parkCapacity) {
        const ParkedReport& oldest = parked_.front();
        KVO_LOG(getLogChannel(), logging::ERROR, oldest.expiredFormat, basic::forLog(oldest.callId));
        parked_.pop_front();
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Report for unknown call '%' parked.",
            basic::forLog(callId));
    // Each report expires parkTime after parking. Each park schedules its own timer job, so
    // expireParked runs once per parked report, and a run with nothing due does nothing.
    parked_.push_back(ParkedReport{callId, std::chrono::steady_clock::now() + knobs_.parkTime,
                                   std::move(replay), expiredFormat});
    // With no timer, as after onExecutorThreadEnd has reset it, a report is parked but never
    // expires by time.
    if (parkTimer_) {
        // The timer runs a job up to a millisecond before its due time: one more keeps the
        // expiry from coming before the report's end.
        parkTimer_->enqueue(std::make_shared<execution::DelayedCommand>(
            [this] { post([this] { expireParked(); }); },
            knobs_.parkTime + std::chrono::milliseconds(1)));
    }
}

void CallManager::replayParked(const std::string& callId)
{
    // The replays are collected first and run after the loop, so a replay never changes parked_
    // while it is being walked.
    std::vector<std::function<void()>> due;
    for (auto it = parked_.begin(); it != parked_.end();) {
        if (it->callId == callId) {
            due.push_back(std::move(it->replay));
            it = parked_.erase(it);
        } else {
            ++it;
        }
    }
    if (due.empty())
        return;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Replaying % parked reports of call '%'.", due.size(),
            basic::forLog(callId));
    for (const auto& replay : due)
        replay();
}

void CallManager::expireParked()
{
    // All reports are kept equally long: the oldest expire first.
    const auto now = std::chrono::steady_clock::now();
    while (!parked_.empty() && parked_.front().expiry <= now) {
        const ParkedReport& oldest = parked_.front();
        KVO_LOG(getLogChannel(), logging::ERROR, oldest.expiredFormat, basic::forLog(oldest.callId));
        parked_.pop_front();
    }
}

// ---- internal operations

CallManager::CallPosition CallManager::findCall(const std::string& callId)
{
    // A linear search over all calls by current id, which gives the end iterator when no call
    // matches.
    return std::find_if(calls_.begin(), calls_.end(), [&](const auto& entry) {
        return entry->call().getCallId().get() == callId;
    });
}

core::CallState CallManager::storedCallState(const std::string& callId)
{
    const auto position = findCall(callId);
    // An unknown id reads as CS_READY, which isEnding treats as not ending.
    return position == calls_.end() ? core::CallState(core::CallState::CS_READY)
                                    : (*position)->getState();
}

core::CallState CallManager::activeCallState()
{
    // Only valid while a call is active. activateOrWaitInBackground checks activeCall_ before it
    // calls this.
    KVO_CHECK_VALID_POINTER(activeCall_, "Active call is null!");
    return storedCallState(activeCall_->getCallId().get());
}

std::string CallManager::lookupDisplayName(const std::string& extension, bool* serverContact)
{
    const std::string number = kvoMedia::removeNumberSeparators(extension);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Searching contact for callnumber '%'.",
            basic::forLog(number));
    std::string name;
    bool found = false;
    // The server is asked first, within knobs_.lookupBound. A timeout or exception counts as not
    // found. After that comes the phone book with the unstripped extension, and finally the
    // extension itself.
    if (serverInterface_ != nullptr) {
        try {
            const core::ContactLookupPtr lookup = serverInterface_->findContactQueued(number);
            if (!lookup->waitFor(knobs_.lookupBound, found, name)) {
                KVO_LOG(getLogChannel(), logging::WARN,
                        "No answer to the contact search for '%' within % ms: not found.",
                        basic::forLog(number), knobs_.lookupBound.count());
                found = false;
            }
        } catch (const std::exception& e) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Contact search for '%' failed: %",
                    basic::forLog(number), basic::forLog(e.what()));
            found = false;
        }
    }
    // When given, serverContact tells whether the server found the contact, not whether any name
    // was found.
    if (serverContact != nullptr)
        *serverContact = found;
    if (found)
        return name;
    std::string phoneBookName;
    bool phoneBookFound = false;
    phoneBook_->getDisplayNameByCallnumber(extension, phoneBookName, phoneBookFound);
    return phoneBookFound ? phoneBookName : extension;
}

std::string CallManager::lookupContactId(const std::string& extension)
{
    phonebook_data_types::PhonebookContact contact("", "", "",
                                                   phonebook_data_types::PhonebookContactType::INTERNAL,
                                                   0, "0");
    bool present = false;
    bool found = false;
    // present and found are never read. The id returned is whatever findContactByCallnumber leaves
    // in contact, or the placeholder's id when it leaves it unchanged.
    phoneBook_->findContactByCallnumber(extension, contact, present, found);
    return contact.id_;
}

void CallManager::runCall(Call& call)
{
    call.run();
}

Call* CallManager::addCall(std::unique_ptr<Call> call)
{
    // The reference stays valid after the move, because only the unique_ptr moves into calls_, not
    // the Call it owns.
    Call& added = *call;
    calls_.push_back(std::make_unique<CallWithState>(std::move(call)));
    try {
        runCall(added);
    } catch (const std::exception& e) {
        // A machine that did not start (no thread, say): the call is gone before anyone saw it.
        KVO_LOG(getLogChannel(), logging::ERROR, "Call '%' could not be started: %",
                basic::forLog(added.getCallId().get()), basic::forLog(e.what()));
        added.stop();
        // Pops the entry pushed just above. The call was stopped first, so its destruction follows
        // a stop.
        calls_.pop_back();
        return nullptr;
    }
    return &added;
}

Call* CallManager::createSipCall(const std::string& callId, const std::string& extension,
                                 Direction::Value direction, core::CallType callType,
                                 const std::string& displayName, const std::string& contactId)
{
    return addCall(std::make_unique<SipCall>(
        core::CallId(callId), phone_data_types::Extension(extension), direction, callType,
        core::CallPartnerDisplayName(displayName), contactId, *this, *guiNotificationInterface_,
        *eventAcceptor_, media_, videoManager_, audio_, sipAccount_, registrarAddress_,
        registrarPort_.value(), autoAnswer_, talkTimeoutMs_, callVideoSink_,
        knobs_.callTimings));
}

Call* CallManager::createCtiCall(const std::string& callId, const std::string& extension,
                                 Direction::Value direction, core::CallType callType,
                                 const std::string& displayName, const std::string& contactId)
{
    return addCall(std::make_unique<CtiCall>(
        core::CallId(callId), phone_data_types::Extension(extension), direction, callType,
        core::CallPartnerDisplayName(displayName), contactId, *this, *guiNotificationInterface_,
        *eventAcceptor_, serverInterface_, videoManager_, &ctiPhoneEndpointId_, callVideoSink_,
        knobs_.callTimings));
}

Call* CallManager::createObservation(const std::string& callId, const std::string& extension,
                                     const std::string& displayName, const std::string& contactId)
{
    Call* call = addCall(std::make_unique<Observation>(
        core::CallId(callId), phone_data_types::Extension(extension), Direction::OUTGOING,
        core::CallType(core::CallType::KVO_OBSERVATION), core::CallPartnerDisplayName(displayName),
        contactId, *this, *guiNotificationInterface_, *eventAcceptor_, media_, videoManager_,
        sipAccount_, registrarAddress_, registrarPort_.value(), observationVideoSink_,
        knobs_.callTimings));
    if (call == nullptr)
        return nullptr;
    // Only a started observation is listed, and it counts as activity at once.
    observations_.push_back(call);
    updateCallActivity();
    return call;
}

Call* CallManager::createStoreyCall(const std::string& callId, const std::string& extension,
                                    const std::string& displayName, const std::string& contactId,
                                    bool mediaCall)
{
    Call* call = addCall(std::make_unique<StoreyCall>(
        core::CallId(callId), phone_data_types::Extension(extension), Direction::INCOMING,
        core::CallPartnerDisplayName(displayName), contactId, *this, *guiNotificationInterface_,
        *eventAcceptor_, media_, audio_, mediaCall, knobs_.callTimings));
    // A newly started storey call replaces any earlier storeyCall_ pointer.
    if (call != nullptr)
        storeyCall_ = call;
    return call;
}

void CallManager::removeCall(CallPosition position)
{
    Call* callToRemove = &(*position)->call();
    KVO_CHECK_VALID_POINTER(callToRemove, "No valid call!");
    // The call is stopped, then dropped from every list and published as CS_DESTROYED. Only then
    // does erase destroy it, so no raw pointer to it is left behind.
    callToRemove->stop();
    if (activeCall_ == callToRemove) {
        activeCall_ = nullptr;
        updateCallActivity();
    }
    removeFrom(visibleCalls_, callToRemove);
    removeFrom(invisibleCalls_, callToRemove);
    removeFrom(backgroundCalls_, callToRemove);
    if (storeyCall_ == callToRemove)
        storeyCall_ = nullptr;
    removeFrom(observations_, callToRemove);
    // The destroyed state goes straight to the bus and GUI and is not stored through
    // storeCallState, since the entry is erased next.
    publishCallState(callToRemove->getCallId().get(), callToRemove->getRemoteExtension().get(),
                     core::CallState::CS_DESTROYED, callToRemove->getDirection(),
                     callToRemove->getCallType(), callToRemove->getDisplayName().get(),
                     callToRemove->getContactId());
    calls_.erase(position);
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "After call end: '%' calls, '%' visible, '%' invisible, '%' backgroundR!",
            calls_.size(), visibleCalls_.size(), invisibleCalls_.size(), backgroundCalls_.size());
    updateCallActivity();
}

void CallManager::setActiveCall()
{
    if (activeCall_ != nullptr)
        return;
    // Background calls come first, oldest first. The storey call becomes active only when no
    // background call was waiting.
    if (!backgroundCalls_.empty()) {
        Call* next = backgroundCalls_.front();
        backgroundCalls_.pop_front();
        KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%' becomes active.",
                basic::forLog(next->getCallId().get()));
        makeActive(next);
        next->promote();
    }
    if (activeCall_ == nullptr && storeyCall_ != nullptr) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Storey call '%' becomes active call.",
                basic::forLog(storeyCall_->getCallId().get()));
        makeActive(storeyCall_);
        storeyCall_->promote();
    }
}

void CallManager::makeActive(Call* call)
{
    activeCall_ = call;
    updateCallActivity();
}

void CallManager::updateCallActivity()
{
    // Activity means an active call, any observation, or any call whose stored state is a hold
    // state. Only a change is sent to the GUI.
    bool activity = activeCall_ != nullptr || !observations_.empty();
    for (const auto& entry : calls_) {
        const core::CallState state = entry->getState();
        activity = activity || state == core::CallState::CS_ON_HOLD_LOCAL ||
                   state == core::CallState::CS_ON_HOLD_REMOTE ||
                   state == core::CallState::CS_ON_HOLD_LOCAL_AND_REMOTE;
    }
    if (activity == callActivityReported_)
        return;
    callActivityReported_ = activity;
    guiNotificationInterface_->notifyCallActivity(activity);
}

void CallManager::publishCallState(const std::string& callId, const std::string& remoteExtension,
                                   core::CallState state, Direction::Value direction,
                                   core::CallType callType, const std::string& displayName,
                                   const std::string& contactId)
{
    // The same state goes to the bus as a record of numbers and to the GUI with its typed values.
    auto record = std::make_unique<CallStateChangedData>();
    *record->callId = callId;
    *record->remoteExtension = remoteExtension;
    *record->callState = static_cast<long long>(state.value);
    *record->callDirection = static_cast<long long>(direction);
    *record->callType = static_cast<long long>(callType.value);
    eventAcceptor_->acceptEvent(event_bus::makeEvent(events::CALL_STATE_CHANGED, std::move(record)));
    guiNotificationInterface_->notifyCallState(
        core::CallId(callId), phone_data_types::Extension(remoteExtension), state, direction,
        callType, core::CallPartnerDisplayName(displayName), contactId);
}

void CallManager::endEnergySaving()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Ending energy saving.");
    screenWake_->wake();
}

void CallManager::disconnectAllCalls()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Disconnecting all calls.");
    for (const auto& entry : calls_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Disconnecting call '%'.",
                basic::forLog(entry->call().getCallId().get()));
        entry->call().disconnect();
    }
}

void CallManager::disconnectAllObservations()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Disconnecting all observations.");
    for (Call* observation : observations_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Disconnecting observation '%'.",
                basic::forLog(observation->getCallId().get()));
        observation->disconnect();
    }
}

void CallManager::playWaitingTone(core::CallType callType)
{
    // No tone plays unless a talking call is connected and the CTI mode is 0. A failing tone is
    // only logged.
    if (connectedCallCount_ == 0 || ctiMode_ != 0)
        return;
    try {
        if (callType == core::CallType::KVO_STANDARD_CALL)
            audio_->playWaitingToneForStandardCall();
        else
            audio_->playWaitingTone();
    } catch (const std::exception& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Playing the waiting tone failed: %",
                basic::forLog(e.what()));
    }
}

void CallManager::setLastCallPartner(const std::string& extension)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Setting last call partner to '%'.",
            basic::forLog(extension));
    lastCallPartner_ = extension;
}

std::string CallManager::registrarHost() const
{
    // IPv6 addresses get brackets so that the port's colon stays apart from the address, giving
    // "[address]:port".
    const std::string address = registrarAddress_.isV6() ? "[" + registrarAddress_.toString() + "]"
                                                          : registrarAddress_.toString();
    return address + ":" + std::to_string(registrarPort_.value());
}

void CallManager::removeFrom(std::list<Call*>& list, const Call* call)
{
    // The const_cast only matches the list's value type. list::remove drops every occurrence, and
    // a pointer that is absent changes nothing.
    list.remove(const_cast<Call*>(call));
}

} // namespace gui_base
} // namespace morl2_client
