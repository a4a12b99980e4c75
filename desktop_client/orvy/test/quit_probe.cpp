// The client as the program runs it, without the Qt GUI: the desktop client interface over a
// configuration for the given installation ports, started, told the login data (automatic
// login), then stopped and destroyed when a line "quit" comes on standard input, as the
// program does when the user quits; main returns 0 afterwards.
//
//     orvy-quit-probe <rpc port> <REST port> <init port> <CA port> <MQTT TLS port> <CA file>
//                     [door]
//
// Standard output: "started" once the login data went in, then, after the stop, "notified
// after the quit: <n>" (the notifications queued for the GUI once the quit came), the time
// the client's stop and destruction took, "media engine left behind: <0|1>" (held in a peer)
// and "stopped"; main then ends as the program's does.
//
// With "door" the client answers calls by itself (auto answer), "sip port <n>" follows
// "started", and a line "call audio" on standard input is answered "call audio" once the media
// facade runs a call's audio ("no call audio" when none came within two minutes).

#include "env_configuration.h"
#include "login_fixture.h"
#include "sip_peer.h"

#include <orvy/client_interface.h>

#include <client_core/client_environment.h>
#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media.h>
#include <log/log.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

// The GUI's side of the notification queue: counts what is queued for it.
class CountingGui : public morl2_client::bsc::INotificationQueueCallback
{
public:
    void notificationAvailable() override { ++count; }
    std::atomic<std::size_t> count{0};
};

// The client's log lines up to `level` on standard error, beside the test's output.
class StderrLog : public logging::LoggerBase
{
public:
    void writeMessage(logging::logLvl_t level, const std::string& file, int line,
                      const std::string& time, const std::string& procName,
                      const std::string& compName, const std::string& message) override
    {
        const std::string text = buildOutputStringWithoutColor(level, file, line, time, procName,
                                                               compName, message);
        std::fputs(text.c_str(), stderr);
    }
    bool isAsyncSignalSafe() const override { return false; }
};

// Whether the media facade runs a call's audio, asked again for up to two minutes.
bool waitForCallAudio(morl2_client::desktop::ClientInterface& client)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
        const auto facade = std::dynamic_pointer_cast<kvoMedia::CommandExecuter>(
            client.coreEnvironment()->getKvoMedia());
        if (facade && facade->getHoldings().callAudio)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const bool door = argc == 8 && std::string(argv[7]) == "door";
    if (argc != 7 && !door) {
        std::fprintf(stderr, "usage: %s rpc rest init ca mqtt ca-file [door]\n", argv[0]);
        return 2;
    }
    // As the program's main: a media engine held at the quit is left to the process's end.
    kvoMedia::allowFacadesLeftBehind(true);
    env_e2e::ConfigurationPorts ports;
    ports.rpcPort = static_cast<std::uint16_t>(std::atoi(argv[1]));
    ports.hvxRestPort = static_cast<std::uint16_t>(std::atoi(argv[2]));
    ports.hvxInitPort = static_cast<std::uint16_t>(std::atoi(argv[3]));
    ports.hvxCaPort = static_cast<std::uint16_t>(std::atoi(argv[4]));
    ports.mqttPort = static_cast<std::uint16_t>(std::atoi(argv[5]));
    const std::string caFile = argv[6];
    ports.caFilePath = std::wstring(caFile.begin(), caFile.end());

    // A door call's report of a failure: the client's log lines (WARN and ERROR by default).
    if (door)
        logging::Logger::getInstance().addLogger(std::make_unique<StderrLog>());
    CountingGui gui;
    std::unique_ptr<morl2_client::core::ClientConfiguration> configuration;
    std::unique_ptr<morl2_client::desktop::ClientInterface> client;
    // The SIP port is picked free a moment before the media engine binds it.
    for (int attempt = 0; attempt < 3 && !client; ++attempt) {
        ports.sipPort = static_cast<std::uint16_t>(testpeer::freeUdpPort());
        configuration = std::make_unique<morl2_client::core::ClientConfiguration>(
            env_e2e::makeConfiguration(ports));
        configuration->autoAnswerEnabled = door;
        client = std::make_unique<morl2_client::desktop::ClientInterface>(&gui, *configuration);
        try {
            client->start();
        } catch (const kvoMedia::initFailed& failure) {
            client.reset();
            if (failure.code() != 1006) {
                std::fprintf(stderr, "start failed: %s\n", failure.what());
                return 3;
            }
        }
    }
    if (!client)
        return 3;
    client->getCommandInterface().setLoginData(
        "127.0.0.1:" + std::to_string(ports.rpcPort), login_e2e::USER, login_e2e::PASSWORD, false,
        false, true);
    std::cout << "started" << std::endl;
    if (door)
        std::cout << "sip port " << ports.sipPort << std::endl;

    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (door && line == "call audio")
            std::cout << (waitForCallAudio(*client) ? "call audio" : "no call audio") << std::endl;
    }
    const std::size_t before = gui.count;
    const auto quit = std::chrono::steady_clock::now();
    client->stop();
    client.reset();
    const auto stopped = std::chrono::steady_clock::now() - quit;
    std::cout << "notified after the quit: " << gui.count - before << std::endl;
    std::cout << "client stopped and destroyed in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count() << " ms"
              << std::endl;
    std::cout << "media engine left behind: " << kvoMedia::facadeLeftBehind() << std::endl;
    std::cout << "stopped" << std::endl;
    kvoMedia::endProcessIfFacadeLeftBehind(0);
    return 0;
}
