#pragma once
// The whole client core as the desktop client builds it: a ClientEnvironment over a
// configuration that points at the installation simulator (JSON-RPC, REST and OAuth plain or
// over TLS, init, CA and MQTT ports), a TestCallManager as the call manager and only media
// observer, RecordingNotifications as the GUI and a core CommandSink for the GUI's commands;
// a sipp registrar per fixture. Every peer is on loopback.

#include "login_fixture.h"

#include "env_configuration.h"

#include <client_core/client_environment.h>

#include <memory>
#include <string>

namespace morl2_client {
namespace core {
class CommandSink;
}
} // namespace morl2_client

namespace env_e2e {

using namespace std::chrono_literals;

class EnvFixture
{
public:
    struct Options
    {
        bool tls = true;
        bool tlsVerifyHost = true;
        bool caReplacementAllowed = false;
        std::string registrarScenario = "registrar_loop.xml";
        morl2_client::core::LoginTimings timings = login_e2e::LoginFixture::shortTimings();
        int maxLoginAttempts = 1;
        std::uint64_t maxLoginDelay = 0;
        // The broker port the configuration names; 0: the simulator's (TLS or plain).
        std::uint16_t mqttPort = 0;
    };

    explicit EnvFixture(const Options& options);
    ~EnvFixture();
    EnvFixture(const EnvFixture&) = delete;
    EnvFixture& operator=(const EnvFixture&) = delete;

    // Prepares the simulator and the registrar, then init, start, the call manager and
    // initLogin, as the desktop client does; false (with the reason in `error`) when a peer
    // or the environment failed.
    bool start(std::string& error);
    // The call manager first, then the environment's stop and deinit; safe twice.
    void stop();

    // After the simulator was restarted: its records and data as `start` left them.
    void prepareInstallationAgain();

    // The server text as the user types it: the JSON-RPC port after the address.
    std::string serverText(const std::string& host = "127.0.0.1") const;
    // Through the command sink, as the login window does.
    void enterLoginData(bool autoLogin, const std::string& password = login_e2e::PASSWORD);

    // Waits for the n-th Login notification and answers its status.
    bool waitForLogin(std::size_t occurrence, morl2_client::core::LoginStatus& status);
    std::vector<std::string> busEvents() const { return bus.eventNames(); }
    std::vector<std::string> rpcMethods() const;
    std::vector<std::string> restLines() const;

    installation_sim::InstallationSimProcess& sim() { return *login_e2e::peers().sim; }
    installation_sim::SippRegistrar* registrar() { return registrar_.get(); }
    const std::string& caFile() const { return caFile_; }

    client_core_testing::RecordingNotifications notifications;
    event_bus_testing::RecordingConsumer bus{"login events"};

    std::unique_ptr<morl2_client::core::ClientConfiguration> configuration;
    std::unique_ptr<morl2_client::core::ClientEnvironment> environment;
    std::unique_ptr<client_core_testing::TestCallManager> callManager;
    std::unique_ptr<morl2_client::core::CommandSink> sink;

private:
    Options options_;
    std::string dir_;
    std::string caFile_;
    std::unique_ptr<installation_sim::SippRegistrar> registrar_;
};

} // namespace env_e2e
