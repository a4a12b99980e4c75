// The login's steps from the token manager to "Logged in" against their peers: the simulated
// installation (gateway REST and OAuth over TLS with the test PKI, init and CA ports, its MQTT
// broker over TLS, secured JSON-RPC), a sipp registrar, the media facade without sound and the
// test call manager, all wired by hand. Each row logs in automatically once (or twice where it
// says so) and checks the reports to the GUI, where the machine came to rest with which status
// and automatic login, and what the peers saw. The login data and the logout chain are stood
// in for by the machine below, so that each row shows these steps alone.

#include <client_core/client_log.h>
#include <client_core/core_events.h>
#include <client_core/login_state_machine.h>
#include <client_core/mqtt_connector.h>
#include <client_core/rpc_interface.h>
#include <client_core_testing/recording_notifications.h>
#include <client_core_testing/test_call_manager.h>

#include <event_bus/event_bus.h>
#include <hvx_rest_api/hvx_rest_api.h>
#include <hvx_rest_api/token_manager.h>
#include <installation_sim/installation_sim_process.h>
#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>
#include <log_testing/log_capture.h>
#include <rest_client/policies.h>
#include <rpc_client/login_crypto.h>

#include "sip_peer.h"

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using client_core_testing::RecordingConsumer;
using client_core_testing::RecordingNotifications;
using installation_sim::InstallationSimProcess;
using installation_sim::SippRegistrar;
using morl2_client::core::LoginTimings;
namespace fs = boost::filesystem;

// Upper bound for every wait in this file: the polling in eventually and the machine's rest in
// waitForRest. A row that does not settle within it fails instead of hanging.
constexpr auto WAIT = 30s;
// Product name given to both the machine and the token manager. The manifest rows use it as the
// client "type" that the version check looks for.
const std::string PRODUCT = "pc-client";
// Path of the password grant. Rows make it misbehave, and restRequested checks whether it was
// asked for at all.
const std::string TOKEN_PATH = "/api/op/v1.0/system/oauth/token";
// Path from which the CA file is fetched. When it fails with 500, the login fails before the token
// path is requested.
const std::string CA_PATH = "/clients/hvx.ca.pem";
// Path of the server manifest that the version check reads. restRequested against it tells whether
// the check asked the server or decided locally.
const std::string MANIFEST_PATH = "/api/init/v1.0/serverManifest";

// One account as the peers know it. The password is hashed before it goes into the login data, the
// SIP password goes to the registrar, and all three end up in the secrets no log line may contain.
struct User
{
    std::string name;
    std::string password;
    std::string sipPassword;
};
// Default user of every row that does not set one.
const User ANNA{"anna", "Door-Bell 42", "sip-secret-anna"};
// BEN is used by the row whose token has no device claim; BUSY by the rows whose accountInUse
// answer reports the account as taken.
const User BEN{"ben", "ben's pass", "sip-secret-ben"};
const User BUSY{"busy", "busy pass", "sip-secret-busy"};

// Parses the data file; a syntax error throws std::runtime_error carrying the reader's messages,
// so a broken data file stops the suite in SetUpTestSuite.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &value, &errors))
        throw std::runtime_error("bad JSON in the test: " + errors);
    return value;
}

// An empty indentation makes the writer emit the JSON on one line, the form the simulator's
// control channel is sent here.
std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Reads the whole file; a file that cannot be opened yields an empty string rather than an
// exception, so comparing it with the CA text just fails the expectation.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether `condition` holds within WAIT (polled).
bool eventually(const std::function<bool()>& condition)
{
    // The deadline is fixed once; the condition is checked before the first sleep, so one that
    // already holds returns true without waiting.
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Polled every 20 ms, so a 30 s wait makes at most about 1500 checks.
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// What a row may change of the machine and its login.
struct LoginSetup
{
    // The user whose name, hashed password and SIP password the login and the registrar use.
    User user = ANNA;
    // Version and build go to the machine's constructor; they reappear in the ClientConfigChanged
    // event and as the client's part of each version check, e.g. "1.14.0 Build 1008".
    std::string version = "1.14.0";
    int build = 1008;
    // The setting form goes to the constructor; the row forced by it expects the INFO line about
    // the configuration, while ignoreAccountInUse travels in the login data instead.
    bool ignoreAccountInUseSetting = false;
    bool ignoreAccountInUse = false;
    // Copied into the machine's silent_ with the login data; the silent manifest row then expects
    // no Login notification at all.
    bool silent = false;
    // Empty: "127.0.0.1:<rpc port>".
    std::string server;
    // Answers of the resolver, in turn (the last one repeats); empty: the system's.
    std::vector<bool> resolves;
    // Becomes LoginTimings::serverOnline; the rows that leave the server "UPDATING" or unreadable
    // shorten it to 3000 ms, so they end within WAIT.
    std::chrono::milliseconds serverOnline{30000};
    // Automatic logins after the first (each after a delay of 0).
    int retries = 0;
    // Answer the test call manager gives when the SIP login asks it; false makes the SIP step fail
    // after RPC and MQTT have succeeded.
    bool sipLoggedInAnswer = true;
    // Run on the machine's thread when it is logged out after a failed attempt.
    std::function<void()> afterFailedAttempt;
};

// The login machine of the desktop, with the login-data and logout steps stood in for: it
// stores the login data as given, logs in automatically without a delay, and records each
// state it rests in with the status and whether automatic login is on.
class StepsMachine : public morl2_client::desktop_base::LoginStateMachine
{
public:
    // The LoginSetup is split between the base constructor (version, build, setting, timings) and
    // the fields below. delays_ is 1 + retries: with no retries the first Delay login starts a 0
    // ms delay and the next one rests.
    StepsMachine(const LoginSetup& setup, int rpcPort, int mqttPort, const std::wstring& caFile)
        : LoginStateMachine(2, PRODUCT, setup.version, setup.build,
                            static_cast<std::uint16_t>(rpcPort),
                            static_cast<std::uint16_t>(mqttPort), caFile,
                            setup.ignoreAccountInUseSetting, 5, 10, timingsOf(setup))
        , silent_login_(setup.silent)
        , delays_(1 + setup.retries)
        , attemptFailed_(setup.afterFailedAttempt)
    {
        // With no answers given the base class keeps its own resolver; otherwise the lambda below
        // replaces it for every lookup the machine makes.
        if (!setup.resolves.empty()) {
            setHostResolver([answers = setup.resolves, calls = std::size_t(0)](
                                const std::string&, network::IpAddress& address) mutable {
                // calls counts lookups and the index is clamped to the last answer. With {false,
                // true} the first lookup fails and every later one succeeds; with {false} all of
                // them fail.
                const bool answer = answers[std::min(calls++, answers.size() - 1)];
                if (answer)
                    address = network::IpAddress("127.0.0.1", network::IpAddress::IPV4);
                return answer;
            });
        }
    }
    // stop is also called by ~Rig before the collaborators go down, so here it meets a machine
    // that has already stopped.
    ~StepsMachine() override { stop(); }

    // Returns a copy under the lock, since note appends on the machine's thread while the test
    // thread reads.
    std::vector<std::string> trail() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return trail_;
    }
    // Until the machine rests: logged in, waiting for a login, or in a delay it does not end.
    bool waitForRest() const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, WAIT, [this] { return resting_; });
    }

private:
    // Starts from LoginTimings' defaults and overrides two values: the row's serverOnline, and
    // unregistrationReport set to 200 ms.
    static LoginTimings timingsOf(const LoginSetup& setup)
    {
        LoginTimings timings;
        timings.serverOnline = setup.serverOnline;
        timings.unregistrationReport = 200ms;
        return timings;
    }

    // Each entry is the state, the base class's current loginStatus_ and auto/manual, e.g. "Delay
    // login KVO_LOGIN_FAILED auto". rests only ever sets resting_, and notify happens after the
    // lock is released.
    void note(const std::string& state, bool rests = false)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            trail_.push_back(state + " " + loginStatus_.toString() +
                             (autoLogin_ ? " auto" : " manual"));
            resting_ = resting_ || rests;
        }
        changed_.notify_all();
    }

    void onLoginData(const Event& event) override
    {
        // The cast throws std::bad_cast if a different event type arrives here, since it is a
        // reference cast.
        const auto& data = dynamic_cast<const LoginDataEvent&>(event);
        originalServerName_ = data.server;
        // Splits at the last colon. "gateway.test:8443" gives host "gateway.test" and port 8443.
        // Without a colon, substr(0, npos) takes the whole string and the port stays as before; a
        // non-numeric port makes std::stoi throw.
        const std::size_t colon = data.server.rfind(':');
        network::IpAddress address;
        // A failed lookup leaves a default IpAddress, which is then passed on as unusable below.
        serverAddress_ = hostResolver_(data.server.substr(0, colon), address)
                             ? address
                             : network::IpAddress();
        if (colon != std::string::npos)
            serverPort_ = static_cast<std::uint16_t>(std::stoi(data.server.substr(colon + 1)));
        userName_ = data.userName;
        password_ = data.password;
        userIgnoreAccountInUse_ = data.ignoreAccountInUse;
        autoLogin_ = data.autoLogin;
        lastLoginSuccessful_ = autoLogin_;
        silent_ = silent_login_;
        restApi_->setServerAddress(isUsableAddress(serverAddress_) ? serverAddress_.toString()
                                                                   : "");
    }
    void doLoggedOut(const Event&) override
    {
        // attempts_ counts started logins, so the hook skips the first "Logged out" of START and
        // runs only after an attempt has failed. It runs before note, so the peers are changed
        // before the next delay starts.
        if (attempts_ > 0 && attemptFailed_)
            attemptFailed_();
        note("Logged out");
    }
    // Waiting for a login is a resting state: the machine does nothing further without the user.
    void enterWaitingForLogin(const Event&) override { note("Waiting for login", true); }
    void doDelayLogin(const Event&) override
    {
        // Each of the 1 + retries delays is started with 0 ms, so the next attempt follows at
        // once. Once they are used up the delay is left unstarted, and the machine rests in it.
        if (delays_ > 0) {
            --delays_;
            startLoginDelay(0ms);
            note("Delay login");
        } else {
            note("Delay login", true);
        }
    }
    void doStartingLogin(const Event&) override
    {
        // attempts_ is this class's counter, used by doLoggedOut; loginAttempts_ and
        // autoLoginAttempt_ belong to the base class.
        ++attempts_;
        autoLoginAttempt_ = autoLogin_;
        ++loginAttempts_;
    }
    void onLoginStarting(const Event&) override {}
    // Cancelling only turns automatic login off here; no logout step is recorded.
    void onCancelLogin(const Event&) override { switchAutoLoginOff(); }
    void enterLoggedIn(const Event& event) override
    {
        // The base runs first, so the events it posts come before the trail entry that lets
        // waitForRest return.
        LoginStateMachine::enterLoggedIn(event);
        note("Logged in", true);
    }
    void doRpcLogout(const Event&) override
    {
        // Sends the RPC logout; the rows that fail at the SIP step expect "logout" as the last RPC
        // method.
        rpcLogout();
        note("RPC logout");
    }
    void doMqttLogout(const Event&) override
    {
        // The result flag is not checked; the trail records the step either way.
        bool result = false;
        mqttConnector_->unsubscribeTemporaries(result);
        note("MQTT logout");
    }
    void disconnectMqtt() override
    {
        bool result = false;
        // The connector pointer may be null when this is called, and then there is nothing to
        // disconnect.
        if (mqttConnector_)
            mqttConnector_->disconnect(result);
    }
    // The call manager, MQTT relogin and RPC relogin steps only leave a trail entry.
    void doCallManagerLogout(const Event&) override { note("Call manager logout"); }
    void doMqttRelogin(const Event&) override { note("MQTT relogin"); }
    void doRpcRelogin(const Event&) override { note("RPC relogin"); }
    void onMqttReloginFailed(const Event&) override {}
    void onLogout(const Event&) override {}
    void onRpcReloginRefused(const Event&) override {}

    // Copied into silent_ with the login data.
    const bool silent_login_;
    // Delays still to be started with 0 ms; see doDelayLogin.
    int delays_;
    // Hook run from doLoggedOut after a failed attempt; empty unless the row sets one.
    std::function<void()> attemptFailed_;
    int attempts_ = 0;
    // mutex_ and changed_ are mutable so that the const trail and waitForRest can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> trail_;
    // Set by the first resting note and never reset; it is the predicate of waitForRest.
    bool resting_ = false;
};

// Connection-loss callback handed to the MQTT connector in Rig::start; it ignores the loss, so a
// dropped broker connection shows up only through the machine's own steps.
class ConnectionLost : public morl2_client::core::IMqttConnectionStateCallback
{
public:
    void onConnectionLost() override {}
};

// One simulated installation for the whole program.
class LoginStepsTest : public ::testing::Test
{
protected:
    // One PKI and one simulator process serve every row of both tests. The data file is read
    // twice: by the simulator, and here into data_ so that SetUp can restore the manifest and
    // configuration.
    static void SetUpTestSuite()
    {
        pki_ = std::make_unique<installation_sim::TestPki>();
        InstallationSimProcess::Options options;
        options.dataFile = LOGIN_STEPS_DATA;
        options.rest = true;
        options.gateway = true;
        options.mqtt = true;
        options.pkiDir = pki_->dir();
        sim_ = std::make_unique<InstallationSimProcess>(options);
        data_ = parse(readFile(LOGIN_STEPS_DATA));
    }
    static void TearDownTestSuite()
    {
        // The simulator goes first, since it was started on the PKI's directory.
        sim_.reset();
        pki_.reset();
    }

    // The peers as the data file has them.
    void SetUp() override
    {
        Json::Value gateway;
        gateway["serverManifest"] = data_["serverManifest"];
        Json::Value order;
        order["clear"] = true;
        order["certificate"] = "server";
        order["ca"] = "ca";
        order["gateway"] = gateway;
        sim_->restControl(compact(order));
        sim_->clearMisbehaviour();
        sim_->setData("config", data_["config"]);
        sim_->denySubscriptions({});
        sim_->refuseMqttConnects(0);
        sim_->setServerState("ONLINE");
    }

    static void setManifest(const std::string& manifestJson)
    {
        // The manifest is spliced in as raw text, so manifestJson must itself be valid JSON.
        sim_->restControl(R"({"gateway": {"serverManifest": )" + manifestJson + "}}");
    }
    static void setRegistrar(const std::string& ip, int port)
    {
        // Starts from the data file's configuration each time, so only ip and port differ from it.
        Json::Value config = data_["config"];
        config["ip"] = ip;
        config["port"] = port;
        sim_->setData("config", config);
    }
    static std::vector<std::string> rpcMethods()
    {
        // Methods in the order the simulator recorded the requests; the rows compare whole
        // sequences, e.g. accountInUse, reqNonce2, reqSecret, reqConfig.
        std::vector<std::string> methods;
        for (const auto& request : sim_->requests())
            methods.push_back(request["method"].asString());
        return methods;
    }
    static bool restRequested(const std::string& path)
    {
        // Exact match on the path, with no prefix or query handling.
        for (const auto& request : sim_->restRequests())
            if (request["path"].asString() == path)
                return true;
        return false;
    }

    // inline static lets the suite-wide members be defined in the class without a separate
    // definition.
    inline static std::unique_ptr<installation_sim::TestPki> pki_;
    inline static std::unique_ptr<InstallationSimProcess> sim_;
    inline static Json::Value data_;
};

// Every collaborator of the machine, wired by hand, and the machine; the login starts with the
// login data (automatic login on). Torn down in reverse, the machine first.
class Rig
{
public:
    // Only the temporary directory is made here. The CA file inside it does not exist yet, because
    // the login downloads it there; the row with a failing CA download expects it to stay absent.
    Rig(const LoginSetup& setup, InstallationSimProcess& sim, const std::string& pkiDir)
        : setup_(setup)
        , sim_(sim)
        , pkiDir_(pkiDir)
    {
        // unique_path replaces each % with a random hex digit, so runs and rows do not share a
        // directory.
        dir_ = fs::temp_directory_path() / fs::unique_path("login-steps-%%%%-%%%%");
        fs::create_directories(dir_);
        caFile_ = (dir_ / "ca.pem").string();
    }

    void start()
    {
        // The registrar is created first because runRow needs its port to arrange the
        // configuration before the login.
        registrar_ = std::make_unique<SippRegistrar>("registrar_loop.xml", setup_.user.name,
                                                     setup_.user.sipPassword);
        // The CA path is widened character by character into the form the encryption policy takes.
        encryption_ = std::make_unique<rest_client::TlsCaEncryptionPolicy>(
            std::u16string(caFile_.begin(), caFile_.end()), true);
        // The token path is built from this base, so it matches TOKEN_PATH, which the rows make
        // misbehave.
        const types::Uri base("api/op/v1.0");
        api_ = std::make_unique<hvx_rest_api::HvxRestApi>(
            "https", "http", "", static_cast<unsigned short>(sim_.restPort()),
            network::Port(static_cast<std::uint16_t>(sim_.initPort())), 5000, caFile_, nullptr,
            encryption_.get(), base, base / "system/oauth/token",
            network::Port(static_cast<std::uint16_t>(sim_.caPort())));
        tokenManager_ = std::make_unique<hvx_rest_api::TokenManager>(PRODUCT);
        // The token manager must be started with the token and init APIs before the machine is
        // given it in login.
        tokenManager_->start(api_->getTokenApi(), api_->getInitApi());
        rpc_.start();
        mqtt_.start(&lost_);
        // Up to three media facades are tried, each on a freshly chosen UDP port. Only failure
        // code 1006 leads to another try; any other failure propagates, and three failures end in
        // the runtime_error below.
        for (int attempt = 0; attempt < 3 && !facade_; ++attempt) {
            kvoMedia::KvoMediaSettings settings;
            settings.sip.localAddress = "127.0.0.1";
            settings.sip.sipPort = testpeer::freeUdpPort();
            settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_NO_AUDIO;
            try {
                facade_ = std::make_shared<kvoMedia::CommandExecuter>(&forwarder_, settings);
            } catch (const kvoMedia::initFailed& failure) {
                if (failure.code() != 1006) // port taken meanwhile
                    throw;
            }
        }
        if (!facade_)
            throw std::runtime_error("no media facade");
        registration_ = std::make_unique<kvoMedia::KvoMediaThreadRegistration>();
        // Only these three events are recorded. The "logged in" row waits for exactly three, in
        // this order.
        bus_.addConsumer(&events_, {morl2_client::events::MQTT_UP,
                                    morl2_client::events::CLIENT_CONFIG_CHANGED,
                                    morl2_client::events::LOGGED_IN});
        bus_.start();
        callManager_.setLoggedInAnswer(setup_.sipLoggedInAnswer);
        // The call manager gets the media facade, the connector and the bus before the machine
        // exists, so it is ready when the SIP step runs.
        callManager_.start(*facade_, nullptr, mqtt_, bus_, bus_, notifications_);

        const std::wstring caFile(caFile_.begin(), caFile_.end());
        // The machine is built last, because it needs the simulator's ports and the path of the CA
        // file.
        machine_ = std::make_unique<StepsMachine>(setup_, sim_.port(), sim_.mqttTlsPort(), caFile);
    }

    // Starts the machine and the automatic login; true once it rests.
    bool login()
    {
        // The bus is passed twice, as it is to the call manager.
        machine_->start(&notifications_, &rpc_, &mqtt_, tokenManager_.get(), &callManager_,
                        nullptr, &bus_, &bus_, api_.get());
        const std::string server =
            setup_.server.empty() ? "127.0.0.1:" + std::to_string(sim_.port()) : setup_.server;
        EXPECT_TRUE(machine_->activate());
        // The password is passed only as its SHA-256 hex digest, and automatic login is on, so
        // every failure is retried or rests according to the machine's own rules.
        EXPECT_TRUE(machine_->setLoginData(server, setup_.user.name,
                                           rpc_client::sha256Hex(setup_.user.password), true,
                                           setup_.ignoreAccountInUse, true));
        // False means the machine did not rest within WAIT; runRow then prints the trail so far.
        return machine_->waitForRest();
    }

    ~Rig()
    {
        // The machine is stopped first, so none of its steps reach a collaborator that is already
        // stopped. The others follow in reverse order of start.
        if (machine_)
            machine_->stop();
        callManager_.stop();
        mqtt_.stop();
        rpc_.stop();
        if (tokenManager_)
            tokenManager_->stop();
        bus_.halt();
        // The thread registration ends before the facade it was made for is released.
        registration_.reset();
        facade_.reset();
        machine_.reset();
        boost::system::error_code ignored;
        // The error_code overload keeps a removal failure from throwing out of the destructor.
        fs::remove_all(dir_, ignored);
    }

    // The statuses of the Login notifications, in order.
    std::vector<std::string> logins() const
    {
        std::vector<std::string> statuses;
        // One status per notifyLogin, in order; a silent login yields none.
        for (const auto& n : notifications_.named("notifyLogin"))
            statuses.push_back(n.loginStatus.toString());
        return statuses;
    }
    // "status system client required" of each ClientVersionCheck.
    std::vector<std::string> versionChecks() const
    {
        std::vector<std::string> checks;
        // Builds "status | text | text…", e.g. "KVO_VERSION_OK | 4.2.1 Build 77 | 1.14.0 Build
        // 1008 | 1.14.0 Build 1008", the form the version rows spell out.
        for (const auto& n : notifications_.named("notifyClientVersionCheck")) {
            std::string line = n.versionCheck.toString();
            for (const auto& text : n.texts)
                line += " | " + text;
            checks.push_back(line);
        }
        return checks;
    }
    std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        // Names in the order the consumer received them.
        for (const auto& received : events_.received())
            names.push_back(received.event->name());
        return names;
    }
    template <typename T>
    const T* eventData(const std::string& name) const
    {
        // The first event with that name wins; nullptr when none arrived, which the rows guard
        // with ASSERT_NE.
        for (const auto& received : events_.received())
            if (received.event->name() == name)
                return received.event->dataAs<T>();
        return nullptr;
    }
    // Every secret of the login: none may be in any log line.
    std::vector<std::string> secrets() const
    {
        // The digest as sha256Hex returns it; a lower-case copy is added too, so neither spelling
        // may be logged.
        std::string upper = rpc_client::sha256Hex(setup_.user.password);
        std::string lower = upper;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        std::vector<std::string> all{setup_.user.password, upper, lower, setup_.user.sipPassword};
        // The simulator's last issued access token. When none was issued it is empty and left out,
        // so an empty string never becomes a secret that matches every line.
        const std::string token = sim_.restState()["lastAccessToken"].asString();
        if (!token.empty()) {
            all.push_back(token);
            // Also banned: the 40 characters after the first dot. Without a dot, find returns
            // npos, and npos + 1 wraps to 0, so the token's first 40 characters are banned
            // instead.
            all.push_back(token.substr(token.find('.') + 1, 40)); // the payload's start
        }
        return all;
    }

    // Members are destroyed in reverse order after the destructor body. log_ is declared early so
    // that it keeps capturing while the later members shut down, and forwarder_ comes after
    // callManager_, which it points to.
    const LoginSetup setup_;
    InstallationSimProcess& sim_;
    std::string pkiDir_;
    fs::path dir_;
    std::string caFile_;
    // Captures every module's lines on the client's log channel for the whole life of the rig;
    // runRow scans them for secrets.
    log_testing::LogCapture log_{morl2_client::getLogChannel(),
                                 log_testing::LogCapture::Scope::AllModules};
    std::unique_ptr<SippRegistrar> registrar_;
    std::unique_ptr<rest_client::TlsCaEncryptionPolicy> encryption_;
    std::unique_ptr<hvx_rest_api::HvxRestApi> api_;
    std::unique_ptr<hvx_rest_api::TokenManager> tokenManager_;
    morl2_client::core::RpcInterface rpc_;
    ConnectionLost lost_;
    morl2_client::core::MqttConnector mqtt_;
    event_bus::EventBus bus_{"Client event bus"};
    RecordingConsumer events_;
    RecordingNotifications notifications_;
    client_core_testing::TestCallManager callManager_{100ms};
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder_{&callManager_};
    std::shared_ptr<kvoMedia::CommandExecuter> facade_;
    std::unique_ptr<kvoMedia::KvoMediaThreadRegistration> registration_;
    std::unique_ptr<StepsMachine> machine_;
};

using Trail = std::vector<std::string>;
// The start every automatic login takes.
const Trail START{"Logged out KVO_OK auto", "Delay login KVO_OK auto"};

// START followed by the row's own entries; e.g. trailOf({"Logged in KVO_OK auto"}) gives three
// entries.
Trail trailOf(std::initializer_list<std::string> rest)
{
    Trail trail = START;
    trail.insert(trail.end(), rest);
    return trail;
}

struct StepRow
{
    // Shown through SCOPED_TRACE, so a failed expectation names its row.
    const char* name;
    LoginSetup setup;
    // Arranges the peers before the login (the registrar's port given).
    std::function<void(int registrarPort)> arrange;
    Trail trail;
    // Expected statuses of the Login notifications, in order.
    std::vector<std::string> logins;
    // Further checks of the peers and the log.
    std::function<void(Rig&)> check;
};

// A fresh rig per row, against the shared simulator that the caller has just reset with SetUp.
void runRow(const StepRow& row, InstallationSimProcess& sim, const std::string& pkiDir)
{
    SCOPED_TRACE(row.name);
    Rig rig(row.setup, sim, pkiDir);
    // The rig is started before arrange, because arrange needs the registrar's port.
    rig.start();
    if (row.arrange)
        row.arrange(rig.registrar_->port());
    // If the machine does not rest, the row stops here and the message shows how far the trail
    // got.
    ASSERT_TRUE(rig.login()) << ::testing::PrintToString(rig.machine_->trail());
    EXPECT_EQ(rig.machine_->trail(), row.trail);
    EXPECT_EQ(rig.logins(), row.logins);
    if (row.check)
        row.check(rig);
    // Each captured line is checked against each secret, the token included, whatever the row's
    // outcome.
    for (const auto& line : rig.log_.lines())
        for (const auto& secret : rig.secrets())
            EXPECT_EQ(line.message.find(secret), std::string::npos)
                << "a secret in: " << line.message;
}

TEST_F(LoginStepsTest, EachStepAgainstItsPeers)
{
    // The test CA as the PKI wrote it; after a good login the downloaded CA file must equal it
    // byte for byte.
    const std::string caPem = readFile(pki_->file("ca.pem"));
    // Binds the registrar's address now and its port later, since the port is only known once the
    // rig has started.
    auto registrarAt = [](const std::string& ip) {
        return [ip](int port) { setRegistrar(ip, port); };
    };
    auto loopback = registrarAt("127.0.0.1");
    // The registrar on loopback plus one more peer change, run in that order.
    auto with = [&](std::function<void()> more) {
        return [loopback, more](int port) {
            loopback(port);
            more();
        };
    };
    // No REST request, no RPC request and no MQTT connect: the login failed before it reached any
    // peer.
    auto nothingContacted = [](Rig&) {
        EXPECT_TRUE(sim_->restRequests().empty());
        EXPECT_TRUE(sim_->requests().empty());
        EXPECT_EQ(sim_->mqttState()["connects"].size(), 0u);
    };

    // Setups derived from busyUser differ only in which of the two flags forces the login.
    LoginSetup busyUser;
    busyUser.user = BUSY;
    LoginSetup forcedBySetting = busyUser;
    forcedBySetting.ignoreAccountInUseSetting = true;
    LoginSetup forcedByData = busyUser;
    forcedByData.ignoreAccountInUse = true;
    LoginSetup benUser;
    benUser.user = BEN;
    LoginSetup shortWait;
    shortWait.serverOnline = 3000ms; // far beyond the retained state's delivery on loopback
    LoginSetup unresolvable;
    unresolvable.server = "nowhere.invalid:" + std::to_string(sim_->port());
    // One answer that repeats: every lookup fails.
    unresolvable.resolves = {false};
    LoginSetup zeroAddress;
    // Resolved by the system's resolver, since resolves is empty.
    zeroAddress.server = "0.0.0.0:" + std::to_string(sim_->port());
    LoginSetup resolvedAgain;
    resolvedAgain.server = "gateway.test:" + std::to_string(sim_->port());
    // The first lookup fails and every later one succeeds; the row expects a successful login.
    resolvedAgain.resolves = {false, true};
    LoginSetup sipRefused;
    sipRefused.sipLoggedInAnswer = false;

    // The failures that keep automatic login fail with KVO_LOGIN_FAILED and then rest in the
    // exhausted delay.
    const std::string loginFailedAuto = "Logged out KVO_LOGIN_FAILED auto";
    const std::string delayRests = "Delay login KVO_LOGIN_FAILED auto";
    const std::string refusal = "refused the credentials";
    // A refused grant counts as wrong credentials: automatic login goes off, the machine waits for
    // the user, an ERROR line contains the refusal text, and no RPC call follows.
    auto grantRefused = [&](const char* name, const std::string& mode) -> StepRow {
        return {name, {}, with([mode] { sim_->restMisbehave(TOKEN_PATH, mode); }),
                trailOf({"Logged out KVO_LOGIN_CREDENTIALS_INVALID manual",
                         "Waiting for login KVO_LOGIN_CREDENTIALS_INVALID manual"}),
                {"KVO_LOGIN_CREDENTIALS_INVALID"},
                [refusal](Rig& rig) {
                    EXPECT_TRUE(rig.log_.containsPart(logging::ERROR, refusal));
                    EXPECT_TRUE(rpcMethods().empty());
                }};
    };
    // `why`: the reason the ERROR line gives; `line`: a further ERROR line, if any.
    auto grantFailed = [&](const char* name, const std::string& mode, const std::string& why,
                           const std::string& line) -> StepRow {
        return {name, {}, with([mode] { sim_->restMisbehave(TOKEN_PATH, mode); }),
                trailOf({loginFailedAuto, delayRests}), {"KVO_LOGIN_FAILED"},
                [refusal, why, line](Rig& rig) {
                    EXPECT_TRUE(rig.log_.containsPart(
                        logging::ERROR, "Authorization at the gateway failed (" + why + ")"));
                    EXPECT_FALSE(rig.log_.containsPart(logging::ERROR, refusal));
                    if (!line.empty())
                        EXPECT_TRUE(rig.log_.containsPart(logging::ERROR, line));
                    EXPECT_TRUE(rpcMethods().empty());
                }};
    };

    // Each row runs once against freshly reset peers; see the loop below.
    const StepRow rows[] = {
        {"logged in", {}, loopback, trailOf({"Logged in KVO_OK auto"}), {"KVO_OK"},
         [&](Rig& rig) {
             // The grant with the upper-case hash, the user name as client id.
             EXPECT_EQ(sim_->restState()["lastPasswordForm"].asString(), "hash");
             // The RPC steps in order: the account-in-use check, nonce, secret and configuration.
             EXPECT_EQ(rpcMethods(), (std::vector<std::string>{"accountInUse", "reqNonce2",
                                                               "reqSecret", "reqConfig"}));
             EXPECT_EQ(readFile(rig.caFile_), caPem); // trusted on first use
             // The events arrive on the bus, possibly after the machine has rested, so the row
             // waits for all three before reading them.
             ASSERT_TRUE(rig.events_.waitForCount(3));
             EXPECT_EQ(rig.eventNames(),
                       (std::vector<std::string>{"mqtt up", "client config changed",
                                                 "logged in"}));
             const auto* up = rig.eventData<morl2_client::MqttUpData>("mqtt up");
             ASSERT_NE(up, nullptr);
             // The device id comes from the token's claim, as the data file sets it.
             EXPECT_EQ(up->deviceId->valueRef(), "5d1e8c2a-7b3f-4e6a-9c0d-1f2e3a4b5c6d");
             const auto* config =
                 rig.eventData<morl2_client::ClientConfigChanged>("client config changed");
             ASSERT_NE(config, nullptr);
             EXPECT_EQ(config->sipAccount->valueRef(), "anna");
             EXPECT_EQ(config->port->valueRef(), rig.registrar_->port());
             EXPECT_TRUE(config->ctiMode->valueRef());
             EXPECT_EQ(config->ctiPhoneEndpointId->valueRef(),
                       "00112233-4455-6677-8899-aabbccddeeff");
             EXPECT_EQ(config->clientVersion->valueRef(), "1.14.0");
             EXPECT_EQ(config->clientBuild->valueRef(), 1008);
             const auto features = rig.notifications_.named("notifySystemFeature");
             ASSERT_EQ(features.size(), 1u);
             // One notifySystemFeature with four flags, compared as the data file's configuration
             // yields them.
             EXPECT_EQ(features[0].flags, (std::vector<bool>{true, false, true, true}));
             // The SIP account registers with a digest at the registrar of the configuration.
             // The SIP login asks for the registration without waiting for the registrar, so
             // "Logged in" may come before the challenge's round trip.
             EXPECT_TRUE(eventually([&] {
                 return rig.registrar_->messages().find("Authorization: Digest") !=
                        std::string::npos;
             })) << rig.registrar_->messages();
             // The call manager was asked exactly once whether the SIP login is done.
             EXPECT_EQ(rig.callManager_.sipLoggedInCalls(), 1u);
             // Over TLS with the access token the gateway issued.
             const Json::Value connects = sim_->mqttState()["connects"];
             // Exactly one broker connect for this login, over TLS and accepted.
             ASSERT_EQ(connects.size(), 1u);
             EXPECT_TRUE(connects[0]["tls"].asBool());
             EXPECT_EQ(connects[0]["result"].asString(), "accepted");
             EXPECT_TRUE(rig.log_.contains(logging::INFO,
                                           "Server state changed. New state is "
                                           "'{\"state\":\"ONLINE\"}'."));
         }},
        {"CA download failing", {},
         with([] { sim_->restMisbehave(CA_PATH, "status:500"); }),
         trailOf({loginFailedAuto, delayRests}), {"KVO_LOGIN_FAILED"},
         [](Rig& rig) {
             // The CA download failed, so nothing was written, and the grant was not tried.
             EXPECT_FALSE(fs::exists(rig.caFile_));
             EXPECT_FALSE(restRequested(TOKEN_PATH));
         }},
        // The password grant: only the gateway's refusal of the credentials is a wrong
        // password (automatic login off); no answer, a fault of the server or a reply that is
        // no token reply fail the login with automatic login kept.
        grantRefused("grant refused (401)", "status:401"),
        grantRefused("grant refused (400 invalid_grant)",
                     R"(status:400:{"error":"invalid_grant"})"),
        grantFailed("grant of a client the server does not fit (400 invalid_request)",
                    R"(status:400:{"error":"invalid_request"})", "server error",
                    "OAuth error 'invalid_request'"),
        grantFailed("gateway fault (500)", "status:500", "server error", ""),
        grantFailed("gateway unavailable (503)", "status:503", "no answer", ""),
        grantFailed("grant answered with garbage (200)", "raw:<html>", "server error", ""),
        grantFailed("grant answered without an access token (200)", "missing:access_token",
                    "server error", ""),
        // Broken mid-answer, on the try and on its retry: no answer, not a refusal.
        grantFailed("grant cut mid-answer", "cut", "no answer", ""),
        {"gateway certificate of another CA", {},
         with([] { sim_->restControl(R"({"certificate": "other"})"); }),
         trailOf({loginFailedAuto, delayRests}), {"KVO_LOGIN_FAILED"},
         [&](Rig& rig) {
             // The gateway presents a certificate from another CA, so TLS fails. The CA file
             // already stored stays as it was, and no RPC is sent.
             EXPECT_TRUE(rig.log_.containsPart(logging::ERROR, "TLS error"));
             EXPECT_EQ(readFile(rig.caFile_), caPem); // the stored CA stays
             EXPECT_TRUE(rpcMethods().empty());
         }},
        {"token without a device claim", benUser, loopback,
         trailOf({"Logged in KVO_OK auto"}), {"KVO_OK"},
         [](Rig& rig) {
             // The login succeeded without the claim; the "mqtt up" event carries an empty device
             // id.
             ASSERT_TRUE(rig.events_.waitFor("mqtt up"));
             const auto* up = rig.eventData<morl2_client::MqttUpData>("mqtt up");
             ASSERT_NE(up, nullptr);
             EXPECT_EQ(up->deviceId->valueRef(), "");
         }},
        {"broker refuses the connect", {}, with([] { sim_->refuseMqttConnects(5); }),
         trailOf({"Logged out KVO_MQTT_LOGIN_FAILED auto",
                  "Delay login KVO_MQTT_LOGIN_FAILED auto"}),
         {"KVO_MQTT_LOGIN_FAILED"},
         [](Rig& rig) {
             // The broker's refusal ends the login before any RPC.
             EXPECT_TRUE(rig.log_.contains(logging::ERROR, "MQTT connect failed!"));
             EXPECT_TRUE(rpcMethods().empty());
         }},
        {"server-state topic denied", {},
         with([] { sim_->denySubscriptions({"init/#"}); }),
         trailOf({"Logged out KVO_MQTT_LOGIN_FAILED auto",
                  "Delay login KVO_MQTT_LOGIN_FAILED auto"}),
         {"KVO_MQTT_LOGIN_FAILED"},
         [](Rig& rig) {
             // A denied subscription to the server-state topic fails the MQTT step, and no event
             // is posted.
             EXPECT_TRUE(rig.log_.contains(
                 logging::ERROR,
                 "MQTT subscribe for topic 'init/v1.0/system/server/state' failed!"));
             EXPECT_TRUE(rig.eventNames().empty());
         }},
        {"server updating, then nothing", shortWait,
         with([] { sim_->setServerState("UPDATING"); }),
         trailOf({"MQTT logout KVO_LOGIN_FAILED auto", loginFailedAuto, delayRests}),
         {"KVO_LOGIN_FAILED"},
         [](Rig& rig) {
             EXPECT_EQ(rig.notifications_.named("notifyServerUpdateRunning").size(), 1u);
             EXPECT_TRUE(rig.log_.contains(logging::DEBUG, "Server is updating."));
             EXPECT_TRUE(rpcMethods().empty());
         }},
        {"server state no JSON, long, with control characters", shortWait,
         with([] { sim_->setServerState("raw:" + std::string(300, 'x') + "\x1b[2J"); }),
         trailOf({"MQTT logout KVO_LOGIN_FAILED auto", loginFailedAuto, delayRests}),
         {"KVO_LOGIN_FAILED"},
         [](Rig& rig) {
             EXPECT_TRUE(rig.log_.contains(logging::DEBUG, "Login is NOT possible."));
             const auto lines = rig.log_.messages(logging::INFO);
             const auto state =
                 std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                     return line.rfind("Server state changed.", 0) == 0;
                 });
             ASSERT_NE(state, lines.end());
             // The logged state is cut to its first 197 characters plus "...", 200 in all, so the
             // escape sequence after character 300 never reaches the log.
             EXPECT_EQ(*state, "Server state changed. New state is '" + std::string(197, 'x') +
                                   "...'.");
         }},
        {"account in use", busyUser, loopback,
         trailOf({"Logged out KVO_ACCOUNT_IN_USE manual",
                  "Waiting for login KVO_ACCOUNT_IN_USE manual"}),
         {"KVO_ACCOUNT_IN_USE"},
         [](Rig& rig) {
             EXPECT_TRUE(rig.log_.contains(logging::WARN,
                                           "Account 'busy' is in use on another device!"));
             EXPECT_EQ(rpcMethods(), std::vector<std::string>{"accountInUse"});
         }},
        {"account in use, forced by the setting", forcedBySetting, loopback,
         trailOf({"Logged in KVO_OK auto"}), {"KVO_OK"},
         [](Rig& rig) {
             EXPECT_TRUE(rig.log_.contains(logging::INFO,
                                           "'ignoreAccountInUse' enabled via configuration."));
             EXPECT_TRUE(rig.log_.contains(logging::WARN,
                                           "Account 'busy' is in use on another device!"));
             EXPECT_TRUE(rig.log_.contains(logging::WARN,
                                           "Login for account 'busy' will be forced!"));
         }},
        {"account in use, forced by the login data", forcedByData, loopback,
         trailOf({"Logged in KVO_OK auto"}), {"KVO_OK"},
         [](Rig& rig) {
             EXPECT_FALSE(rig.log_.contains(logging::INFO,
                                            "'ignoreAccountInUse' enabled via configuration."));
             EXPECT_TRUE(rig.log_.contains(logging::WARN,
                                           "Login for account 'busy' will be forced!"));
         }},
        {"login invalid (INVLOGIN)", {},
         with([] { sim_->misbehave("reqSecret", "status:-13"); }),
         trailOf({"Logged out KVO_LOGIN_CREDENTIALS_INVALID manual",
                  "Waiting for login KVO_LOGIN_CREDENTIALS_INVALID manual"}),
         {"KVO_LOGIN_CREDENTIALS_INVALID"},
         [](Rig& rig) {
             EXPECT_TRUE(rig.log_.contains(logging::ERROR, "Login failed! RPC login invalid."));
         }},
        {"forged signature", {}, with([] { sim_->misbehave("reqNonce2", "forge-signature"); }),
         trailOf({"Logged out KVO_LOGIN_CREDENTIALS_INVALID manual",
                  "Waiting for login KVO_LOGIN_CREDENTIALS_INVALID manual"}),
         {"KVO_LOGIN_CREDENTIALS_INVALID"},
         [](Rig& rig) {
             EXPECT_TRUE(
                 rig.log_.contains(logging::ERROR, "Login failed! RPC signature invalid."));
         }},
        {"wrong client type", {},
         with([] { sim_->misbehave("reqSecret", "status:-15"); }),
         trailOf({"Logged out KVO_WRONG_CLIENT_TYPE manual",
                  "Waiting for login KVO_WRONG_CLIENT_TYPE manual"}),
         {"KVO_WRONG_CLIENT_TYPE"}, nullptr},
        {"another RPC error (NOLOGIN)", {},
         with([] { sim_->misbehave("reqSecret", "status:-2"); }),
         trailOf({loginFailedAuto, delayRests}), {"KVO_LOGIN_FAILED"},
         [](Rig& rig) {
             EXPECT_TRUE(rig.log_.contains(logging::ERROR, "Login failed! RPC error '-2'."));
         }},
        {"configuration refused", {},
         with([] { sim_->misbehave("reqConfig", "status:-10"); }),
         trailOf({"Logged out KVO_NO_CFG_DATA auto", "Delay login KVO_NO_CFG_DATA auto"}),
         {"KVO_NO_CFG_DATA"},
         [](Rig& rig) {
             EXPECT_EQ(rpcMethods(), (std::vector<std::string>{"accountInUse", "reqNonce2",
                                                               "reqSecret", "reqConfig",
                                                               "logout"}));
             EXPECT_TRUE(rig.notifications_.named("notifySystemFeature").empty());
         }},
        {"registrar not an address", {}, registrarAt("not-an-ip"),
         trailOf({"RPC logout KVO_SIP_LOGIN_FAILED auto", "MQTT logout KVO_SIP_LOGIN_FAILED auto",
                  "Logged out KVO_SIP_LOGIN_FAILED auto",
                  "Delay login KVO_SIP_LOGIN_FAILED auto"}),
         {"KVO_SIP_LOGIN_FAILED"},
         [](Rig& rig) {
             EXPECT_TRUE(rig.log_.contains(logging::ERROR, "Call manager login failed!"));
             EXPECT_EQ(rpcMethods().back(), "logout");
         }},
        {"SIP login refused by the call handling", sipRefused, loopback,
         trailOf({"RPC logout KVO_SIP_LOGIN_FAILED auto", "MQTT logout KVO_SIP_LOGIN_FAILED auto",
                  "Logged out KVO_SIP_LOGIN_FAILED auto",
                  "Delay login KVO_SIP_LOGIN_FAILED auto"}),
         {"KVO_SIP_LOGIN_FAILED"},
         [](Rig& rig) { EXPECT_EQ(rig.callManager_.sipLoggedInCalls(), 1u); }},
        {"server not resolvable", unresolvable, loopback,
         trailOf({loginFailedAuto, delayRests}), {"KVO_LOGIN_FAILED"},
         [&](Rig& rig) {
             EXPECT_TRUE(rig.log_.contains(logging::ERROR, "Server '" + unresolvable.server +
                                                               "' could not be resolved!"));
             nothingContacted(rig);
         }},
        {"server typed as 0.0.0.0", zeroAddress, loopback,
         trailOf({loginFailedAuto, delayRests}), {"KVO_LOGIN_FAILED"},
         [&](Rig& rig) { nothingContacted(rig); }},
        {"server resolved when the login starts", resolvedAgain, loopback,
         trailOf({"Logged in KVO_OK auto"}), {"KVO_OK"}, nullptr},
    };
    // SetUp resets the shared simulator before each row, because rows change its behaviour and all
    // run in one test body.
    for (const auto& row : rows) {
        SetUp();
        runRow(row, *sim_, pki_->dir());
    }
}

// The version check inside "Pre-login check": what the GUI is told (status | system version |
// client | required), where the login goes, and whether the manifest was asked for.
TEST_F(LoginStepsTest, VersionCheckAgainstTheManifest)
{
    // The version rows keep the data file's registrar on loopback unless they set their own
    // manifest.
    auto loopback = [](int port) { setRegistrar("127.0.0.1", port); };
    auto withManifest = [](const std::string& manifest) {
        return [manifest](int port) {
            setRegistrar("127.0.0.1", port);
            setManifest(manifest);
        };
    };
    // A manifest for server 4.2.1 build 77, which appears in every check as " | 4.2.1 Build 77",
    // with the given client entries.
    auto manifestOf = [](const std::string& clients) {
        return R"({"type": "server", "id": "sim-1", "version": "4.2.1", "buildNo": 77,
                   "clients": [)" + clients + "]}";
    };
    // Lists only a "tablet" client, so the product has no entry.
    const std::string withoutProduct = manifestOf(R"({"type": "tablet", "version": "9.9.9",
                                                      "buildNo": 1})");
    using Checks = std::vector<std::string>;
    // Compares the version-check lines and whether the manifest path was requested.
    auto checks = [](Checks expected, bool manifestAsked) {
        return [expected, manifestAsked](Rig& rig) {
            EXPECT_EQ(rig.versionChecks(), expected);
            EXPECT_EQ(restRequested(MANIFEST_PATH), manifestAsked);
        };
    };
    const std::string system = " | 4.2.1 Build 77";
    const std::string ours = " | 1.14.0 Build 1008";
    // A wrong or unsupported client turns automatic login off and waits for the user.
    const Trail refusedManual = trailOf({"Logged out KVO_WRONG_CLIENT_VERSION manual",
                                         "Waiting for login KVO_WRONG_CLIENT_VERSION manual"});
    const Trail loggedIn = trailOf({"Logged in KVO_OK auto"});

    // Version 0.0.0 with build 5: the check passes with "0.0.0" on all sides, and the manifest is
    // never asked for.
    LoginSetup preRelease;
    preRelease.version = "0.0.0";
    preRelease.build = 5;
    LoginSetup buildZero;
    // Build 0 on the client side; the row expects it to accept the manifest's build 1009.
    buildZero.build = 0;
    LoginSetup silent;
    silent.silent = true;
    LoginSetup retried;
    retried.retries = 1;
    // After the first failed attempt the manifest loses the product, so the second attempt's check
    // sees none.
    retried.afterFailedAttempt = [withoutProduct] { setManifest(withoutProduct); };

    const StepRow rows[] = {
        {"pre-release client", preRelease, loopback, loggedIn, {"KVO_OK"},
         checks({"KVO_VERSION_OK | 0.0.0 | 0.0.0 Build 5 | 0.0.0"}, false)},
        {"version and build match", {}, loopback, loggedIn, {"KVO_OK"},
         checks({"KVO_VERSION_OK" + system + ours + " | 1.14.0 Build 1008"}, true)},
        {"another build required",
         {},
         withManifest(manifestOf(R"({"type": "pc-client", "version": "1.14.0", "buildNo": 1009})")),
         refusedManual,
         {"KVO_WRONG_CLIENT_VERSION"},
         [&](Rig& rig) {
             // checks returns the check; it is called at once on the rig, alongside the EMERG
             // line.
             checks({"KVO_WRONG_VERSION" + system + ours + " | 1.14.0 Build 1009"}, true)(rig);
             EXPECT_TRUE(rig.log_.contains(
                 logging::EMERG,
                 "Bad version of 'pc-client': current 1.14.0 B 1008, required 1.14.0 B 1009"));
         }},
        {"client build 0 takes any build", buildZero,
         withManifest(manifestOf(R"({"type": "pc-client", "version": "1.14.0", "buildNo": 1009})")),
         loggedIn, {"KVO_OK"},
         checks({"KVO_VERSION_OK" + system + " | 1.14.0 Build 0 | 1.14.0 Build 1009"}, true)},
        {"another version required", {},
         withManifest(manifestOf(R"({"type": "pc-client", "version": "1.14.1", "buildNo": 1008})")),
         refusedManual, {"KVO_WRONG_CLIENT_VERSION"},
         checks({"KVO_WRONG_VERSION" + system + ours + " | 1.14.1 Build 1008"}, true)},
        {"product not in the manifest", {}, withManifest(withoutProduct), refusedManual,
         {"KVO_WRONG_CLIENT_VERSION"},
         [&](Rig& rig) {
             // With no entry, the required part is empty, which gives two spaces before "Build 0".
             checks({"KVO_CLIENT_NOT_SUPPORTED" + system + ours + " |  Build 0"}, true)(rig);
             EXPECT_TRUE(
                 rig.log_.contains(logging::EMERG, "Client type 'pc-client' is not supported!"));
         }},
        {"product not in the manifest, silent", silent, withManifest(withoutProduct),
         refusedManual, {},
         checks({"KVO_CLIENT_NOT_SUPPORTED" + system + ours + " |  Build 0"}, true)},
        {"two entries for the product: the first counts", {},
         withManifest(manifestOf(R"({"type": "pc-client", "version": "1.14.0", "buildNo": 1008},
                                    {"type": "pc-client", "version": "2.0.0", "buildNo": 1})")),
         loggedIn, {"KVO_OK"},
         checks({"KVO_VERSION_OK" + system + ours + " | 1.14.0 Build 1008"}, true)},
        {"manifest not available (500)", {},
         [loopback](int port) {
             loopback(port);
             // The check cannot read the manifest and reports 0.0.0 for both system and
             // requirement. Automatic login stays on, and the machine rests in the exhausted
             // delay.
             sim_->restMisbehave(MANIFEST_PATH, "status:500");
         },
         trailOf({"Logged out KVO_WRONG_CLIENT_VERSION auto",
                  "Delay login KVO_WRONG_CLIENT_VERSION auto"}),
         {"KVO_WRONG_CLIENT_VERSION"},
         checks({"KVO_VERSION_CHECK_FAILED | 0.0.0" + ours + " | 0.0.0"}, true)},
        // The first attempt reads the manifest with the product and fails later; the second
        // gets one without it and must not pass on what the first one required.
        {"a manifest without the product after one with it", retried,
         [loopback](int port) {
             loopback(port);
             // The first reqConfig alone fails, so the first attempt passes the version check
             // before it fails on the configuration.
             sim_->misbehave("reqConfig", "nth:1:status:-10");
         },
         trailOf({"Logged out KVO_NO_CFG_DATA auto", "Delay login KVO_NO_CFG_DATA auto",
                  "Logged out KVO_WRONG_CLIENT_VERSION manual",
                  "Waiting for login KVO_WRONG_CLIENT_VERSION manual"}),
         {"KVO_NO_CFG_DATA", "KVO_WRONG_CLIENT_VERSION"},
         checks({"KVO_VERSION_OK" + system + ours + " | 1.14.0 Build 1008",
                 "KVO_CLIENT_NOT_SUPPORTED" + system + ours + " |  Build 0"},
                true)},
    };
    // Reset before each row, as in the test above.
    for (const auto& row : rows) {
        SetUp();
        runRow(row, *sim_, pki_->dir());
    }
}

} // namespace
