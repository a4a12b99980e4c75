#pragma once
// The client core's login wired by hand as the client environment wires it: event bus, token
// manager with its bearer policy, gateway REST API, MQTT connector, RPC interface, the media
// facade without sound under a TestCallManager, the server interface and the login manager,
// against one installation simulator (JSON-RPC, REST and OAuth over TLS, init, CA and MQTT
// over TLS) and a sipp registrar per test. Every peer is on loopback.

#include <client_core/call_manager.h>
#include <client_core/login_manager.h>
#include <client_core/login_state_machine.h>
#include <client_core/login_timings.h>
#include <client_core/mqtt_connector.h>
#include <client_core/rpc_interface.h>
#include <client_core/server_interface.h>
#include <client_core_testing/recording_notifications.h>
#include <client_core_testing/test_call_manager.h>

#include <event_bus/event_bus.h>
#include <event_bus_testing/recording_consumer.h>
#include <hvx_rest_api/hvx_rest_api.h>
#include <hvx_rest_api/token_manager.h>
#include <installation_sim/installation_sim_process.h>
#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>
#include <oauth_client/token_manager.h>
#include <rest_client/policies.h>

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace login_e2e {

using namespace std::chrono_literals;

// The simulator's user and its secrets.
inline const std::string USER = "anna";
inline const std::string PASSWORD = "Door-Bell 42";
inline const std::string PASSWORD_HASH =
    "528EF3D4D7387D2B888A99AFEB47BD173E6A5667257ECC01000CB73835B01B2D";
inline const std::string SIP_PASSWORD = "sip-secret-anna";
// What the manifest requires of this client.
inline const std::string PRODUCT = "PC";
inline const std::string CLIENT_VERSION = "1.9.0";
constexpr int CLIENT_BUILD = 5;

// A login manager whose machine resolves host names through the test's resolver.
class TestLoginManager : public morl2_client::core::LoginManager
{
public:
    // Host name to IPv4 address; false when it does not resolve.
    using Resolver = std::function<bool(const std::string& host, network::IpAddress& address)>;

    TestLoginManager(std::uint16_t rpcPort, std::uint16_t mqttPort, std::wstring caFile);
    void setResolver(Resolver resolver) { resolver_ = std::move(resolver); }

protected:
    std::unique_ptr<morl2_client::core::ILoginStateMachine>
    createStateMachine(const Collaborators& collaborators, int maxLoginAttempts,
                       std::uint64_t maxLoginDelay,
                       const morl2_client::core::LoginTimings& timings) override;

private:
    Resolver resolver_;
};

// Passes the MQTT connector's loss report on to the login manager, or holds it (on the
// connector's thread) until the test lets it go: the test decides what the broker looks like
// when the login hears of the loss.
class LossGate : public morl2_client::core::IMqttConnectionStateCallback
{
public:
    void setTarget(morl2_client::core::IMqttConnectionStateCallback* target);
    void hold();
    // True once a report waits at the gate (bounded).
    bool waitUntilHeld();
    void release();
    void onConnectionLost() override;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    morl2_client::core::IMqttConnectionStateCallback* target_ = nullptr;
    bool hold_ = false;
    bool held_ = false;
};

// The facade's reports on their way to the call manager; counts the registrations (state 2)
// so that a caller driving the facade itself can wait for its own.
class RegistrationTap : public kvoMedia::IKvoMediaCb
{
public:
    void setTarget(kvoMedia::IKvoMediaCb* target) { target_ = target; }
    std::size_t registrations();
    // True once more than `mark` registrations were reported (bounded).
    bool waitBeyond(std::size_t mark);

    void onRegisterStateChanged(const kvoMedia::KvoAccount& account) override;
    void onIncomingCall(const kvoMedia::KvoCall& call) override;
    void onCallStateChanged(const kvoMedia::KvoCall& call) override;
    void onEndOfRingtone() override;
    void onEndOfDialtone() override;
    void onSnapshotReady(const std::string& path, const std::string& sipCallId,
                         bool last) override;
    void onMessageRecd(const kvoMedia::KvoAccount& account, const std::string& body,
                       const std::string& contentType) override;
    void onMessageStatus(const kvoMedia::KvoAccount& account, std::int32_t status,
                         const std::string& reason) override;
    void onAudioDeviceReselectFailed() override;

private:
    std::atomic<kvoMedia::IKvoMediaCb*> target_{nullptr};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t registrations_ = 0;
};

// The peers, shared by the tests of a program: one PKI and one simulator.
struct Peers
{
    std::unique_ptr<installation_sim::TestPki> pki;
    std::unique_ptr<installation_sim::InstallationSimProcess> sim;
    Json::Value data; // the simulator's data file
};
Peers& peers();
void releasePeers();
// The simulator's data file in place of its default one (which it reads again at each start);
// only before the first peers().
void setPeersDataFile(const std::string& path);
// A fresh simulator for one login: no records or misbehaviour, the data file's state, the
// manifest that accepts this client, the installation's certificates, the broker running, the
// server online, and the SIP registrar at `registrarPort` of 127.0.0.1.
void prepareInstallation(int registrarPort);

class LoginFixture
{
public:
    struct Options
    {
        bool tls = true;
        std::string registrarScenario = "registrar_loop.xml";
        morl2_client::core::LoginTimings timings = shortTimings();
        int maxLoginAttempts = 1;
        std::uint64_t maxLoginDelay = 0;
        // Null: the system's resolver.
        TestLoginManager::Resolver resolver;
    };
    static morl2_client::core::LoginTimings shortTimings();

    explicit LoginFixture(const Options& options);
    ~LoginFixture();
    LoginFixture(const LoginFixture&) = delete;
    LoginFixture& operator=(const LoginFixture&) = delete;

    // Builds and starts everything; false (with the reason in `error`) when a peer failed.
    bool start(std::string& error);
    // Stops in the reverse order; safe twice.
    void stop();

    // The server text as the user types it: the JSON-RPC port after the address.
    std::string serverText(const std::string& host = "127.0.0.1") const;
    void enterLoginData(bool autoLogin, const std::string& password = PASSWORD,
                        const std::string& host = "127.0.0.1");

    // Waits for the n-th Login notification and answers its status (failure text on time-out).
    bool waitForLogin(std::size_t occurrence, morl2_client::core::LoginStatus& status);
    // Waits until a SIP register state of that text has been published `occurrence` times.
    bool waitForSipState(const std::string& state, std::size_t occurrence = 1);
    // The published SIP register states, in order.
    std::vector<std::string> sipStates() const;
    // The bus events of these names, in order.
    std::vector<std::string> busEvents() const;
    // The JSON-RPC methods the simulator received, in order.
    std::vector<std::string> rpcMethods() const;
    // The REST paths the gateway received ("METHOD path"), in order.
    std::vector<std::string> restLines() const;
    // Every secret of the login that the simulator knows: password, hashes, SIP password,
    // access and refresh tokens, JWT payloads, session keys.
    std::vector<std::string> secrets() const;

    installation_sim::InstallationSimProcess& sim() { return *peers().sim; }
    installation_sim::SippRegistrar* registrar() { return registrar_.get(); }

    client_core_testing::RecordingNotifications notifications;
    LossGate lossGate;
    RegistrationTap registrationTap;
    event_bus_testing::RecordingConsumer bus{"login events"};

    // The pieces, in the order of their start.
    std::unique_ptr<event_bus::EventBus> eventBus;
    std::unique_ptr<hvx_rest_api::TokenManager> tokenManager;
    std::unique_ptr<rest_client::TlsCaEncryptionPolicy> encryption;
    std::unique_ptr<oauth_client::TokenAuthorizationPolicy> authorization;
    std::unique_ptr<hvx_rest_api::HvxRestApi> restApi;
    std::unique_ptr<morl2_client::core::MqttConnector> mqtt;
    std::unique_ptr<morl2_client::core::RpcInterface> rpc;
    std::shared_ptr<kvoMedia::CommandExecuter> facade;
    std::unique_ptr<kvoMedia::KvoMediaThreadRegistration> mediaRegistration;
    std::unique_ptr<client_core_testing::TestCallManager> callManager;
    std::unique_ptr<morl2_client::core::ServerInterface> serverInterface;
    std::unique_ptr<TestLoginManager> loginManager;

private:
    Options options_;
    std::string dir_;
    std::string caFile_;
    std::unique_ptr<installation_sim::SippRegistrar> registrar_;
    std::unique_ptr<kvoMedia::DefaultKvoMediaCbEventForwarder> forwarder_;
    bool started_ = false;
};

// ---- helpers of the end-to-end tests

using Strings = std::vector<std::string>;

// `expected` occurs in `all` in this order, other entries in between.
inline bool inOrder(const Strings& all, const Strings& expected)
{
    auto at = all.begin();
    for (const auto& wanted : expected) {
        at = std::find(at, all.end(), wanted);
        if (at == all.end())
            return false;
        ++at;
    }
    return true;
}

inline std::string joined(const Strings& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

inline std::size_t countOf(const Strings& all, const std::string& item)
{
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), item));
}

// Polls the condition until it holds or the limit has passed.
template <typename Predicate>
bool eventually(Predicate predicate,
                std::chrono::milliseconds limit = event_bus_testing::DEFAULT_WAIT)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace login_e2e
