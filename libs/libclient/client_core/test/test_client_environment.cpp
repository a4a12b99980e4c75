// The client environment's life: what it hands out in each state, what the configuration
// makes of the gateway's security, the media observers, a start that fails on a taken SIP
// port, and repeated cycles that leave nothing behind. The media engine runs without sound;
// no peer is needed.

#include "env_configuration.h"
#include "sip_peer.h"

#include <client_basic/manager.h>
#include <client_core_testing/recording_notifications.h>
#include <client_core_testing/test_call_manager.h>
#include <client_core/client_environment.h>
#include <client_core/login_manager.h>
#include <client_core/mqtt_connector.h>
#include <client_core/server_interface.h>
#include <event_bus/event_bus.h>
#include <hvx_rest_api/hvx_rest_api.h>
#include <kvomedia/i_kvo_media.h>
#include <rest_client/policies.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using morl2_client::core::ClientEnvironment;
using namespace std::chrono_literals;

namespace {

constexpr auto WAIT = event_bus_testing::DEFAULT_WAIT;

// Counts directory entries that do not start with a dot, so "." and ".." are skipped. A folder
// that cannot be opened counts 0.
std::size_t entriesOf(const char* folder)
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count;
}

// Linux lists one entry per thread under /proc/self/task and one per open descriptor under
// /proc/self/fd. The descriptor of the open DIR is included in the fd count each time, so
// comparisons stay consistent.
std::size_t threads() { return entriesOf("/proc/self/task"); }
std::size_t descriptors() { return entriesOf("/proc/self/fd"); }

// Polls every 10 ms until the predicate holds or the limit has passed. The predicate is always
// evaluated at least once, even with a zero limit.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = WAIT)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// TLS is off and only the SIP port is a free UDP port, so the media engine can bind without a
// peer.
env_e2e::ConfigurationPorts plainPorts()
{
    env_e2e::ConfigurationPorts ports;
    ports.tls = false;
    ports.rpcPort = 1;
    ports.mqttPort = 1;
    ports.hvxRestPort = 1;
    ports.sipPort = static_cast<std::uint16_t>(testpeer::freeUdpPort());
    return ports;
}

// Records which observer heard of a registration state, in order.
class OrderObserver : public kvoMedia::IKvoMediaCb
{
public:
    OrderObserver(std::string name, std::mutex& mutex, std::condition_variable& changed,
                  std::vector<std::string>& log)
        : name_(std::move(name)), mutex_(mutex), changed_(changed), log_(log)
    {}
    // Only registration changes are recorded; every other callback is ignored.
    void onRegisterStateChanged(const kvoMedia::KvoAccount&) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(name_);
        }
        changed_.notify_all();
    }
    void onIncomingCall(const kvoMedia::KvoCall&) override {}
    void onCallStateChanged(const kvoMedia::KvoCall&) override {}
    void onEndOfRingtone() override {}
    void onEndOfDialtone() override {}
    void onSnapshotReady(const std::string&, const std::string&, bool) override {}
    void onMessageRecd(const kvoMedia::KvoAccount&, const std::string&,
                       const std::string&) override
    {}
    void onMessageStatus(const kvoMedia::KvoAccount&, std::int32_t, const std::string&) override {}
    void onAudioDeviceReselectFailed() override {}

private:
    std::string name_;
    std::mutex& mutex_;
    std::condition_variable& changed_;
    std::vector<std::string>& log_;
};

using testpeer::HeldUdpPort;

} // namespace

TEST(ClientEnvironment, HandsOutItsPartsAndTheMediaEngineOnlyWhileStarted)
{
    const auto configuration = env_e2e::makeConfiguration(plainPorts());
    ClientEnvironment environment;
    environment.init("Orvy", configuration);

    auto* provider = environment.getManagerProvider();
    ASSERT_EQ(provider->managers().size(), 2u);
    EXPECT_NE(provider->getManager<morl2_client::core::LoginManager>(), nullptr);
    EXPECT_NE(provider->getManager<morl2_client::core::ServerInterface>(), nullptr);
    auto* bus = environment.getEventBus();
    auto* mqtt = environment.getMqttConnector();
    auto* rest = environment.getHvxRestApi();
    // Before start there is no media engine and the bus is not running. The other parts are handed
    // out already, and the same pointers must be returned after start.
    EXPECT_FALSE(environment.getKvoMedia());
    EXPECT_FALSE(bus->running());

    environment.start();
    EXPECT_TRUE(environment.getKvoMedia());
    EXPECT_TRUE(bus->running());
    EXPECT_EQ(environment.getEventBus(), bus);
    EXPECT_EQ(environment.getMqttConnector(), mqtt);
    EXPECT_EQ(environment.getHvxRestApi(), rest);
    EXPECT_EQ(environment.getManagerProvider(), provider);

    // The environment's own reference is released on stop. The weak pointer expiring proves that
    // no one else kept the engine alive.
    std::weak_ptr<kvoMedia::IKvoMedia> media = environment.getKvoMedia();
    environment.stop();
    EXPECT_FALSE(environment.getKvoMedia());
    EXPECT_TRUE(media.expired()) << "the environment is the media engine's only owner";
    EXPECT_FALSE(bus->running());
    environment.stop(); // a second stop does nothing
    environment.deinit();
}

TEST(ClientEnvironment, GatewaySecurityFollowsTheConfiguration)
{
    struct Row
    {
        bool tls;
        bool verifyHost;
        bool caReplacement;
    };
    // Covers plain HTTP, TLS with host verification, and TLS without verification but with CA
    // replacement allowed. The CA path contains a space.
    for (const Row row : {Row{false, true, false}, Row{true, true, false}, Row{true, false, true}}) {
        SCOPED_TRACE(std::to_string(row.tls) + std::to_string(row.verifyHost));
        auto ports = plainPorts();
        ports.tls = row.tls;
        ports.tlsVerifyHost = row.verifyHost;
        ports.caReplacementAllowed = row.caReplacement;
        ports.caFilePath = L"/tmp/some folder/ca.pem";
        ports.hvxInitPort = 18080;
        ports.hvxCaPort = 18081;
        const auto configuration = env_e2e::makeConfiguration(ports);
        ClientEnvironment environment;
        environment.init("Orvy", configuration);

        auto* init = environment.getHvxRestApi()->getInitApi();
        EXPECT_EQ(init->restProtocol(), row.tls ? "https" : "http");
        EXPECT_EQ(init->caReplacementAllowed(), row.caReplacement);
        // The CA file is taken from the configuration only when TLS is on; otherwise it is empty.
        EXPECT_EQ(init->caCertificateFile().string(), row.tls ? "/tmp/some folder/ca.pem" : "");
        auto* tlsPolicy =
            dynamic_cast<rest_client::TlsCaEncryptionPolicy*>(environment.encryptionPolicy());
        if (row.tls) {
            ASSERT_NE(tlsPolicy, nullptr);
            EXPECT_EQ(tlsPolicy->caPath(), u"/tmp/some folder/ca.pem");
            EXPECT_EQ(tlsPolicy->verifiesHost(), row.verifyHost);
        } else {
            EXPECT_EQ(tlsPolicy, nullptr);
            EXPECT_NE(dynamic_cast<rest_client::NoEncryptionPolicy*>(
                          environment.encryptionPolicy()),
                      nullptr);
        }
        // The MQTT connector follows the same host-verification setting as the REST policy, even
        // in the plain row.
        EXPECT_EQ(environment.getMqttConnector()->verifiesHost(), row.verifyHost);
    }
}

TEST(ClientEnvironment, RegistersTheMediaObserversInListOrder)
{
    const auto configuration = env_e2e::makeConfiguration(plainPorts());
    ClientEnvironment environment;
    environment.init("Orvy", configuration);
    environment.start();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    OrderObserver first("first", mutex, changed, log);
    OrderObserver second("second", mutex, changed, log);
    client_core_testing::RecordingNotifications notifications;
    client_core_testing::TestCallManager callManager;
    // The observers are passed in this order. The test requires callbacks to reach them in the
    // same order.
    environment.initLogin(&notifications, 1, 0, false, L"", &callManager, {&first, &second});

    // A local account registers at once, without a registrar: the callback reaches both.
    auto media = environment.getKvoMedia();
    kvoMedia::KvoMediaThreadRegistration registration;
    kvoMedia::KvoAccount account;
    ASSERT_TRUE(media->createLocalAccount("client", account));
    ASSERT_EQ(media->registerAccount(account.id, 0).code, 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to WAIT for both callbacks; the predicate guards against spurious wakeups.
        ASSERT_TRUE(changed.wait_for(lock, WAIT, [&] { return log.size() >= 2; }));
        EXPECT_EQ(log[0], "first");
        EXPECT_EQ(log[1], "second");
    }
    media->removeAccount(account.id);
    // The local reference is dropped before stop, so the environment is again the engine's only
    // owner.
    media.reset();
    environment.stop();
    environment.deinit();
}

TEST(ClientEnvironment, AStartThatFailsOnATakenSipPortLeavesNothingRunning)
{
    // Runs two shutdown paths after the failed start: stop and deinit followed by destruction, and
    // destruction alone.
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stop and deinit, then destruction" : "destruction alone");
        // Keeps the UDP port bound for the whole iteration, so the media engine cannot take it.
        HeldUdpPort held;
        ASSERT_NE(held.port(), 0);
        auto ports = plainPorts();
        ports.sipPort = held.port();
        const auto configuration = env_e2e::makeConfiguration(ports);
        auto environment = std::make_unique<ClientEnvironment>();
        environment->init("Orvy", configuration);
        std::int32_t code = 0;
        try {
            environment->start();
        } catch (const kvoMedia::initFailed& failure) {
            code = failure.code();
        }
        // `code` stays 0 if start throws nothing, and then this expectation fails.
        EXPECT_EQ(code, 1006);
        EXPECT_FALSE(environment->getKvoMedia());
        EXPECT_FALSE(environment->getEventBus()->running());
        if (stopFirst) {
            environment->stop();
            environment->deinit();
        }
        environment.reset();
    }
}

// The counts after the first cycle are the baseline. Later cycles must not exceed them, and
// `eventually` gives exiting threads and closing descriptors time to finish.
TEST(ClientEnvironment, RepeatedCyclesLeaveNoThreadOrDescriptorBehind)
{
    auto ports = plainPorts();
    std::size_t threadsAfterFirst = 0;
    std::size_t descriptorsAfterFirst = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        ports.sipPort = static_cast<std::uint16_t>(testpeer::freeUdpPort());
        const auto configuration = env_e2e::makeConfiguration(ports);
        client_core_testing::RecordingNotifications notifications;
        client_core_testing::TestCallManager callManager;
        {
            ClientEnvironment environment;
            environment.init("Orvy", configuration);
            environment.start();
            environment.initLogin(&notifications, 1, 0, false, L"", &callManager,
                                  {&callManager});
            environment.stop();
            environment.deinit();
        }
        if (cycle == 0) {
            threadsAfterFirst = threads();
            descriptorsAfterFirst = descriptors();
            continue;
        }
        EXPECT_TRUE(eventually([&] { return threads() <= threadsAfterFirst; }))
            << threads() << " threads after cycle " << cycle + 1 << ", " << threadsAfterFirst
            << " after the first";
        EXPECT_TRUE(eventually([&] { return descriptors() <= descriptorsAfterFirst; }))
            << descriptors() << " descriptors after cycle " << cycle + 1 << ", "
            << descriptorsAfterFirst << " after the first";
    }
}
