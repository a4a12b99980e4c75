// The login from end to end: the client core's pieces wired by hand against the installation
// simulator (JSON-RPC, REST and OAuth over TLS, init, CA and MQTT ports) and sipp registrars,
// all on loopback. What the GUI is told, what the bus carries and what the peers recorded
// are the assertions.

#include "login_fixture.h"

#include <client_core/client_log.h>
#include <client_core/core_events.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <chrono>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

using login_e2e::LoginFixture;
using morl2_client::core::LoginStatus;
using morl2_client::core::NotificationStatus;
using Strings = std::vector<std::string>;
using login_e2e::countOf;
using login_e2e::eventually;
using login_e2e::inOrder;
using login_e2e::joined;
using namespace std::chrono_literals;
namespace events = morl2_client::events;

namespace {

constexpr auto LONG_WAIT = event_bus_testing::DEFAULT_WAIT;

// Every module's lines, at SPAM, while the object lives.
class SpamCapture
{
public:
    SpamCapture()
        : capture_(morl2_client::getLogChannel(), log_testing::LogCapture::Scope::AllModules)
    {
        logging::Logger::getInstance().logSetLvl(logging::SPAM);
    }
    ~SpamCapture() { logging::Logger::getInstance().logSetLvl(logging::ERROR); }
    std::vector<log_testing::LogCapture::Line> lines() const { return capture_.lines(); }

private:
    log_testing::LogCapture capture_;
};

class LoginEndToEnd : public testing::Test
{
protected:
    static void TearDownTestSuite() { login_e2e::releasePeers(); }

    void start(const LoginFixture::Options& options = LoginFixture::Options())
    {
        fixture_ = std::make_unique<LoginFixture>(options);
        std::string error;
        ASSERT_TRUE(fixture_->start(error)) << error;
    }

    // A manual login up to the registration.
    void logIn()
    {
        f().enterLoginData(false);
        f().loginManager->login();
        LoginStatus status;
        ASSERT_TRUE(f().waitForLogin(1, status));
        ASSERT_EQ(status, LoginStatus::KVO_OK);
        ASSERT_TRUE(f().waitForSipState("KVO_REGISTERED"));
    }

    LoginFixture& f() { return *fixture_; }

    // A failed test shows what the client core logged, to find the fault with.
    void TearDown() override
    {
        if (!HasFailure())
            return;
        const auto lines = trace_.lines();
        const std::size_t from = lines.size() > 400 ? lines.size() - 400 : 0;
        for (std::size_t i = from; i < lines.size(); ++i)
            std::cerr << "  [" << lines[i].component << "] " << lines[i].message << "\n";
    }

    log_testing::LogCapture trace_{morl2_client::getLogChannel()};
    std::unique_ptr<LoginFixture> fixture_;
};

// (1) A manual login: what the GUI hears, the bus carries and the peers recorded, in order.
TEST_F(LoginEndToEnd, ManualLoginReachesTheRegistration)
{
    start();
    logIn();

    const Strings operations = f().notifications.operations();
    EXPECT_TRUE(inOrder(operations, {"notifyLoginInProgress", "notifyClientVersionCheck",
                                     "notifySystemFeature", "notifyLogin"}))
        << joined(operations);
    const auto check = f().notifications.named("notifyClientVersionCheck");
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(check[0].versionCheck, morl2_client::core::VersionCheckStatus::KVO_VERSION_OK);

    // The bus delivers on its own thread: the GUI can hear of the login before the bus has run it.
    ASSERT_TRUE(f().bus.waitFor(events::LOGGED_IN));
    const Strings busEvents = f().busEvents();
    EXPECT_TRUE(inOrder(busEvents, {events::LOGIN_DATA_CHANGED, events::MQTT_UP,
                                    events::CLIENT_CONFIG_CHANGED, events::LOGGED_IN}))
        << joined(busEvents);
    const auto changed = f().bus.waitFor(events::LOGIN_DATA_CHANGED);
    ASSERT_TRUE(changed);
    const auto* data = changed->event->dataAs<morl2_client::LoginChangedData>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->server->value(), "127.0.0.1");
    EXPECT_EQ(data->userName->value(), login_e2e::USER);
    EXPECT_EQ(data->password->value(), login_e2e::PASSWORD_HASH);
    EXPECT_EQ(data->originalServerName->value(), f().serverText());
    EXPECT_TRUE(inOrder(f().sipStates(), {"KVO_REGISTER_IN_PROGRESS", "KVO_REGISTERED"}));

    // Gateway: CA trusted on first use, the grant with the hash, the manifest.
    const Strings rest = f().restLines();
    EXPECT_TRUE(inOrder(rest, {"GET /clients/hvx.ca.pem", "POST /api/op/v1.0/system/oauth/token",
                               "GET /api/init/v1.0/serverManifest"}))
        << joined(rest);
    const Json::Value grants = f().sim().restState();
    EXPECT_EQ(grants["lastPasswordForm"].asString(), "hash");
    EXPECT_EQ(grants["grants"]["passwordPlain"].asInt(), 0);
    // Broker: one TLS login with the token, the server state subscribed.
    const Json::Value broker = f().sim().mqttState();
    ASSERT_EQ(broker["connects"].size(), 1u) << broker.toStyledString();
    EXPECT_EQ(broker["connects"][0]["result"].asString(), "accepted");
    EXPECT_TRUE(broker["connects"][0]["tls"].asBool());
    EXPECT_EQ(broker["connects"][0]["user"].asString(), login_e2e::USER);
    bool stateSubscribed = false;
    for (const auto& s : broker["subscriptions"])
        stateSubscribed |= s["filter"].asString()
                           == installation_sim::InstallationSimProcess::SERVER_STATE_TOPIC;
    EXPECT_TRUE(stateSubscribed);
    // JSON-RPC: account check, login exchange, configuration.
    const Strings rpc = f().rpcMethods();
    EXPECT_TRUE(inOrder(rpc, {"accountInUse", "reqNonce2", "reqSecret", "reqConfig"}))
        << joined(rpc);
    // Registrar: challenged, then answered with a digest.
    const std::string sip = f().registrar()->messages();
    EXPECT_NE(sip.find("REGISTER sip:"), std::string::npos);
    EXPECT_NE(sip.find("Authorization: Digest"), std::string::npos) << sip;
}

// (2) Login data with automatic login: the machine logs in by itself.
TEST_F(LoginEndToEnd, AutomaticLoginNeedsNoLoginCommand)
{
    start();
    f().enterLoginData(true);
    LoginStatus status;
    ASSERT_TRUE(f().waitForLogin(1, status));
    EXPECT_EQ(status, LoginStatus::KVO_OK);
    EXPECT_TRUE(f().waitForSipState("KVO_REGISTERED"));
}

// (3) The server forgets the session: the request that finds out is repeated after one
// relogin, the GUI hears KVO_OK again, the broker sees nothing new.
TEST_F(LoginEndToEnd, LostSessionIsLoggedInAgainAndTheRequestRepeated)
{
    start();
    logIn();
    ASSERT_TRUE(f().bus.waitFor(events::LOGGED_IN));
    const Json::Value brokerBefore = f().sim().mqttState();
    f().sim().control(R"({"dropSessions": true})");
    f().sim().control(R"({"clear": true})");

    f().serverInterface->requestCameraList();
    const auto answer = f().notifications.waitFor("notifyReqCamList");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, NotificationStatus::KVO_OK);
    LoginStatus status;
    ASSERT_TRUE(f().waitForLogin(2, status));
    EXPECT_EQ(status, LoginStatus::KVO_OK);
    EXPECT_TRUE(f().bus.waitFor(events::LOGGED_IN, 2));

    const Strings rpc = f().rpcMethods();
    EXPECT_TRUE(inOrder(rpc, {"reqCamList", "accountInUse", "reqNonce2", "reqSecret", "reqCamList"}))
        << joined(rpc);
    EXPECT_EQ(countOf(rpc, "reqConfig"), 0u);
    const Json::Value brokerAfter = f().sim().mqttState();
    EXPECT_EQ(brokerAfter["connects"], brokerBefore["connects"]);
    EXPECT_EQ(brokerAfter["subscriptions"], brokerBefore["subscriptions"]);
}

// (4) The broker goes while logged in. Back before the login hears of the loss: the same
// login goes on, resubscribed, and a message published afterwards reaches its handler. Not
// back: the logout chain.
TEST_F(LoginEndToEnd, BrokerLostWhileLoggedIn)
{
    struct Row
    {
        const char* name;
        bool backInTime;
        bool refreshRefused; // (5) the token for the reconnect is refused
    };
    for (const Row& row : {Row{"back in time", true, false}, Row{"not back", false, false},
                           Row{"back, refresh refused", true, true}}) {
        SCOPED_TRACE(row.name);
        const bool backInTime = row.backInTime && !row.refreshRefused;
        start();
        logIn();
        if (row.refreshRefused)
            f().sim().restMisbehave("/api/op/v1.0/system/oauth/token", "status:403");
        const std::string ctiTopic = f().callManager->ctiTopic();
        ASSERT_FALSE(ctiTopic.empty());
        f().lossGate.hold();
        f().sim().killBroker();
        ASSERT_TRUE(f().lossGate.waitUntilHeld());
        if (row.backInTime)
            f().sim().startBroker();
        f().lossGate.release();
        if (!backInTime) {
            ASSERT_TRUE(f().bus.waitFor(events::LOGGED_OUT, 2)) << joined(f().busEvents());
            EXPECT_TRUE(eventually([&] { return countOf(f().rpcMethods(), "logout") == 1; }));
            if (!row.backInTime)
                f().sim().startBroker();
            fixture_.reset();
            continue;
        }
        std::string published = ctiTopic;
        published.replace(published.rfind('+'), 1, "call-1");
        // Published until the resubscribed handler has one: the resubscription's moment is
        // the client's.
        ASSERT_TRUE(eventually([&] {
            f().sim().mqttPublish(published, R"({"state":"ringing"})");
            return !f().callManager->ctiMessages().empty();
        }));
        EXPECT_EQ(f().notifications.named("notifyLogout").size(), 1u); // the start's
        EXPECT_EQ(countOf(f().busEvents(), events::LOGGED_OUT), 1u);
        EXPECT_EQ(countOf(f().rpcMethods(), "logout"), 0u);
        fixture_.reset();
    }
}

// (4) The broker goes while the client waits for a login: one reconnect per retry, none
// after the login has begun, and the login then reaches the broker once it is back.
TEST_F(LoginEndToEnd, BrokerLostWhileWaitingForLogin)
{
    start();
    logIn();
    f().loginManager->logout(false, true, false);
    ASSERT_TRUE(f().bus.waitFor(events::LOGGED_OUT, 2));
    const std::size_t waiting = f().notifications.named("notifyWaitingForLogin").size();
    f().sim().killBroker();
    // Each failed reconnect enters "Waiting for login" again.
    ASSERT_TRUE(f().notifications.waitFor("notifyWaitingForLogin", waiting + 2));
    f().sim().startBroker();
    f().loginManager->login();
    LoginStatus status;
    ASSERT_TRUE(f().waitForLogin(2, status));
    EXPECT_EQ(status, LoginStatus::KVO_OK);
    EXPECT_TRUE(f().waitForSipState("KVO_REGISTERED", 2));
}

// (4) The broker goes while the login waits for the server: the login fails as an MQTT
// login, nothing is sent over JSON-RPC.
TEST_F(LoginEndToEnd, BrokerLostDuringTheServerWait)
{
    start();
    f().sim().clearServerState();
    f().enterLoginData(false);
    f().loginManager->login();
    // Subscribed to the server state: the machine waits for it.
    ASSERT_TRUE(eventually([&] {
        const Json::Value broker = f().sim().mqttState();
        for (const auto& s : broker["subscriptions"])
            if (s["filter"].asString()
                == installation_sim::InstallationSimProcess::SERVER_STATE_TOPIC)
                return true;
        return false;
    }));
    f().lossGate.hold();
    f().sim().killBroker();
    ASSERT_TRUE(f().lossGate.waitUntilHeld());
    f().lossGate.release();
    LoginStatus status;
    ASSERT_TRUE(f().waitForLogin(1, status));
    EXPECT_EQ(status, LoginStatus::KVO_MQTT_LOGIN_FAILED);
    ASSERT_TRUE(f().bus.waitFor(events::LOGGED_OUT, 2));
    EXPECT_TRUE(f().rpcMethods().empty()) << joined(f().rpcMethods());
    f().sim().startBroker();
}

// (5) The registrar never answers the un-REGISTER: the logout still ends, and the server
// hears of it.
TEST_F(LoginEndToEnd, UnansweredUnregistrationStillEndsTheLogout)
{
    LoginFixture::Options options;
    options.registrarScenario = "registrar_no_unregister.xml";
    start(options);
    logIn();
    f().loginManager->logout(false, false, false);
    // The first one is the start's.
    const auto logout = f().notifications.waitFor("notifyLogout", 2);
    ASSERT_TRUE(logout);
    EXPECT_EQ(countOf(f().rpcMethods(), "logout"), 1u);
    const std::string sip = f().registrar()->messages();
    EXPECT_NE(sip.find("Expires: 0"), std::string::npos) << sip;
}

// (6) Logout: Expires 0 at the registrar, "logout" at the server, temporaries gone; with
// clearing, empty published data; silent, no logout notification.
TEST_F(LoginEndToEnd, LogoutEndsEveryPartOfTheLogin)
{
    struct Row
    {
        const char* name;
        bool clearLoginData;
        bool silent;
    };
    for (const Row& row : {Row{"plain", false, false}, Row{"clearing", true, false},
                           Row{"silent", false, true}}) {
        SCOPED_TRACE(row.name);
        start();
        logIn();
        f().loginManager->logout(row.clearLoginData, row.silent, false);
        // The machine's start reported the first "Logged out".
        ASSERT_TRUE(f().bus.waitFor(events::LOGGED_OUT, 2));
        EXPECT_EQ(f().notifications.named("notifyLogout").size(), row.silent ? 1u : 2u);
        EXPECT_EQ(countOf(f().rpcMethods(), "logout"), 1u);
        const std::string sip = f().registrar()->messages();
        EXPECT_NE(sip.find("Expires: 0"), std::string::npos) << sip;
        // Published before "logged out": the clearing's data, and nothing else.
        const Strings busEvents = f().busEvents();
        EXPECT_EQ(countOf(busEvents, events::LOGIN_DATA_CHANGED), row.clearLoginData ? 2u : 1u);
        if (row.clearLoginData) {
            const auto changed = f().bus.waitFor(events::LOGIN_DATA_CHANGED, 2);
            ASSERT_TRUE(changed);
            const auto* data = changed->event->dataAs<morl2_client::LoginChangedData>();
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->server->value(), "");
            EXPECT_EQ(data->password->value(), "");
        }
        // The temporary CTI subscription is gone: of a message on its topic and one on a
        // probe topic subscribed now, in this order, only the probe's arrives.
        auto probed = std::make_shared<std::atomic<bool>>(false);
        bool subscribed = false;
        f().mqtt->subscribe("login-test/probe", types::Uri("login-test/probe"), false,
                            [probed](const auto&, const auto&) { *probed = true; }, subscribed);
        ASSERT_TRUE(subscribed);
        const std::size_t ctiBefore = f().callManager->ctiMessages().size();
        std::string topic = f().callManager->ctiTopic();
        topic.replace(topic.rfind('+'), 1, "call-9");
        f().sim().mqttPublish(topic, "{}");
        f().sim().mqttPublish("login-test/probe", "{}");
        ASSERT_TRUE(eventually([&] { return probed->load(); }));
        EXPECT_EQ(f().callManager->ctiMessages().size(), ctiBefore);
        fixture_.reset();
    }
}

// (7) Cancel while the server holds a step: before "Pre-login check" the login ends in
// "Logged out" with nothing registered; a cancel deferred through "Pre-login check" or
// "RPC login" is discarded and the login completes.
TEST_F(LoginEndToEnd, CancelWhileAStepIsHeld)
{
    struct Row
    {
        const char* name;
        const char* rpcMethod; // held at the JSON-RPC server; null: held at the gateway
        const char* restPath;
        bool completes;
    };
    const Row rows[] = {
        {"grant held", nullptr, "/api/op/v1.0/system/oauth/token", false},
        {"manifest held", nullptr, "/api/init/v1.0/serverManifest", true},
        {"account check held", "accountInUse", nullptr, true},
        {"configuration held", "reqConfig", nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start();
        if (row.rpcMethod)
            f().sim().misbehave(row.rpcMethod, "delay:1000");
        else
            f().sim().restMisbehave(row.restPath, "delay:1000");
        f().enterLoginData(false);
        f().loginManager->login();
        // The held request is recorded as it arrives: the step is under way.
        ASSERT_TRUE(eventually([&] {
            if (row.rpcMethod)
                return countOf(f().rpcMethods(), row.rpcMethod) > 0;
            for (const auto& line : f().restLines())
                if (line.find(row.restPath) != std::string::npos)
                    return true;
            return false;
        }));
        f().loginManager->cancelLogin();
        if (row.completes) {
            LoginStatus status;
            ASSERT_TRUE(f().waitForLogin(1, status));
            EXPECT_EQ(status, LoginStatus::KVO_OK);
            EXPECT_TRUE(f().waitForSipState("KVO_REGISTERED"));
        } else {
            ASSERT_TRUE(f().bus.waitFor(events::LOGGED_OUT, 2)) << joined(f().busEvents());
            EXPECT_EQ(countOf(f().sipStates(), "KVO_REGISTERED"), 0u);
            EXPECT_TRUE(f().rpcMethods().empty()) << joined(f().rpcMethods());
        }
        fixture_.reset();
    }
}

// (8) A server name that does not resolve: nothing reaches any peer.
TEST_F(LoginEndToEnd, UnresolvableServerContactsNobody)
{
    LoginFixture::Options options;
    options.resolver = [](const std::string&, network::IpAddress&) { return false; };
    start(options);
    log_testing::LogCapture log(morl2_client::getLogChannel());
    f().enterLoginData(false, login_e2e::PASSWORD, "door.invalid");
    f().loginManager->login();
    LoginStatus status;
    ASSERT_TRUE(f().waitForLogin(1, status));
    EXPECT_EQ(status, LoginStatus::KVO_LOGIN_FAILED);
    EXPECT_TRUE(log.containsPart(logging::ERROR, "could not be resolved!"));
    EXPECT_TRUE(f().rpcMethods().empty());
    EXPECT_TRUE(f().restLines().empty()) << joined(f().restLines());
    EXPECT_EQ(f().sim().mqttState()["connects"].size(), 0u);
    EXPECT_TRUE(f().registrar()->messages().find("REGISTER") == std::string::npos);
}

// (9) Every module's lines at SPAM over a login, a lost session and a logout hold none of
// the secrets.
TEST_F(LoginEndToEnd, NoSecretInAnyLogLine)
{
    SpamCapture capture;
    start();
    logIn();
    f().sim().control(R"({"dropSessions": true})");
    f().serverInterface->requestCameraList();
    ASSERT_TRUE(f().notifications.waitFor("notifyReqCamList"));
    const Strings secrets = f().secrets();
    f().loginManager->logout(true, false, false);
    ASSERT_TRUE(f().bus.waitFor(events::LOGGED_OUT, 2));
    fixture_->stop();
    ASSERT_GE(secrets.size(), 5u);
    const auto lines = capture.lines();
    EXPECT_GT(lines.size(), 100u);
    for (const auto& line : lines)
        for (const auto& secret : secrets)
            EXPECT_EQ(line.message.find(secret), std::string::npos)
                << "[" << line.component << "] " << line.message;
}

// (10) A stop while logged in, as at the program's end: the login manager's last logout
// unregisters the SIP account and logs out at the server, and neither it nor the machine's
// stop after it logs a failure.
TEST_F(LoginEndToEnd, AStopWhileLoggedInLogsOutWithoutAFailure)
{
    start();
    logIn();
    {
        log_testing::LogCapture log(morl2_client::getLogChannel(),
                                    log_testing::LogCapture::Scope::AllModules);
        fixture_->stop();
        EXPECT_TRUE(log.contains(logging::INFO, "SIP logout"));
        EXPECT_TRUE(log.contains(logging::DEBUG, "Unregistering account."));
        for (const auto& line : log.lines())
            EXPECT_GT(line.level, logging::WARN) << logging::getLvlName(line.level) << " ["
                                                 << line.component << "] " << line.message;
    }
    EXPECT_EQ(countOf(f().rpcMethods(), "logout"), 1u);
}

} // namespace
