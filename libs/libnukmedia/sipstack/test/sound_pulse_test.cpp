// Runs against a PulseAudio server of its own with a null sink: PortAudio reaches it through
// ALSA's "pulse" device, which gives a real-time clocked duplex device. The null sink's
// monitor captures what is played, so audio makes the whole round: bridge, sound port,
// server, sound port, bridge.
#include "media_test_ports.h"

#include <sipstack/conf_bridge.h>
#include <sipstack/sound_device.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace sipstack;
using namespace sipstack::test;
namespace fs = std::filesystem;

namespace {

class PulseServer
{
public:
    bool start(std::string& error)
    {
        char pattern[] = "/tmp/sipstack-pulse-XXXXXX";
        if (!mkdtemp(pattern)) {
            error = "mkdtemp failed";
            return false;
        }
        m_dir = pattern;
        const fs::path runtime = m_dir / "runtime";
        fs::create_directories(runtime);
        fs::create_directories(m_dir / "home");
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("HOME", (m_dir / "home").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + (runtime / "pulse" / "native").string()).c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        // A child of this process, not a daemon: it dies with the test even when the test
        // is killed (time-out, crash), so no server is left behind.
        const std::string logPath = (m_dir / "pulse.log").string();
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0) {
            error = "fork failed";
            m_pid = 0;
            return false;
        }
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (logFd >= 0) {
                dup2(logFd, 1);
                dup2(logFd, 2);
            }
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--log-target=stderr", "-L", "module-native-protocol-unix", "-L",
                   "module-null-sink sink_name=test_null rate=16000 channels=1",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        // A loaded machine may take a while to bring the server up.
        const fs::path socket = runtime / "pulse" / "native";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                error = "pulseaudio ended at start: " + log();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(socket)) {
            error = "pulseaudio socket missing: " + log();
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_pid = 0;
        }
        if (!m_dir.empty()) {
            std::error_code ec;
            fs::remove_all(m_dir, ec);
        }
    }

private:
    std::string log() const
    {
        std::ifstream in(m_dir / "pulse.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
    pid_t m_pid = 0;
};

class SoundPulseTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new PulseServer;
        if (!server->start(startError))
            return;
        started = SoundDevices::init() == SS_SUCCESS;
    }
    static void TearDownTestSuite()
    {
        if (started)
            SoundDevices::shutdown();
        server->stop();
        delete server;
    }
    void SetUp() override
    {
        ASSERT_TRUE(startError.empty()) << startError;
        ASSERT_TRUE(started);
    }

    static PulseServer* server;
    static std::string startError;
    static bool started;
};

PulseServer* SoundPulseTest::server = nullptr;
std::string SoundPulseTest::startError;
bool SoundPulseTest::started = false;

TEST_F(SoundPulseTest, ListsTheServersDeviceAsDuplex)
{
    int index = -1;
    ASSERT_EQ(SoundDevices::lookup("ALSA:pulse", &index), SS_SUCCESS);
    SoundDeviceInfo info;
    ASSERT_EQ(SoundDevices::getInfo(index, info), SS_SUCCESS);
    EXPECT_GT(info.inputCount, 0u);
    EXPECT_GT(info.outputCount, 0u);
    // The first device is what "USE_FIRST_DEVICE" takes.
    ASSERT_GE(SoundDevices::count(), 1u);
}

TEST_F(SoundPulseTest, PlayedToneComesBackThroughTheSinkMonitor)
{
    int index = -1;
    ASSERT_EQ(SoundDevices::lookup("ALSA:pulse", &index), SS_SUCCESS);
    ConfBridge bridge(4, 16000, 320);
    SineSource tone(1000, 8000);
    RecordingSink recorder;
    unsigned toneSlot = 0, recSlot = 0;
    ASSERT_EQ(bridge.addPort(&tone, "", &toneSlot), SS_SUCCESS);
    ASSERT_EQ(bridge.addPort(&recorder, "", &recSlot), SS_SUCCESS);
    bridge.connectPort(toneSlot, ConfBridge::MASTER_SLOT);
    bridge.connectPort(ConfBridge::MASTER_SLOT, recSlot);

    SoundPortParams params;
    params.captureDevice = params.playbackDevice = index;
    std::unique_ptr<SoundPort> device;
    ASSERT_EQ(SoundPort::create(params, device), SS_SUCCESS);
    ASSERT_EQ(device->connect(&bridge.masterPort()), SS_SUCCESS);
    // A refresh must not pull the table from under an open stream.
    EXPECT_EQ(SoundDevices::refresh(), SS_EBUSY);

    auto loudFrames = [&] {
        const auto all = recorder.all();
        int loud = 0;
        for (std::size_t f = 0; f + 320 <= all.size(); f += 320) {
            std::vector<std::int16_t> frame(all.begin() + f, all.begin() + f + 320);
            loud += rms(frame) > 2000;
        }
        return loud;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (loudFrames() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(loudFrames(), 10) << "frames run: " << device->frameCount();

    device->disconnect();
    device.reset();
    EXPECT_EQ(SoundDevices::refresh(), SS_SUCCESS);
}

} // namespace
