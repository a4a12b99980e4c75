// SIP timings of the media facade on loopback, with a door station that is a plain UDP
// socket in this program (it sends the same requests to both user agents and times them).
//
// Baseline_Baresip_InviteTo180 / Facade_InviteTo180: from the INVITE leaving the door
// station to its 180 Ringing, against baresip as UAS (its own process, same machine) and
// against the facade with a local account. Facade_InviteToIncomingEvent: INVITE to the
// client's onIncomingCall. Facade_AcceptTo200: the client's acceptCall to the 200 OK at the
// door. MediaLibrary_InviteTo180: the media library without the facade (its account sends
// the 180 before the facade hears of the call). Facade_ByeToDisconnected: the door's BYE to the client's KVO_DISCONNECTED event.
// Every case: 5 repetitions of a fixed number of calls; the closing lines print medians and
// spread, and the ratio against baresip.

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>
#include <kvomedia/kvomedia_types.h>

#include <log/log.h>

#include <nukmedia/logger.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/system.h>

#include "kvomedia_bench_support.h"

#include <bench_common/child_process.h>
#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- the door station: a UDP socket on 127.0.0.1 ------------------------------------------

class DoorSocket
{
public:
    DoorSocket()
    {
        fd_ = bench_common::boundLoopbackSocket(SOCK_DGRAM, port_);
    }
    ~DoorSocket() { ::close(fd_); }
    int port() const { return port_; }

    void send(const std::string& text, int toPort) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(toPort));
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next response with that status code to a request of that method in the call;
    // empty after 5 s.
    std::string waitFor(int status, const std::string& method, const std::string& callId,
                        std::chrono::milliseconds limit = 5000ms) const
    {
        const auto deadline = Clock::now() + limit;
        char buffer[8192];
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            const std::string message(buffer, static_cast<std::size_t>(n));
            const std::string statusLine = "SIP/2.0 " + std::to_string(status) + " ";
            if (message.compare(0, statusLine.size(), statusLine) == 0 &&
                header(message, "Call-ID") == callId &&
                header(message, "CSeq").find(method) != std::string::npos)
                return message;
        }
        return std::string();
    }

    static std::string header(const std::string& message, const std::string& name)
    {
        const std::string key = "\r\n" + name + ":";
        const auto at = message.find(key);
        if (at == std::string::npos)
            return std::string();
        auto start = at + key.size();
        while (start < message.size() && message[start] == ' ')
            ++start;
        return message.substr(start, message.find("\r\n", start) - start);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

struct Dialog
{
    std::string callId;
    std::string user;
    int remotePort = 0;
    std::string toWithTag;
};

std::string request(const DoorSocket& door, const Dialog& dialog, const std::string& method,
                    int cseq, const std::string& branch, const std::string& to,
                    const std::string& body = std::string())
{
    const std::string local = "127.0.0.1:" + std::to_string(door.port());
    return crlf(method + " sip:" + dialog.user + "@127.0.0.1:" +
                std::to_string(dialog.remotePort) + " SIP/2.0\n" + "Via: SIP/2.0/UDP " + local +
                ";branch=" + branch + "\n" + "From: \"Door 1\" <sip:door@" + local +
                ">;tag=door-" + dialog.callId + "\n" + "To: " + to + "\n" +
                "Call-ID: " + dialog.callId + "\n" + "CSeq: " + std::to_string(cseq) + " " +
                method + "\n" + "Contact: <sip:door@" + local + ">\n" + "Max-Forwards: 70\n" +
                (method == "INVITE" ? "X-Calltype: doorcall\nContent-Type: application/sdp\n"
                                    : "") +
                "Content-Length: " + std::to_string(body.size()) + "\n\n") +
           body;
}

std::string offer()
{
    return crlf("v=0\no=door 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                "m=audio 40000 RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\n"
                "a=rtpmap:101 telephone-event/8000\na=sendrecv\n");
}

int counter = 0;

Dialog newDialog(const std::string& user, int port)
{
    Dialog dialog;
    dialog.callId = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    dialog.user = user;
    dialog.remotePort = port;
    return dialog;
}

std::string branch(const Dialog& dialog, const char* what)
{
    return std::string("z9hG4bK-") + what + "-" + dialog.callId;
}

// ---- baresip as UAS --------------------------------------------------------------------------

class Baresip
{
public:
    Baresip()
    {
        port_ = bench_common::freeUdpPort();
        char pattern[] = "/tmp/kvomedia-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::ofstream(dir_ + "/config")
            << "poll_method epoll\nsip_listen 127.0.0.1:" << port_
            << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule ausine.so\n"
               "audio_player ausine,x\naudio_source ausine,440\naudio_alert ausine,x\n"
               "module_app account.so\nsip_trans_def udp\n";
        std::ofstream(dir_ + "/accounts") << "<sip:bench@127.0.0.1>;regint=0;answermode=manual\n";
        // BENCH_BARESIP_TRACE=1 keeps baresip's SIP trace in <config folder>/trace.
        const bool trace = std::getenv("BENCH_BARESIP_TRACE") != nullptr;
        std::vector<std::string> args = {"baresip", "-f", dir_};
        if (trace)
            args.emplace_back("-s");
        const std::string out = trace ? dir_ + "/trace" : std::string("/dev/null");
        pid_ = bench_common::spawnQuiet(std::move(args), out.c_str());
    }
    ~Baresip()
    {
        bench_common::endChild(pid_);
        std::remove((dir_ + "/config").c_str());
        std::remove((dir_ + "/accounts").c_str());
        std::remove((dir_ + "/current_contact").c_str());
        std::remove((dir_ + "/contacts").c_str());
        std::remove((dir_ + "/uuid").c_str());
        ::rmdir(dir_.c_str());
    }
    bool started() const { return pid_ > 0; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
};

// ---- the facade's client ------------------------------------------------------------------

class TimingClient : public kvobench::NoEvents
{
public:
    void onIncomingCall(const kvoMedia::KvoCall& call) override
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> guard(mutex_);
        incoming_[call.sipCallId] = now;
        changed_.notify_all();
    }
    void onCallStateChanged(const kvoMedia::KvoCall& call) override
    {
        if (call.state != kvoMedia::KVO_DISCONNECTED)
            return;
        const auto now = Clock::now();
        std::lock_guard<std::mutex> guard(mutex_);
        disconnected_[call.sipCallId] = now;
        changed_.notify_all();
    }
    bool waitIncoming(const std::string& callId, Clock::time_point& at)
    {
        return waitIn(incoming_, callId, at);
    }
    bool waitDisconnected(const std::string& callId, Clock::time_point& at)
    {
        return waitIn(disconnected_, callId, at);
    }

private:
    bool waitIn(std::map<std::string, Clock::time_point>& events, const std::string& callId,
                Clock::time_point& at)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!changed_.wait_for(guard, 5s, [&] { return events.count(callId) != 0; }))
            return false;
        at = events[callId];
        events.erase(callId);
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Clock::time_point> incoming_;
    std::map<std::string, Clock::time_point> disconnected_;
};

struct Facade
{
    TimingClient client;
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder{&client};
    std::shared_ptr<kvoMedia::CommandExecuter> media;
    int port = 0;
};

std::unique_ptr<Facade> facadeInstance;

Facade& facade()
{
    static Facade* instance = [] {
        facadeInstance = std::make_unique<Facade>();
        Facade* made = facadeInstance.get();
        kvoMedia::KvoMediaSettings settings;
        settings.sip.localAddress = "127.0.0.1";
        settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_NO_AUDIO;
        for (int attempt = 0; attempt < 3 && !made->media; ++attempt) {
            made->port = bench_common::freeUdpPort();
            settings.sip.sipPort = made->port;
            try {
                made->media = std::make_shared<kvoMedia::CommandExecuter>(&made->forwarder,
                                                                          settings);
            } catch (const kvoMedia::initFailed&) {
            }
        }
        if (made->media) {
            kvoMedia::KvoAccount account;
            made->media->createLocalAccount("client", account);
            made->media->registerAccount(account.id, 0);
        }
        return made;
    }();
    return *instance;
}

struct CallTimes
{
    double inviteTo180 = 0;
    double inviteToEvent = 0;
    double acceptTo200 = 0;
    double byeToDisconnected = 0;
};

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// One door call into the facade: INVITE, 180, the client accepts, 200, ACK, BYE, 200.
bool doorCall(const DoorSocket& door, CallTimes& times)
{
    Facade& f = facade();
    Dialog dialog = newDialog("client", f.port);
    const std::string to = "<sip:client@127.0.0.1:" + std::to_string(f.port) + ">";
    const auto invited = Clock::now();
    door.send(request(door, dialog, "INVITE", 1, branch(dialog, "inv"), to, offer()), f.port);
    const std::string ringing = door.waitFor(180, "INVITE", dialog.callId);
    const auto rung = Clock::now();
    Clock::time_point event;
    if (ringing.empty() || !f.client.waitIncoming(dialog.callId, event))
        return false;
    const auto accepting = Clock::now();
    if (f.media->acceptCall(dialog.callId).code != 0)
        return false;
    const std::string ok = door.waitFor(200, "INVITE", dialog.callId);
    const auto answered = Clock::now();
    if (ok.empty())
        return false;
    dialog.toWithTag = DoorSocket::header(ok, "To");
    door.send(request(door, dialog, "ACK", 1, branch(dialog, "ack"), dialog.toWithTag), f.port);
    const auto bye = Clock::now();
    door.send(request(door, dialog, "BYE", 2, branch(dialog, "bye"), dialog.toWithTag), f.port);
    Clock::time_point ended;
    if (!f.client.waitDisconnected(dialog.callId, ended))
        return false;
    door.waitFor(200, "BYE", dialog.callId);
    times.inviteTo180 = seconds(invited, rung);
    times.inviteToEvent = seconds(invited, event);
    times.acceptTo200 = seconds(accepting, answered);
    times.byeToDisconnected = seconds(bye, ended);
    return true;
}

constexpr int REPETITIONS = 5;
constexpr int CALLS = 40;

template <double CallTimes::*segment>
void facadeSegment(benchmark::State& state)
{
    if (!facade().media) {
        state.SkipWithError("the facade did not start");
        return;
    }
    DoorSocket door;
    for (auto _ : state) {
        CallTimes times;
        if (!doorCall(door, times)) {
            state.SkipWithError("a door call failed");
            return;
        }
        state.SetIterationTime(times.*segment);
    }
}

// INVITE to 180, then the client declines the call (603, not timed): the same work around
// the timed part as in the media-library case.
void Facade_InviteTo180(benchmark::State& state)
{
    Facade& f = facade();
    if (!f.media) {
        state.SkipWithError("the facade did not start");
        return;
    }
    DoorSocket door;
    for (auto _ : state) {
        Dialog dialog = newDialog("client", f.port);
        const std::string to = "<sip:client@127.0.0.1:" + std::to_string(f.port) + ">";
        const std::string inviteBranch = branch(dialog, "inv");
        const auto invited = Clock::now();
        door.send(request(door, dialog, "INVITE", 1, inviteBranch, to, offer()), f.port);
        const std::string ringing = door.waitFor(180, "INVITE", dialog.callId);
        const auto rung = Clock::now();
        Clock::time_point at;
        if (ringing.empty() || !f.client.waitIncoming(dialog.callId, at)) {
            state.SkipWithError("no 180 or no incoming call from the facade");
            return;
        }
        state.SetIterationTime(seconds(invited, rung));
        f.media->disconnectCall(dialog.callId);
        const std::string declined = door.waitFor(603, "INVITE", dialog.callId);
        door.send(request(door, dialog, "ACK", 1, inviteBranch, DoorSocket::header(declined, "To")),
                  f.port);
        f.client.waitDisconnected(dialog.callId, at);
    }
}
void Facade_InviteToIncomingEvent(benchmark::State& state)
{
    facadeSegment<&CallTimes::inviteToEvent>(state);
}
void Facade_AcceptTo200(benchmark::State& state)
{
    facadeSegment<&CallTimes::acceptTo200>(state);
}
void Facade_ByeToDisconnected(benchmark::State& state)
{
    facadeSegment<&CallTimes::byeToDisconnected>(state);
}

// The same INVITE to baresip; the call is cancelled afterwards (not timed).
void Baseline_Baresip_InviteTo180(benchmark::State& state)
{
    static Baresip baresip;
    if (!baresip.started()) {
        state.SkipWithError("baresip did not start");
        return;
    }
    DoorSocket door;
    // baresip needs a moment before it listens.
    for (int i = 0; i < 50; ++i) {
        Dialog probe = newDialog("bench", baresip.port());
        const std::string to = "<sip:bench@127.0.0.1:" + std::to_string(baresip.port()) + ">";
        door.send(request(door, probe, "OPTIONS", 1, branch(probe, "opt"), to), baresip.port());
        if (!door.waitFor(200, "OPTIONS", probe.callId, 100ms).empty())
            break;
        std::this_thread::sleep_for(100ms);
    }
    for (auto _ : state) {
        Dialog dialog = newDialog("bench", baresip.port());
        const std::string to = "<sip:bench@127.0.0.1:" + std::to_string(baresip.port()) + ">";
        const std::string inviteBranch = branch(dialog, "inv");
        const auto invited = Clock::now();
        door.send(request(door, dialog, "INVITE", 1, inviteBranch, to, offer()), baresip.port());
        const std::string ringing = door.waitFor(180, "INVITE", dialog.callId);
        const auto rung = Clock::now();
        if (ringing.empty()) {
            state.SkipWithError("no 180 from baresip");
            return;
        }
        state.SetIterationTime(seconds(invited, rung));
        door.send(request(door, dialog, "CANCEL", 1, inviteBranch, to), baresip.port());
        const std::string terminated = door.waitFor(487, "INVITE", dialog.callId);
        door.send(request(door, dialog, "ACK", 1, inviteBranch,
                          DoorSocket::header(terminated, "To")),
                  baresip.port());
    }
}

// The media library alone (no facade): its account answers 180 before it reports the call,
// so this is the part of Facade_InviteTo180 that the facade does not touch. The account's
// callback declines every call at once (not timed).
class QuietLogger : public nukMedia::CLoggerInterface
{
public:
    void log(int, const char*, va_list) override {}
};

class DecliningAccount : public nukMedia::CSipAccountCB
{
public:
    void onIncomingCall(nukMedia::CSipAccount*, int callId, std::uint64_t, const std::string&,
                        const std::string&) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(callId);
    }
    std::mutex mutex;
    std::vector<int> calls;
};

void MediaLibrary_InviteTo180(benchmark::State& state)
{
    QuietLogger logger;
    nukMedia::CSystemSettings settings;
    settings.sip.localAddress = "127.0.0.1";
    settings.audio.masterDeviceName = "USE_NULL_PORT";
    settings.sip.sipPort = bench_common::freeUdpPort();
    nukMedia::CSystem* system = nukMedia::CSystem::create(settings, &logger);
    if (system == nullptr) {
        state.SkipWithError("the media library did not start");
        return;
    }
    DecliningAccount callbacks;
    nukMedia::CSipAccountSettings accountSettings;
    accountSettings.user = "client";
    nukMedia::CSipAccount* account =
        nukMedia::CSipAccount::create("client", system, accountSettings, &callbacks);
    account->registerAccount(0);
    DoorSocket door;
    const int port = settings.sip.sipPort;
    for (auto _ : state) {
        Dialog dialog = newDialog("client", port);
        const std::string to = "<sip:client@127.0.0.1:" + std::to_string(port) + ">";
        const std::string inviteBranch = branch(dialog, "inv");
        const auto invited = Clock::now();
        door.send(request(door, dialog, "INVITE", 1, inviteBranch, to, offer()), port);
        const std::string ringing = door.waitFor(180, "INVITE", dialog.callId);
        const auto rung = Clock::now();
        if (ringing.empty()) {
            state.SkipWithError("no 180 from the media library");
            break;
        }
        state.SetIterationTime(seconds(invited, rung));
        door.send(request(door, dialog, "CANCEL", 1, inviteBranch, to), port);
        const std::string terminated = door.waitFor(487, "INVITE", dialog.callId);
        door.send(request(door, dialog, "ACK", 1, inviteBranch,
                          DoorSocket::header(terminated, "To")),
                  port);
    }
    nukMedia::CMediaObject::destroy(account);
    nukMedia::CSystem::destroy(system);
}

BENCHMARK(Baseline_Baresip_InviteTo180)
    ->UseManualTime()->Iterations(CALLS)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(MediaLibrary_InviteTo180)
    ->UseManualTime()->Iterations(CALLS)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Facade_InviteTo180)
    ->UseManualTime()->Iterations(CALLS)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Facade_InviteToIncomingEvent)
    ->UseManualTime()->Iterations(CALLS)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Facade_AcceptTo200)
    ->UseManualTime()->Iterations(CALLS)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Facade_ByeToDisconnected)
    ->UseManualTime()->Iterations(CALLS)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void printMedian(const bench_common::RecordingReporter& reporter, const std::string& name)
{
    if (!reporter.has(name))
        return;
    std::printf("%s: median %.0f us, sd %.0f us\n", name.c_str(),
                reporter.seconds.at(name) * 1e6, reporter.spreadOf(name) * 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The facade goes before the process's static objects (the logger) do.
    if (facadeInstance)
        facadeInstance->media.reset();
    std::printf("\nMedians of %d repetitions of %d calls (manual time per call):\n", REPETITIONS,
                CALLS);
    for (const char* name : {"Baseline_Baresip_InviteTo180", "MediaLibrary_InviteTo180",
                             "Facade_InviteTo180",
                             "Facade_InviteToIncomingEvent", "Facade_AcceptTo200",
                             "Facade_ByeToDisconnected"})
        printMedian(reporter, name);
    const std::string ours = "Facade_InviteTo180";
    const std::string base = "Baseline_Baresip_InviteTo180";
    if (reporter.has(ours) && reporter.has(base))
        std::printf("Facade_InviteTo180 / Baseline_Baresip_InviteTo180: %.2f\n",
                    reporter.seconds.at(ours) / reporter.seconds.at(base));
    const std::string library = "MediaLibrary_InviteTo180";
    if (reporter.has(ours) && reporter.has(library))
        std::printf("Facade_InviteTo180 / MediaLibrary_InviteTo180: %.2f\n",
                    reporter.seconds.at(ours) / reporter.seconds.at(library));
    benchmark::Shutdown();
    return 0;
}
