/*
 * Runs the client's SIP account handling on a single executor thread that is registered with the
 * media library before it runs any job. Login, logout and the call configuration are posted as
 * jobs, and their callers wait for them through runAndWait. Register-state callbacks from the
 * media library are only queued. All SIP state (the account, the logged-in flag, the user, the
 * registrar) is therefore read and written on that worker thread alone. start must come before any
 * request, because it stores the collaborators that the jobs use.
 */
#include <client_core/call_manager.h>

#include <basic/printable.h>
#include <client_core/client_log.h>
#include <client_core/core_events.h>
#include <client_core/i_notification_interface.h>

#include <log/log.h>

#include <future>
#include <thread>
#include <typeinfo>

namespace morl2_client {
namespace core {

namespace {

const char* const EXECUTOR_NAME = "Call Manager";

// The registrar as "address:port"; an IPv6 address goes in brackets.
std::string registrarText(const network::IpAddress& address, network::Port port)
{
    const std::string host =
        address.isV6() ? "[" + address.toString() + "]" : address.toString();
    return host + ":" + std::to_string(port.value());
}

bool isUnspecified(const network::IpAddress& address)
{
    const std::string text = address.toString();
    // The check compares the text forms, so it catches both the IPv4 and the IPv6 unspecified
    // address.
    return text == "0.0.0.0" || text == "::";
}

} // namespace

CallType toCallType(std::int32_t mediaCallType)
{
    switch (mediaCallType) {
    case kvoMedia::KvoCall::KVO_STANDARD_CALL:
        return CallType(CallType::KVO_STANDARD_CALL);
    case kvoMedia::KvoCall::KVO_DOOR_CALL:
        return CallType(CallType::KVO_DOOR_CALL);
    case kvoMedia::KvoCall::KVO_STOREY_CALL:
        return CallType(CallType::KVO_STOREY_CALL);
    case kvoMedia::KvoCall::KVO_OBSERVATION:
        return CallType(CallType::KVO_OBSERVATION);
    default:
        // Any value not named above, including an unknown future type, maps to KVO_NOT_SPECIFIED
        // instead of failing.
        return CallType(CallType::KVO_NOT_SPECIFIED);
    }
}

regState toRegState(std::int32_t mediaRegState)
{
    return regStateFromAccountState(mediaRegState);
}

// unregisterSettle is how long removeSipAccount holds the worker after a successful unregister.
CallManager::CallManager(std::chrono::milliseconds unregisterSettle)
    : execution::AsyncExecutorNg<execution::StandardWaitPolicy, std::shared_ptr>(
          EXECUTOR_NAME, execution::StandardWaitPolicy(), false)
    , unregisterSettle_(unregisterSettle)
{
}

CallManager::~CallManager() = default;

void CallManager::start(kvoMedia::IKvoMedia& media, IServerRequests* serverInterface,
                        IMqttConnector& mqttConnector,
                        event_bus::IEventAcceptor& eventAcceptor,
                        event_bus::IEventConsumerManager& eventConsumerManager,
                        INotificationInterface& notificationInterface)
{
    // The collaborators are stored before the executor starts, so every job on the worker finds
    // them already set.
    media_ = &media;
    serverInterface_ = serverInterface;
    mqttConnector_ = &mqttConnector;
    eventAcceptor_ = &eventAcceptor;
    eventConsumerManager_ = &eventConsumerManager;
    notificationInterface_ = &notificationInterface;
    AsyncExecutorNg::start();
}

bool CallManager::runAndWait(const std::function<void()>& job)
{
    try {
        // get blocks until the job has run on the worker. An exception thrown by the job itself is
        // not caught here and reaches the caller.
        enqueue(job).get();
        return true;
    } catch (const execution::EnqueueFailed&) {
        // The executor has logged its refusal.
        return false;
    } catch (const std::future_error&) {
        KVO_LOG(getLogChannel(), logging::WARN, "Job dropped unexecuted at the stop of %.",
                getName());
        return false;
    }
}

bool CallManager::setCallConfiguration(int ctiMode, const types::CompactUuid& ctiPhoneEndpointId,
                                       const types::CompactUuid& endpointUuid,
                                       bool allowDoorDirectCall, bool allowObservation,
                                       bool manPictureStore)
{
    // All six fields are written inside one job, so any later job on the worker sees them
    // together.
    return runAndWait([=] {
        ctiMode_ = ctiMode;
        ctiPhoneEndpointId_ = ctiPhoneEndpointId;
        endpointUuid_ = endpointUuid;
        allowDoorDirectCall_ = allowDoorDirectCall;
        allowObservation_ = allowObservation;
        manPictureStore_ = manPictureStore;
    });
}

bool CallManager::login(const std::string& accountId, const std::string& userName,
                        const std::string& password, const network::IpAddress& registrarAddress,
                        network::Port registrarPort, int registrationTimeout, bool& loggedIn)
{
    // Capturing by reference is sound because runAndWait returns only after the job has finished.
    // The output always equals the return value: it is false when the job is refused, and
    // otherwise it is whatever doLogin returned.
    loggedIn = true;
    bool result = false;
    if (!runAndWait([&] {
            result = doLogin(accountId, userName, password, registrarAddress, registrarPort,
                             registrationTimeout);
        })) {
        loggedIn = false;
        return false;
    }
    loggedIn = result;
    return loggedIn;
}

bool CallManager::logout(bool& success)
{
    success = true;
    bool result = false;
    // The same pattern as login: success and the return value agree in every path.
    if (!runAndWait([&] { result = doLogout(); })) {
        success = false;
        return false;
    }
    success = result;
    return success;
}

bool CallManager::doLogin(const std::string& accountId, const std::string& userName,
                          const std::string& password,
                          const network::IpAddress& registrarAddress,
                          network::Port registrarPort, int registrationTimeout)
{
    KVO_LOG(getLogChannel(), logging::INFO, "SIP login: '%@%:%'", basic::forLog(userName),
            registrarAddress.toString(), registrarPort.value());
    // A text that is no address reads as 0.0.0.0: a REGISTER (with its digest) would go to
    // whatever listens on this machine.
    if (isUnspecified(registrarAddress) || registrarPort.value() == 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Invalid registrar '%:%'!",
                registrarAddress.toString(), registrarPort.value());
        return false;
    }
    if (sipLoggedIn_) {
        // Only the user is compared: the same user at another registrar keeps its account.
        if (userName == sipUser_) {
            KVO_LOG(getLogChannel(), logging::INFO, "No SIP login necessary!");
            return true;
        }
        KVO_LOG(getLogChannel(), logging::INFO, "SIP user changed. Login necessary!");
        // The logout's result is ignored; sipLoggedIn_ is false after it either way, so the new
        // account is always created.
        doLogout();
    } else {
        KVO_LOG(getLogChannel(), logging::INFO, "Not logged in. Login necessary!");
    }

    kvoMedia::KvoAccountSettings settings;
    settings.registrar = registrarText(registrarAddress, registrarPort);
    // The account id goes in as the user, while authUser carries the user name that later logins
    // compare against sipUser_.
    settings.user = accountId;
    settings.realm = "*";
    settings.authUser = userName;
    settings.password = password;
    settings.registrationTimeout = registrationTimeout;
    settings.rtpPort = 0;
    settings.rtpPortRange = 0;
    settings.mediaAddress = "0.0.0.0";

    KVO_LOG(getLogChannel(), logging::DEBUG, "Creating account.");
    if (!media_->createAccount(settings, sipAccount_)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Creating account failed!");
        // sipLoggedIn_ is always false at this point, because a same-user login has already
        // returned and the other paths cleared it, so this returns false.
        return sipLoggedIn_;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Registering account.");
    if (media_->registerAccount(sipAccount_.id, 0).code != kvoMedia::KVO_OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Registering account failed!");
        // The account that was just created is removed again, so a failed registration leaves none
        // behind.
        media_->removeAccount(sipAccount_.id);
        return sipLoggedIn_;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Successful SIP login.");
    // The registrar is recorded even if onSipLoggedIn then refuses and the account is removed.
    registrarAddress_ = registrarAddress;
    registrarPort_ = registrarPort;
    if (onSipLoggedIn()) {
        sipLoggedIn_ = true;
        sipUser_ = userName;
    } else {
        removeSipAccount();
    }
    return sipLoggedIn_;
}

bool CallManager::doLogout()
{
    bool result = false;
    // onSipLogout runs even when nobody is logged in.
    onSipLogout();
    if (sipLoggedIn_) {
        // The result is true only if unregistering succeeded.
        result = removeSipAccount();
        sipLoggedIn_ = false;
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR, "No SIP login!");
    }
    return result;
}

bool CallManager::waitForLoggedOutCalls(std::chrono::milliseconds)
{
    // Reports success at once and does not use the given duration.
    return true;
}

bool CallManager::removeSipAccount()
{
    bool result = false;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Unregistering account.");
    if (media_->unregisterAccount(sipAccount_.id, 0).code != kvoMedia::KVO_OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Unregistering account failed!");
    } else {
        // The registrar's answer still finds the account; every job behind waits as long.
        std::this_thread::sleep_for(unregisterSettle_);
        result = true;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Removing account.");
    // The account is removed even after a failed unregister, so its id does not linger; the result
    // reports only the unregister.
    media_->removeAccount(sipAccount_.id);
    return result;
}

bool CallManager::onSipLoggedIn()
{
    // Accepts every login; a false return would make doLogin remove the new account.
    return true;
}

const std::type_info& CallManager::getType() const
{
    return typeid(*this);
}

void CallManager::onRegisterStateChanged(const kvoMedia::KvoAccount& account)
{
    // Not waited for: a refusal (the worker is not running) is logged by the executor.
    enqueue([this, account] { reportRegisterState(account); });
}

void CallManager::reportRegisterState(const kvoMedia::KvoAccount& account)
{
    const regState state = toRegState(account.regState);
    KVO_LOG(getLogChannel(), logging::DEBUG, "SIP register state changed to '%'.",
            state.toString());
    // The GUI hears of the state only while logged in, whereas the bus event below is sent in
    // every case.
    if (sipLoggedIn_)
        notificationInterface_->notifySipState(state, static_cast<std::uint32_t>(account.regCode));
    auto record = std::make_unique<SipRegisterStateChangedData>();
    *record->state = state.toString();
    eventAcceptor_->acceptEvent(
        event_bus::makeEvent(events::SIP_REGISTER_STATE_CHANGED, std::move(record)));
}

void CallManager::onIncomingCall(const kvoMedia::KvoCall&) {}
void CallManager::onCallStateChanged(const kvoMedia::KvoCall&) {}
void CallManager::onEndOfRingtone() {}
void CallManager::onEndOfDialtone() {}
void CallManager::onSnapshotReady(const std::string&, const std::string&, bool) {}
void CallManager::onMessageRecd(const kvoMedia::KvoAccount&, const std::string&,
                                const std::string&)
{
}
void CallManager::onMessageStatus(const kvoMedia::KvoAccount&, std::int32_t, const std::string&) {}
void CallManager::onAudioDeviceReselectFailed() {}

std::string CallManager::name() const
{
    return "CallManager";
}

void CallManager::onEvent(const event_bus::EventPtr& event)
{
    handleEvent(event);
}

void CallManager::onThreadStarted()
{
    // Every job may call the media facade: the worker is registered before it runs one.
    try {
        // The registration is kept in a member so that it lasts as long as the thread. If it
        // fails, this is only logged and the worker still runs its jobs.
        mediaThreadRegistration_ = std::make_shared<kvoMedia::KvoMediaThreadRegistration>();
    } catch (const kvoMedia::initFailed& failure) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Registering the call manager's thread with the media library failed: %",
                failure.what());
    }
}

void CallManager::onStopping()
{
    onExecutorThreadEnd();
}

} // namespace core
} // namespace morl2_client
