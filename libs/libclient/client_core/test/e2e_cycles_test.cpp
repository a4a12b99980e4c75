// A hundred logins in a row through the command sink, each ended by the user's logout, and a
// hundred logins that the server forgets and the relogin wins back: what the client holds
// after the 100th (threads, descriptors, the MQTT connector's topic records, the bus's
// subscriptions, relogin requests waiting for an answer) and what the installation holds for
// it (JSON-RPC sessions, broker connections) are no more than after the 10th. The first
// rounds set up what stays for the process's life, so the 10th is the reference.
//
// These run in their own ctest entry (label "long"); the plain entry leaves them out.

#include "env_fixture.h"

#include <client_core/command_sink.h>
#include <client_core/core_events.h>
#include <client_core/login_manager.h>
#include <client_core/mqtt_connector.h>

#include <event_bus/event_bus.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using morl2_client::core::LoginStatus;
using morl2_client::core::NotificationStatus;
using namespace std::chrono_literals;
namespace events = morl2_client::events;

namespace {

constexpr int ROUNDS = 100;
constexpr int REFERENCE_ROUND = 10;

// Entries of a folder of /proc, without "." and "..".
std::size_t entriesOf(const char* folder)
{
    DIR* dir = ::opendir(folder);
    if (!dir)
        return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// The names of the process's threads, sorted.
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

struct Holdings
{
    std::vector<std::string> threadNames; // sorted
    std::size_t descriptors = 0;
    std::size_t connectorRecords = 0;
    std::size_t busSubscriptions = 0;
    std::size_t pendingRelogins = 0;
    std::size_t serverSessions = 0;
    std::size_t brokerConnections = 0;

    bool operator==(const Holdings& o) const
    {
        return threadNames == o.threadNames && descriptors == o.descriptors
               && sameRecords(o);
    }

    bool sameRecords(const Holdings& o) const
    {
        return connectorRecords == o.connectorRecords && busSubscriptions == o.busSubscriptions
               && pendingRelogins == o.pendingRelogins && serverSessions == o.serverSessions
               && brokerConnections == o.brokerConnections;
    }

    // No thread (by name) and no descriptor beyond `reference`, the same records. Fewer
    // threads are fine: an HTTP request's worker thread is kept for the next request and ends
    // after a while without one, and it carries the name of the thread that started it.
    bool noMoreThan(const Holdings& reference) const
    {
        return std::includes(reference.threadNames.begin(), reference.threadNames.end(),
                             threadNames.begin(), threadNames.end())
               && descriptors <= reference.descriptors && sameRecords(reference);
    }
};

std::ostream& operator<<(std::ostream& out, const Holdings& h)
{
    out << h.threadNames.size() << " threads (";
    for (std::size_t i = 0; i < h.threadNames.size(); ++i)
        out << (i ? ", " : "") << h.threadNames[i];
    return out << "), descriptors " << h.descriptors << ", connector records "
               << h.connectorRecords << ", bus subscriptions " << h.busSubscriptions
               << ", pending relogins " << h.pendingRelogins << ", server sessions "
               << h.serverSessions << ", broker connections " << h.brokerConnections;
}

template <typename Predicate>
bool eventually(Predicate predicate)
{
    const auto end = std::chrono::steady_clock::now() + event_bus_testing::DEFAULT_WAIT;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::size_t countOf(const std::vector<std::string>& all, const std::string& item)
{
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), item));
}

class ClientEnvCycles : public testing::Test
{
protected:
    static void TearDownTestSuite() { login_e2e::releasePeers(); }

    void SetUp() override
    {
        fixture_ = std::make_unique<env_e2e::EnvFixture>(env_e2e::EnvFixture::Options{});
        std::string error;
        ASSERT_TRUE(fixture_->start(error)) << error;
        f().enterLoginData(false);
    }

    void TearDown() override
    {
        if (fixture_)
            fixture_->stop();
        fixture_.reset();
    }

    env_e2e::EnvFixture& f() { return *fixture_; }

    morl2_client::core::LoginManager* loginManager()
    {
        return f().environment->getManagerProvider()->getManager<morl2_client::core::LoginManager>();
    }

    Holdings holdings()
    {
        Holdings h;
        h.threadNames = threadNames();
        // The folder's own descriptor while it is read is not one of the client's.
        h.descriptors = entriesOf("/proc/self/fd") - 1;
        h.connectorRecords = f().environment->getMqttConnector()->subscriptionCount();
        h.busSubscriptions = f().environment->getEventBus()->subscriptionCount();
        h.pendingRelogins = loginManager()->pendingRelogins();
        h.serverSessions = f().sim().state()["sessions"].size();
        h.brokerConnections = f().sim().mqttState()["live"].asUInt();
        return h;
    }

    // What is held once the round's last work has ended (a reply's connection closed, the
    // broker's record of a connection gone): the reading is taken when it no longer changes.
    Holdings settledHoldings()
    {
        Holdings last = holdings();
        int steady = 0;
        const auto end = std::chrono::steady_clock::now() + event_bus_testing::DEFAULT_WAIT;
        while (steady < 5 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            const Holdings now = holdings();
            steady = now == last ? steady + 1 : 0;
            last = now;
        }
        return last;
    }

    // No more than the reference, waited for (bounded) while the 100th round winds down:
    // what remains beyond it is held for good. The bound outlasts an idle HTTP worker thread.
    void expectNoMoreThan(const Holdings& reference)
    {
        Holdings now;
        const auto end = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            now = holdings();
            if (now.noMoreThan(reference) || std::chrono::steady_clock::now() > end)
                break;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(now.noMoreThan(reference))
            << "after round " << REFERENCE_ROUND << ": " << reference << "\nafter round "
            << ROUNDS << ": " << now;
        std::cout << "after round " << REFERENCE_ROUND << ": " << reference << "\nafter round "
                  << ROUNDS << ": " << now << std::endl;
    }

    std::size_t registeredReports()
    {
        std::size_t n = 0;
        for (const auto& received : f().bus.received())
            if (const auto* data =
                    received.event->dataAs<morl2_client::SipRegisterStateChangedData>())
                n += data->state->valueRef() == "KVO_REGISTERED";
        return n;
    }

    // Through the command sink: logged in, the SIP account registered.
    void logIn()
    {
        const std::size_t logins = f().notifications.named("notifyLogin").size();
        const std::size_t registered = registeredReports();
        f().sink->login();
        LoginStatus status{};
        ASSERT_TRUE(f().waitForLogin(logins + 1, status)) << "no login " << logins + 1;
        ASSERT_EQ(status, LoginStatus::KVO_OK);
        ASSERT_TRUE(eventually([&] { return registeredReports() > registered; }))
            << "no registration after login " << logins + 1;
    }

    // Through the command sink: the GUI and the bus told, the server told.
    void logOut()
    {
        const std::size_t logouts = f().notifications.named("notifyLogout").size();
        const std::size_t waiting = f().notifications.named("notifyWaitingForLogin").size();
        const std::size_t loggedOut = countOf(f().busEvents(), events::LOGGED_OUT);
        f().sink->logout(false);
        ASSERT_TRUE(f().notifications.waitFor("notifyLogout", logouts + 1));
        ASSERT_TRUE(f().notifications.waitFor("notifyWaitingForLogin", waiting + 1));
        ASSERT_TRUE(f().bus.waitFor(events::LOGGED_OUT, loggedOut + 1));
        // The server may hear of it after the GUI.
        ASSERT_TRUE(eventually([&] { return countOf(f().rpcMethods(), "logout") == 1; }))
            << "the server did not hear of the logout";
    }

    std::unique_ptr<env_e2e::EnvFixture> fixture_;
};

TEST_F(ClientEnvCycles, HundredLoginsAndLogoutsHoldNoMoreThanTen)
{
    Holdings reference;
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The simulator's records of one round at a time.
        f().sim().control(R"({"clear": true})");
        logIn();
        if (HasFatalFailure())
            return;
        logOut();
        if (HasFatalFailure())
            return;
        if (round == REFERENCE_ROUND) {
            reference = settledHoldings();
            EXPECT_EQ(reference.serverSessions, 0u);
            EXPECT_EQ(reference.pendingRelogins, 0u);
        }
    }
    expectNoMoreThan(reference);
    // The GUI heard of no login but the rounds' own.
    EXPECT_EQ(f().notifications.named("notifyLogin").size(), static_cast<std::size_t>(ROUNDS));
}

TEST_F(ClientEnvCycles, HundredLostSessionsWonBackHoldNoMoreThanTen)
{
    logIn();
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t logouts = f().notifications.named("notifyLogout").size();
    Holdings reference;
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t logins = f().notifications.named("notifyLogin").size();
        const std::size_t answers = f().notifications.named("notifyReqCamList").size();
        // The server forgets the login; the next request finds out, the login is won back
        // over JSON-RPC alone and the request repeated.
        f().sim().control(R"({"dropSessions": true, "clear": true})");
        f().sink->requestCameraListData();
        const auto answer = f().notifications.waitFor("notifyReqCamList", answers + 1);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, NotificationStatus::KVO_OK);
        LoginStatus status{};
        ASSERT_TRUE(f().waitForLogin(logins + 1, status));
        ASSERT_EQ(status, LoginStatus::KVO_OK);
        const auto rpc = f().rpcMethods();
        ASSERT_EQ(countOf(rpc, "reqSecret"), 1u);
        ASSERT_EQ(countOf(rpc, "reqConfig"), 0u);
        if (round == REFERENCE_ROUND) {
            reference = settledHoldings();
            EXPECT_EQ(reference.serverSessions, 1u);
            EXPECT_EQ(reference.pendingRelogins, 0u);
        }
    }
    expectNoMoreThan(reference);
    // The broker saw one connection the whole time: the relogins were JSON-RPC only.
    const Json::Value broker = f().sim().mqttState();
    std::size_t accepted = 0;
    for (const auto& connect : broker["connects"])
        accepted += connect["result"].asString() == "accepted";
    EXPECT_EQ(accepted, 1u) << broker.toStyledString();
    EXPECT_EQ(f().notifications.named("notifyLogout").size(), logouts);
}

} // namespace
