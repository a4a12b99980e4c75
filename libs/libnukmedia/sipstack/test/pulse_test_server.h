// A PulseAudio server of a test program's own, with a 16 kHz mono null sink whose monitor
// captures what is played: PortAudio reaches it through ALSA's "pulse" device, a real-time
// clocked duplex device. PulseSoundTest starts it once per suite and opens the sound devices.
#pragma once

#include <sipstack/sound_device.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sipstack::test {

// The streams this process has open at the sound server of the environment (PULSE_SERVER),
// as "sink-input <index>" (playback) and "source-output <index>" (recording); false when
// pactl could not list them. Child processes (parec) have streams of their own.
inline bool streamsOfThisProcess(std::vector<std::string>& streams)
{
    streams.clear();
    const std::string mine = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    for (const char* kind : {"sink-input", "source-output"}) {
        FILE* list = popen(("pactl list " + std::string(kind) + "s 2>/dev/null").c_str(), "r");
        if (list == nullptr)
            return false;
        std::string index; // of the block being read ("Sink Input #12")
        char line[1024];
        while (std::fgets(line, sizeof line, list) != nullptr) {
            const std::string text = line;
            if (!text.empty() && text[0] != '\t' && text[0] != ' ' && text.find('#') != std::string::npos)
                index = text.substr(text.find('#') + 1, text.find_first_of("\r\n") - text.find('#') - 1);
            else if (text.find(mine) != std::string::npos)
                streams.push_back(std::string(kind) + " " + index);
        }
        if (pclose(list) != 0)
            return false;
    }
    return true;
}

class PulseServer
{
public:
    bool start(std::string& error)
    {
        namespace fs = std::filesystem;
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
        return spawn(error);
    }

    // The server dies at once, as in a crash: its clients' streams break.
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
        std::error_code ec;
        std::filesystem::remove(m_dir / "runtime" / "pulse" / "native", ec);
    }

    // The server stops answering, as a hung one does (SIGSTOP), or goes on (SIGCONT): its
    // clients' requests and streams wait on a socket that stays open.
    void hold(bool held)
    {
        if (m_pid > 0)
            ::kill(m_pid, held ? SIGSTOP : SIGCONT);
    }

    // A new server on the same socket with the same sink, as a session would start one.
    bool restart(std::string& error)
    {
        kill();
        return spawn(error);
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    ::kill(m_pid, SIGKILL);
                    waitpid(m_pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_pid = 0;
        }
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }

    // The server's folder (socket, home, log) in /tmp.
    const std::filesystem::path& folder() const { return m_dir; }

    // Runs pactl against this server (the environment points at it); true when it succeeded.
    static bool pactl(const std::string& arguments)
    {
        return std::system(("pactl " + arguments + " >/dev/null").c_str()) == 0;
    }

    // The null sink goes away with every stream on it, as an unplugged device does, and
    // comes back under the same name.
    static bool unplugSink() { return pactl("unload-module module-null-sink"); }
    static bool plugSinkIn() { return pactl("load-module " + std::string(NULL_SINK)); }
    // The sink stops taking and giving samples (its streams stall) and starts again.
    static bool suspendSink(bool suspend)
    {
        return pactl(std::string("suspend-sink test_null ") + (suspend ? "1" : "0"));
    }
    // Resumes the sink when it goes, so that a test that ends early (a failed assertion)
    // leaves the sink running for the suite's later tests.
    struct SinkResumer
    {
        SinkResumer() = default;
        SinkResumer(const SinkResumer&) = delete;
        SinkResumer& operator=(const SinkResumer&) = delete;
        ~SinkResumer() { suspendSink(false); }
    };

    static constexpr const char* NULL_SINK =
        "module-null-sink sink_name=test_null rate=16000 channels=1";

private:
    bool spawn(std::string& error)
    {
        namespace fs = std::filesystem;
        const fs::path runtime = m_dir / "runtime";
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
            const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (logFd >= 0) {
                dup2(logFd, 1);
                dup2(logFd, 2);
            }
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--log-target=stderr", "-L", "module-native-protocol-unix", "-L",
                   NULL_SINK,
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

    std::string log() const
    {
        std::ifstream in(m_dir / "pulse.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path m_dir;
    pid_t m_pid = 0;
};

// Suite fixture: one server and one SoundDevices session for all tests of the suite; each
// test fails at once when either did not come up.
class PulseSoundTest : public ::testing::Test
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
        server = nullptr;
        started = false;
    }
    void SetUp() override
    {
        ASSERT_TRUE(startError.empty()) << startError;
        ASSERT_TRUE(started);
    }

    static inline PulseServer* server = nullptr;
    static inline std::string startError;
    static inline bool started = false;
};

} // namespace sipstack::test
