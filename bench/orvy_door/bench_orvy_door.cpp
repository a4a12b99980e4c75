// The whole program as a user meets it, on the demo installation: `orvy` on an X server of
// this benchmark's own, logged in through its login window (door_window.py beside this file,
// which starts the demo installation and the program as bench_orvy_memory's window_calls.py
// does), against the media facade in this process (a local account, no sound) as the
// baseline, one sipp door station scenario for both.
//
// - Ring: a door call rings (the demo door's INVITE; sipp rings RING_MS, then cancels), in
//   rounds of two calls, one to the program and one to the facade, in the order AB BA AB ...
//   From sipp's message trace: the INVITE to its 180 (target: the program's median at most
//   the facade's + 2 ms). From the X server: the INVITE to the program's call window mapped
//   (MapNotify at the root), and to the first frame of the door video painted in it (rows of
//   the window's picture area read every 10 ms until they show the camera's colour bars; the
//   demo installation streams its camera to the port the program asked for; target: within
//   1 s).
// - Idle: the logged-in program, no call, over IDLE_SECONDS: its CPU time (the scheduler's
//   count per thread) as a share of one core (target at most 0.2 %), and its busiest threads
//   with their context switches per second, against this process (the facade with its
//   account, the main thread asleep) over the same seconds.
// - Memory: door calls FIRST_CALL to LAST_CALL through the window (door_window.py: the demo's
//   door station rings, accept once the door video shows, TALK_S of talk, hang up, the
//   window gone), VmRSS after FIRST_CALL and after LAST_CALL with bench_orvy_memory's settle
//   rule (target: under 2 MB of growth), against this process taking as many door calls
//   from the demo's door station at the facade at the same time (answered at once, ended
//   after the same talk).
//
// Each repetition (1 unless --benchmark_repetitions says otherwise; one takes 12 to 25
// minutes) is a fresh installation and program. Each part's figures are printed as soon as
// that part is measured, and say met or missed; with more than one repetition the closing
// lines give the medians of the repetitions with their range and the calls' 90th percentiles.

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media.h>
#include <kvomedia/i_kvo_media_cb.h>
#include <kvomedia/kvomedia_types.h>

#include "kvomedia_bench_support.h"
#include "sip_peer.h"

#include <bench_common/child_process.h>
#include <bench_common/free_port.h>
#include <bench_common/process_settle.h>
#include <bench_common/recording_reporter.h>
#include <bench_common/sipp_trace.h>
#include <bench_common/xvfb.h>
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;
using namespace std::chrono_literals;

constexpr int RING_ROUNDS = 10;
constexpr int RING_MS = 3000;
constexpr int IDLE_SECONDS = 60;
constexpr int FIRST_CALL = 10;
constexpr int LAST_CALL = 100;
constexpr double TALK_S = 1.0;
constexpr const char* DOOR = "7001";
constexpr const char* CALL_WINDOW = "Orvy - Widget";

constexpr double TARGET_180_EXTRA_S = 0.002;
constexpr double TARGET_PAINTED_S = 1.0;
constexpr double TARGET_IDLE_PERCENT = 0.2;
constexpr double TARGET_GROWTH_KB = 2048;

// Guards against a hang, far above what a step takes on a loaded machine. The driver bounds
// each step of a call itself; the bound of a call here only catches a driver that hangs, so it
// is per call: a slow machine makes the calls slower, never too many.
constexpr auto STEP_BOUND = 60s;
constexpr auto START_BOUND = 5min;
constexpr auto CALL_BOUND = 10min;

std::string display;
std::string scratch;

// ---- the door station (sipp) ----------------------------------------------------------------

// The demo door's INVITE (tools/demo/door_station.xml); the door rings for the default pause
// (-d), then cancels.
const char* RING_SCENARIO = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="door rings">
  <Global variables="door" />
  <send retrans="500">
    <![CDATA[
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Front door" <sip:[$door]@[local_ip]:[local_port]>;tag=[pid]door[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:[$door]@[local_ip]:[local_port]>
Max-Forwards: 70
X-Calltype: doorcall
X-UID: [$door]
Content-Type: application/sdp
Content-Length: [len]

v=0
o=door 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio [media_port] RTP/AVP 8 101
a=rtpmap:8 PCMA/8000
a=rtpmap:101 telephone-event/8000
a=sendrecv
    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="180" />
  <pause />
  <send>
    <![CDATA[
CANCEL sip:[service]@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: "Front door" <sip:[$door]@[local_ip]:[local_port]>;tag=[pid]door[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <recv response="487" />
  <send>
    <![CDATA[
ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: "Front door" <sip:[$door]@[local_ip]:[local_port]>;tag=[pid]door[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
</scenario>
)";

int callCounter = 0;

std::string newCallId()
{
    return "orvy-door-" + std::to_string(::getpid()) + "-" + std::to_string(++callCounter);
}

// One sipp door call of `scenario` to 127.0.0.1:<port> with the Call-ID `callId`; its
// message trace goes to `trace`. The pid of sipp, or -1.
pid_t startDoor(const std::string& scenario, int port, const std::string& user,
                const std::string& callId, const std::string& trace)
{
    // sipp binds four sockets from its media port: a locked block that other peers leave alone.
    static testpeer::UdpPortBlock mediaPorts;
    const int mediaPort =
        mediaPorts.start() != 0 ? mediaPorts.start() : bench_common::freeUdpPort();
    std::remove(trace.c_str());
    return bench_common::spawnQuiet(
        {"sipp", "127.0.0.1:" + std::to_string(port), "-sf", scenario, "-set", "door", DOOR,
         "-s", user, "-i", "127.0.0.1", "-p", std::to_string(bench_common::freeUdpPort()), "-mp",
         std::to_string(mediaPort), "-m", "1", "-d", std::to_string(RING_MS), "-nostdin",
         "-cid_str", callId, "-trace_msg", "-message_file", trace, "-timeout", "120s",
         "-timeout_error"});
}

// The exit status of a door station, or -1 when it did not end within `bound` (it is
// ended then).
int waitDoor(pid_t& pid, std::chrono::seconds bound)
{
    const auto deadline = Clock::now() + bound;
    while (pid > 0) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(10ms);
    }
    bench_common::endChild(pid);
    return -1;
}

// ---- the facade (the baseline) ----------------------------------------------------------------

class FacadeClient : public kvobench::NoEvents
{
public:
    void onIncomingCall(const kvoMedia::KvoCall& call) override
    {
        kvoMedia::CommandExecuter* answering = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            incoming_.insert(call.sipCallId);
            answering = autoAnswer_;
        }
        changed_.notify_all();
        // (void): a refused answer shows as the door station's failure.
        if (answering != nullptr)
            (void)answering->acceptCall(call.sipCallId);
    }
    void onCallStateChanged(const kvoMedia::KvoCall& call) override
    {
        if (call.state != kvoMedia::KVO_CONNECTED)
            return;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            confirmed_.insert(call.sipCallId);
        }
        changed_.notify_all();
    }
    void setAutoAnswer(kvoMedia::CommandExecuter* media)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        autoAnswer_ = media;
    }
    bool waitConfirmed(const std::string& callId, std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        const bool seen =
            changed_.wait_for(guard, bound, [&] { return confirmed_.count(callId) != 0; });
        confirmed_.erase(callId);
        incoming_.erase(callId);
        return seen;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> incoming_;
    std::set<std::string> confirmed_;
    kvoMedia::CommandExecuter* autoAnswer_ = nullptr;
};

struct Facade
{
    FacadeClient client;
    std::unique_ptr<kvobench::FacadeHost> host;
    std::string user;
    int port = 0;
};
std::unique_ptr<Facade> facade;

// The facade with a local account for `user` (the program's request user), made once.
bool facadeFor(const std::string& user, std::string& error)
{
    if (facade) {
        if (facade->user == user)
            return true;
        error = "the request user changed";
        return false;
    }
    auto made = std::make_unique<Facade>();
    made->user = user;
    try {
        made->host = std::make_unique<kvobench::FacadeHost>(
            made->client, kvoMedia::KvoAudioSettings::AM_NO_AUDIO,
            [&](kvoMedia::KvoMediaSettings& settings) { made->port = settings.sip.sipPort; });
    } catch (const kvoMedia::initFailed&) {
        error = "the facade did not start";
        return false;
    }
    kvoMedia::KvoAccount account;
    if (!made->host->executer->createLocalAccount(user, account) ||
        made->host->executer->registerAccount(account.id, 0).code != kvoMedia::KVO_OK) {
        error = "the facade's account was not registered";
        return false;
    }
    facade = std::move(made);
    return true;
}

// ---- the X server: the call window and its picture ------------------------------------------

class Screen
{
public:
    bool open()
    {
        x_ = XOpenDisplay(display.c_str());
        if (!x_)
            return false;
        XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
        XSync(x_, True);
        return true;
    }
    ~Screen()
    {
        if (x_)
            XCloseDisplay(x_);
    }
    int fd() const { return ConnectionNumber(x_); }
    void forget() { XSync(x_, True); }

    // The next event of the root's children: a call window mapped (`mapped`) or a window
    // unmapped or destroyed (`gone`); false when none is queued.
    bool next(Window& mapped, Window& gone)
    {
        mapped = gone = 0;
        while (XPending(x_)) {
            XEvent event;
            XNextEvent(x_, &event);
            if (event.type == MapNotify && name(event.xmap.window) == CALL_WINDOW)
                mapped = event.xmap.window;
            else if (event.type == UnmapNotify)
                gone = event.xunmap.window;
            else if (event.type == DestroyNotify)
                gone = event.xdestroywindow.window;
            else
                continue;
            return true;
        }
        return false;
    }

    // The call window's picture area (the door video) on the screen, as main_road.py's
    // call_picture(): from grid row 2 between the side borders, above the command row and
    // its two free rows. False when the window is gone.
    bool pictureArea(Window window, int& x, int& y, int& width, int& height)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x_, window, &attributes))
            return false;
        Window child = 0;
        XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
        const int top = 22 + 2 * 40;
        x += 21;
        y += top;
        width = attributes.width - 2 * 21;
        height = attributes.height - 21 - 4 * 40 - top;
        return width > 0 && height > 0;
    }

    // True when one of eight rows of the area shows the camera's test pattern: its colour
    // bars in their order (main_road.py's bars_shown()).
    bool barsShown(int x, int y, int width, int height)
    {
        for (int row = 0; row < 8; ++row) {
            const int at = y + height / 6 + row * (height * 4 / 6) / 8;
            XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, at, width, 1, AllPlanes,
                                      ZPixmap);
            if (!image)
                continue;
            const bool shown = barsInRow(image, width);
            XDestroyImage(image);
            if (shown)
                return true;
        }
        return false;
    }

private:
    static bool barsInRow(XImage* image, int width)
    {
        static const int BARS[6][3] = {{192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                       {192, 0, 192}, {192, 0, 0},   {0, 0, 192}};
        int found = 0;
        int runBar = -1;
        int runLength = 0;
        const auto close = [&] {
            if (runBar >= 0 && runLength >= 8 && found < 6 && runBar == found)
                ++found;
        };
        for (int i = 0; i < width; ++i) {
            const unsigned long pixel = XGetPixel(image, i, 0);
            const int rgb[3] = {static_cast<int>((pixel >> 16) & 0xff),
                                static_cast<int>((pixel >> 8) & 0xff),
                                static_cast<int>(pixel & 0xff)};
            int bar = -1;
            for (int b = 0; b < 6 && bar < 0; ++b) {
                if (std::abs(rgb[0] - BARS[b][0]) < 56 && std::abs(rgb[1] - BARS[b][1]) < 56 &&
                    std::abs(rgb[2] - BARS[b][2]) < 56)
                    bar = b;
            }
            if (bar == runBar) {
                ++runLength;
            } else {
                close();
                runBar = bar;
                runLength = 1;
            }
        }
        close();
        return found == 6;
    }

    std::string name(Window window)
    {
        char* text = nullptr;
        std::string result;
        if (XFetchName(x_, window, &text) && text)
            result = text;
        if (text)
            XFree(text);
        return result;
    }

    Display* x_ = nullptr;
};

// ---- the driver of the program (door_window.py) ----------------------------------------------

class Driver
{
public:
    explicit Driver(const std::string& errors)
        : errors_(errors)
    {
        pid_ = bench_common::spawnPiped(
            {"python3", DOOR_WINDOW, "--program", ORVY_PROGRAM, "--build", BUILD_DIR},
            {"DISPLAY=" + display}, errors, to_, from_);
    }
    // The driver sees the end of its input and stops the program and the installation; it
    // is ended when it has not gone within a minute.
    ~Driver()
    {
        if (to_ >= 0)
            ::close(to_);
        if (from_ >= 0)
            ::close(from_);
        const auto deadline = Clock::now() + 60s;
        while (pid_ > 0 && Clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = 0;
            else
                std::this_thread::sleep_for(50ms);
        }
        bench_common::endChild(pid_);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool say(const std::string& line)
    {
        const std::string text = line + "\n";
        return ::write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The next line; false at the end of the output or after `bound`.
    bool readLine(std::string& line, std::chrono::seconds bound)
    {
        const auto deadline = Clock::now() + bound;
        line.clear();
        for (;;) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || from_ < 0)
                return false;
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0)
                continue;
            char chunk[512];
            const ssize_t got = ::read(from_, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // What went wrong: `what`, the driver's error line when it gave one, and the last lines
    // of its standard error.
    std::string failure(const std::string& what, const std::string& line) const
    {
        std::string text = what;
        if (line.compare(0, 6, "error ") == 0)
            text += ": " + line.substr(6);
        std::ifstream in(errors_);
        std::vector<std::string> lines;
        std::string l;
        while (std::getline(in, l))
            lines.push_back(l);
        for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
            text += "\n    " + lines[i];
        return text;
    }

private:
    std::string errors_;
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

// ---- one repetition --------------------------------------------------------------------------

struct ThreadUse
{
    std::string name;
    double cpu = 0; // seconds
    double switches = 0;
};

// Seconds on a CPU of /proc/<path>: the scheduler's own count (schedstat, nanoseconds), else
// utime + stime, which are sampled at the clock tick and too coarse for an idle thread.
double cpuSecondsOf(const std::string& path)
{
    std::ifstream schedstat("/proc/" + path + "/schedstat");
    double nanoseconds = -1;
    if (schedstat >> nanoseconds && nanoseconds >= 0)
        return nanoseconds / 1e9;
    const long ticks = bench_common::cpuTicksOf(path);
    return ticks < 0 ? 0 : static_cast<double>(ticks) / ::sysconf(_SC_CLK_TCK);
}

// Every thread of the process: name, CPU time and context switches (voluntary and not).
std::map<int, ThreadUse> threadsOf(pid_t pid)
{
    std::map<int, ThreadUse> threads;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return threads;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = std::to_string(pid) + "/task/" + entry->d_name;
        ThreadUse use;
        std::ifstream comm("/proc/" + path + "/comm");
        std::getline(comm, use.name);
        use.cpu = cpuSecondsOf(path);
        use.switches = bench_common::statusValueOf(path, "voluntary_ctxt_switches") +
                       bench_common::statusValueOf(path, "nonvoluntary_ctxt_switches");
        threads[std::atoi(entry->d_name)] = use;
    }
    ::closedir(dir);
    return threads;
}

struct Idle
{
    double percent = 0;               // of one core
    std::vector<ThreadUse> threads;   // CPU and switches over the time, busiest first
};

Idle idleOver(const std::map<int, ThreadUse>& before, const std::map<int, ThreadUse>& after,
              double seconds)
{
    Idle idle;
    double cpu = 0;
    for (const auto& [tid, use] : after) {
        ThreadUse change = use;
        const auto was = before.find(tid);
        if (was != before.end()) {
            change.cpu -= was->second.cpu;
            change.switches -= was->second.switches;
        }
        cpu += change.cpu;
        idle.threads.push_back(change);
    }
    // Threads that ended meanwhile are not counted.
    idle.percent = 100.0 * cpu / seconds;
    std::sort(idle.threads.begin(), idle.threads.end(),
              [](const auto& a, const auto& b) { return a.cpu > b.cpu; });
    return idle;
}

struct Repetition
{
    std::vector<double> program180, facade180, shown, painted; // seconds per call
    int unpainted = 0;                                          // calls with no frame
    Idle programIdle, facadeIdle;
    double programFrom = 0, programTo = 0, facadeFrom = 0, facadeTo = 0; // VmRSS, kB
    std::vector<double> programCurve; // VmRSS after every tenth call, unsettled, kB
    std::vector<double> windowWaits;  // per window call: the door station's start to the window, s
    double programGrowth() const { return programTo - programFrom; }
    double facadeGrowth() const { return facadeTo - facadeFrom; }
};
std::vector<Repetition> repetitions;

void printRing(const std::vector<Repetition>& runs);
void printIdle(const std::vector<Repetition>& runs, std::size_t first);
void printMemory(const std::vector<Repetition>& runs, std::size_t first);
void printWindowWaits(const std::vector<Repetition>& runs);

// A ring at the program: the INVITE to its 180, to the call window mapped, and to the first
// painted frame of the door video (-1 when none came while it rang); until the window is
// gone again.
bool ringProgram(Screen& screen, int port, const std::string& user, Repetition& r,
                 std::string& error)
{
    const std::string callId = newCallId();
    const std::string trace = scratch + "/ring.log";
    screen.forget();
    pid_t door = startDoor(scratch + "/ring.xml", port, user, callId, trace);
    if (door <= 0) {
        error = "sipp did not start";
        return false;
    }
    Window window = 0;
    bool gone = false;
    Wall::time_point mappedAt, paintedAt;
    bool painted = false;
    int status = -2;
    const auto deadline = Clock::now() + STEP_BOUND;
    while (Clock::now() < deadline && !(status != -2 && (gone || window == 0))) {
        Window mapped = 0, unmapped = 0;
        while (screen.next(mapped, unmapped)) {
            if (mapped && !window) {
                mappedAt = Wall::now();
                window = mapped;
            }
            if (unmapped && unmapped == window)
                gone = true;
        }
        if (window && !gone && !painted) {
            int x, y, width, height;
            if (screen.pictureArea(window, x, y, width, height) &&
                screen.barsShown(x, y, width, height)) {
                paintedAt = Wall::now();
                painted = true;
            }
        }
        if (status == -2 && door > 0) {
            int raw = 0;
            if (::waitpid(door, &raw, WNOHANG) == door) {
                door = 0;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            }
        }
        pollfd p{screen.fd(), POLLIN, 0};
        ::poll(&p, 1, window && !painted ? 10 : 50);
    }
    bench_common::endChild(door);
    if (status != 0) {
        error = status == -2 ? "the door station did not end" : "the door station failed";
        return false;
    }
    if (!window) {
        error = "no call window";
        return false;
    }
    if (!gone) {
        error = "the call window stayed after the door cancelled";
        return false;
    }
    const auto calls = bench_common::readSippTrace(trace);
    if (!calls.to180.count(callId)) {
        error = "no 180 in the door station's trace";
        return false;
    }
    const double invited = calls.invited.at(callId);
    r.program180.push_back(calls.to180.at(callId));
    r.shown.push_back(bench_common::daySeconds(invited, bench_common::dayTime(mappedAt)));
    if (painted)
        r.painted.push_back(bench_common::daySeconds(invited, bench_common::dayTime(paintedAt)));
    else
        ++r.unpainted;
    return true;
}

bool ringFacade(Repetition& r, std::string& error)
{
    const std::string callId = newCallId();
    const std::string trace = scratch + "/ring-facade.log";
    pid_t door = startDoor(scratch + "/ring.xml", facade->port, facade->user, callId, trace);
    if (door <= 0 || waitDoor(door, STEP_BOUND) != 0) {
        error = "the door station failed at the facade";
        return false;
    }
    const auto calls = bench_common::readSippTrace(trace);
    if (!calls.to180.count(callId)) {
        error = "no 180 from the facade in the door station's trace";
        return false;
    }
    r.facade180.push_back(calls.to180.at(callId));
    return true;
}

// The facade's side of the memory part: door calls from the demo's door station, answered
// at once, ended after the talk; VmRSS of this process after FIRST_CALL and LAST_CALL.
void facadeCalls(Repetition& r, std::string& error)
{
    kvoMedia::KvoMediaThreadRegistration registration;
    facade->client.setAutoAnswer(facade->host->executer.get());
    for (int call = 1; call <= LAST_CALL && error.empty(); ++call) {
        const std::string callId = newCallId();
        pid_t door = startDoor(DEMO_DOOR_STATION, facade->port, facade->user, callId,
                               scratch + "/call-facade.log");
        if (door <= 0 || !facade->client.waitConfirmed(callId, STEP_BOUND)) {
            error = "the facade's call " + std::to_string(call) + " did not connect";
            bench_common::endChild(door);
            break;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(TALK_S));
        if (facade->host->executer->disconnectCall(callId).code != kvoMedia::KVO_OK ||
            waitDoor(door, STEP_BOUND) != 0) {
            error = "the facade's call " + std::to_string(call) + " did not end";
            break;
        }
        if (call == FIRST_CALL || call == LAST_CALL) {
            bench_common::settle(::getpid());
            (call == FIRST_CALL ? r.facadeFrom : r.facadeTo) = bench_common::statusKb(::getpid(),
                                                                                      "VmRSS");
        }
    }
    facade->client.setAutoAnswer(nullptr);
}

bool repetition(Repetition& r, std::string& error)
{
    Screen screen;
    if (!screen.open()) {
        error = "no X display";
        return false;
    }
    Driver driver(scratch + "/driver.err");
    std::string line;
    int pid = 0, port = 0;
    char user[64] = {0};
    if (!driver.readLine(line, std::chrono::duration_cast<std::chrono::seconds>(START_BOUND)) ||
        std::sscanf(line.c_str(), "ready %d %d %63s", &pid, &port, user) != 3) {
        error = driver.failure("the program did not start and log in", line);
        return false;
    }
    if (!facadeFor(user, error))
        return false;

    // Ring: AB BA AB ...
    for (int round = 0; round < RING_ROUNDS; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool programFirst = round % 2 == 0;
            const bool ok = (turn == 0) == programFirst ? ringProgram(screen, port, user, r, error)
                                                        : ringFacade(r, error);
            if (!ok) {
                error = "ring " + std::to_string(round + 1) + ": " + error;
                return false;
            }
        }
    }
    const std::size_t run = repetitions.size() + 1;
    std::printf("Run %zu, ring:\n", run);
    printRing({r});

    // Idle: both quiet first.
    bench_common::settle(pid);
    bench_common::settle(::getpid());
    const auto programBefore = threadsOf(pid);
    const auto facadeBefore = threadsOf(::getpid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(IDLE_SECONDS));
    const auto programAfter = threadsOf(pid);
    const auto facadeAfter = threadsOf(::getpid());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (programAfter.empty()) {
        error = "the program ended while idle";
        return false;
    }
    r.programIdle = idleOver(programBefore, programAfter, seconds);
    r.facadeIdle = idleOver(facadeBefore, facadeAfter, seconds);
    std::printf("Run %zu, idle:\n", run);
    printIdle({r}, run);

    // Memory: the window's calls and the facade's at the same time.
    std::string facadeError;
    std::thread facadeSide([&] { facadeCalls(r, facadeError); });
    bool ok = driver.say("calls " + std::to_string(LAST_CALL) + " " + std::to_string(TALK_S));
    if (!ok)
        error = driver.failure("the driver took no calls", "");
    int done = 0;
    while (ok) {
        if (!driver.readLine(line, std::chrono::duration_cast<std::chrono::seconds>(CALL_BOUND))) {
            error = driver.failure("the window's call " + std::to_string(done + 1) + " did not end",
                                   line);
            ok = false;
            break;
        }
        int call = 0, called = 0;
        double waited = 0;
        if (std::sscanf(line.c_str(), "called %d %d %lf", &call, &called, &waited) == 3) {
            done = call;
            r.windowWaits.push_back(waited);
            if (call % 10 == 0)
                r.programCurve.push_back(bench_common::statusKb(called, "VmRSS"));
            if (call == FIRST_CALL || call == LAST_CALL) {
                bench_common::settle(called);
                (call == FIRST_CALL ? r.programFrom : r.programTo) =
                    bench_common::statusKb(called, "VmRSS");
            }
            ok = driver.say("go");
            if (!ok)
                error =
                    driver.failure("the driver went away after call " + std::to_string(call), line);
        } else if (line == "calls done") {
            break;
        } else {
            error = driver.failure("the window's calls failed", line);
            ok = false;
        }
    }
    facadeSide.join();
    if (ok && !facadeError.empty()) {
        error = facadeError;
        ok = false;
    }
    if (ok) {
        std::printf("Run %zu, memory:\n", run);
        printMemory({r}, run);
    } else if (!r.windowWaits.empty()) {
        std::string curve;
        for (double kb : r.programCurve)
            curve += " " + std::to_string(static_cast<long>(kb));
        std::printf("Run %zu, memory, until the failure: VmRSS of the program after every tenth "
                    "call (kB):%s\n",
                    run, curve.c_str());
        printWindowWaits({r});
    }
    return ok;
}

void BM_ProgramOnTheDemo(benchmark::State& state)
{
    for (auto _ : state) {
        Repetition r;
        std::string error;
        if (!repetition(r, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            state.SkipWithError(error.c_str());
            return;
        }
        const double p180 = bench_common::medianOf(r.program180);
        const double f180 = bench_common::medianOf(r.facade180);
        state.counters["program_180_ms"] = p180 * 1e3;
        state.counters["facade_180_ms"] = f180 * 1e3;
        state.counters["shown_ms"] = bench_common::medianOf(r.shown) * 1e3;
        if (!r.painted.empty())
            state.counters["painted_ms"] = bench_common::medianOf(r.painted) * 1e3;
        state.counters["idle_pct"] = r.programIdle.percent;
        state.counters["growth_kB"] = r.programGrowth();
        state.SetIterationTime(p180 - f180);
        repetitions.push_back(r);
    }
}
BENCHMARK(BM_ProgramOnTheDemo)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the figures -------------------------------------------------------------------------------
// Each part's figures are printed as soon as that part of a repetition is measured (a later
// failure keeps them); with more than one repetition, the closing lines give them again over
// all of them.

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double at = share * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// "<median of the repetitions> [<lowest>..<highest>]" of a figure, in `unit` (a scale from
// the figure's own), with `decimals`.
template <typename Figure>
std::string acrossRuns(const std::vector<Repetition>& runs, Figure figure, double scale,
                       int decimals, std::vector<double>* out = nullptr)
{
    std::vector<double> values;
    for (const auto& r : runs)
        values.push_back(figure(r) * scale);
    if (out)
        *out = values;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[96];
    if (values.size() == 1)
        std::snprintf(text, sizeof text, "%.*f", decimals, values.front());
    else
        std::snprintf(text, sizeof text, "%.*f [%.*f..%.*f]", decimals,
                      bench_common::medianOf(values), decimals, *low, decimals, *high);
    return text;
}

std::vector<double> pooled(const std::vector<Repetition>& runs,
                           std::vector<double> Repetition::*calls)
{
    std::vector<double> all;
    for (const auto& r : runs)
        all.insert(all.end(), (r.*calls).begin(), (r.*calls).end());
    return all;
}

std::string threadList(const Idle& idle, double seconds)
{
    std::string text;
    for (std::size_t i = 0; i < idle.threads.size() && i < 6; ++i) {
        const auto& t = idle.threads[i];
        if (t.switches <= 0 && t.cpu <= 0)
            break;
        char part[128];
        std::snprintf(part, sizeof part, "%s%s %.3f%% %.2f/s", i ? ", " : "", t.name.c_str(),
                      100.0 * t.cpu / seconds, t.switches / seconds);
        text += part;
    }
    return text;
}

void printRing(const std::vector<Repetition>& runs)
{
    const auto median = [](const std::vector<double>& v) { return bench_common::medianOf(v); };
    std::vector<double> extra;
    const std::string program180 = acrossRuns(
        runs, [&](const Repetition& r) { return median(r.program180); }, 1e3, 2);
    const std::string facade180 = acrossRuns(
        runs, [&](const Repetition& r) { return median(r.facade180); }, 1e3, 2);
    const std::string extraText = acrossRuns(
        runs, [&](const Repetition& r) { return median(r.program180) - median(r.facade180); }, 1e3,
        2, &extra);
    const double extraMedian = bench_common::medianOf(extra);
    std::printf("INVITE to 180 (sipp's trace, %d calls each per repetition, alternating): the "
                "program %s ms (p90 %.2f), the facade in this process (baseline) %s ms (p90 "
                "%.2f)\n  the program's extra %s ms (target at most %.1f ms): %s\n",
                RING_ROUNDS, program180.c_str(),
                percentile(pooled(runs, &Repetition::program180), 0.9) * 1e3, facade180.c_str(),
                percentile(pooled(runs, &Repetition::facade180), 0.9) * 1e3, extraText.c_str(),
                TARGET_180_EXTRA_S * 1e3,
                extraMedian <= TARGET_180_EXTRA_S * 1e3 ? "met" : "MISSED");
    std::printf("INVITE to the call window mapped: %s ms (p90 %.0f)\n",
                acrossRuns(
                    runs, [&](const Repetition& r) { return median(r.shown); }, 1e3, 0)
                    .c_str(),
                percentile(pooled(runs, &Repetition::shown), 0.9) * 1e3);
    int unpainted = 0;
    for (const auto& r : runs)
        unpainted += r.unpainted;
    const auto painted = pooled(runs, &Repetition::painted);
    if (painted.empty()) {
        std::printf("INVITE to the door video's first painted frame: none within %d ms: MISSED\n",
                    RING_MS);
    } else {
        std::vector<double> medians;
        const std::string text = acrossRuns(
            runs,
            [&](const Repetition& r) {
                return r.painted.empty() ? RING_MS / 1e3 : median(r.painted);
            },
            1e3, 0, &medians);
        const double p90 = percentile(painted, 0.9);
        std::printf("INVITE to the door video's first painted frame (the demo's camera): %s ms "
                    "(p90 %.0f ms, %d of %zu calls without a frame within %d ms; target within "
                    "%.0f ms): %s\n",
                    text.c_str(), p90 * 1e3, unpainted, painted.size() + unpainted, RING_MS,
                    TARGET_PAINTED_S * 1e3,
                    bench_common::medianOf(medians) <= TARGET_PAINTED_S * 1e3 && unpainted == 0
                        ? "met"
                        : "MISSED");
    }
    std::fflush(stdout);
}

// `first` numbers the first of `runs` in the lines that name a run.
void printIdle(const std::vector<Repetition>& runs, std::size_t first)
{
    std::vector<double> idle;
    const std::string programIdle = acrossRuns(
        runs, [](const Repetition& r) { return r.programIdle.percent; }, 1, 3, &idle);
    std::printf("Idle, logged in, over %d s: the program %s %% of a core, the facade in this "
                "process (baseline) %s %% (target at most %.1f %%): %s\n",
                IDLE_SECONDS, programIdle.c_str(),
                acrossRuns(
                    runs, [](const Repetition& r) { return r.facadeIdle.percent; }, 1, 3)
                    .c_str(),
                TARGET_IDLE_PERCENT,
                bench_common::medianOf(idle) <= TARGET_IDLE_PERCENT ? "met" : "MISSED");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::printf("  run %zu, busiest threads (CPU of a core, context switches/s): program: %s\n",
                    first + i, threadList(runs[i].programIdle, IDLE_SECONDS).c_str());
        std::printf("  run %zu, baseline: %s\n", first + i,
                    threadList(runs[i].facadeIdle, IDLE_SECONDS).c_str());
    }
    std::fflush(stdout);
}

void printMemory(const std::vector<Repetition>& runs, std::size_t first)
{
    std::vector<double> growth;
    const std::string programGrowth = acrossRuns(
        runs, [](const Repetition& r) { return r.programGrowth(); }, 1, 0, &growth);
    for (std::size_t i = 0; i < runs.size(); ++i)
        std::printf("  run %zu: VmRSS of the program %.0f -> %.0f kB, of this process %.0f -> "
                    "%.0f kB\n",
                    first + i, runs[i].programFrom, runs[i].programTo, runs[i].facadeFrom,
                    runs[i].facadeTo);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::string curve;
        for (double kb : runs[i].programCurve)
            curve += " " + std::to_string(static_cast<long>(kb));
        std::printf("  run %zu: VmRSS of the program after every tenth call (kB):%s\n", first + i,
                    curve.c_str());
    }
    std::printf("VmRSS growth from door call %d to %d: through the window %s kB, the facade in "
                "this process (baseline) %s kB (target under %.0f kB): %s\n",
                FIRST_CALL, LAST_CALL, programGrowth.c_str(),
                acrossRuns(
                    runs, [](const Repetition& r) { return r.facadeGrowth(); }, 1, 0)
                    .c_str(),
                TARGET_GROWTH_KB,
                bench_common::medianOf(growth) < TARGET_GROWTH_KB ? "met" : "MISSED");
    printWindowWaits(runs);
}

// How long the calls of the memory part waited for their window (the driver gives up after
// a minute: a guard against a hang).
void printWindowWaits(const std::vector<Repetition>& runs)
{
    const auto waits = pooled(runs, &Repetition::windowWaits);
    if (!waits.empty())
        std::printf("The door station's start to the call window found, %zu calls through the "
                    "window (looked for every 0.2 s): median %.2f s, p90 %.2f s, longest %.2f s\n",
                    waits.size(), bench_common::medianOf(waits), percentile(waits, 0.9),
                    *std::max_element(waits.begin(), waits.end()));
    std::fflush(stdout);
}

// The closing lines: the figures over every repetition, when there was more than one.
void printFigures()
{
    if (repetitions.size() < 2)
        return;
    std::printf("\nMedians of %zu repetitions [their range]; p90 over every call of them.\n",
                repetitions.size());
    printRing(repetitions);
    printIdle(repetitions, 1);
    printMemory(repetitions, 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 1))
        return 1;
    // A driver that went away is an error of its run (EPIPE), not the end of this program.
    ::signal(SIGPIPE, SIG_IGN);
    char folder[] = "/tmp/bench-orvy-door-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }
    scratch = folder;
    std::ofstream(scratch + "/ring.xml") << RING_SCENARIO;
    pid_t server = -1;
    if (!bench_common::startXvfb(server, display)) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        bench_common::endChild(server);
        return 1;
    }
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printFigures();
    // The facade goes before the process's static objects do.
    facade.reset();
    benchmark::Shutdown();
    bench_common::endChild(server);
    std::system(("rm -rf '" + scratch + "'").c_str());
    return 0;
}
