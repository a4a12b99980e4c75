// The installation goes down under the client and comes back on the same ports: the server
// killed while a login step waits for it, and the whole installation (server with its broker,
// and the registrar) killed while the client is logged in. The client neither crashes nor
// hangs; with automatic login it is logged in again once everything is back, without it it
// waits for the user's next login, which then goes through.

#include "env_fixture.h"

#include <client_core/client_log.h>
#include <client_core/command_sink.h>
#include <client_core/core_events.h>
#include <client_core/login_manager.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using env_e2e::EnvFixture;
using morl2_client::core::LoginStatus;
using Strings = std::vector<std::string>;
using login_e2e::countOf;
using login_e2e::eventually;
using login_e2e::inOrder;
using login_e2e::joined;
using namespace std::chrono_literals;
namespace events = morl2_client::events;

constexpr auto WAIT = event_bus_testing::DEFAULT_WAIT;
// Logged in again after a restart: an attempt may still meet the server down or half
// prepared, and each retry waits up to the retry delay bound first. Also the bound of a
// logout after a loss while logged in: the broker relogin waits for the server first, up to
// its online bound.
constexpr std::chrono::milliseconds BACK_WAIT{90000};

const std::string TOKEN_PATH = "/api/op/v1.0/system/oauth/token";

std::vector<LoginStatus> loginStatuses(const EnvFixture& f)
{
    std::vector<LoginStatus> statuses;
    for (const auto& n : f.notifications.named("notifyLogin"))
        statuses.push_back(n.loginStatus);
    return statuses;
}

std::string statusNames(const std::vector<LoginStatus>& statuses)
{
    Strings names;
    for (const auto& status : statuses)
        names.push_back(status.toString());
    return joined(names);
}

// True once the n-th Login notification with this status is there.
bool waitForLoginStatus(const EnvFixture& f, LoginStatus status, std::size_t occurrence,
                        std::chrono::milliseconds limit = WAIT)
{
    return eventually(
        [&] {
            const auto statuses = loginStatuses(f);
            return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), status)) >=
                   occurrence;
        },
        limit);
}

bool subscribedToServerState(EnvFixture& f)
{
    const Json::Value broker = f.sim().mqttState();
    for (const auto& s : broker["subscriptions"])
        if (s["filter"].asString() == installation_sim::InstallationSimProcess::SERVER_STATE_TOPIC)
            return true;
    return false;
}

class InstallationRestart : public testing::Test
{
protected:
    static void TearDownTestSuite() { login_e2e::releasePeers(); }

    void start(const EnvFixture::Options& options = {})
    {
        fixture_ = std::make_unique<EnvFixture>(options);
        std::string error;
        ASSERT_TRUE(fixture_->start(error)) << error;
    }

    std::size_t registrations() const
    {
        std::size_t count = 0;
        for (const auto& n : fixture_->notifications.named("notifySipState"))
            count += n.sipState == morl2_client::core::regState::KVO_REGISTERED ? 1 : 0;
        return count;
    }

    // The registrar and the simulator back, prepared as at the start.
    void bringBack()
    {
        if (!f().registrar()->running())
            f().registrar()->start();
        if (!f().sim().running())
            f().sim().start();
        f().prepareInstallationAgain();
    }

    // After the login that follows the restart: registered at the registrar (one more
    // registration than `registeredBefore`), the session known to the restarted server.
    void expectLoggedInAtTheNewInstallation(std::size_t registeredBefore)
    {
        EXPECT_TRUE(eventually([&] { return registrations() > registeredBefore; }))
            << "no registration reported";
        const std::string sip = f().registrar()->messages();
        EXPECT_NE(sip.find("Authorization: Digest"), std::string::npos) << sip;
        EXPECT_TRUE(f().sim().state()["sessions"].isMember(login_e2e::USER))
            << f().sim().state().toStyledString();
        EXPECT_TRUE(
            inOrder(f().rpcMethods(), {"accountInUse", "reqNonce2", "reqSecret", "reqConfig"}))
            << joined(f().rpcMethods());
    }

    // A failed test shows what the client core logged.
    void TearDown() override
    {
        if (HasFailure()) {
            const auto lines = log_.lines();
            const std::size_t from = lines.size() > 300 ? lines.size() - 300 : 0;
            for (std::size_t i = from; i < lines.size(); ++i)
                std::cerr << "  " << lines[i].message << "\n";
        }
        fixture_.reset();
        // The simulator is the program's: the next test finds it running.
        auto& sim = *login_e2e::peers().sim;
        if (!sim.running())
            sim.start();
    }

    EnvFixture& f() { return *fixture_; }

    log_testing::LogCapture log_{morl2_client::getLogChannel()};
    std::unique_ptr<EnvFixture> fixture_;
};

// ---- the server killed while a login step waits for it -------------------------------------

enum class Step { Grant, ServerWait, AccountChecked, LoggedInAtServer, CallManagerLogin };

struct StepCase
{
    const char* name;
    Step step;
    // What the GUI hears of the broken login; KVO_OK: the step completed, the loss of the
    // server ends the login afterwards.
    LoginStatus outcome;
};

void PrintTo(const StepCase& row, std::ostream* out)
{
    *out << row.name;
}

const StepCase STEPS[] = {
    // The token request reached the gateway, its answer is held.
    {"Grant", Step::Grant, LoginStatus::KVO_LOGIN_FAILED},
    // Connected to the broker, no server state retained.
    {"ServerWait", Step::ServerWait, LoginStatus::KVO_MQTT_LOGIN_FAILED},
    // The account check answered, the login exchange's first request held.
    {"AccountChecked", Step::AccountChecked, LoginStatus::KVO_LOGIN_FAILED},
    // Logged in at the server, the configuration request held.
    {"LoggedInAtServer", Step::LoggedInAtServer, LoginStatus::KVO_NO_CFG_DATA},
    // The registrar killed before the login; the SIP login held in the call manager.
    {"CallManagerLogin", Step::CallManagerLogin, LoginStatus::KVO_OK},
};

class ServerKilledAtALoginStep : public InstallationRestart,
                                 public testing::WithParamInterface<std::tuple<StepCase, bool>>
{
protected:
    // Sets up the hold; the login starts afterwards.
    void hold(Step step)
    {
        switch (step) {
        case Step::Grant:
            f().sim().restMisbehave(TOKEN_PATH, "delay:60000");
            break;
        case Step::ServerWait:
            f().sim().clearServerState();
            break;
        case Step::AccountChecked:
            f().sim().misbehave("reqNonce2", "delay:60000");
            break;
        case Step::LoggedInAtServer:
            f().sim().misbehave("reqConfig", "delay:60000");
            break;
        case Step::CallManagerLogin:
            f().registrar()->kill();
            f().callManager->holdLoggedIn();
            break;
        }
    }

    // True once the login waits at the step.
    bool held(Step step)
    {
        switch (step) {
        case Step::Grant:
            return eventually([&] { return countOf(f().restLines(), "POST " + TOKEN_PATH) > 0; });
        case Step::ServerWait:
            return eventually([&] { return subscribedToServerState(f()); });
        case Step::AccountChecked:
            return eventually([&] { return countOf(f().rpcMethods(), "reqNonce2") > 0; });
        case Step::LoggedInAtServer:
            return eventually([&] { return countOf(f().rpcMethods(), "reqConfig") > 0; });
        case Step::CallManagerLogin:
            return f().callManager->waitUntilLoggedInHeld(WAIT);
        }
        return false;
    }
};

TEST_P(ServerKilledAtALoginStep, EndsLoggedInWithAutomaticLoginElseWaitsForTheUser)
{
    const StepCase& row = std::get<0>(GetParam());
    const bool autoLogin = std::get<1>(GetParam());
    start();
    hold(row.step);
    f().enterLoginData(autoLogin);
    if (!autoLogin)
        f().sink->login();
    ASSERT_TRUE(held(row.step));

    f().sim().kill();
    if (row.step == Step::CallManagerLogin)
        f().callManager->releaseLoggedIn(true);

    // The broken login ends in "Logged out", whatever the step.
    ASSERT_TRUE(f().notifications.waitFor("notifyLogout", 2, BACK_WAIT))
        << joined(f().notifications.operations());
    ASSERT_TRUE(f().bus.waitFor(events::LOGGED_OUT, 2, BACK_WAIT)) << joined(f().busEvents());
    const auto statuses = loginStatuses(f());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), row.outcome) << statusNames(statuses);
    EXPECT_TRUE(inOrder(f().notifications.operations(),
                        {"notifyLoginInProgress", "notifyLogin", "notifyLogout"}))
        << joined(f().notifications.operations());
    if (row.outcome == LoginStatus::KVO_OK) {
        EXPECT_EQ(countOf(f().busEvents(), events::LOGGED_IN), 1u) << joined(f().busEvents());
    }
    if (!autoLogin) {
        // Back to waiting for the user, told once of the failure.
        ASSERT_TRUE(f().notifications.waitFor("notifyWaitingForLogin", 2));
        EXPECT_TRUE(inOrder(f().notifications.operations(),
                            {"notifyWaitingForLogin", "notifyLoginInProgress", "notifyLogin",
                             "notifyLogout", "notifyWaitingForLogin"}))
            << joined(f().notifications.operations());
        EXPECT_EQ(statuses.size(), 1u) << statusNames(statuses);
    }

    const std::size_t registeredBefore = registrations();
    bringBack();
    if (!autoLogin)
        f().sink->login();
    ASSERT_TRUE(waitForLoginStatus(f(), LoginStatus::KVO_OK,
                                   row.outcome == LoginStatus::KVO_OK ? 2 : 1, BACK_WAIT))
        << statusNames(loginStatuses(f()));
    expectLoggedInAtTheNewInstallation(registeredBefore);

    const auto progress = f().notifications.named("notifyLoginInProgress");
    for (const auto& n : progress)
        EXPECT_EQ(n.flags, std::vector<bool>{autoLogin});
    // Without automatic login nothing was tried between the user's two logins.
    if (!autoLogin) {
        EXPECT_EQ(progress.size(), 2u);
    }
}

std::string stepCaseName(const testing::TestParamInfo<std::tuple<StepCase, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "_Automatic" : "_Manual");
}

INSTANTIATE_TEST_SUITE_P(Steps, ServerKilledAtALoginStep,
                         testing::Combine(testing::ValuesIn(STEPS), testing::Bool()), stepCaseName);

// ---- the whole installation restarted while logged in ----------------------------------

// Server, broker and registrar go while the client is logged in: the lost connection's
// relogin fails, the logout goes on past the un-REGISTER nobody answers to "Logged out". While
// everything is down each automatic attempt waits its own delay first (no storm); once
// everything is back the next one logs in.
TEST_F(InstallationRestart, WholeInstallationRestartedWhileLoggedIn)
{
    start();
    f().enterLoginData(true);
    ASSERT_TRUE(waitForLoginStatus(f(), LoginStatus::KVO_OK, 1));
    ASSERT_TRUE(eventually([&] {
        return f().registrar()->messages().find("Authorization: Digest") != std::string::npos;
    }));
    const std::size_t logMark = log_.lines().size();
    const std::size_t progressMark = f().notifications.named("notifyLoginInProgress").size();

    const auto down = std::chrono::steady_clock::now();
    f().registrar()->kill();
    f().sim().kill();

    ASSERT_TRUE(f().notifications.waitFor("notifyLogout", 2, BACK_WAIT))
        << joined(f().notifications.operations());
    ASSERT_TRUE(f().bus.waitFor(events::LOGGED_OUT, 2, BACK_WAIT)) << joined(f().busEvents());
    {
        const auto lines = log_.lines();
        Strings after;
        for (std::size_t i = logMark; i < lines.size(); ++i)
            after.push_back(lines[i].message);
        // The relogin after the loss fails (the gateway cannot refresh the token for it, or
        // the broker refuses), and the logout goes on without the registrar and the server.
        EXPECT_TRUE(inOrder(after, {"Connection to MQTT server lost.", "Event: MQTT relogin",
                                    "SIP logout", "RPC logout", "RPC logout failed!"}))
            << joined(after);
    }
    EXPECT_GE(f().callManager->sipLogoutCalls(), 1u);
    // Attempts go on while everything is down.
    ASSERT_TRUE(f().notifications.waitFor("notifyLoginInProgress", progressMark + 3, BACK_WAIT));

    const std::size_t registeredBefore = registrations();
    bringBack();
    ASSERT_TRUE(waitForLoginStatus(f(), LoginStatus::KVO_OK, 2, BACK_WAIT))
        << statusNames(loginStatuses(f()));
    const auto back = std::chrono::steady_clock::now();
    expectLoggedInAtTheNewInstallation(registeredBefore);
    EXPECT_TRUE(f().bus.waitFor(events::LOGGED_IN, 2)) << joined(f().busEvents());
    EXPECT_EQ(countOf(f().busEvents(), events::LOGGED_IN), 2u) << joined(f().busEvents());

    // Every attempt since the loss (the last one logged in) came with its own delay, drawn
    // within the retry bound, and the delays were waited for: together they fit into the
    // time the installation was away.
    const std::size_t attempts =
        f().notifications.named("notifyLoginInProgress").size() - progressMark;
    const std::string prefix = "Delaying login for ";
    const auto lines = log_.lines();
    std::vector<long> delays;
    for (std::size_t i = logMark; i < lines.size(); ++i)
        if (lines[i].message.rfind(prefix, 0) == 0)
            delays.push_back(std::stol(lines[i].message.substr(prefix.size())));
    EXPECT_EQ(delays.size(), attempts);
    const long bound =
        static_cast<long>(login_e2e::LoginFixture::shortTimings().autoRetryDelay.count()) + 1;
    long total = 0;
    for (long delay : delays) {
        EXPECT_GE(delay, 0);
        EXPECT_LE(delay, bound);
        total += delay;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(back - down).count();
    EXPECT_LE(total, elapsed) << attempts << " attempts in " << elapsed << " s";
}

// ---- the user's logout while the relogin waits for a restarting server -----------------------

// The server goes while the client is logged in: the broker connection's relogin waits for the
// gateway to come back (far longer than the bound here). The user's logout ends that wait and
// goes on at once, also when a request of the GUI has met the server gone and its JSON-RPC
// relogin waits behind the broker's in the login manager.
TEST_F(InstallationRestart, ALogoutEndsTheReloginsWaitForTheServer)
{
    for (const bool requestWaiting : {false, true}) {
        SCOPED_TRACE(requestWaiting ? "a request's relogin waiting too" : "broker relogin only");
        EnvFixture::Options options;
        // Either wait would hold the logout far beyond the bound below.
        options.timings.serverOnline = 120s;
        options.timings.reloginWait = 60s;
        start(options);
        f().enterLoginData(true);
        ASSERT_TRUE(waitForLoginStatus(f(), LoginStatus::KVO_OK, 1));
        const std::size_t loggedOut = countOf(f().busEvents(), events::LOGGED_OUT);
        const std::size_t logouts = f().notifications.named("notifyLogout").size();
        const std::size_t waiting = f().notifications.named("notifyWaitingForLogin").size();

        // The rows share the log: each reads only its own lines.
        const std::size_t logMark = log_.lines().size();
        const auto logged = [&](const std::string& part) {
            return log_.containsPart(logging::INFO, part, logMark);
        };
        f().sim().kill();
        ASSERT_TRUE(eventually([&] { return logged("MQTT relogin: the server did not answer"); }))
            << "the relogin did not wait for the server";
        auto* loginManager =
            f().environment->getManagerProvider()->getManager<morl2_client::core::LoginManager>();
        ASSERT_NE(loginManager, nullptr);
        if (requestWaiting) {
            f().sink->requestContactListData();
            ASSERT_TRUE(eventually([&] { return loginManager->pendingRelogins() > 0; }))
                << "no JSON-RPC relogin waits";
        }

        f().sink->logout(false);
        // A hang guard only, well below both waits.
        ASSERT_TRUE(f().bus.waitFor(events::LOGGED_OUT, loggedOut + 1, WAIT))
            << joined(f().busEvents());
        EXPECT_TRUE(f().notifications.waitFor("notifyLogout", logouts + 1))
            << joined(f().notifications.operations());
        EXPECT_TRUE(logged("MQTT relogin given up for a logout."));
        // The user's logout: back to waiting for the user, no wrong password told.
        EXPECT_TRUE(f().notifications.waitFor("notifyWaitingForLogin", waiting + 1))
            << joined(f().notifications.operations());
        for (const auto status : loginStatuses(f()))
            EXPECT_NE(status, LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID);
        if (requestWaiting) {
            EXPECT_TRUE(eventually([&] { return loginManager->pendingRelogins() == 0; }));
            EXPECT_TRUE(f().notifications.waitFor("notifyReqContactList"));
        }
        bringBack();
        fixture_.reset();
    }
}

} // namespace
