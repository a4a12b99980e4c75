// Connecting, refusals, a dropped, stalled or restarted broker, a connect given up, stop and
// destruction with a request pending.
#include "test_support.h"

#include "mqtt_client_log.h"

#include <execution/execution_log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using mqtt_client::PahoClient;
using mqtt_client::PahoClientConfig;
using mqtt_testing::MosquittoBroker;

namespace mqtt_client_test {
namespace {

using Clock = std::chrono::steady_clock;

// A loopback TCP listener that never answers: the kernel completes the TCP handshakes, and what
// a client sends waits in the backlog until takeConnections reads it.
class StallingListener
{
public:
    StallingListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
    }
    ~StallingListener()
    {
        for (const int fd : accepted_)
            ::close(fd);
        ::close(fd_);
    }
    StallingListener(const StallingListener&) = delete;
    StallingListener& operator=(const StallingListener&) = delete;

    std::uint16_t port() const { return port_; }

    // Takes the connections waiting in the backlog; per connection, what it has sent so far.
    std::vector<std::string> takeConnections()
    {
        std::vector<std::string> sent;
        for (;;) {
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                break;
            accepted_.push_back(fd);
            std::string bytes;
            char buffer[512];
            ssize_t got = 0;
            while ((got = ::read(fd, buffer, sizeof(buffer))) > 0)
                bytes.append(buffer, static_cast<std::size_t>(got));
            sent.push_back(bytes);
        }
        return sent;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> accepted_;
};

// Holds the client's worker in a command until released: what the library reports meanwhile
// queues up behind it, as behind a slow user callback.
class WorkerGate
{
public:
    explicit WorkerGate(PahoClient& client)
    {
        auto command = std::make_shared<execution::GenericCommandWithBaseClass<
            mqtt_client::PahoCommand, mqtt_client::IPahoClientImpl, std::shared_future<void>>>(
            [](mqtt_client::IPahoClientImpl&, std::shared_future<void> opened) {
                opened.wait_for(std::chrono::seconds(120)); // hang guard
            },
            opened_.get_future().share());
        client.enqueue(command);
    }
    ~WorkerGate() { release(); }
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    void release()
    {
        if (!released_)
            opened_.set_value();
        released_ = true;
    }

private:
    std::promise<void> opened_;
    bool released_ = false;
};

// The lines above DEBUG, of every module, logged while it lives (the executors' module is
// raised to SPAM as well, so that its warnings could not hide).
class LinesAboveDebug
{
public:
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& line : all_.lines())
            if (line.level < logging::DEBUG)
                out.push_back(logging::getLvlName(line.level) + " " + line.component + ": " +
                              line.message);
        return out;
    }

private:
    log_testing::LogCapture all_{mqtt_client::getLogChannel(),
                                 log_testing::LogCapture::Scope::AllModules};
    log_testing::LogCapture executor_{execution::getLogChannel()};
};

TEST(Connection, ConnectsAndDisconnectsPlainWithPasswordAndTls)
{
    auto& broker = sharedBroker();
    struct Case
    {
        const char* name;
        std::uint16_t port;
        PahoClientConfig config;
        std::string host;
    };
    auto withPassword = coreConfig();
    withPassword.userName = MosquittoBroker::USER;
    withPassword.password = MosquittoBroker::PASSWORD;
    auto tlsByName = tlsConfig(broker.caFile());
    const Case cases[] = {
        {"plain", broker.plainPort(), coreConfig(), "127.0.0.1"},
        {"password", broker.passwordPort(), withPassword, "127.0.0.1"},
        {"tls by address", broker.tlsPort(), tlsConfig(broker.caFile()), "127.0.0.1"},
        {"tls by name", broker.tlsPort(), tlsByName, "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_testing::LogCapture log(mqtt_client::getLogChannel());
        Recorder recorder;
        auto client = startClient(c.port, c.config, recorder, c.host);
        EXPECT_TRUE(client->connect());
        EXPECT_TRUE(client->disconnect());
        // Disconnecting again needs no broker.
        EXPECT_TRUE(client->disconnect());
        EXPECT_TRUE(log.contains(logging::INFO, "Already disconnected."));
        EXPECT_EQ(recorder.interrupted, 0);
        client->stop();
        client.reset();
        // Nothing was left waiting: the registry was emptied by the disconnect.
        EXPECT_FALSE(log.containsPart(logging::ERROR, "cookie jars left"));
        // The password never reaches the log.
        EXPECT_FALSE(log.anyLineContains(MosquittoBroker::PASSWORD));
    }
}

TEST(Connection, RefusedConnectionsFailWithinTheConnectBound)
{
    auto& broker = sharedBroker();
    struct Case
    {
        const char* name;
        std::uint16_t port;
        PahoClientConfig config;
    };
    auto wrongPassword = coreConfig();
    wrongPassword.userName = MosquittoBroker::USER;
    wrongPassword.password = "not the password";
    auto anonymousOnPasswordPort = coreConfig();
    auto otherCaLax = tlsConfig(broker.caFile());
    otherCaLax.verifyHostName = false; // the chain is checked all the same
    otherCaLax.enableServerCertAuth = false;
    auto trustingOtherCa = tlsConfig(broker.pkiDir() + "/other-ca.pem");
    const Case cases[] = {
        {"wrong password", broker.passwordPort(), wrongPassword},
        {"no password", broker.passwordPort(), anonymousOnPasswordPort},
        {"closed port", MosquittoBroker::freePort(), coreConfig()},
        {"certificate of another CA", broker.otherCaPort(), tlsConfig(broker.caFile())},
        {"another CA, host check off", broker.otherCaPort(), otherCaLax},
        {"trusting only another CA", broker.tlsPort(), trustingOtherCa},
        {"wrong host name", broker.wrongHostPort(), tlsConfig(broker.caFile())},
        {"expired certificate", broker.expiredPort(), tlsConfig(broker.caFile())},
        {"plain client on the TLS port", broker.tlsPort(), coreConfig()},
        {"missing CA file", broker.tlsPort(), tlsConfig(broker.pkiDir() + "/absent.pem")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_testing::LogCapture log(mqtt_client::getLogChannel());
        Recorder recorder;
        auto client = startClient(c.port, c.config, recorder);
        const auto begin = Clock::now();
        EXPECT_FALSE(client->connect());
        // Hang guard: the connect time-out (5 s) plus our 2 s, with room for a loaded machine.
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(15));
        EXPECT_TRUE(log.containsPart(logging::ERROR, "Connect failed (cookie: 1,"));
        // A failed connect leaves the client disconnected: a new attempt is allowed.
        EXPECT_FALSE(client->connect());
        client->stop();
    }
}

TEST(Connection, TlsFailureLogsTheReason)
{
    auto& broker = sharedBroker();
    log_testing::LogCapture log(mqtt_client::getLogChannel());
    Recorder recorder;
    auto client = startClient(broker.otherCaPort(), tlsConfig(broker.caFile()), recorder);
    EXPECT_FALSE(client->connect());
    EXPECT_TRUE(log.containsPart(logging::ERROR, "TLS failure:"));
    EXPECT_TRUE(log.containsPart(logging::ERROR, "certificate verify failed"));
    client->stop();
}

TEST(Connection, HostCheckOffAcceptsACertificateForAnotherName)
{
    auto& broker = sharedBroker();
    auto config = tlsConfig(broker.caFile());
    config.verifyHostName = false;
    Recorder recorder;
    auto client = startClient(broker.wrongHostPort(), config, recorder);
    EXPECT_TRUE(client->connect());
    EXPECT_TRUE(client->disconnect());
    client->stop();
}

TEST(Connection, KilledBrokerIsReportedOnceAndANewConnectWorks)
{
    MosquittoBroker broker;
    log_testing::LogCapture log(mqtt_client::getLogChannel());
    Recorder recorder;
    auto client = startClient(broker.plainPort(), coreConfig(), recorder);
    ASSERT_TRUE(client->connect());
    broker.kill();
    ASSERT_TRUE(recorder.waitForInterruption());
    // The state is disconnected: disconnecting needs no library call.
    EXPECT_TRUE(client->disconnect());
    EXPECT_TRUE(log.contains(logging::INFO, "Already disconnected."));

    broker.start();
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(client->subscribe("test/after/restart"));
    ASSERT_EQ(broker.publish({"-t", "test/after/restart", "-m", "back"}), 0);
    ASSERT_TRUE(recorder.waitForMessages(1));
    EXPECT_EQ(text(recorder.messages()[0].payload), "back");
    EXPECT_EQ(recorder.interrupted, 1);
    EXPECT_EQ(recorder.restored, 0);
    EXPECT_TRUE(client->disconnect());
    client->stop();
}

TEST(Connection, FrozenBrokerIsDetectedAndPendingRequestsFail)
{
    MosquittoBroker broker;
    auto config = coreConfig();
    config.keepAliveInterval = 1;
    config.requestTimeout = 4;
    Recorder recorder;
    auto client = startClient(broker.plainPort(), config, recorder);
    ASSERT_TRUE(client->connect());
    broker.freeze();
    EXPECT_FALSE(client->subscribe("test/frozen"));
    EXPECT_TRUE(recorder.waitForInterruption());
    EXPECT_EQ(recorder.interrupted, 1);
    broker.thaw();
    client->stop();
}

TEST(Connection, StopOrDestructionWithARequestPendingReleasesItQuietly)
{
    MosquittoBroker broker;
    StallingListener stalling;
    struct Case
    {
        const char* name;
        bool stopFirst;
        bool connectPending; // else a subscription at a frozen broker
    };
    const Case cases[] = {
        {"stop, then destroy; subscription pending", true, false},
        {"destroy while running; subscription pending", false, false},
        {"stop, then destroy; connect pending", true, true},
        {"destroy while running; connect pending", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = coreConfig();
        // Longer than the test may take: only the teardown can end the wait.
        config.requestTimeout = 60;
        config.connectTimeout = 60;
        log_testing::LogCapture log(mqtt_client::getLogChannel());
        Recorder recorder;
        auto client =
            startClient(c.connectPending ? stalling.port() : broker.plainPort(), config, recorder);
        if (!c.connectPending) {
            ASSERT_TRUE(client->connect());
            broker.freeze();
        }
        auto pending = std::async(std::launch::async, [&client, &c] {
            return c.connectPending ? client->connect() : client->subscribe("test/pending");
        });
        ASSERT_TRUE(waitUntil([&] {
            return c.connectPending ? log.contains(logging::DEBUG, "Connecting result = 0")
                                    : log.contains(logging::TRACE, "Waiting for subscription.");
        }));
        {
            LinesAboveDebug loud;
            if (c.stopFirst)
                client->stop();
            client.reset();
            ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            EXPECT_FALSE(pending.get());
            EXPECT_EQ(loud.lines(), std::vector<std::string>());
        }
        // The pending request was told it failed.
        EXPECT_TRUE(log.contains(logging::DEBUG, c.connectPending
                                                     ? "Cookie jar '1' failed: client stopped."
                                                     : "Cookie jar '2' failed: client stopped."));
        broker.thaw();
    }
}

TEST(Connection, ConnectAndDisconnectWhileConnectingAnswerFalseAndOneHandshakeIsTried)
{
    StallingListener stalling;
    log_testing::LogCapture log(mqtt_client::getLogChannel());
    Recorder recorder;
    auto client = startClient(stalling.port(), coreConfig(), recorder);
    mqtt_client::IPahoClientImpl::JarPtr first;
    ASSERT_TRUE(client->connectFacade(first, false));

    EXPECT_FALSE(client->connect());
    EXPECT_TRUE(log.contains(logging::ERROR,
                             "Trying to connect while not disconnected! (state: connecting)"));
    EXPECT_FALSE(client->disconnect());
    EXPECT_TRUE(log.contains(logging::ERROR,
                             "Trying to disconnect while not connected! (state: connecting)"));

    // The library gives up after its connect time-out (5 s), without a second handshake.
    bool expired = false;
    EXPECT_FALSE(first->waitFor(std::chrono::seconds(30), &expired)); // hang guard
    ASSERT_FALSE(expired);
    EXPECT_TRUE(log.containsPart(logging::ERROR, "Connect failed (cookie: 1, code: -1,"));
    const auto connections = stalling.takeConnections();
    ASSERT_EQ(connections.size(), 1u);
    // CONNECT, a one-byte remaining length, protocol name "MQTT", level 4 (3.1.1).
    const std::string connect = connections[0];
    ASSERT_GE(connect.size(), 9u);
    EXPECT_EQ(connect[0], '\x10');
    EXPECT_EQ(connect.substr(2, 7), std::string("\x00\x04MQTT\x04", 7));

    // Disconnected again.
    EXPECT_TRUE(client->disconnect());
    EXPECT_TRUE(log.contains(logging::INFO, "Already disconnected."));
    client->stop();
}

TEST(Connection, ConnectWhoseBoundExpiredIsCancelledAndItsLateOutcomeDropped)
{
    MosquittoBroker broker;
    StallingListener stalling;
    struct Case
    {
        const char* name;
        bool lateSuccess; // the broker answers after the bound; else the listener never does
    };
    const Case cases[] = {
        {"stalling listener: the library fails late", false},
        {"frozen broker thawed: the library succeeds late", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = coreConfig();
        // Room for the test to hold the worker before the library's own time-out (10 s); the
        // bound is 12 s.
        config.connectTimeout = 10;
        log_testing::LogCapture log(mqtt_client::getLogChannel());
        Recorder recorder;
        if (c.lateSuccess)
            broker.freeze();
        auto client =
            startClient(c.lateSuccess ? broker.plainPort() : stalling.port(), config, recorder);
        auto pending = std::async(std::launch::async, [&client] { return client->connect(); });
        ASSERT_TRUE(
            waitUntil([&] { return log.contains(logging::DEBUG, "Connecting result = 0"); }));
        // The outcome comes, but only after the waiter gave up.
        WorkerGate gate(*client);
        if (c.lateSuccess) {
            // Thawed at once, well inside the library's time-out. The session must be up
            // before the waiter gives up, so that the cancel finds one to close: the library
            // reports the success on its own thread while the worker is held.
            broker.thaw();
            ASSERT_TRUE(waitUntil([&] {
                return log.containsPart(logging::TRACE, "onConnectSuccess.") ||
                       log.containsPart(logging::DEBUG, "onConnectFailure.");
            }));
            ASSERT_TRUE(log.containsPart(logging::TRACE, "onConnectSuccess."))
                << "the thawed broker did not answer within the library's connect time-out";
            EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        }
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(pending.get());
        EXPECT_TRUE(log.contains(
            logging::ERROR,
            "No outcome of connect (cookie: 1) within 12000 ms; it counts as failed."));
        gate.release();

        // The attempt is cancelled before its outcome is looked at; the outcome is dropped.
        ASSERT_TRUE(waitUntil([&] {
            return log.contains(
                logging::DEBUG,
                "Outcome for cookie jar '1' after the request was released; dropped.");
        }));
        EXPECT_TRUE(
            log.contains(logging::INFO, "Connect (cookie: 1) given up: cancelling the attempt."));
        EXPECT_FALSE(log.containsPart(logging::ERROR, "Connect failed (cookie: 1,"));
        if (c.lateSuccess) {
            // The session that came up late is closed, and the client connects again.
            EXPECT_TRUE(log.contains(
                logging::INFO, "Closing the library's session (connect given up; cookie: 2)."));
            ASSERT_TRUE(waitUntil(
                [&] { return log.contains(logging::DEBUG, "Disconnected from server."); }));
            EXPECT_TRUE(waitUntil([&] {
                return broker.log().find("Client " + config.clientId + " disconnected.") !=
                       std::string::npos;
            }));
            EXPECT_TRUE(client->connect());
            EXPECT_TRUE(client->disconnect());
        } else {
            EXPECT_TRUE(log.contains(
                logging::INFO,
                "No session to close (connect given up; library answer -3): disconnected."));
            EXPECT_TRUE(client->disconnect());
            EXPECT_TRUE(log.contains(logging::INFO, "Already disconnected."));
        }
        client->stop();
    }
}

TEST(Connection, ReconnectionByTheLibraryMakesTheClientConnected)
{
    MosquittoBroker broker;
    auto config = coreConfig();
    config.automaticReconnect = true;
    log_testing::LogCapture log(mqtt_client::getLogChannel());
    Recorder recorder;
    auto client = startClient(broker.plainPort(), config, recorder);
    ASSERT_TRUE(client->connect());
    broker.kill();
    ASSERT_TRUE(recorder.waitForInterruption());
    broker.start();
    ASSERT_TRUE(recorder.waitForRestoration());
    EXPECT_TRUE(log.contains(logging::INFO,
                             "Connection restored by the library (cause: 'automatic reconnect')."));

    // Connected: a connect is refused with an ERROR line, and the session serves.
    EXPECT_FALSE(client->connect());
    EXPECT_TRUE(log.contains(logging::ERROR,
                             "Trying to connect while not disconnected! (state: connected)"));
    ASSERT_TRUE(client->subscribe("test/restored"));
    ASSERT_EQ(broker.publish({"-t", "test/restored", "-m", "again"}), 0);
    ASSERT_TRUE(recorder.waitForMessages(1));

    // disconnect() ends the broker's session.
    EXPECT_TRUE(client->disconnect());
    EXPECT_FALSE(log.contains(logging::INFO, "Already disconnected."));
    EXPECT_TRUE(waitUntil([&] {
        return broker.log().find("Client " + config.clientId + " disconnected.") !=
               std::string::npos;
    }));
    EXPECT_EQ(recorder.interrupted, 1);
    EXPECT_EQ(recorder.restored, 1);
    client->stop();
}

TEST(ConnectionDeathTest, NullMessageCallbackIsRefusedAtConstruction)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            PahoClient client("127.0.0.1", network::Port(1883), coreConfig(), nullptr, nullptr);
        },
        "PahoClient needs a message callback!");
}

} // namespace
} // namespace mqtt_client_test
