/*
 * Wires the client core's login by hand for end-to-end tests, against one installation simulator
 * shared by every fixture of a program and a sipp registrar per fixture. The shared peers are
 * built lazily on the first peers() call, reset for each login by prepareInstallation, and deleted
 * by releasePeers or at exit. LoginFixture::start builds the pieces in dependency order, and stop
 * tears them down with each step guarded by a null check. LossGate and RegistrationTap sit between
 * a producer and its consumer so a test can hold an MQTT loss report or count SIP registrations.
 * The query helpers read the recorded bus events and the simulator's request logs.
 */
#include "login_fixture.h"

#include "sip_peer.h"

#include <client_core/core_events.h>

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace login_e2e {

namespace {

namespace events = morl2_client::events;

// Reads the whole file into one string before parsing. The error output pointer is null, so a
// parse failure reports only the path.
Json::Value readJsonFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    const std::string s = text.str();
    if (!reader->parse(s.data(), s.data() + s.size(), &value, nullptr))
        throw std::runtime_error("cannot read " + path);
    return value;
}

// An empty indentation yields single-line JSON, which prepareInstallation splices into a
// hand-built control string.
std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The manifest that accepts this client.
Json::Value manifest()
{
    Json::Value m;
    m["type"] = "HVX";
    m["id"] = "sim-1";
    m["version"] = "2.4.1";
    m["buildNo"] = 77;
    // The single client entry carries the same product, version and build that TestLoginManager
    // passes to its base, so the client's version check finds a match.
    Json::Value client;
    client["type"] = PRODUCT;
    client["version"] = CLIENT_VERSION;
    client["buildNo"] = CLIENT_BUILD;
    m["clients"].append(client);
    return m;
}

} // namespace

// ---- the login manager with the test's resolver -------------------------------------------

namespace {

// Lets the fixture set the machine's host resolver. The destructor stops the machine before the
// base class is destroyed.
class ResolvingMachine : public morl2_client::desktop_base::LoginStateMachine
{
public:
    using morl2_client::desktop_base::LoginStateMachine::LoginStateMachine;
    ~ResolvingMachine() override { stop(); }
    void resolveWith(TestLoginManager::Resolver resolver) { setHostResolver(std::move(resolver)); }
};

} // namespace

TestLoginManager::TestLoginManager(std::uint16_t rpcPort, std::uint16_t mqttPort,
                                   std::wstring caFile)
    : LoginManager(2, PRODUCT, CLIENT_VERSION, rpcPort, mqttPort, std::move(caFile), false,
                   CLIENT_BUILD)
{}

// Builds the machine from the settings the base stored, adding the test's resolver only when one
// was set, then starts it with this manager as its login manager. A resolver set after the machine
// exists has no effect on it.
std::unique_ptr<morl2_client::core::ILoginStateMachine>
TestLoginManager::createStateMachine(const Collaborators& c, int maxLoginAttempts,
                                     std::uint64_t maxLoginDelay,
                                     const morl2_client::core::LoginTimings& timings)
{
    auto machine = std::make_unique<ResolvingMachine>(
        clientType_, productName_, clientVersion_, clientBuild_, rpcPort_, mqttPort_, caFilePath_,
        ignoreAccountInUse_, maxLoginAttempts, maxLoginDelay, timings);
    if (resolver_)
        machine->resolveWith(resolver_);
    machine->start(c.notificationInterface, c.rpcInterface, c.mqttConnector, c.tokenManager,
                   c.callManager, this, c.eventBus, c.eventPublisher, c.restApi);
    return machine;
}

// ---- the loss gate -----------------------------------------------------------------------

void LossGate::setTarget(morl2_client::core::IMqttConnectionStateCallback* target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
}

// Only arms the gate: a report that arrives later waits in onConnectionLost until release or the
// time-out.
void LossGate::hold()
{
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
}

// False when no report reached the armed gate within DEFAULT_WAIT.
bool LossGate::waitUntilHeld()
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, event_bus_testing::DEFAULT_WAIT, [this] { return held_; });
}

// Notifies after the lock is dropped, so the waiting connector thread can take the mutex at once.
void LossGate::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
    }
    changed_.notify_all();
}

// Runs on the connector's thread and blocks that thread while the gate is armed.
void LossGate::onConnectionLost()
{
    morl2_client::core::IMqttConnectionStateCallback* target = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // When the gate is not armed, held_ stays false and the wait below returns at once, so the
        // report passes straight through.
        held_ = hold_;
        changed_.notify_all();
        // The wait is bounded: a test that never calls release still lets the report through after
        // DEFAULT_WAIT.
        changed_.wait_for(lock, event_bus_testing::DEFAULT_WAIT, [this] { return !hold_; });
        held_ = false;
        // The target is read under the lock but called after the lock is dropped, so the login
        // manager's handling never runs with the gate's mutex held.
        target = target_;
    }
    if (target)
        target->onConnectionLost();
}

// ---- the registration tap ----------------------------------------------------------------

std::size_t RegistrationTap::registrations()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

// Take the mark from registrations() before triggering a registration. With a mark of 1, this
// returns true once the count reaches 2, or false after DEFAULT_WAIT.
bool RegistrationTap::waitBeyond(std::size_t mark)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, event_bus_testing::DEFAULT_WAIT,
                             [&] { return registrations_ > mark; });
}

void RegistrationTap::onRegisterStateChanged(const kvoMedia::KvoAccount& account)
{
    // Passed on first: whoever saw the count move knows the call manager has the report.
    if (auto* target = target_.load())
        target->onRegisterStateChanged(account);
    // Only reports with regState 2 are counted. Every report is forwarded above, whatever its
    // state.
    if (account.regState == 2) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++registrations_;
        }
        changed_.notify_all();
    }
}

// Forwards only while a target is set. Because target_ is atomic, stop can clear it without the
// mutex, and reports after that are dropped.
#define LOGIN_FIXTURE_FORWARD(call)                                                             \
    if (auto* target = target_.load())                                                          \
        target->call;

void RegistrationTap::onIncomingCall(const kvoMedia::KvoCall& call)
{
    LOGIN_FIXTURE_FORWARD(onIncomingCall(call))
}
void RegistrationTap::onCallStateChanged(const kvoMedia::KvoCall& call)
{
    LOGIN_FIXTURE_FORWARD(onCallStateChanged(call))
}
void RegistrationTap::onEndOfRingtone()
{
    LOGIN_FIXTURE_FORWARD(onEndOfRingtone())
}
void RegistrationTap::onEndOfDialtone()
{
    LOGIN_FIXTURE_FORWARD(onEndOfDialtone())
}
void RegistrationTap::onSnapshotReady(const std::string& path, const std::string& sipCallId,
                                      bool last)
{
    LOGIN_FIXTURE_FORWARD(onSnapshotReady(path, sipCallId, last))
}
void RegistrationTap::onMessageRecd(const kvoMedia::KvoAccount& account, const std::string& body,
                                    const std::string& contentType)
{
    LOGIN_FIXTURE_FORWARD(onMessageRecd(account, body, contentType))
}
void RegistrationTap::onMessageStatus(const kvoMedia::KvoAccount& account, std::int32_t status,
                                      const std::string& reason)
{
    LOGIN_FIXTURE_FORWARD(onMessageStatus(account, status, reason))
}
void RegistrationTap::onAudioDeviceReselectFailed()
{
    LOGIN_FIXTURE_FORWARD(onAudioDeviceReselectFailed())
}

#undef LOGIN_FIXTURE_FORWARD

// ---- the shared peers ---------------------------------------------------------------------

namespace {
// Left as a raw pointer so the peers outlive any single fixture. Null until the first peers() call
// and again after releasePeers.
Peers* sharedPeers = nullptr;
// Empty means the simulator's default data file.
std::string peersDataFile;
}

// Takes effect only if called before the first peers() call, which is when the simulator is built
// with it.
void setPeersDataFile(const std::string& path)
{
    peersDataFile = path;
}

// The PKI is made first because the simulator's options take its folder.
Peers& peers()
{
    if (!sharedPeers) {
        auto p = std::make_unique<Peers>();
        p->pki = std::make_unique<installation_sim::TestPki>();
        installation_sim::InstallationSimProcess::Options options;
        options.rest = true;
        options.gateway = true;
        options.mqtt = true;
        options.pkiDir = p->pki->dir();
        if (!peersDataFile.empty())
            options.dataFile = peersDataFile;
        p->sim = std::make_unique<installation_sim::InstallationSimProcess>(options);
        // Reads the file named in the options, the default one when none was set, so data holds
        // the state the simulator started from.
        p->data = readJsonFile(options.dataFile);
        // The pointer is released only after every step succeeded. If anything above throws, the
        // unique_ptr frees the partial peers.
        sharedPeers = p.release();
        // Programs whose suites keep the peers to the end stop them at exit, which takes the
        // simulator's and the PKI's folders away with them.
        static const bool releasedAtExit = std::atexit(releasePeers) == 0;
        (void)releasedAtExit;
    }
    return *sharedPeers;
}

// Deleting a null pointer does nothing, so a second call or the exit handler after an explicit
// release is harmless.
void releasePeers()
{
    delete sharedPeers;
    sharedPeers = nullptr;
}

void prepareInstallation(int registrarPort)
{
    Peers& p = peers();
    auto& s = *p.sim;
    // A fresh simulator: no records, no misbehaviour, the data file's state, the manifest
    // for this client, the installation's certificates, the server online. The registrar
    // comes before the manifest: a client that logs in by itself while a restarted simulator
    // is prepared fails its version check until the manifest is there, and so never gets the
    // data file's registrar.
    s.clearMisbehaviour();
    s.control(R"({"clear": true})");
    Json::Value config = p.data["config"];
    config["ip"] = "127.0.0.1";
    config["port"] = registrarPort;
    s.setData("config", config);
    Json::Value gateway;
    gateway["serverManifest"] = manifest();
    s.restControl(R"({"clear": true, "certificate": "server", "ca": "ca", "gateway": )"
                  + compact(gateway) + "}");
    // Starts the broker only when it is not already running, for example when a previous test
    // stopped it.
    if (!s.mqttState()["running"].asBool())
        s.startBroker();
    s.setServerState("ONLINE");
}

// ---- the fixture --------------------------------------------------------------------------

morl2_client::core::LoginTimings LoginFixture::shortTimings()
{
    morl2_client::core::LoginTimings t;
    t.serverOnline = 10s;
    t.mqttRetry = 500ms;
    t.autoRetryDelay = 1s;
    t.unregistrationReport = 2s;
    t.reloginWait = 30s;
    t.stopDrain = 15s;
    return t;
}

// mkdtemp replaces the X's in place. If it fails, the CA file path falls back to /tmp.
LoginFixture::LoginFixture(const Options& options)
    : options_(options)
{
    char pattern[] = "/tmp/login-e2e-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    dir_ = made ? made : "/tmp";
    caFile_ = dir_ + "/installation-ca.pem";
}

LoginFixture::~LoginFixture()
{
    // rmdir removes only an empty folder, so the CA file is removed first.
    stop();
    std::remove(caFile_.c_str());
    ::rmdir(dir_.c_str());
}

bool LoginFixture::start(std::string& error)
{
    try {
        // The registrar comes first because its port goes into the simulator's config. Only
        // failures at this step are turned into an error text.
        registrar_ = std::make_unique<installation_sim::SippRegistrar>(options_.registrarScenario,
                                                                       USER, SIP_PASSWORD);
    } catch (const std::exception& e) {
        error = std::string("sipp registrar: ") + e.what();
        return false;
    }
    prepareInstallation(registrar_->port());
    Peers& p = peers();
    auto& s = *p.sim;

    eventBus = std::make_unique<event_bus::EventBus>("Client event bus");
    // The recording consumer sees only these events, so sipStates and busEvents reflect only them.
    eventBus->addConsumer(&bus, {events::LOGIN_DATA_CHANGED, events::SIP_REGISTER_STATE_CHANGED,
                                 events::MQTT_UP, events::LOGGED_IN, events::LOGGED_OUT,
                                 events::CLIENT_CONFIG_CHANGED});
    eventBus->start();

    tokenManager = std::make_unique<hvx_rest_api::TokenManager>("pc-client");
    // Widens byte by byte, which keeps only ASCII paths intact.
    const std::u16string ca16(caFile_.begin(), caFile_.end());
    encryption = std::make_unique<rest_client::TlsCaEncryptionPolicy>(ca16, true);
    authorization =
        std::make_unique<oauth_client::TokenAuthorizationPolicy>(tokenManager.get(), nullptr);
    const types::Uri base("api/op/v1.0");
    restApi = std::make_unique<hvx_rest_api::HvxRestApi>(
        options_.tls ? "https" : "http", "http", "", static_cast<unsigned short>(s.restPort()),
        network::Port(static_cast<std::uint16_t>(s.initPort())), 5000, caFile_,
        authorization.get(), encryption.get(), base, base / "system/oauth/token",
        network::Port(static_cast<std::uint16_t>(s.caPort())));
    // Depends on restApi, which supplies the token and init APIs.
    tokenManager->start(restApi->getTokenApi(), restApi->getInitApi());
    authorization->startObserving();

    const std::wstring caWide(caFile_.begin(), caFile_.end());
    // Uses the MQTT TLS port and the CA file with TLS; otherwise the plain port and an empty CA
    // path.
    loginManager = std::make_unique<TestLoginManager>(
        static_cast<std::uint16_t>(s.port()),
        static_cast<std::uint16_t>(options_.tls ? s.mqttTlsPort() : s.mqttPort()),
        options_.tls ? caWide : std::wstring());
    // Must come before init, since createStateMachine reads the resolver when the machine is made.
    if (options_.resolver)
        loginManager->setResolver(options_.resolver);

    mqtt = std::make_unique<morl2_client::core::MqttConnector>(true);
    // Set before the connector starts, so even the first loss report has somewhere to go.
    lossGate.setTarget(loginManager.get());
    mqtt->start(&lossGate);
    rpc = std::make_unique<morl2_client::core::RpcInterface>();
    rpc->start();

    callManager = std::make_unique<client_core_testing::TestCallManager>(100ms);
    registrationTap.setTarget(callManager.get());
    forwarder_ = std::make_unique<kvoMedia::DefaultKvoMediaCbEventForwarder>(&registrationTap);
    // Up to three tries, each on a freshly chosen UDP port. Any failure code other than 1006
    // aborts start.
    for (int attempt = 0; attempt < 3 && !facade; ++attempt) {
        kvoMedia::KvoMediaSettings settings;
        settings.sip.localAddress = "127.0.0.1";
        settings.sip.sipPort = testpeer::freeUdpPort();
        settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_NO_AUDIO;
        try {
            facade = std::make_shared<kvoMedia::CommandExecuter>(forwarder_.get(), settings);
        } catch (const kvoMedia::initFailed& failure) {
            if (failure.code() != 1006) { // port taken meanwhile: try another
                error = std::string("media facade: ") + failure.what();
                return false;
            }
        }
    }
    if (!facade) {
        error = "media facade: no free port";
        return false;
    }
    mediaRegistration = std::make_unique<kvoMedia::KvoMediaThreadRegistration>();
    serverInterface = std::make_unique<morl2_client::core::ServerInterface>(
        [](std::vector<std::string>&) {});
    callManager->start(*facade, serverInterface.get(), *mqtt, *eventBus, *eventBus, notifications);

    // The login manager is initialised and started before the server interface, which is started
    // with it.
    loginManager->init(rpc.get(), callManager.get(), mqtt.get(), tokenManager.get(),
                       eventBus.get(), eventBus.get(), &notifications, restApi.get(), false, L"",
                       options_.maxLoginAttempts, options_.maxLoginDelay, options_.timings);
    loginManager->start();
    serverInterface->start(loginManager.get(), rpc.get(), &notifications, eventBus.get(),
                           eventBus.get());
    // Set only on full success. After an early false return, the pieces built so far stay in place
    // until stop or the destructor.
    started_ = true;
    return true;
}

void LoginFixture::stop()
{
    // The null checks let stop run after a partial start or a second time.
    if (serverInterface)
        serverInterface->stop();
    // The login's last logout still reaches the call manager, the server and the broker.
    if (loginManager)
        loginManager->stop();
    if (callManager)
        callManager->stop();
    if (rpc)
        rpc->stop();
    if (mqtt)
        mqtt->stop();
    if (authorization)
        authorization->stopObserving();
    if (tokenManager)
        tokenManager->stop();
    if (eventBus)
        eventBus->halt();
    // The facade goes before the tap's target is cleared and before the forwarder it was given is
    // reset. Clearing the target before callManager is destroyed drops any late report instead of
    // delivering it to a freed call manager.
    mediaRegistration.reset();
    facade.reset();
    registrationTap.setTarget(nullptr);
    serverInterface.reset();
    loginManager.reset();
    callManager.reset();
    forwarder_.reset();
    rpc.reset();
    mqtt.reset();
    restApi.reset();
    authorization.reset();
    encryption.reset();
    tokenManager.reset();
    eventBus.reset();
    registrar_.reset();
    started_ = false;
}

std::string LoginFixture::serverText(const std::string& host) const
{
    return host + ":" + std::to_string(peers().sim->port());
}

void LoginFixture::enterLoginData(bool autoLogin, const std::string& password,
                                  const std::string& host)
{
    loginManager->setLoginData(serverText(host), USER, password, false, false, autoLogin);
}

bool LoginFixture::waitForLogin(std::size_t occurrence, morl2_client::core::LoginStatus& status)
{
    // status is written only when the notification came in time.
    const auto found = notifications.waitFor("notifyLogin", occurrence);
    if (!found)
        return false;
    status = found->loginStatus;
    return true;
}

std::vector<std::string> LoginFixture::sipStates() const
{
    std::vector<std::string> states;
    // Keeps only events whose payload is SIP register state data, in the order they were received.
    for (const auto& received : bus.received())
        if (const auto* data = received.event->dataAs<morl2_client::SipRegisterStateChangedData>())
            states.push_back(data->state->valueRef());
    return states;
}

bool LoginFixture::waitForSipState(const std::string& state, std::size_t occurrence)
{
    // One overall deadline. Each round waits up to 200ms for one more event, so the whole wait can
    // overrun DEFAULT_WAIT by about one round.
    const auto end = std::chrono::steady_clock::now() + event_bus_testing::DEFAULT_WAIT;
    for (;;) {
        const auto states = sipStates();
        // The count is checked before the deadline, so a state that arrives in the last round
        // still counts.
        if (static_cast<std::size_t>(std::count(states.begin(), states.end(), state))
            >= occurrence)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        bus.waitForCount(bus.received().size() + 1, 200ms);
    }
}

std::vector<std::string> LoginFixture::busEvents() const
{
    return bus.eventNames();
}

std::vector<std::string> LoginFixture::rpcMethods() const
{
    std::vector<std::string> methods;
    // The simulator's records were cleared in prepareInstallation, so this lists only this login's
    // calls.
    for (const auto& request : peers().sim->requests())
        methods.push_back(request["method"].asString());
    return methods;
}

std::vector<std::string> LoginFixture::restLines() const
{
    std::vector<std::string> lines;
    for (const auto& request : peers().sim->restRequests())
        lines.push_back(request["method"].asString() + " " + request["path"].asString());
    return lines;
}

std::vector<std::string> LoginFixture::secrets() const
{
    std::vector<std::string> out{PASSWORD, PASSWORD_HASH, SIP_PASSWORD};
    // The hash is also added in lowercase, so a leak in either case is found.
    std::string lower = PASSWORD_HASH;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    out.push_back(lower);
    auto& s = *peers().sim;
    const Json::Value rest = s.restState();
    const std::string token = rest["lastAccessToken"].asString();
    if (!token.empty()) {
        out.push_back(token);
        // For "hdr.payload.sig", first is 3 and second is 11, so substr(4, 7) gives "payload".
        const auto first = token.find('.');
        const auto second = token.find('.', first + 1);
        if (first != std::string::npos && second != std::string::npos)
            out.push_back(token.substr(first + 1, second - first - 1));
    }
    // Form bodies of the token requests carry the password and the refresh tokens.
    for (const auto& request : s.restRequests()) {
        const std::string body = request["body"].asString();
        if (request["path"].asString().find("/oauth/token") != std::string::npos && !body.empty())
            out.push_back(body);
        // Each header is taken as a [name, value] pair, and Authorization values are collected
        // whole.
        for (const auto& header : request["headers"])
            if (header[0].asString() == "Authorization")
                out.push_back(header[1].asString());
    }
    const Json::Value state = s.state();
    for (const auto& user : state["sessions"].getMemberNames())
        out.push_back(state["sessions"][user]["sessionKey"].asString());
    // Drops entries shorter than 8 characters, such as empty bodies or session keys.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const std::string& secret) { return secret.size() < 8; }),
              out.end());
    return out;
}

} // namespace login_e2e
