// Connecting, refusals, a dropped or stalled broker, stop with a request pending.
#include "test_support.h"

#include "mqtt_client_log.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using mqtt_client::PahoClient;
using mqtt_client::PahoClientConfig;
using mqtt_testing::MosquittoBroker;

namespace mqtt_client_test {
namespace {

using Clock = std::chrono::steady_clock;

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

TEST(Connection, StopReleasesAPendingRequestWithFailure)
{
    MosquittoBroker broker;
    auto config = coreConfig();
    config.requestTimeout = 60; // longer than the test may take: only stop() can end the wait
    log_testing::LogCapture log(mqtt_client::getLogChannel());
    Recorder recorder;
    auto client = startClient(broker.plainPort(), config, recorder);
    ASSERT_TRUE(client->connect());
    broker.freeze();
    auto pending = std::async(std::launch::async, [&client] { return client->subscribe("test/pending"); });
    for (int i = 0; i < 2000 && !log.contains(logging::TRACE, "Waiting for subscription."); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(log.contains(logging::TRACE, "Waiting for subscription."));
    const auto begin = Clock::now();
    client->stop();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(pending.get());
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(30));
    client.reset();
    // The records still held (connect, subscribe) are reported.
    EXPECT_TRUE(log.containsPart(logging::ERROR, "cookie jars left!"));
    broker.thaw();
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

TEST(ConnectionDeathTest, ConnectingWhileConnectingIsMisuse)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            // A listener that never answers keeps the first connect pending.
            const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(address);
            ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            ::listen(silent, 4);
            ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
            Recorder recorder;
            auto client = startClient(ntohs(address.sin_port), coreConfig(), recorder);
            mqtt_client::IPahoClientImpl::JarPtr first;
            mqtt_client::IPahoClientImpl::JarPtr second;
            if (client->connectFacade(first, false))
                client->connectFacade(second, false);
        },
        "Trying to connect while not disconnected!");
}

} // namespace
} // namespace mqtt_client_test
