// Runs where no sound device is visible: the test's environment points PulseAudio clients at
// a socket that does not exist; a machine with sound hardware (/dev/snd) skips the checks
// that need none.
#include "media_test_ports.h"

#include <sipstack/conf_bridge.h>
#include <sipstack/port_splitcomb.h>
#include <sipstack/sound_device.h>

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>
#include <thread>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

extern char** environ;

using namespace sipstack;
using namespace sipstack::test;

namespace {

class SoundDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(SoundDevices::init(), SS_SUCCESS); }
    void TearDown() override
    {
        SoundDevices::setNullDeviceEnabled(false);
        SoundDevices::shutdown();
    }
};

template <typename Pred>
bool waitFor(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

TEST_F(SoundDeviceTest, ListsNoDeviceWithoutSoundHardware)
{
    if (access("/dev/snd", F_OK) == 0)
        GTEST_SKIP() << "this machine has sound hardware";
    EXPECT_EQ(SoundDevices::count(), 0u);
    EXPECT_TRUE(SoundDevices::devices().empty());
    int index = -1;
    EXPECT_EQ(SoundDevices::lookup("ALSA:default", &index), SS_ENOTFOUND);
    EXPECT_EQ(SoundDevices::lookup("no colon", &index), SS_EINVAL);
    EXPECT_EQ(SoundDevices::refresh(), SS_SUCCESS);
    EXPECT_EQ(SoundDevices::count(), 0u);

    std::unique_ptr<SoundPort> port;
    SoundPortParams params;
    params.captureDevice = params.playbackDevice = 0;
    EXPECT_EQ(SoundPort::create(params, port), SS_EINVAL);
    EXPECT_EQ(port, nullptr);
}

TEST_F(SoundDeviceTest, NullDeviceIsListedOnlyWhenSwitchedOn)
{
    SoundDevices::setNullDeviceEnabled(true);
    ASSERT_EQ(SoundDevices::count(), 1u);
    int index = -1;
    ASSERT_EQ(SoundDevices::lookup("null:clocked", &index), SS_SUCCESS);
    SoundDeviceInfo info;
    ASSERT_EQ(SoundDevices::getInfo(index, info), SS_SUCCESS);
    EXPECT_EQ(info.fullName(), "null:clocked");
    EXPECT_EQ(info.inputCount, 2u);
    SoundDevices::setNullDeviceEnabled(false);
    EXPECT_EQ(SoundDevices::count(), 0u);
}

// The master device as the media library wires it: channel 0 of the device's splitter is the
// bridge's master slot, channel 1 a reverse channel in a slot of its own. The device's clock
// then runs the bridge.
TEST_F(SoundDeviceTest, NullDeviceClocksTheBridgeThroughTheSplitter)
{
    SoundDevices::setNullDeviceEnabled(true);
    int index = -1;
    ASSERT_EQ(SoundDevices::lookup("null:clocked", &index), SS_SUCCESS);

    ConfBridge bridge(8, 16000, 320);
    SplitComb splitter("null:clocked", 16000, 2, 320);
    ASSERT_EQ(splitter.setChannel(0, &bridge.masterPort()), SS_SUCCESS);
    unsigned channel1 = 0;
    ASSERT_EQ(bridge.addPort(splitter.createReverseChannel(1, 3), "", &channel1), SS_SUCCESS);

    ConstantSource tone0(1000), tone1(2000);
    unsigned s0 = 0, s1 = 0;
    bridge.addPort(&tone0, "", &s0);
    bridge.addPort(&tone1, "", &s1);
    bridge.connectPort(s0, ConfBridge::MASTER_SLOT);
    bridge.connectPort(s1, channel1);
    RecordingSink mic;
    unsigned sm = 0;
    bridge.addPort(&mic, "", &sm);
    bridge.connectPort(ConfBridge::MASTER_SLOT, sm);

    // Sees what the device plays.
    struct Hook : SoundStreamHook
    {
        std::mutex mutex;
        std::vector<std::int16_t> played;
        bool sawCapture = false;
        void onFrame(std::int16_t* capture, std::int16_t* playback, unsigned spf,
                     unsigned channels) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            sawCapture = sawCapture || capture != nullptr;
            played.assign(playback, playback + spf * channels);
        }
        std::vector<std::int16_t> last()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return played;
        }
    } hook;

    SoundPortParams params;
    params.captureDevice = params.playbackDevice = index;
    params.channelCount = 2;
    std::unique_ptr<SoundPort> device;
    ASSERT_EQ(SoundPort::create(params, device), SS_SUCCESS);
    device->setHook(&hook);
    ASSERT_EQ(device->connect(&splitter), SS_SUCCESS);

    // Channel 0 plays the master slot's mix, channel 1 its own slot's; the captured silence
    // of channel 0 reaches the bridge as the master slot's signal.
    ASSERT_TRUE(waitFor([&] {
        auto p = hook.last();
        return p.size() == 640 && p[0] == 1000 && p[1] == 2000 && p[638] == 1000 && p[639] == 2000;
    }));
    EXPECT_TRUE(waitFor([&] { return mic.audioFrames() > 3; }));
    EXPECT_EQ(mic.last(), std::vector<std::int16_t>(320, 0));

    // After disconnect the port is not called any more.
    device->disconnect();
    const int frames = mic.frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(mic.frames(), frames);
    EXPECT_GT(device->frameCount(), 3u);
    device.reset();
}

// Each tick puts the capture before it asks for the frame to play, so the bridge's round
// sends the capture of its own tick; with a hook, which needs the frame to be played first,
// the capture follows the playback.
TEST_F(SoundDeviceTest, PutsTheCaptureBeforeAskingForPlaybackUnlessHooked)
{
    SoundDevices::setNullDeviceEnabled(true);
    int index = -1;
    ASSERT_EQ(SoundDevices::lookup("null:clocked", &index), SS_SUCCESS);

    // Notes the order of the calls.
    struct OrderPort : MediaPort
    {
        OrderPort()
            : MediaPort(PortInfo{"order", 0, 16000, 1, 320, 16})
        {
        }
        status_t getFrame(Frame& frame) override
        {
            note('G');
            frame.type = FrameType::None;
            return SS_SUCCESS;
        }
        status_t putFrame(const Frame&) override
        {
            note('P');
            return SS_SUCCESS;
        }
        void note(char c)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (calls.size() < 8)
                calls += c;
        }
        std::string seen()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return calls;
        }
        std::mutex mutex;
        std::string calls;
    };
    struct NoHook : SoundStreamHook
    {
        void onFrame(std::int16_t*, std::int16_t*, unsigned, unsigned) override {}
    };

    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "with a hook" : "without a hook");
        SoundPortParams params;
        params.captureDevice = params.playbackDevice = index;
        std::unique_ptr<SoundPort> device;
        ASSERT_EQ(SoundPort::create(params, device), SS_SUCCESS);
        NoHook hook;
        if (hooked)
            device->setHook(&hook);
        OrderPort port;
        ASSERT_EQ(device->connect(&port), SS_SUCCESS);
        ASSERT_TRUE(waitFor([&] { return port.seen().size() == 8; }));
        device.reset();
        // Ticks before the connect call nothing, so the record starts with a whole tick.
        EXPECT_EQ(port.seen(), hooked ? "GPGPGPGP" : "PGPGPGPG");
    }
}

// The media system comes and goes with the layer: each start opens the table, clocks a
// bridge from a device and closes everything again.
TEST(SoundDeviceRestartTest, StartsAndStopsCleanlyTenTimes)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(SoundDevices::init(), SS_SUCCESS);
        SoundDevices::setNullDeviceEnabled(true);
        int index = -1;
        ASSERT_EQ(SoundDevices::lookup("null:clocked", &index), SS_SUCCESS);
        ConfBridge bridge(4, 16000, 320);
        ConstantSource source(9);
        RecordingSink sink;
        unsigned src = 0, snk = 0;
        bridge.addPort(&source, "", &src);
        bridge.addPort(&sink, "", &snk);
        bridge.connectPort(src, snk);
        SoundPortParams params;
        params.captureDevice = params.playbackDevice = index;
        std::unique_ptr<SoundPort> device;
        ASSERT_EQ(SoundPort::create(params, device), SS_SUCCESS);
        ASSERT_EQ(device->connect(&bridge.masterPort()), SS_SUCCESS);
        ASSERT_TRUE(waitFor([&] { return sink.audioFrames() >= 2; }));
        device.reset();
        SoundDevices::setNullDeviceEnabled(false);
        SoundDevices::shutdown();
        EXPECT_FALSE(SoundDevices::isInitialised());
    }
}

TEST_F(SoundDeviceTest, RefusesPortsThatDoNotFitTheStream)
{
    SoundDevices::setNullDeviceEnabled(true);
    int index = -1;
    ASSERT_EQ(SoundDevices::lookup("null:clocked", &index), SS_SUCCESS);
    SoundPortParams params;
    params.playbackDevice = index;
    std::unique_ptr<SoundPort> device;
    ASSERT_EQ(SoundPort::create(params, device), SS_SUCCESS);
    ConstantSource narrow(1, 8000, 160);
    EXPECT_EQ(device->connect(&narrow), SS_EINVAL);
    EXPECT_EQ(device->connect(nullptr), SS_EINVAL);

    params.channelCount = 3; // more than the device has
    std::unique_ptr<SoundPort> tooWide;
    EXPECT_EQ(SoundPort::create(params, tooWide), SS_EINVAL);
    params.channelCount = 1;
    params.playbackDevice = -1;
    EXPECT_EQ(SoundPort::create(params, tooWide), SS_EINVAL); // no direction
}

// A sound port whose "device" is a clock thread of the test's: the test stops it (a callback
// that never runs again), says whether the stream reports itself active, and scripts what each
// reopening does.
class FakeStreamPort : public SoundPort
{
public:
    enum class Reopen { Fails, OpensSilent, Runs };

    // The first stream runs its first frame after `startDelay`, or never when negative.
    FakeStreamPort(const SoundPortParams& params, std::vector<Reopen> script,
                   std::chrono::milliseconds startDelay = std::chrono::milliseconds(0))
        : SoundPort(params)
        , m_script(std::move(script))
        , m_capture(params.samplesPerFrame, 7)
        , m_playback(params.samplesPerFrame)
    {
        if (startDelay.count() >= 0)
            startClock(startDelay);
        startWatchdog();
    }
    ~FakeStreamPort() override
    {
        stopWatchdog();
        stopClock();
    }

    void stall() { stopClock(); }
    void setActive(bool active) { m_active = active; }
    unsigned tries() const { return m_tries; }

protected:
    bool streamActive() override { return m_active; }
    status_t reopenStream() override
    {
        stopClock();
        const Reopen next = m_tries < m_script.size() ? m_script[m_tries] : Reopen::Fails;
        ++m_tries;
        if (next == Reopen::Fails)
            return SS_MEDIA_ESOUNDDEVICE;
        m_active = true;
        if (next == Reopen::Runs)
            startClock();
        return SS_SUCCESS;
    }

private:
    void startClock(std::chrono::milliseconds delay = std::chrono::milliseconds(0))
    {
        m_running = true;
        m_clock = std::thread([this, delay] {
            for (auto end = std::chrono::steady_clock::now() + delay;
                 m_running && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            while (m_running) {
                processFrame(m_capture.data(), m_playback.data());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void stopClock()
    {
        m_running = false;
        if (m_clock.joinable())
            m_clock.join();
    }

    std::vector<Reopen> m_script;
    std::atomic<unsigned> m_tries{0};
    std::atomic<bool> m_active{true};
    std::atomic<bool> m_running{false};
    std::vector<std::int16_t> m_capture;
    std::vector<std::int16_t> m_playback;
    std::thread m_clock;
};

// Parameters of a fake port whose watchdog runs on short times.
SoundPortParams fakeParams(unsigned startMs, std::vector<unsigned> retryMs, unsigned retryEveryMs)
{
    SoundPortParams params;
    params.captureDevice = params.playbackDevice = 0;
    params.samplesPerFrame = 160;
    params.watchdog.checkMs = 5;
    params.watchdog.stallMs = 300;
    params.watchdog.startMs = startMs;
    params.watchdog.retryMs = std::move(retryMs);
    params.watchdog.retryEveryMs = retryEveryMs;
    return params;
}

struct WatchdogEvent
{
    SoundPortEvent event;
    unsigned attempt;
    bool operator==(const WatchdogEvent& o) const
    {
        return event == o.event && attempt == o.attempt;
    }
};

std::ostream& operator<<(std::ostream& out, const WatchdogEvent& e)
{
    static const char* names[] = {"Stalled", "ReopenFailed", "Reopened"};
    return out << names[int(e.event)] << "(" << e.attempt << ")";
}

// A stream that stops (its callback no longer runs, it reports itself inactive, or it never
// ran at all) is reopened until frames run again; the connected port sees frames again without
// being connected anew, and the handler hears every stall, failed try and recovery in order.
TEST(SoundPortWatchdogTest, ReopensAStalledStreamUntilFramesRunAgain)
{
    using R = FakeStreamPort::Reopen;
    using E = SoundPortEvent;
    enum class Stall { CallbackStops, Inactive, NeverStarts };
    struct Case
    {
        const char* name;
        Stall stall;
        std::vector<R> script;
        std::vector<WatchdogEvent> events;
    };
    const Case cases[] = {
        {"callback stops, first try works",
         Stall::CallbackStops,
         {R::Runs},
         {{E::Stalled, 0}, {E::Reopened, 1}}},
        {"stream inactive", Stall::Inactive, {R::Runs}, {{E::Stalled, 0}, {E::Reopened, 1}}},
        {"first stream never runs", Stall::NeverStarts, {R::Runs}, {{E::Stalled, 0}, {E::Reopened, 1}}},
        {"device away for four tries",
         Stall::CallbackStops,
         {R::Fails, R::OpensSilent, R::Fails, R::Fails, R::Runs},
         {{E::Stalled, 0},
          {E::ReopenFailed, 1},
          {E::ReopenFailed, 2},
          {E::ReopenFailed, 3},
          {E::ReopenFailed, 4},
          {E::Reopened, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SoundPortParams params = fakeParams(300, {10, 20, 30}, 40);
        RecordingSink sink(16000, 160);
        std::mutex mutex;
        std::vector<WatchdogEvent> events;
        auto seen = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return events;
        };
        FakeStreamPort device(params, c.script,
                              std::chrono::milliseconds(c.stall == Stall::NeverStarts ? -1 : 0));
        device.setEventHandler([&](SoundPortEvent event, unsigned attempt) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back({event, attempt});
        });
        ASSERT_EQ(device.connect(&sink), SS_SUCCESS);
        if (c.stall != Stall::NeverStarts) {
            ASSERT_TRUE(waitFor([&] { return sink.audioFrames() >= 3; }));
        }
        if (c.stall == Stall::Inactive)
            device.setActive(false);
        else if (c.stall == Stall::CallbackStops)
            device.stall();
        ASSERT_TRUE(waitFor([&] {
            const auto e = seen();
            return !e.empty() && e.back().event == E::Reopened;
        })) << ::testing::PrintToString(seen());
        EXPECT_EQ(seen(), c.events);
        EXPECT_EQ(device.tries(), c.script.size());
        EXPECT_EQ(device.stallCount(), 1u);
        EXPECT_EQ(device.reopenCount(), 1u);
        const int before = sink.audioFrames();
        EXPECT_TRUE(waitFor([&] { return sink.audioFrames() >= before + 3; }));
    }
}

// A stream that takes longer than a stall to run its first frames (a duplex stream on a sound
// server) is waited for, not reopened.
TEST(SoundPortWatchdogTest, GivesANewStreamTimeToStart)
{
    RecordingSink sink(16000, 160);
    FakeStreamPort device(fakeParams(5000, {100}, 1000), {}, std::chrono::milliseconds(600));
    ASSERT_EQ(device.connect(&sink), SS_SUCCESS);
    ASSERT_TRUE(waitFor([&] { return sink.audioFrames() >= 3; }));
    EXPECT_EQ(device.stallCount(), 0u);
    EXPECT_EQ(device.tries(), 0u);
}

// A port whose device stays away goes on trying at the steady pace, and its destruction ends
// the watchdog in the middle of it.
TEST(SoundPortWatchdogTest, KeepsTryingWhileTheDeviceStaysAwayAndStopsWithThePort)
{
    auto device = std::make_unique<FakeStreamPort>(fakeParams(300, {10}, 20),
                                                   std::vector<FakeStreamPort::Reopen>{});
    device->stall();
    ASSERT_TRUE(waitFor([&] { return device->tries() >= 6; }));
    EXPECT_EQ(device->reopenCount(), 0u);
    device.reset();
}

// ---- what the sound libraries say

struct ProbeRun
{
    int status = -1; // the exit status, -1 when it did not end by itself
    std::vector<std::string> out, err;
};

std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// sound_probe with its standard output and error in files of its own; the bound only guards
// against a hang.
ProbeRun runSoundProbe()
{
    ProbeRun run;
    char folder[] = "/tmp/sound-probe-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return run;
    const std::string out = std::string(folder) + "/out";
    const std::string err = std::string(folder) + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(SIPSTACK_SOUND_PROBE), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, SIPSTACK_SOUND_PROBE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        // The child's pid descriptor becomes readable when it ends; the bound only guards
        // against a hang.
        int status = 0;
        const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        pollfd ending{pidFd, POLLIN, 0};
        const bool ended = pidFd >= 0 && poll(&ending, 1, 120000) == 1;
        if (pidFd >= 0)
            close(pidFd);
        if (!ended)
            kill(pid, SIGKILL);
        if (waitpid(pid, &status, 0) == pid && ended && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
    }
    run.out = linesOf(out);
    run.err = linesOf(err);
    unlink(out.c_str());
    unlink(err.c_str());
    rmdir(folder);
    return run;
}

bool holdsSoundLibraryText(const std::string& line)
{
    for (const char* part : {"ALSA", "alsa", "JACK", "Jack", "jack"})
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// ALSA probes every PCM of its configuration at each start of the layer, and the sound
// server of this test does not exist, so ALSA always has something to say; libjack's
// messages are handed to its callbacks by the probe. All of it reaches the stack's log at
// debug level (4), none of it standard error.
TEST(SoundLibraryMessagesTest, GoToTheStackLogAtDebugLevelAndNotToStandardError)
{
    const ProbeRun run = runSoundProbe();
    std::ostringstream shown;
    for (const auto& line : run.out)
        shown << "  out: " << line << "\n";
    for (const auto& line : run.err)
        shown << "  err: " << line << "\n";
    ASSERT_EQ(run.status, 0) << shown.str();
    for (const auto& line : run.err)
        EXPECT_FALSE(holdsSoundLibraryText(line)) << line;
    std::size_t alsaLines = 0;
    bool jackError = false;
    bool jackInfo = false;
    for (const auto& line : run.out) {
        if (line.rfind("4|alsa ", 0) == 0)
            ++alsaLines;
        jackError = jackError || line == "4|jack probe jack error";
        jackInfo = jackInfo || line == "4|jack probe jack info";
    }
    EXPECT_GT(alsaLines, 0u) << shown.str();
    EXPECT_TRUE(jackError) << shown.str();
    EXPECT_TRUE(jackInfo) << shown.str();
}

} // namespace
