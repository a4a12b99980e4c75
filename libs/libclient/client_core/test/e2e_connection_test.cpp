// What the client makes of a connection that breaks: a token grant whose connection drops is
// no refusal of the credentials, a login that gave up keeps no broker connection alive, and a
// logged-in client rides out a restart of the installation's server.

#include "env_fixture.h"

#include <client_core/client_log.h>
#include <client_core/command_sink.h>
#include <client_core/core_events.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

using env_e2e::EnvFixture;
using login_e2e::countOf;
using login_e2e::eventually;
using login_e2e::joined;
using morl2_client::core::LoginStatus;
using namespace std::chrono_literals;
namespace events = morl2_client::events;

const std::string TOKEN_PATH = "/api/op/v1.0/system/oauth/token";
// An automatic login after a failed one waits up to the retry delay bound first.
constexpr std::chrono::milliseconds BACK_WAIT{90000};

class ConnectionBreaks : public testing::Test
{
protected:
    static void TearDownTestSuite() { login_e2e::releasePeers(); }

    void start(EnvFixture::Options options = {})
    {
        fixture_ = std::make_unique<EnvFixture>(options);
        std::string error;
        ASSERT_TRUE(fixture_->start(error)) << error;
    }

    EnvFixture& f() { return *fixture_; }

    std::vector<LoginStatus> statuses() const
    {
        std::vector<LoginStatus> all;
        for (const auto& n : fixture_->notifications.named("notifyLogin"))
            all.push_back(n.loginStatus);
        return all;
    }

    std::string statusNames() const
    {
        std::vector<std::string> names;
        for (const auto& status : statuses())
            names.push_back(status.toString());
        return joined(names);
    }

    // The broker's CONNECTs from this index on.
    std::vector<Json::Value> connectsFrom(std::size_t first)
    {
        const Json::Value all = f().sim().mqttState()["connects"];
        std::vector<Json::Value> out;
        for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(first); i < all.size(); ++i)
            out.push_back(all[i]);
        return out;
    }

    std::size_t brokerConnects() { return f().sim().mqttState()["connects"].size(); }

    void TearDown() override
    {
        if (HasFailure()) {
            const auto lines = log_.lines();
            const std::size_t from = lines.size() > 200 ? lines.size() - 200 : 0;
            for (std::size_t i = from; i < lines.size(); ++i)
                std::cerr << "  " << lines[i].message << "\n";
        }
        fixture_.reset();
        auto& sim = *login_e2e::peers().sim;
        if (!sim.running())
            sim.start();
        if (!sim.mqttState()["running"].asBool())
            sim.startBroker();
    }

    log_testing::LogCapture log_{morl2_client::getLogChannel()};
    std::unique_ptr<EnvFixture> fixture_;
};

// An automatic login whose password grant breaks off (the connection closed after half the
// answer, or without one) or meets a fault of the gateway fails as "server unreachable" and
// automatic login stays on: the next attempt logs in once the gateway answers. The gateway's
// refusal of the grant is a wrong password: automatic login goes off and the client waits for
// the user.
TEST_F(ConnectionBreaks, AGrantBrokenOffIsNoWrongPassword)
{
    const struct
    {
        const char* name;
        const char* mode;
        LoginStatus status;
        bool automaticKept;
    } rows[] = {
        {"cut mid-answer", "cut", LoginStatus::KVO_LOGIN_FAILED, true},
        {"closed without an answer", "drop", LoginStatus::KVO_LOGIN_FAILED, true},
        {"server fault", "status:500", LoginStatus::KVO_LOGIN_FAILED, true},
        {"refused", "status:401", LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start();
        f().sim().restMisbehave(TOKEN_PATH, row.mode);
        const std::size_t waiting = f().notifications.named("notifyWaitingForLogin").size();
        f().enterLoginData(true);
        LoginStatus status;
        ASSERT_TRUE(f().waitForLogin(1, status));
        EXPECT_EQ(status, row.status);
        // Both tries of the grant met the break (a kept automatic login may have begun its
        // next attempt meanwhile).
        EXPECT_GE(countOf(f().restLines(), "POST " + TOKEN_PATH), 2u) << joined(f().restLines());
        if (row.automaticKept) {
            f().sim().restMisbehave(TOKEN_PATH, "");
            ASSERT_TRUE(eventually(
                [&] {
                    const auto all = statuses();
                    return !all.empty() && all.back() == LoginStatus::KVO_OK;
                },
                BACK_WAIT))
                << statusNames();
            EXPECT_EQ(f().notifications.named("notifyWaitingForLogin").size(), waiting);
            for (const auto& n : f().notifications.named("notifyLoginInProgress"))
                EXPECT_EQ(n.flags, std::vector<bool>{true});
        } else {
            // Back to the user, not to another attempt.
            ASSERT_TRUE(f().notifications.waitFor("notifyWaitingForLogin", waiting + 1));
            EXPECT_EQ(f().notifications.named("notifyLoginInProgress").size(), 1u);
            EXPECT_EQ(statuses().size(), 1u) << statusNames();
        }
        fixture_.reset();
    }
}

// A manual login that the server refused leaves its broker connection; when that connection
// goes, nothing reconnects while the client waits for the user. The next login connects with
// the token it was granted, and is the only connect the broker sees in between.
TEST_F(ConnectionBreaks, NoReconnectWhileWaitingAfterAFailedLogin)
{
    start();
    f().sim().misbehave("reqSecret", "status:-13");
    f().enterLoginData(false);
    f().sink->login();
    LoginStatus status;
    ASSERT_TRUE(f().waitForLogin(1, status));
    ASSERT_EQ(status, LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID);
    ASSERT_TRUE(f().notifications.waitFor("notifyWaitingForLogin", 2));
    ASSERT_EQ(brokerConnects(), 1u);

    // The failed login's connection drops while the client waits for the user.
    f().sim().killBroker();
    ASSERT_TRUE(eventually([&] {
        return log_.containsPart(logging::DEBUG, "MQTT reconnect skipped: the last login did "
                                                 "not succeed");
    })) << "the loss of the failed login's connection was not handled";
    f().sim().startBroker();
    const std::size_t mark = brokerConnects();
    EXPECT_FALSE(log_.containsPart(logging::DEBUG, "MQTT reconnect failed"));

    f().sim().clearMisbehaviour();
    f().sink->login();
    ASSERT_TRUE(f().waitForLogin(2, status));
    EXPECT_EQ(status, LoginStatus::KVO_OK);
    const auto connects = connectsFrom(mark);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0]["result"].asString(), "accepted");
    EXPECT_EQ(f().notifications.named("notifyWaitingForLogin").size(), 2u);
}

// The server restarts on the same ports while the client is logged in: the broker connection's
// relogin waits for the gateway, gets a token from the restarted server, connects and
// resubscribes; there is no logout, and the SIP account stays registered.
TEST_F(ConnectionBreaks, ARestartedServerIsReloggedInWithoutALogout)
{
    EnvFixture::Options options;
    // The relogin waits for the restarted gateway within the server's online bound: longer
    // than any restart of the simulator, even on a loaded machine.
    options.timings.serverOnline = 120s;
    start(options);
    f().enterLoginData(true);
    LoginStatus status;
    ASSERT_TRUE(f().waitForLogin(1, status));
    ASSERT_EQ(status, LoginStatus::KVO_OK);
    const std::size_t logouts = f().notifications.named("notifyLogout").size();
    const std::size_t loggedOut = countOf(f().busEvents(), events::LOGGED_OUT);

    // Down: the relogin of the lost broker connection finds no gateway and waits for it.
    f().sim().kill();
    ASSERT_TRUE(eventually([&] {
        return log_.containsPart(logging::INFO, "MQTT relogin: the server did not answer");
    })) << "the relogin did not wait for the gateway";
    f().sim().start();
    // The restarted server's broker takes the relogin's connect with the token its gateway
    // issued, and the subscriptions come back.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& c : connectsFrom(0))
                if (c["result"].asString() == "accepted")
                    return true;
            return false;
        },
        BACK_WAIT))
        << f().sim().mqttState().toStyledString();
    ASSERT_TRUE(eventually([&] { return statuses().size() >= 2; }, BACK_WAIT)) << statusNames();
    EXPECT_EQ(statuses().back(), LoginStatus::KVO_OK) << statusNames();
    EXPECT_FALSE(f().sim().mqttState()["subscriptions"].empty());
    const Json::Value grants = f().sim().restState()["grants"];
    EXPECT_GE(grants["password"].asInt() + grants["refresh"].asInt(), 1) << grants.toStyledString();
    EXPECT_EQ(f().notifications.named("notifyLogout").size(), logouts);
    EXPECT_EQ(countOf(f().busEvents(), events::LOGGED_OUT), loggedOut);
    EXPECT_EQ(f().callManager->sipLogoutCalls(), 0u);
}

} // namespace
