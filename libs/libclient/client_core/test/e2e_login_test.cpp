// The client core as a user meets it, from the command sink to the peers: the first login of a
// client (the installation's CA trusted on first use, or plain HTTP), quitting the client at
// every step of a login and while logged in, and a gateway that moved to another CA.

#include "env_fixture.h"

#include <client_core/client_log.h>
#include <client_core/command_sink.h>

#include <hvx_rest_api/hvx_rest_api_log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using env_e2e::EnvFixture;
using morl2_client::core::LoginStatus;
using morl2_client::core::NotificationStatus;
using morl2_client::core::regState;
using Strings = std::vector<std::string>;
using login_e2e::countOf;
using login_e2e::eventually;
using login_e2e::inOrder;
using login_e2e::joined;
using namespace std::chrono_literals;

namespace {

constexpr auto LONG_WAIT = event_bus_testing::DEFAULT_WAIT;

bool contains(const Strings& all, const std::string& item)
{
    return std::find(all.begin(), all.end(), item) != all.end();
}

// Index of the first entry that holds `part`, or all.size().
std::size_t firstWith(const Strings& all, const std::string& part)
{
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].find(part) != std::string::npos)
            return i;
    return all.size();
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void copyFile(const std::string& from, const std::string& to)
{
    std::ofstream(to, std::ios::binary | std::ios::trunc) << bytesOf(from);
}

// The certificate's SHA-256 fingerprint as openssl prints it ("AB:CD:..."); empty on failure.
std::string fingerprintOf(const std::string& pem)
{
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + pem + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    ::pclose(pipe);
    const auto equals = output.find('=');
    if (equals == std::string::npos)
        return {};
    std::string fingerprint = output.substr(equals + 1);
    while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r'))
        fingerprint.pop_back();
    return fingerprint;
}

std::string pkiFile(const std::string& name)
{
    return login_e2e::peers().pki->file(name);
}

// A registrar that never answers: a UDP socket of 127.0.0.1 that reads what comes and says
// nothing.
class SilentRegistrar
{
public:
    SilentRegistrar()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentRegistrar()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentRegistrar(const SilentRegistrar&) = delete;
    SilentRegistrar& operator=(const SilentRegistrar&) = delete;

    int port() const { return port_; }

    // True once a request of that method has arrived (bounded).
    bool waitForRequest(const std::string& method)
    {
        const auto end = std::chrono::steady_clock::now() + LONG_WAIT;
        while (std::chrono::steady_clock::now() < end) {
            pollfd readable{fd_, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0)
                continue;
            char datagram[4096];
            const ssize_t got = ::recv(fd_, datagram, sizeof datagram, 0);
            if (got > 0 && std::string(datagram, static_cast<std::size_t>(got))
                                   .rfind(method + " ", 0) == 0)
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class EnvLogin : public testing::Test
{
protected:
    static void TearDownTestSuite() { login_e2e::releasePeers(); }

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
};

// A client's first login: over TLS the gateway's CA lands in the configured file and is
// trusted from then on (gateway and broker); over plain HTTP no CA is fetched or written. Both
// end in KVO_OK and serve the contact list asked for through the sink.
TEST_F(EnvLogin, FirstLoginReachesTheInstallationAndServesTheContacts)
{
    struct Row
    {
        const char* name;
        bool tls;
    };
    for (const Row& row : {Row{"TLS", true}, Row{"plain HTTP", false}}) {
        SCOPED_TRACE(row.name);
        EnvFixture::Options options;
        options.tls = row.tls;
        EnvFixture f(options);
        ASSERT_FALSE(exists(f.caFile()));
        std::string error;
        ASSERT_TRUE(f.start(error)) << error;

        f.enterLoginData(false);
        f.sink->login();
        LoginStatus status{};
        ASSERT_TRUE(f.waitForLogin(1, status));
        EXPECT_EQ(status, LoginStatus::KVO_OK);

        const Strings rest = f.restLines();
        const std::size_t caDownload = firstWith(rest, "GET /clients/hvx.ca.pem");
        const std::size_t grant = firstWith(rest, "POST /api/op/v1.0/system/oauth/token");
        ASSERT_LT(grant, rest.size()) << joined(rest);
        if (row.tls) {
            EXPECT_LT(caDownload, grant) << joined(rest);
            EXPECT_EQ(bytesOf(f.caFile()), bytesOf(pkiFile("ca.pem")));
        } else {
            EXPECT_EQ(caDownload, rest.size()) << joined(rest);
            EXPECT_FALSE(exists(f.caFile()));
        }
        const Json::Value broker = f.sim().mqttState();
        ASSERT_EQ(broker["connects"].size(), 1u) << broker.toStyledString();
        EXPECT_EQ(broker["connects"][0]["result"].asString(), "accepted");
        EXPECT_EQ(broker["connects"][0]["tls"].asBool(), row.tls);

        f.sink->requestContactListData();
        const auto contacts = f.notifications.waitFor("notifyReqContactList");
        ASSERT_TRUE(contacts);
        EXPECT_EQ(contacts->status, NotificationStatus::KVO_OK);
        Strings numbers;
        for (const auto& contact : contacts->contacts)
            numbers.push_back(contact.callNumber);
        Strings doors;
        for (const auto& door : login_e2e::peers().data["doors"])
            doors.push_back(door["number"].asString());
        EXPECT_EQ(numbers, doors);
        f.stop();
    }
}

// The client quits while a login step is held at its peer, and while logged in: the stop
// returns, and whatever the login got to, the installation keeps nothing of it: no session
// at the server (one that was opened is logged out), no connection at the broker. A JSON-RPC
// login exchange that the stop aborts never opened a session for the client: there is nothing
// to log out, and a session the server opens for it after the client has gone is the server's
// to end.
TEST_F(EnvLogin, StopDuringEachLoginStepAndWhileLoggedIn)
{
    enum class Hold
    {
        Rest,        // a delay on the gateway's path
        Rpc,         // a delay on the JSON-RPC method
        ServerState, // no retained server state: the login waits for it
        Registrar,   // a registrar that never answers
        LoggedIn,    // nothing held: logged in and registered
    };
    // What the JSON-RPC server saw of the login by the end of the stop.
    enum class Server
    {
        Nothing,   // no request at all
        Either,    // nothing, or a login and its logout: whichever the stop met first
        LoggedOut, // a login and its logout
        GivenUp    // the login exchange was aborted: no logout
    };
    struct Row
    {
        const char* name;
        Hold hold;
        const char* target; // path or method
        Server server;
    };
    // The stop aborts the request the login waits for; a session opened at the server is logged
    // out.
    const Row rows[] = {
        {"token grant", Hold::Rest, "/api/op/v1.0/system/oauth/token", Server::Either},
        {"server state", Hold::ServerState, nullptr, Server::Nothing},
        {"account check", Hold::Rpc, "accountInUse", Server::GivenUp},
        {"login", Hold::Rpc, "reqSecret", Server::GivenUp},
        {"configuration", Hold::Rpc, "reqConfig", Server::LoggedOut},
        {"SIP registration", Hold::Registrar, nullptr, Server::LoggedOut},
        {"logged in", Hold::LoggedIn, nullptr, Server::LoggedOut},
    };
    // Longer than the way from the peer's record to the stop; shorter than the step's bound.
    const std::string delay = "delay:3000";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvFixture f(EnvFixture::Options{});
        std::string error;
        ASSERT_TRUE(f.start(error)) << error;
        SilentRegistrar silent;
        switch (row.hold) {
        case Hold::Rest:
            f.sim().restMisbehave(row.target, delay);
            break;
        case Hold::Rpc:
            f.sim().misbehave(row.target, delay);
            break;
        case Hold::ServerState:
            f.sim().clearServerState();
            break;
        case Hold::Registrar: {
            ASSERT_GT(silent.port(), 0);
            Json::Value config = login_e2e::peers().data["config"];
            config["ip"] = "127.0.0.1";
            config["port"] = silent.port();
            f.sim().setData("config", config);
            break;
        }
        case Hold::LoggedIn:
            break;
        }

        f.enterLoginData(false);
        f.sink->login();
        // The step is under way (or done): its request has reached the peer.
        switch (row.hold) {
        case Hold::Rest:
            ASSERT_TRUE(eventually([&] {
                const Strings rest = f.restLines();
                return firstWith(rest, row.target) < rest.size();
            }));
            break;
        case Hold::Rpc:
            ASSERT_TRUE(eventually([&] { return contains(f.rpcMethods(), row.target); }));
            break;
        case Hold::ServerState:
            ASSERT_TRUE(eventually([&] {
                const Json::Value broker = f.sim().mqttState();
                for (const auto& s : broker["subscriptions"])
                    if (s["filter"].asString()
                        == installation_sim::InstallationSimProcess::SERVER_STATE_TOPIC)
                        return true;
                return false;
            })) << f.sim().mqttState().toStyledString();
            break;
        case Hold::Registrar: {
            LoginStatus status{};
            ASSERT_TRUE(f.waitForLogin(1, status));
            EXPECT_EQ(status, LoginStatus::KVO_OK);
            ASSERT_TRUE(silent.waitForRequest("REGISTER"));
            break;
        }
        case Hold::LoggedIn: {
            LoginStatus status{};
            ASSERT_TRUE(f.waitForLogin(1, status));
            ASSERT_EQ(status, LoginStatus::KVO_OK);
            ASSERT_TRUE(eventually([&] {
                for (const auto& n : f.notifications.named("notifySipState"))
                    if (n.sipState == regState::KVO_REGISTERED)
                        return true;
                return false;
            }));
            break;
        }
        }

        f.stop();

        const Strings rpc = f.rpcMethods();
        const bool loggedInAtServer = contains(rpc, "reqSecret");
        switch (row.server) {
        case Server::Nothing:
            EXPECT_TRUE(rpc.empty()) << joined(rpc);
            break;
        case Server::Either:
            EXPECT_EQ(contains(rpc, "logout"), loggedInAtServer) << joined(rpc);
            break;
        case Server::LoggedOut:
            EXPECT_TRUE(loggedInAtServer) << joined(rpc);
            EXPECT_TRUE(contains(rpc, "logout")) << joined(rpc);
            break;
        case Server::GivenUp:
            EXPECT_TRUE(contains(rpc, row.target)) << joined(rpc);
            EXPECT_FALSE(contains(rpc, "logout")) << joined(rpc);
            break;
        }
        if (row.server != Server::GivenUp) {
            EXPECT_FALSE(f.sim().state()["sessions"].isMember(login_e2e::USER))
                << f.sim().state().toStyledString();
        }
        EXPECT_TRUE(eventually([&] { return f.sim().mqttState()["live"].asInt() == 0; }))
            << f.sim().mqttState().toStyledString();
    }
}

// The gateway shows a certificate of another CA and serves that CA for download, to a client
// that trusts the installation's first CA. Not allowed to replace it: the login fails, the
// stored CA stays byte for byte and the automatic login goes on by itself. Allowed: the file
// holds the new CA and the login succeeds. Either way a WARN line names both fingerprints.
TEST_F(EnvLogin, GatewaySwitchedToAnotherCa)
{
    struct Row
    {
        const char* name;
        bool allowed;
        LoginStatus::Value status;
        const char* storedAfter;
    };
    // Allowed, gateway and broker are trusted again and the login succeeds.
    for (const Row& row :
         {Row{"replacement not allowed", false, LoginStatus::KVO_LOGIN_FAILED, "ca.pem"},
          Row{"replacement allowed", true, LoginStatus::KVO_OK, "other-ca.pem"}}) {
        SCOPED_TRACE(row.name);
        EnvFixture::Options options;
        options.caReplacementAllowed = row.allowed;
        EnvFixture f(options);
        // A client that logged in before: the installation's CA is stored.
        copyFile(pkiFile("ca.pem"), f.caFile());
        std::string error;
        ASSERT_TRUE(f.start(error)) << error;
        f.sim().restControl(R"({"certificate": "other", "ca": "other-ca"})");
        log_testing::LogCapture caLog(hvx_rest_api::getLogChannel());

        f.enterLoginData(true);
        LoginStatus status{};
        ASSERT_TRUE(f.waitForLogin(1, status));
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(bytesOf(f.caFile()), bytesOf(pkiFile(row.storedAfter)));

        const std::string stored = fingerprintOf(pkiFile("ca.pem"));
        const std::string offered = fingerprintOf(pkiFile("other-ca.pem"));
        ASSERT_FALSE(stored.empty());
        ASSERT_FALSE(offered.empty());
        bool named = false;
        for (const auto& line : caLog.messages(logging::WARN))
            named |= line.find(stored) != std::string::npos
                     && line.find(offered) != std::string::npos;
        EXPECT_TRUE(named) << joined(caLog.messages(logging::WARN));
        EXPECT_EQ(caLog.containsPart(logging::WARN, "Replaced the stored CA certificate"),
                  row.allowed);
        // A token is granted only over a CA that the gateway's certificate goes back to.
        const Json::Value grants = f.sim().restState()["grants"];
        EXPECT_EQ(grants["passwordHash"].asInt() > 0, row.allowed) << grants.toStyledString();

        if (!row.allowed) {
            // Automatic login kept: the next attempt starts by itself, nobody waits for the
            // user.
            const auto again = f.notifications.waitFor("notifyLoginInProgress", 2);
            ASSERT_TRUE(again);
            ASSERT_EQ(again->flags.size(), 1u);
            EXPECT_TRUE(again->flags[0]);
            EXPECT_TRUE(f.notifications.named("notifyWaitingForLogin").empty());
        }
        f.stop();
        EXPECT_EQ(bytesOf(f.caFile()), bytesOf(pkiFile(row.storedAfter)));
    }
}

} // namespace
