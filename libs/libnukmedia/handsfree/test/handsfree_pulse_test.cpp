// End to end on a PulseAudio server of the test's own with a null sink: whatever the sound
// port plays comes back through the sink's monitor into its capture, a loudspeaker that the
// microphone hears at full level. A far-end tone played through a hands-free stream must
// reach the far end again well down.
#include <handsfree/handsfree.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace sipstack;
namespace fs = std::filesystem;

namespace {

class PulseServer
{
public:
    bool start(std::string& error)
    {
        char pattern[] = "/tmp/handsfree-pulse-XXXXXX";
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
        const std::string logPath = (m_dir / "pulse.log").string();
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0) {
            m_pid = 0;
            error = "fork failed";
            return false;
        }
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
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
        const fs::path socket = runtime / "pulse" / "native";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                error = "pulseaudio ended at start";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(socket)) {
            error = "pulseaudio socket missing";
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
    fs::path m_dir;
    pid_t m_pid = 0;
};

// The far end of a call: sends a tone to be played and keeps what the microphone path
// delivers.
class FarEnd : public MediaPort
{
public:
    FarEnd()
        : MediaPort(PortInfo{"far end", 0, 16000, 1, 320, 16})
    {
    }
    status_t getFrame(Frame& frame) override
    {
        for (unsigned i = 0; i < 320; ++i)
            frame.samples[i] = std::int16_t(8000 * std::sin(m_phase += 2 * M_PI * 500 / 16000));
        frame.type = FrameType::Audio;
        frame.sampleCount = 320;
        return SS_SUCCESS;
    }
    status_t putFrame(const Frame& frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (frame.type == FrameType::Audio)
            m_received.insert(m_received.end(), frame.samples, frame.samples + frame.sampleCount);
        return SS_SUCCESS;
    }
    std::size_t received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received.size();
    }
    // Level of the last second received, dB relative to the tone.
    double lastSecondDb() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t n = std::min<std::size_t>(16000, m_received.size());
        double e = 0;
        for (std::size_t i = m_received.size() - n; i < m_received.size(); ++i)
            e += double(m_received[i]) * m_received[i];
        const double r = n ? std::sqrt(e / n) : 0;
        return 20 * std::log10(std::max(r, 1e-3) / (8000 / std::sqrt(2.0)));
    }

private:
    mutable std::mutex m_mutex;
    double m_phase = 0;
    std::vector<std::int16_t> m_received;
};

class HandsfreePulse : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new PulseServer;
        if (server->start(startError))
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
        ASSERT_EQ(SoundDevices::lookup("ALSA:pulse", &device), SS_SUCCESS);
        params.captureDevice = params.playbackDevice = device;
        params.clockRate = 16000;
        params.samplesPerFrame = 320;
        params.inputLatencyMs = params.outputLatencyMs = 40;
    }

    // Runs until the far end has three seconds back; answers its last second's level.
    static double run(SoundPort* port, FarEnd& far)
    {
        EXPECT_EQ(port->connect(&far), SS_SUCCESS);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (far.received() < 3 * 16000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        port->disconnect();
        EXPECT_GE(far.received(), 3u * 16000);
        return far.lastSecondDb();
    }

    int device = -1;
    SoundPortParams params;
    static PulseServer* server;
    static std::string startError;
    static bool started;
};

PulseServer* HandsfreePulse::server = nullptr;
std::string HandsfreePulse::startError;
bool HandsfreePulse::started = false;

TEST_F(HandsfreePulse, FarEndToneComesBackAtLeastThirtyDecibelsDown)
{
    // without hands-free processing the loop carries the tone back at full level
    double plain = 0;
    {
        std::unique_ptr<SoundPort> port;
        ASSERT_EQ(SoundPort::create(params, port), SS_SUCCESS);
        FarEnd far;
        plain = run(port.get(), far);
    }
    EXPECT_GT(plain, -10);

    hfua_params block;
    hfua_get_default_params(&block);
    std::unique_ptr<hfua_sound_port> hf;
    ASSERT_EQ(hfua_sound_port::open(params, block, hf), SS_SUCCESS);
    FarEnd far;
    const double processed = run(hf->port(), far);
    std::printf("far-end tone back at the far end: %.1f dB without hands-free, %.1f dB with\n",
                plain, processed);
    EXPECT_LT(processed, -30) << "without hands-free: " << plain << " dB";
}

} // namespace
