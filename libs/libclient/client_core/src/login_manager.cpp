/*
 * Runs login commands one at a time on a single executor thread, in the order they were queued,
 * and passes them to a login state machine the manager owns. Each public operation wraps its
 * arguments in a command and queues it, unless a stop has begun. Worker then forwards the command
 * to the machine, keeps the saved login data and publishes changes to it. init creates and starts
 * the machine. start activates it and subscribes to SIP register reports, which onEvent turns into
 * machine events. rpcRelogin is the only operation that blocks: its caller waits, for a bounded
 * time, on a ReloginRequest that the worker answers.
 */
#include <client_core/login_manager.h>

#include <client_core/client_log.h>
#include <client_core/core_events.h>
#include <client_core/i_notification_interface.h>
#include <client_core/login_state_machine.h>
#include <client_core/mqtt_connector.h>

#include <basic/printable.h>
#include <bsp_definition/device_manifest.h>
#include <event_bus/event_bus.h>
#include <execution/generic_command.h>
#include <json_utils/json_reader.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <condition_variable>

namespace morl2_client {
namespace core {

namespace {

// The login machine answers whether it took an event; one it did not take (it no longer runs)
// is lost, the user's command or the report it stood for: logged.
void toMachine(bool taken, const char* event)
{
    if (!taken)
        KVO_LOG(getLogChannel(), logging::WARN,
                "The login machine did not take '%': it does not run.", event);
}

} // namespace

// ---- one relogin request ----------------------------------------------------------------

class ReloginRequest
{
public:
    // The number only tags the request in log lines. The worker answers through the shared object
    // itself, not by number.
    explicit ReloginRequest(std::uint64_t number)
        : number(number)
    {}

    const std::uint64_t number;

    // The worker's answer; false when the requester has given up (the answer is dropped).
    // `given` false: the request was not run, the requester keeps its preset.
    bool answer(bool given, bool value)
    {
        {
            // This mutex settles the race against wait's timeout. Either the answer lands before
            // wait gives up and is read, or abandoned_ is already set and the answer is refused;
            // both cannot happen.
            std::lock_guard<std::mutex> lock(mutex_);
            if (abandoned_)
                return false;
            done_ = true;
            given_ = given;
            value_ = value;
        }
        // The notify comes after the lock is released. The waiter's predicate reads done_, so an
        // answer given before the wait begins is not lost.
        answered_.notify_all();
        return true;
    }

    // True once the requester has given up.
    bool abandoned() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return abandoned_;
    }

    // Waits for the answer at most `bound`; false when none came (the request is then
    // abandoned). `given` and `value` are set when it came.
    bool wait(std::chrono::milliseconds bound, bool& given, bool& value)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wakeups and an answer that came before the wait started.
        // Example: with a bound of 3000 ms and no answer, abandoned_ is set under the lock, so a
        // worker answering at 3001 ms gets false from answer.
        if (!answered_.wait_for(lock, bound, [this] { return done_; })) {
            abandoned_ = true;
            return false;
        }
        given = given_;
        value = value_;
        return true;
    }

private:
    // Guards the four flags below. It is mutable so that the const abandoned() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    // Only answer sets done_, and only a timed-out wait sets abandoned_. Both are set under mutex_
    // and each checks the other, so at most one of them ever becomes true.
    bool done_ = false;
    bool abandoned_ = false;
    bool given_ = false;
    bool value_ = false;
};

// ---- the worker side --------------------------------------------------------------------

class LoginManager::Worker : public ILoginManagerImpl
{
public:
    explicit Worker(LoginManager& owner)
        : owner_(owner)
    {}

    void rpcRelogin(const std::shared_ptr<ReloginRequest>& request) override
    {
        // A request whose caller timed out before the worker reached it is skipped. Otherwise the
        // machine would run a relogin that nobody is waiting for.
        if (request->abandoned()) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "RPC relogin % dropped: its requester has given up.", request->number);
            return;
        }
        ILoginStateMachine* machine = owner_.loginStateMachine_.get();
        // With no machine, the answer is given false, so the caller's result keeps the value it
        // passed in.
        if (!machine) {
            request->answer(false, false);
            return;
        }
        // This blocks the worker thread until the machine answers or the machine's own bound runs
        // out. LoginManager::logout cuts that wait short through logoutComing.
        const bool answer = machine->rpcRelogin();
        if (!request->answer(true, answer))
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "Late answer to RPC relogin % dropped: its requester has given up.",
                    request->number);
    }

    void logout(bool clearLoginData, bool silent, bool keepAutoLogin) override
    {
        ILoginStateMachine* machine = owner_.loginStateMachine_.get();
        // Clearing the login data first empties the stored server, user name and password,
        // publishes that change, and then logs out. Auto login always stops in this case, whatever
        // keepAutoLogin says.
        if (clearLoginData) {
            updateLoginData(LoginData(), true, std::string());
            if (machine)
                toMachine(machine->logout(true, silent), "logout");
            return;
        }
        // Otherwise auto login stops unless it is to be kept: keepAutoLogin true passes
        // stopAutoLogin false to the machine.
        if (machine)
            toMachine(machine->logout(!keepAutoLogin, silent), "logout");
    }

    void setLoginData(const std::string& server, const std::string& userName,
                      const std::string& password, bool passwordHashed, bool ignoreAccountInUse,
                      bool autoLogin) override
    {
        if (auto* machine = owner_.loginStateMachine_.get())
            toMachine(machine->setLoginData(server, userName, password, passwordHashed,
                                            ignoreAccountInUse, autoLogin),
                      "login data");
    }

    void login() override
    {
        if (auto* machine = owner_.loginStateMachine_.get())
            toMachine(machine->login(), "login");
    }

    void cancelLogin() override
    {
        if (auto* machine = owner_.loginStateMachine_.get())
            toMachine(machine->cancelLogin(), "cancel login");
    }

    void mqttRelogin() override
    {
        if (auto* machine = owner_.loginStateMachine_.get())
            toMachine(machine->mqttRelogin(), "MQTT relogin");
    }

    void requestSavedLoginData() override
    {
        // Without a notification target the request is dropped silently.
        if (!owner_.notificationInterface_)
            return;
        const LoginData& data = owner_.loginData_;
        // An empty stored password counts as no saved login data, so the status is KVO_FAILED. The
        // data is still sent, with whatever server and user name it holds.
        owner_.notificationInterface_->notifyReqSavedLoginData(
            data.password.empty() ? NotificationStatus::KVO_FAILED : NotificationStatus::KVO_OK,
            data);
    }

    void updateLoginData(const LoginData& loginData, bool publish,
                         const std::string& originalServerName) override
    {
        LoginData& stored = owner_.loginData_;
        // A caller may pass the stored object itself. Copying it onto itself is skipped, while the
        // flag is copied in both cases.
        if (&loginData != &stored) {
            stored.server = loginData.server;
            stored.userName = loginData.userName;
            stored.password = loginData.password;
        }
        stored.flag = loginData.flag;
        // The stored data changes even when nothing is published.
        if (!publish || !owner_.eventPublisher_)
            return;
        // The record also carries the owner's current server version and access token. Because
        // setServerVersion runs on this same worker, the record shows the version from any command
        // queued before this one.
        auto record = std::make_unique<LoginChangedData>("loginChangedData");
        *record->server = loginData.server;
        *record->userName = loginData.userName;
        *record->password = loginData.password;
        *record->serverVersion = owner_.serverVersion_;
        *record->accessToken = owner_.accessToken_;
        *record->originalServerName = originalServerName;
        owner_.eventPublisher_->acceptEvent(
            event_bus::makeEvent(events::LOGIN_DATA_CHANGED, std::move(record)));
    }

    // This runs on the worker thread like every other command, so it takes effect in queue order
    // relative to updateLoginData.
    void setServerVersion(const std::string& version) override { owner_.serverVersion_ = version; }

    // The worker's last act: the machine's cancel and logout come after every command
    // queued before the stop.
    void onThreadEnd()
    {
        // (void): a machine that was stopped before has nothing left to cancel or log out.
        if (auto* machine = owner_.loginStateMachine_.get()) {
            (void)machine->cancelLogin();
            (void)machine->logout(true, false);
        }
    }

private:
    // The worker reaches the machine, the login data and the publishers through the manager and
    // keeps no state of its own.
    LoginManager& owner_;
};

// A single queue named "Login Manager". Each item calls one ILoginManagerImpl member on the
// worker.
class LoginManager::Executor
    : public execution::AsyncExecutor<execution::Command<ILoginManagerImpl>>
{
public:
    explicit Executor(Worker& worker)
        : AsyncExecutor("Login Manager", execution::StandardWaitPolicy(), false)
        , worker_(worker)
    {}

protected:
    bool execute(ItemPtr item) override
    {
        // Returns true for every item, whatever the command did.
        item->execute(worker_);
        return true;
    }
    // Stopping the executor is what triggers Worker::onThreadEnd. LoginManager::stop depends on
    // this happening before it takes the machine away.
    void onStopping() override { worker_.onThreadEnd(); }

private:
    Worker& worker_;
};

namespace {

using I = ILoginManagerImpl;
using ZeroCommand = void (I::*)();

// The command type for an ILoginManagerImpl member without parameters. login, cancelLogin,
// onConnectionLost and requestSavedLoginData use it.
template <ZeroCommand M>
using Plain = execution::GenericCommandNgWithWithZeroParameters<I, M>;

// The regState of a "SIP register state changed" record's text; the four names only.
bool regStateFromText(const std::string& text, regState& state)
{
    // Compares the text against each of the four states' toString. On no match, state is left as
    // it was and false is returned, so callers must not read state then.
    for (const auto value : {regState::KVO_UNREGISTERED, regState::KVO_REGISTER_IN_PROGRESS,
                             regState::KVO_REGISTERED, regState::KVO_REGISTER_FAILED}) {
        if (regState(value).toString() == text) {
            state = value;
            return true;
        }
    }
    return false;
}

} // namespace

// ---- construction and life cycle ----------------------------------------------------------

LoginManager::LoginManager(int clientType, std::string productName, std::string clientVersion,
                           std::uint16_t rpcPort, std::uint16_t mqttPort, std::wstring caFilePath,
                           bool ignoreAccountInUse, int clientBuild)
    : clientType_(clientType)
    , productName_(std::move(productName))
    , clientVersion_(std::move(clientVersion))
    , rpcPort_(rpcPort)
    , mqttPort_(mqttPort)
    , caFilePath_(std::move(caFilePath))
    , ignoreAccountInUse_(ignoreAccountInUse)
    , clientBuild_(clientBuild)
    , worker_(std::make_unique<Worker>(*this))
    , executor_(std::make_unique<Executor>(*worker_))
{}

LoginManager::~LoginManager()
{
    // Destroying a manager stops it first, so the worker thread and the machine end before the
    // members they refer to.
    stop();
}

void LoginManager::setEnvironment(event_bus::IEventAcceptor* eventPublisher,
                                  event_bus::EventBus* eventBus,
                                  INotificationInterface* notificationInterface)
{
    // Stores pointers only. stop sets them back to null.
    eventPublisher_ = eventPublisher;
    eventBus_ = eventBus;
    notificationInterface_ = notificationInterface;
}

void LoginManager::init(RpcInterface* rpcInterface, CallManager* callManager,
                        MqttConnector* mqttConnector, hvx_rest_api::TokenManager* tokenManager,
                        event_bus::IEventAcceptor* eventPublisher, event_bus::EventBus* eventBus,
                        INotificationInterface* notificationInterface,
                        hvx_rest_api::HvxRestApi* restApi, bool readVersionFile,
                        const std::wstring& versionFilePath, int maxLoginAttempts,
                        std::uint64_t maxLoginDelay, const LoginTimings& timings)
{
    // The manager keeps its own publisher, bus and notification target. The machine receives the
    // same ones through the collaborators.
    setEnvironment(eventPublisher, eventBus, notificationInterface);
    // The version file is read before the machine is created, because createStateMachine passes
    // clientVersion_ and clientBuild_ to it at that point.
    if (readVersionFile)
        readClientVersion(versionFilePath);
    timings_ = timings;
    Collaborators collaborators;
    collaborators.rpcInterface = rpcInterface;
    collaborators.callManager = callManager;
    collaborators.mqttConnector = mqttConnector;
    collaborators.tokenManager = tokenManager;
    collaborators.eventPublisher = eventPublisher;
    collaborators.eventBus = eventBus;
    collaborators.notificationInterface = notificationInterface;
    collaborators.restApi = restApi;
    // The new machine is built and started outside machineMutex_ and only then swapped in.
    std::unique_ptr<ILoginStateMachine> machine =
        createStateMachine(collaborators, maxLoginAttempts, maxLoginDelay, timings);
    std::unique_ptr<ILoginStateMachine> previous;
    {
        std::lock_guard<std::mutex> lock(machineMutex_);
        previous = std::move(loginStateMachine_);
        loginStateMachine_ = std::move(machine);
    }
    // The previous init's machine is stopped after the swap and outside the lock. Meanwhile
    // onEvent and the other lock holders already see the new machine.
    if (previous)
        previous->stop();
}

std::unique_ptr<ILoginStateMachine>
LoginManager::createStateMachine(const Collaborators& c, int maxLoginAttempts,
                                 std::uint64_t maxLoginDelay, const LoginTimings& timings)
{
    // Every identity value comes from the manager as it is now, including a version read by
    // readClientVersion.
    auto machine = std::make_unique<desktop_base::LoginStateMachine>(
        clientType_, productName_, clientVersion_, clientBuild_, rpcPort_, mqttPort_, caFilePath_,
        ignoreAccountInUse_, maxLoginAttempts, maxLoginDelay, timings);
    // The manager passes itself as the machine's login manager. The other arguments are the
    // collaborators given to init.
    machine->start(c.notificationInterface, c.rpcInterface, c.mqttConnector, c.tokenManager,
                   c.callManager, this, c.eventBus, c.eventPublisher, c.restApi);
    return machine;
}

void LoginManager::start()
{
    // Clears a previous stop's flag so that queue accepts commands again.
    stopping_ = false;
    executor_->start();
    if (eventBus_)
        subscribed_ = eventBus_->addConsumer(this, {events::SIP_REGISTER_STATE_CHANGED});
    std::lock_guard<std::mutex> lock(machineMutex_);
    // Activation runs under machineMutex_, so it cannot interleave with an init swapping the
    // machine or a stop taking it away.
    if (loginStateMachine_)
        toMachine(loginStateMachine_->activate(), "activate");
    else
        KVO_LOG(getLogChannel(), logging::ERROR, "Login manager started without a login machine.");
}

void LoginManager::stop()
{
    {
        // No login step begins from now on, also not for the commands still queued.
        std::lock_guard<std::mutex> lock(machineMutex_);
        if (loginStateMachine_)
            loginStateMachine_->beginStop();
    }
    // The bus may still deliver what it queued before the removal: onEvent drops it once
    // the machine is taken away below.
    if (subscribed_ && eventBus_) {
        eventBus_->removeConsumer(this);
        subscribed_ = false;
    }
    // Set before the executor stops. From here queue refuses new commands, while the ones already
    // queued still run.
    stopping_ = true;
    // The executor's stop hook runs Worker::onThreadEnd. The machine is taken away only after the
    // join, so those final cancel and logout calls still reach it.
    if (executor_->status() == execution::ExecutorStatus::STARTED) {
        executor_->requestStop(false);
        executor_->join(false);
    }
    // Taken under the lock so that onEvent and pendingRelogins find null from now on. The machine
    // is then stopped outside the lock.
    std::unique_ptr<ILoginStateMachine> machine;
    {
        std::lock_guard<std::mutex> lock(machineMutex_);
        machine = std::move(loginStateMachine_);
    }
    if (machine) {
        machine->stop();
        machine.reset();
    }
    // setEnvironment or init must provide these again before a new start can publish or subscribe.
    eventPublisher_ = nullptr;
    eventBus_ = nullptr;
    notificationInterface_ = nullptr;
}

// ---- the client-version file ------------------------------------------------------------

void LoginManager::readClientVersion(const std::wstring& path)
{
    const boost::filesystem::path file(path);
    const std::string shown = file.string();
    try {
        // A missing, non-regular or empty file falls back to version "0.0.0", build 0.
        if (!boost::filesystem::is_regular_file(file) || boost::filesystem::file_size(file) == 0) {
            KVO_LOG(getLogChannel(), logging::INFO,
                    "Error reading '%'. File not exists or is not a file!", shown);
            clientVersion_ = "0.0.0";
            clientBuild_ = 0;
            return;
        }
        json_utils::JsonReader reader(file);
        const rapidjson::Document& document = reader.getDocument();
        // Valid JSON that is not an object leaves the version and build as they were.
        if (!document.IsObject()) {
            KVO_LOG(getLogChannel(), logging::INFO, "Error reading '%'. File is not a valid json!",
                    shown);
            return;
        }
        bsp_definition::DeviceManifest manifest;
        manifest.parse(document);
        // Both values are assigned only after parse returned, so a parse that throws leaves the
        // earlier ones in place.
        clientVersion_ = manifest.version.toString('.');
        clientBuild_ = manifest.buildNo;
        KVO_LOG(getLogChannel(), logging::INFO, "Read client version '%', build nr. '%'.!",
                clientVersion_, clientBuild_);
    } catch (const json_utils::JsonReader::Exception& e) {
        // A JSON read error is logged at INFO level, and the earlier version and build stay.
        KVO_LOG(getLogChannel(), logging::INFO, "Error reading '%'. Error: %", shown, e.what());
    }
}

// ---- public operations ------------------------------------------------------------------

bool LoginManager::queue(CommandPtr command)
{
    // Once stop has begun, returns false without queueing. logout and rpcRelogin check this result
    // before doing more.
    if (stopping_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Login manager stopping: operation dropped.");
        return false;
    }
    // Otherwise the executor's own enqueue result is returned.
    return executor_->enqueue(std::move(command));
}

void LoginManager::login()
{
    // Returns at once. A dropped command leaves only a debug log line.
    queue(std::make_shared<Plain<&I::login>>());
}

void LoginManager::cancelLogin()
{
    queue(std::make_shared<Plain<&I::cancelLogin>>());
}

void LoginManager::onConnectionLost()
{
    // A lost connection becomes an MQTT relogin command.
    queue(std::make_shared<Plain<&I::mqttRelogin>>());
}

void LoginManager::requestSavedLoginData()
{
    queue(std::make_shared<Plain<&I::requestSavedLoginData>>());
}

void LoginManager::logout(bool clearLoginData, bool silent, bool keepAutoLogin)
{
    // If the logout was not queued, nothing else is told.
    if (!queue(std::make_shared<execution::GenericCommandNgWithWithThreeParameters<
                   I, bool, bool, bool, &I::logout>>(clearLoginData, silent, keepAutoLogin)))
        return;
    // The worker may wait for the machine's answer to a relogin (the machine itself waiting
    // for a restarting server): the logout does not wait behind it.
    std::lock_guard<std::mutex> lock(machineMutex_);
    // logoutComing answers every relogin waiting in the machine with false. The worker then
    // returns from rpcRelogin and reaches this logout.
    if (loginStateMachine_)
        loginStateMachine_->logoutComing();
}

void LoginManager::setLoginData(const std::string& server, const std::string& userName,
                                const std::string& password, bool passwordHashed,
                                bool ignoreAccountInUse, bool autoLogin)
{
    queue(std::make_shared<execution::GenericCommandNgWithWithSixParameters<
              I, const std::string&, const std::string&, const std::string&, bool, bool, bool,
              &I::setLoginData>>(server, userName, password, passwordHashed, ignoreAccountInUse,
                                 autoLogin));
}

void LoginManager::updateLoginData(const LoginData& loginData, bool publish,
                                   const std::string& originalServerName)
{
    queue(std::make_shared<execution::GenericCommandNgWithWithThreeParameters<
              I, const LoginData&, bool, const std::string&, &I::updateLoginData>>(
        loginData, publish, originalServerName));
}

void LoginManager::setServerVersion(const std::string& version)
{
    queue(std::make_shared<execution::GenericCommandNgWithWithOneParameter<
              I, const std::string&, &I::setServerVersion>>(version));
}

void LoginManager::rpcRelogin(bool& result)
{
    // Each request gets a new number, starting at 1. Only log lines use it.
    auto request = std::make_shared<ReloginRequest>(++lastRelogin_);
    // If queueing is refused, the function returns with result untouched.
    if (!queue(std::make_shared<execution::GenericCommandNgWithWithOneParameter<
                   I, const std::shared_ptr<ReloginRequest>&, &I::rpcRelogin>>(request)))
        return;
    bool given = false;
    bool value = false;
    // Example: if the worker is still busy when timings_.reloginWait runs out, result becomes
    // false and the request is abandoned. The worker later skips the request or drops its answer.
    if (!request->wait(timings_.reloginWait, given, value)) {
        KVO_LOG(getLogChannel(), logging::WARN,
                "RPC relogin % not answered within % ms: taken as failed.", request->number,
                timings_.reloginWait.count());
        result = false;
        return;
    }
    // given false means the worker had no machine, so result keeps the caller's value.
    if (given)
        result = value;
}

std::size_t LoginManager::pendingRelogins() const
{
    std::lock_guard<std::mutex> lock(machineMutex_);
    // Returns 0 when no machine is held.
    return loginStateMachine_ ? loginStateMachine_->pendingRelogins() : 0;
}

// ---- bus and identity -------------------------------------------------------------------

const std::type_info& LoginManager::getType() const
{
    return typeid(LoginManager);
}

std::string LoginManager::name() const
{
    return "Login manager";
}

void LoginManager::onEvent(const event_bus::EventPtr& event)
{
    // Only the subscribed event is handled. Anything else is logged as an error.
    if (event->name() != events::SIP_REGISTER_STATE_CHANGED) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Ignoring event of type '%'.", event->name());
        return;
    }
    // The report comes from outside this manager: one that names no state is dropped.
    const auto* sipRegisterStateChangedData = event->dataAs<SipRegisterStateChangedData>();
    if (sipRegisterStateChangedData == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "SIP register state event without its data: dropped.");
        return;
    }
    const std::string text = sipRegisterStateChangedData->state->value();
    regState state;
    if (!regStateFromText(text, state)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No SIP register state is written '%': dropped.",
                ::basic::forLog(text));
        return;
    }
    // Holding the lock keeps stop from taking the machine away while an event is fired into it.
    std::lock_guard<std::mutex> lock(machineMutex_);
    if (!loginStateMachine_) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "SIP register state '%' after the login machine has gone: dropped.", text);
        return;
    }
    switch (state) {
    case regState::KVO_UNREGISTERED:
        toMachine(loginStateMachine_->sipUnregistered(), "SIP unregistered");
        break;
    case regState::KVO_REGISTERED:
        toMachine(loginStateMachine_->sipRegistered(), "SIP registered");
        break;
    case regState::KVO_REGISTER_FAILED:
        toMachine(loginStateMachine_->sipRegisterFailed(), "SIP register failed");
        break;
    // A registration in progress changes nothing in the login.
    case regState::KVO_REGISTER_IN_PROGRESS:
        break;
    }
}

} // namespace core
} // namespace morl2_client
