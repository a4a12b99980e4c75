/*
 * Builds the whole client core for end-to-end tests and takes it down again. The constructor makes
 * a temporary directory for the installation CA file. start brings up a sipp registrar, prepares
 * the shared simulator and copies its ports into ConfigurationPorts. It then starts a
 * ClientEnvironment and wires the recording bus consumer, TestCallManager, login and CommandSink.
 * stop undoes this in reverse order, and the destructor calls it before deleting the CA file and
 * directory. The remaining methods read what the shared simulator and notifications recorded.
 */
#include "env_fixture.h"

#include "sip_peer.h"

#include <client_core/command_sink.h>
#include <client_core/core_events.h>
#include <client_core/login_manager.h>

#include <kvomedia/i_kvo_media.h>

#include <cstdio>
#include <unistd.h>

namespace env_e2e {

namespace events = morl2_client::events;

EnvFixture::EnvFixture(const Options& options)
    : options_(options)
{
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; if it fails,
    // /tmp is used as the directory.
    char pattern[] = "/tmp/env-e2e-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    dir_ = made ? made : "/tmp";
    caFile_ = dir_ + "/installation-ca.pem";
}

EnvFixture::~EnvFixture()
{
    stop();
    std::remove(caFile_.c_str());
    ::rmdir(dir_.c_str());
}

bool EnvFixture::start(std::string& error)
{
    try {
        // The registrar comes first because prepareInstallation needs its port; its constructor's
        // exception becomes a false result with the reason in error.
        registrar_ = std::make_unique<installation_sim::SippRegistrar>(
            options_.registrarScenario, login_e2e::USER, login_e2e::SIP_PASSWORD);
    } catch (const std::exception& e) {
        error = std::string("sipp registrar: ") + e.what();
        return false;
    }
    login_e2e::prepareInstallation(registrar_->port());
    auto& s = sim();
    // The gateway's port speaks what the client is configured for.
    s.restControl(options_.tls ? R"({"plainHttp": false})" : R"({"plainHttp": true})");

    ConfigurationPorts ports;
    ports.tls = options_.tls;
    ports.tlsVerifyHost = options_.tlsVerifyHost;
    ports.caReplacementAllowed = options_.caReplacementAllowed;
    ports.rpcPort = static_cast<std::uint16_t>(s.port());
    // A nonzero option overrides the broker port; otherwise the TLS or plain simulator port is
    // chosen to match options_.tls.
    ports.mqttPort = options_.mqttPort != 0
                         ? options_.mqttPort
                         : static_cast<std::uint16_t>(options_.tls ? s.mqttTlsPort() : s.mqttPort());
    ports.hvxRestPort = static_cast<std::uint16_t>(s.restPort());
    ports.hvxInitPort = static_cast<std::uint16_t>(s.initPort());
    ports.hvxCaPort = static_cast<std::uint16_t>(s.caPort());
    // The CA path is widened char by char, which keeps ASCII paths like the mkdtemp one intact;
    // without TLS the path is empty.
    ports.caFilePath = options_.tls ? std::wstring(caFile_.begin(), caFile_.end()) : L"";

    // The SIP port is picked free a moment before the media engine binds it: another process
    // may take it in between (1006), and then another port is tried.
    for (int attempt = 0; attempt < 3 && !environment; ++attempt) {
        ports.sipPort = static_cast<std::uint16_t>(testpeer::freeUdpPort());
        configuration = std::make_unique<morl2_client::core::ClientConfiguration>(
            makeConfiguration(ports));
        environment = std::make_unique<morl2_client::core::ClientEnvironment>();
        environment->init("Orvy", *configuration);
        try {
            environment->start();
        } catch (const kvoMedia::initFailed& failure) {
            // Resetting keeps the loop going; after three 1006 failures environment stays null and
            // start reports that no SIP port was free.
            environment.reset();
            if (failure.code() != 1006) {
                error = std::string("media engine: ") + failure.what();
                return false;
            }
        }
    }
    if (!environment) {
        error = "media engine: no free SIP port";
        return false;
    }
    auto* bus_ = environment->getEventBus();
    // Only these six events are recorded, so busEvents never lists any other event.
    bus_->addConsumer(&bus, {events::LOGIN_DATA_CHANGED, events::SIP_REGISTER_STATE_CHANGED,
                             events::MQTT_UP, events::LOGGED_IN, events::LOGGED_OUT,
                             events::CLIENT_CONFIG_CHANGED});
    auto* serverInterface =
        environment->getManagerProvider()->getManager<morl2_client::core::ServerInterface>();
    // The call manager must be running before initLogin, which takes it both as the call manager
    // and as the only media observer.
    callManager = std::make_unique<client_core_testing::TestCallManager>(100ms);
    callManager->start(*environment->getKvoMedia(), serverInterface,
                       *environment->getMqttConnector(), *bus_, *bus_, notifications);
    environment->initLogin(&notifications, options_.maxLoginAttempts, options_.maxLoginDelay,
                           false, L"", callManager.get(), {callManager.get()}, options_.timings);
    sink = std::make_unique<morl2_client::core::CommandSink>(environment->getManagerProvider());
    return true;
}

void EnvFixture::stop()
{
    // Teardown runs in reverse order of start, and each step is guarded or a reset, so a second
    // stop, or a stop after a failed start, does nothing.
    sink.reset();
    if (callManager)
        callManager->stop();
    if (environment) {
        environment->stop();
        environment->deinit();
    }
    environment.reset();
    callManager.reset();
    registrar_.reset();
}

void EnvFixture::prepareInstallationAgain()
{
    login_e2e::prepareInstallation(registrar_->port());
}

std::string EnvFixture::serverText(const std::string& host) const
{
    return host + ":" + std::to_string(login_e2e::peers().sim->port());
}

void EnvFixture::enterLoginData(bool autoLogin, const std::string& password)
{
    sink->setLoginData(serverText(), login_e2e::USER, password, false, false, autoLogin);
}

bool EnvFixture::waitForLogin(std::size_t occurrence, morl2_client::core::LoginStatus& status)
{
    const auto found = notifications.waitFor("notifyLogin", occurrence);
    // If the n-th notifyLogin never arrives, status is left untouched.
    if (!found)
        return false;
    status = found->loginStatus;
    return true;
}

std::vector<std::string> EnvFixture::rpcMethods() const
{
    std::vector<std::string> methods;
    for (const auto& request : login_e2e::peers().sim->requests())
        methods.push_back(request["method"].asString());
    return methods;
}

std::vector<std::string> EnvFixture::restLines() const
{
    std::vector<std::string> lines;
    for (const auto& request : login_e2e::peers().sim->restRequests())
        lines.push_back(request["method"].asString() + " " + request["path"].asString());
    return lines;
}

} // namespace env_e2e
