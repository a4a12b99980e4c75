// The user quits while the client waits for a peer that does not answer: the client runs as a
// process of its own (orvy-quit-probe: the desktop client interface without the Qt GUI, stopped
// and destroyed as the program's main does), against the installation simulator and a sipp
// registrar of this test. The client stops and is destroyed within 3 s of the quit request, the
// process ends with status 0, the GUI is told nothing after the quit, and the client logs out
// at the server where the server answers. The peers held: each step of the login, and, during
// a door call, the sound server (stopped by SIGSTOP), in which the media facade's sound
// operations then hang.

#include "login_fixture.h"

#include <installation_sim/installation_sim_process.h>
#include <orvy_testing/client_rig.h>
#include <rest_data_types/rest_paths.h>

#include "pulse_test_server.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using installation_sim::InstallationSimProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The product's promise: the client's stop and destruction, from the quit request on. What
// the process does after (the sanitizers' exit work) is its runtime's, bounded by END_WAIT.
constexpr auto QUIT_BOUND = 3s;
// Guards against a hang only: the process's end after the quit request.
constexpr auto END_WAIT = 60s;
// Guards against a hang only: how long the login may take to reach the held step.
constexpr auto HELD_WAIT = 120s;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition())
            return true;
        ::usleep(20000);
    }
    return condition();
}

bool seenRest(InstallationSimProcess& sim, const std::string& line)
{
    for (const auto& request : sim.restRequests())
        if (request["method"].asString() + " " + request["path"].asString() == line)
            return true;
    return false;
}

std::size_t rpcCount(InstallationSimProcess& sim, const std::string& method)
{
    std::size_t count = 0;
    for (const auto& request : sim.requests())
        count += request["method"].asString() == method ? 1 : 0;
    return count;
}

const std::string TOKEN = "POST /api/op/v1.0/system/oauth/token";

struct QuitCase
{
    const char* name;
    std::function<void(InstallationSimProcess&)> stall;
    std::function<bool(InstallationSimProcess&)> held;
    // Logged in at the server when the quit comes: the logout reaches it.
    bool logout;
};

void PrintTo(const QuitCase& row, std::ostream* out)
{
    *out << row.name;
}

const QuitCase CASES[] = {
    {"CaDownload",
     [](InstallationSimProcess& s) { s.restMisbehave("/clients/hvx.ca.pem", "hang"); },
     [](InstallationSimProcess& s) { return seenRest(s, "GET /clients/hvx.ca.pem"); }, false},
    {"TokenGrant",
     [](InstallationSimProcess& s) { s.restMisbehave("/api/op/v1.0/system/oauth/token", "hang"); },
     [](InstallationSimProcess& s) { return seenRest(s, TOKEN); }, false},
    {"MqttConnect",
     [](InstallationSimProcess& s) {
         Json::Value order;
         order["stall"] = true;
         s.mqttControl(order);
     },
     [](InstallationSimProcess& s) {
         const Json::Value broker = s.mqttState();
         for (const auto& connect : broker["connects"])
             if (connect["result"].asString() == "stalled by order")
                 return true;
         return false;
     },
     false},
    {"ServerManifest",
     [](InstallationSimProcess& s) {
         s.restMisbehave("/" + rest_paths::SERVER_MANIFEST.toString(false), "hang");
     },
     [](InstallationSimProcess& s) {
         return seenRest(s, "GET /" + rest_paths::SERVER_MANIFEST.toString(false));
     },
     false},
    {"RpcLogin", [](InstallationSimProcess& s) { s.misbehave("reqNonce2", "delay:60000"); },
     [](InstallationSimProcess& s) { return rpcCount(s, "reqNonce2") > 0; }, false},
    {"RpcConfig", [](InstallationSimProcess& s) { s.misbehave("reqConfig", "delay:60000"); },
     [](InstallationSimProcess& s) { return rpcCount(s, "reqConfig") > 0; }, true},
};

// The probe as a child with a pipe to its standard input and one from its standard output.
class Probe
{
public:
    explicit Probe(const std::vector<std::string>& args)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        std::vector<std::string> all{QUIT_PROBE};
        all.insert(all.end(), args.begin(), args.end());
        for (auto& a : all)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, QUIT_PROBE, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }

    ~Probe()
    {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0)
            ::close(input_);
        if (output_ >= 0)
            ::close(output_);
    }

    bool running() const { return pid_ > 0; }

    // Reads the probe's output until `seen` holds for its lines (bounded by `limit`).
    bool waitUntil(const std::function<bool()>& seen, std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (true) {
            for (std::size_t at = text_.find('\n'); at != std::string::npos;
                 at = text_.find('\n')) {
                lines_.push_back(text_.substr(0, at));
                text_.erase(0, at + 1);
            }
            if (seen())
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd pfd{output_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            text_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // The rest of the first line that begins with `head` ("" when none came within `limit`).
    std::string waitForLineStarting(const std::string& head, std::chrono::milliseconds limit)
    {
        std::string rest;
        waitUntil(
            [&] {
                for (const auto& seen : lines_)
                    if (seen.rfind(head, 0) == 0) {
                        rest = seen.substr(head.size());
                        return true;
                    }
                return false;
            },
            limit);
        return rest;
    }

    // True once the probe wrote this line (bounded by `limit`).
    bool waitForLine(const std::string& line, std::chrono::milliseconds limit)
    {
        return waitUntil(
            [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }, limit);
    }

    void write(const std::string& text)
    {
        if (::write(input_, text.data(), text.size()) < 0)
            std::perror("write");
    }

    // Waits for the end (the bound guards against a hang); the wait status, -1 without one.
    int waitForEnd(std::chrono::milliseconds limit)
    {
        const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidFd < 0)
            return -1;
        pollfd entry{pidFd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
        ::close(pidFd);
        int status = 0;
        if (ready != 1 || ::waitpid(pid_, &status, 0) != pid_)
            return -1;
        ended_ = true;
        return status;
    }

    const std::vector<std::string>& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int input_ = -1;
    int output_ = -1;
    std::string text_;
    std::vector<std::string> lines_;
};

// The installation simulator (shared by the program) and a sipp registrar of the test's own.
class QuitTest : public testing::Test
{
protected:
    static void TearDownTestSuite() { login_e2e::releasePeers(); }

    void SetUp() override
    {
        char pattern[] = "/tmp/orvy-quit-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
        registrar_ = std::make_unique<installation_sim::SippRegistrar>(
            "registrar_loop.xml", login_e2e::USER, login_e2e::SIP_PASSWORD);
        login_e2e::prepareInstallation(registrar_->port());
        sim().restControl(R"({"plainHttp": false})");
    }

    void TearDown() override
    {
        registrar_.reset();
        std::system(("rm -rf '" + dir_ + "'").c_str());
        // The held requests go with the simulator: the next case finds it fresh.
        sim().restart();
    }

    InstallationSimProcess& sim() { return *login_e2e::peers().sim; }

    // The probe's arguments for this simulator; no CA stored yet: the login downloads it
    // first.
    std::vector<std::string> probeArguments() const
    {
        InstallationSimProcess& s = *login_e2e::peers().sim;
        return {std::to_string(s.port()),      std::to_string(s.restPort()),
                std::to_string(s.initPort()),  std::to_string(s.caPort()),
                std::to_string(s.mqttTlsPort()), dir_ + "/ca.pem"};
    }

    // Quits the probe and checks the promise: the client stopped and destroyed within the
    // bound, exit status 0, nothing told to the GUI after the quit, and one logout at the
    // server when `logout`, none otherwise.
    void quitAndCheck(Probe& probe, const char* name, bool logout)
    {
        const std::size_t logoutsBefore = rpcCount(sim(), "logout");
        const auto quit = Clock::now();
        probe.write("quit\n");
        const int status = probe.waitForEnd(END_WAIT);
        const auto took = Clock::now() - quit;
        ASSERT_NE(status, -1) << "the process did not end";
        probe.waitForLine("stopped", 1s);

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        const std::string stoppedIn = "client stopped and destroyed in ";
        long long clientMs = -1;
        for (const auto& line : probe.lines())
            if (line.rfind(stoppedIn, 0) == 0)
                clientMs = std::atoll(line.c_str() + stoppedIn.size());
        std::printf("%s: client stopped and destroyed in %lld ms; %lld ms from the quit request to "
                    "the process's end\n",
                    name, clientMs, static_cast<long long>(tookMs));
        ASSERT_GE(clientMs, 0) << "the probe did not report its stop";
        EXPECT_LE(std::chrono::milliseconds(clientMs), QUIT_BOUND);
        bool silent = false;
        for (const auto& line : probe.lines())
            silent = silent || line == "notified after the quit: 0";
        EXPECT_TRUE(silent) << (probe.lines().empty() ? std::string() : probe.lines().back());
        EXPECT_EQ(rpcCount(sim(), "logout") - logoutsBefore, logout ? 1u : 0u);
    }

    std::string dir_;
    std::unique_ptr<installation_sim::SippRegistrar> registrar_;
};

class QuitDuringLogin : public QuitTest, public testing::WithParamInterface<QuitCase>
{
};

TEST_P(QuitDuringLogin, EndsTheProcessWithinThreeSecondsWithoutATraceToTheGui)
{
    const QuitCase& row = GetParam();
    row.stall(sim());
    Probe probe(probeArguments());
    ASSERT_TRUE(probe.running());
    ASSERT_TRUE(probe.waitForLine("started", HELD_WAIT));
    ASSERT_TRUE(eventually([&] { return row.held(sim()); }, HELD_WAIT))
        << row.name << "\n"
        << sim().restRequests().toStyledString() << sim().mqttState().toStyledString();
    quitAndCheck(probe, row.name, row.logout);
}

// The sound server of this test's own for a door call: its socket replaces the test program's
// "no sound device" for the probe while the test runs; killed at the end (held or not).
class QuitDuringADoorCall : public QuitTest
{
protected:
    void SetUp() override
    {
        QuitTest::SetUp();
        // Door calls by SIP (not CTI), to this test's registrar.
        Json::Value config = login_e2e::peers().data["config"];
        config["ip"] = "127.0.0.1";
        config["port"] = registrar_->port();
        config["ctiMode"] = 0;
        sim().setData("config", config);
        for (const char* name : SOUND_ENVIRONMENT)
            if (const char* value = std::getenv(name))
                environmentBefore_[name] = value;
        std::string error;
        ASSERT_TRUE(pulse_.start(error)) << error;
    }

    void TearDown() override
    {
        pulse_.kill();
        pulse_.stop();
        for (const char* name : SOUND_ENVIRONMENT) {
            const auto before = environmentBefore_.find(name);
            if (before != environmentBefore_.end())
                ::setenv(name, before->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
        QuitTest::TearDown();
    }

    // What the sound server's start sets for the probe.
    static constexpr const char* SOUND_ENVIRONMENT[] = {"PULSE_SERVER", "XDG_RUNTIME_DIR", "HOME"};
    sipstack::test::PulseServer pulse_;
    std::map<std::string, std::string> environmentBefore_;
};

// The client answers a door call by itself and its audio runs at the sound server; then the
// sound server stops answering, so that the media facade's sound operations hang in the sound
// library (the call's audio stop among them, which the quit's hang-up sets going). The quit
// still ends the process within the bound, and the logout reaches the server.
TEST_F(QuitDuringADoorCall, EndsTheProcessWithinThreeSecondsAndLogsOutWhileTheSoundServerHangs)
{
    std::vector<std::string> arguments = probeArguments();
    arguments.push_back("door");
    Probe probe(arguments);
    ASSERT_TRUE(probe.running());
    ASSERT_TRUE(probe.waitForLine("started", HELD_WAIT));
    const std::string sipPort = probe.waitForLineStarting("sip port ", HELD_WAIT);
    ASSERT_FALSE(sipPort.empty());
    // Logged in: the SIP account is registered, after the server's configuration.
    ASSERT_TRUE(eventually(
        [&] { return registrar_->messages().find("SIP/2.0 200 OK") != std::string::npos; },
        HELD_WAIT))
        << registrar_->messages();

    orvy_testing::DoorStation door(orvy_testing::doorScenario(orvy_testing::DoorFlow::WaitForBye),
                                   "127.0.0.1:" + sipPort, login_e2e::USER, {});
    ASSERT_TRUE(door.started());
    probe.write("call audio\n");
    ASSERT_TRUE(probe.waitForLine("call audio", HELD_WAIT))
        << (probe.lines().empty() ? std::string() : probe.lines().back());

    pulse_.hold(true);
    quitAndCheck(probe, "DoorCallWithTheSoundServerHeld", true);
    // The sound server's stall held the media engine indeed: it was left to the process's end.
    EXPECT_TRUE(probe.waitForLine("media engine left behind: 1", 1s));
}

INSTANTIATE_TEST_SUITE_P(HeldSteps, QuitDuringLogin, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<QuitCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
