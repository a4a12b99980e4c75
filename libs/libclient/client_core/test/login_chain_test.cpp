// Keeping a login alive and ending it, against the simulated installation, its broker and a
// sipp registrar: relogins that the server refuses, MQTT relogins over a live connection or
// against a broker that refuses, and a reconnect retry still pending when the user logs in.

#include "login_fixture.h"

#include <client_core/core_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using login_e2e::LoginFixture;
using morl2_client::core::LoginStatus;
using namespace std::chrono_literals;
namespace events = morl2_client::events;

namespace {

std::size_t countOf(const std::vector<std::string>& all, const std::string& item)
{
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), item));
}

template <typename Predicate>
bool eventually(Predicate predicate)
{
    const auto end = std::chrono::steady_clock::now() + event_bus_testing::DEFAULT_WAIT;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::size_t acceptedConnects(const Json::Value& broker)
{
    std::size_t accepted = 0;
    for (const auto& connect : broker["connects"])
        accepted += connect["result"].asString() == "accepted";
    return accepted;
}

class LoginChain : public testing::Test
{
protected:
    static void TearDownTestSuite() { login_e2e::releasePeers(); }

    void TearDown() override
    {
        if (fixture_)
            fixture_->sim().refuseMqttConnects(0);
        fixture_.reset();
    }

    void start()
    {
        fixture_ = std::make_unique<LoginFixture>(LoginFixture::Options());
        std::string error;
        ASSERT_TRUE(fixture_->start(error)) << error;
    }

    // Logged in and registered, manually or by the automatic login.
    void logIn(bool automatic)
    {
        f().enterLoginData(automatic);
        if (!automatic)
            f().loginManager->login();
        LoginStatus status;
        ASSERT_TRUE(f().waitForLogin(1, status));
        ASSERT_EQ(status, LoginStatus::KVO_OK);
        ASSERT_TRUE(f().waitForSipState("KVO_REGISTERED"));
    }

    // What tells of a logout so far: the first login data already pass "Logged out".
    struct Logouts
    {
        std::size_t notifications;
        std::size_t busEvents;
    };
    Logouts logouts()
    {
        return {f().notifications.named("notifyLogout").size(),
                countOf(f().busEvents(), events::LOGGED_OUT)};
    }

    // The logout chain ran once more: SIP unregistered, "Logged out" told GUI and bus.
    void expectLoggedOut(const Logouts& before)
    {
        EXPECT_TRUE(f().notifications.waitFor("notifyLogout", before.notifications + 1));
        EXPECT_TRUE(f().bus.waitFor(events::LOGGED_OUT, before.busEvents + 1));
        const std::string sip = f().registrar()->messages();
        EXPECT_NE(sip.find("Expires: 0"), std::string::npos) << sip;
    }

    LoginFixture& f() { return *fixture_; }

    std::unique_ptr<LoginFixture> fixture_;
};

// A relogin the server refuses answers the waiting request false, tells the GUI why and runs
// the logout chain; automatic login goes on only when the refusal says nothing about the
// user's account.
TEST_F(LoginChain, RefusedRpcReloginEndsTheLogin)
{
    struct Row
    {
        const char* name;
        const char* method;
        const char* mode;
        LoginStatus::Value status;
        bool autoLoginKept;
    };
    for (const Row& row : {
             Row{"account in use", "accountInUse", "nth:1:status:-18",
                 LoginStatus::KVO_ACCOUNT_IN_USE, false},
             Row{"credentials refused", "reqSecret", "nth:1:status:-13",
                 LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID, false},
             Row{"unexpected status", "reqSecret", "nth:1:status:-2",
                 LoginStatus::KVO_LOGIN_FAILED, true},
         }) {
        SCOPED_TRACE(row.name);
        start();
        logIn(true);
        const Logouts before = logouts();
        const std::size_t waiting = f().notifications.named("notifyWaitingForLogin").size();
        f().sim().misbehave(row.method, row.mode);

        bool relogged = true;
        f().loginManager->rpcRelogin(relogged);
        EXPECT_FALSE(relogged);
        LoginStatus status;
        ASSERT_TRUE(f().waitForLogin(2, status));
        EXPECT_EQ(status, row.status);
        expectLoggedOut(before);
        if (row.autoLoginKept) {
            // The automatic login logs in again by itself.
            ASSERT_TRUE(f().waitForLogin(3, status));
            EXPECT_EQ(status, LoginStatus::KVO_OK);
            EXPECT_EQ(f().notifications.named("notifyWaitingForLogin").size(), waiting);
        } else {
            EXPECT_TRUE(f().notifications.waitFor("notifyWaitingForLogin", waiting + 1));
            EXPECT_EQ(f().notifications.named("notifyLogin").size(), 2u);
        }
        fixture_.reset();
    }
}

// An MQTT relogin asked while the connection still lives replaces it: one more accepted
// connect, every subscription sent again, back to "Logged in" without a logout.
TEST_F(LoginChain, MqttReloginOverALiveConnectionReplacesIt)
{
    start();
    logIn(false);
    const Logouts before = logouts();
    const std::string ctiTopic = f().callManager->ctiTopic();
    ASSERT_FALSE(ctiTopic.empty());
    ASSERT_EQ(acceptedConnects(f().sim().mqttState()), 1u);

    f().loginManager->onConnectionLost();
    LoginStatus status;
    ASSERT_TRUE(f().waitForLogin(2, status));
    EXPECT_EQ(status, LoginStatus::KVO_OK);
    const Json::Value after = f().sim().mqttState();
    EXPECT_EQ(acceptedConnects(after), 2u) << after.toStyledString();
    std::size_t ctiSubscriptions = 0;
    for (const auto& subscription : after["subscriptions"])
        ctiSubscriptions += subscription["filter"].asString() == ctiTopic;
    EXPECT_EQ(ctiSubscriptions, 2u) << after.toStyledString();
    EXPECT_EQ(logouts().notifications, before.notifications);
    EXPECT_EQ(logouts().busEvents, before.busEvents);
}

// A broker that refuses the reconnect while logged in ends the login through the chain.
TEST_F(LoginChain, MqttReloginRefusedByTheBrokerEndsTheLogin)
{
    start();
    logIn(false);
    const Logouts before = logouts();
    const std::size_t waiting = f().notifications.named("notifyWaitingForLogin").size();
    f().sim().refuseMqttConnects(5);
    f().loginManager->onConnectionLost();
    expectLoggedOut(before);
    EXPECT_TRUE(eventually([&] { return countOf(f().rpcMethods(), "logout") == 1; }));
    EXPECT_TRUE(f().notifications.waitFor("notifyWaitingForLogin", waiting + 1));
}

// While waiting for a login the reconnect is tried once per retry interval (each try ends in
// "Waiting for login" again); a retry still pending when the user logs in is dropped, and
// the login goes through.
TEST_F(LoginChain, ReconnectRetriesWhileWaitingStopAtTheLogin)
{
    start();
    logIn(false);
    const std::size_t waiting = f().notifications.named("notifyWaitingForLogin").size();
    f().loginManager->logout(false, false, false);
    ASSERT_TRUE(f().notifications.waitFor("notifyWaitingForLogin", waiting + 1));

    f().sim().killBroker();
    ASSERT_TRUE(f().notifications.waitFor("notifyWaitingForLogin", waiting + 4))
        << "no retries of the reconnect";
    f().sim().startBroker();
    f().loginManager->login();
    LoginStatus status;
    ASSERT_TRUE(f().waitForLogin(2, status));
    EXPECT_EQ(status, LoginStatus::KVO_OK);
    EXPECT_TRUE(f().waitForSipState("KVO_REGISTERED", 2));
}

} // namespace
