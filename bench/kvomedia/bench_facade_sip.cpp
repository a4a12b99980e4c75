// SIP timings of the media facade on loopback, with a door station that is a plain UDP
// socket in this program (it sends the same requests to both user agents and times them).
//
// Baseline_Baresip_InviteTo180 / Facade_InviteTo180: from the INVITE leaving the door
// station to its 180 Ringing, against baresip as UAS (its own process, same machine) and
// against the facade with a local account. Facade_InviteToIncomingEvent: INVITE to the
// client's onIncomingCall. Facade_AcceptTo200: the client's acceptCall to the 200 OK at the
// door. MediaLibrary_InviteTo180: the media library without the facade (its account sends
// the 180 before the facade hears of the call). Facade_ByeToDisconnected: the door's BYE to the client's KVO_DISCONNECTED event.
// Every case: 5 repetitions of a fixed number of calls, the repetitions of all cases mixed in a
// random order (so that a change of the machine's load meets each side and its baseline
// alike); the closing lines print medians and spread, and the ratio against baresip.
//
// Sipp_*: the same figures measured from outside, with sipp as the door station running one
// scenario against the facade and against baresip (baresip_peer.h, its own process); the
// times come from sipp's message trace (microseconds), per call, and each repetition is
// one sipp run of SIPP_CALLS calls one after the other. Sipp_*_InviteTo180: the callee rings
// and sipp cancels (INVITE, 180, CANCEL, 200, 487, ACK); the repetition's figure is the median
// of its calls, its 90th percentile a counter (p90_us), and for the facade also the INVITE
// (sipp's clock) to the client's onIncomingCall (event_us). Sipp_*_AutoAnswer: the callee
// answers at once (the facade's client calls acceptCall inside onIncomingCall, baresip with
// its auto answer): INVITE to 200, then ACK and BYE.

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>
#include <kvomedia/kvomedia_types.h>

#include <log/log.h>

#include <nukmedia/logger.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/system.h>

#include "baresip_peer.h"
#include "kvomedia_bench_support.h"

#include <bench_common/child_process.h>
#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <bench_common/sipp_trace.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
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
    // Binds the door's UDP socket on loopback; port_ is handed to boundLoopbackSocket and is what
    // every request puts into its Via, From and Contact, so responses come back to this socket.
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
        // The deadline is checked between polls of at most 100 ms, so a wait can run about 100 ms
        // past the limit; with the 100 ms limit of the OPTIONS probe, one or two polls are made.
        const auto deadline = Clock::now() + limit;
        char buffer[8192];
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            // Each datagram read here is used up: one that does not match, such as a 100 Trying or
            // a retransmitted 180 while a 200 is awaited, is dropped and the loop reads on.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            const std::string message(buffer, static_cast<std::size_t>(n));
            // The trailing space keeps the match to the whole code: waiting for 180 builds
            // "SIP/2.0 180 ", which a "SIP/2.0 100 Trying" does not start with.
            const std::string statusLine = "SIP/2.0 " + std::to_string(status) + " ";
            // The CSeq test is a substring search: "1 INVITE" holds "INVITE", while the 200 to a
            // CANCEL carries "1 CANCEL", so waitFor(200, "INVITE", ...) skips it.
            if (message.compare(0, statusLine.size(), statusLine) == 0 &&
                header(message, "Call-ID") == callId &&
                header(message, "CSeq").find(method) != std::string::npos)
                return message;
        }
        return std::string();
    }

    // Matches only a header that follows a CRLF, so the start line never matches; the name must
    // match exactly, case included. Leading spaces are skipped and the value runs to the next
    // CRLF, e.g. "\r\nCSeq: 1 INVITE\r\n" gives "1 INVITE". An absent header, or an empty message,
    // gives an empty string.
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

// Puts a CR before every LF, so the texts here are written with plain "\n"; text that already has
// "\r\n" would end up with "\r\r\n".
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

// One door call's fixed data; toWithTag is set from the To of the 200 so that the ACK and BYE
// carry the callee's tag and fall into its dialog.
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

// Raised by each newDialog, so Call-IDs stay distinct within the process; the pid in front keeps
// runs apart, e.g. "bench-1234-7" for the seventh dialog of process 1234.
int counter = 0;

Dialog newDialog(const std::string& user, int port)
{
    Dialog dialog;
    dialog.callId = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    dialog.user = user;
    dialog.remotePort = port;
    return dialog;
}

// Branches start with the SIP magic cookie and name the request, e.g. "z9hG4bK-inv-bench-1234-7";
// CANCEL and the ACK to a failure response are sent with the INVITE's branch by the callers.
std::string branch(const Dialog& dialog, const char* what)
{
    return std::string("z9hG4bK-") + what + "-" + dialog.callId;
}

// ---- baresip as UAS --------------------------------------------------------------------------

class Baresip
{
public:
    // Starts baresip on a fresh loopback port from a temporary config folder: epoll, G.711 and a
    // sine generator as sound source and player, and one account with regint=0 (no registration)
    // and answermode=manual, so an INVITE rings without being answered.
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
    // The child is ended before its folder is emptied; only the files listed here are removed, and
    // rmdir succeeds only if nothing else was left in the folder.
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
    // True once the process was spawned; it says nothing about baresip listening yet, which is why
    // the baresip case probes with OPTIONS first.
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
    // Both clocks are read before taking the lock, so waiting for the mutex is not counted in the
    // event's time. The answering executer is read under the lock but called after it is released,
    // so the mutex is not held during acceptCall.
    void onIncomingCall(const kvoMedia::KvoCall& call) override
    {
        const auto now = Clock::now();
        const auto wall = std::chrono::system_clock::now();
        kvoMedia::CommandExecuter* answering = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            incoming_[call.sipCallId] = now;
            if (recordWall_)
                wall_[call.sipCallId] = wall;
            answering = autoAnswer_;
            changed_.notify_all();
        }
        // (void): the door waits for the 200; a refused answer shows as that wait's time-out.
        if (answering != nullptr)
            (void)answering->acceptCall(call.sipCallId);
    }
    // While set, every incoming call is accepted inside this callback.
    void setAutoAnswer(kvoMedia::CommandExecuter* media)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        autoAnswer_ = media;
    }
    // While set, the wall-clock time of each onIncomingCall is kept by Call-ID (the sipp cases
    // compare it with sipp's trace); clearing it drops what was kept.
    void recordWallClock(bool on)
    {
        // Each call empties the per-call event maps, so events no one waited for (sipp calls) do
        // not pile up; wall_ is kept while recording stays on, so it grows across repetitions
        // until recording is switched off.
        std::lock_guard<std::mutex> guard(mutex_);
        recordWall_ = on;
        incoming_.clear();
        disconnected_.clear();
        if (!on)
            wall_.clear();
    }
    // Returns a copy taken under the lock, so the caller walks it without holding mutex_.
    std::map<std::string, std::chrono::system_clock::time_point> wallTimes()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return wall_;
    }
    // Only KVO_DISCONNECTED is kept; other state changes return at once without locking.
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
    // The predicate is checked before any wait, so an event that already came returns at once;
    // otherwise it waits up to 5 s. The time handed back is the callback's own time, not the
    // wake-up's, and the entry is erased so each event is consumed once.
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

    // Guards the three maps and both settings; changed_ is notified on incoming calls and on
    // disconnections alike, and waitIn rechecks its own map.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Clock::time_point> incoming_;
    std::map<std::string, Clock::time_point> disconnected_;
    std::map<std::string, std::chrono::system_clock::time_point> wall_;
    bool recordWall_ = false;
    kvoMedia::CommandExecuter* autoAnswer_ = nullptr;
};

// Members go in reverse order of declaration: media ends first, then the forwarder, then the
// client that the forwarder points at.
struct Facade
{
    TimingClient client;
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder{&client};
    std::shared_ptr<kvoMedia::CommandExecuter> media;
    int port = 0;
};

// The one facade of the process; empty before first use and after endFacade.
std::unique_ptr<Facade> facadeInstance;

// The facade, started on first use. The media library runs one system per process, so the
// media library's own case ends the facade first (endFacade) and the next facade case starts
// it again: with the runs interleaved, the two take turns.
Facade& facade()
{
    if (facadeInstance)
        return *facadeInstance;
    // media can stay empty after all three attempts; every caller checks it and skips its run.
    facadeInstance = std::make_unique<Facade>();
    Facade* made = facadeInstance.get();
    kvoMedia::KvoMediaSettings settings;
    settings.sip.localAddress = "127.0.0.1";
    // The facade starts without sound for the SIP timings.
    settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_NO_AUDIO;
    // Each attempt takes a new free port, so a port the executer could not start on is not tried
    // again; initFailed is caught here, and any other exception propagates.
    for (int attempt = 0; attempt < 3 && !made->media; ++attempt) {
        made->port = bench_common::freeUdpPort();
        settings.sip.sipPort = made->port;
        try {
            made->media = std::make_shared<kvoMedia::CommandExecuter>(&made->forwarder, settings);
        } catch (const kvoMedia::initFailed&) {
        }
    }
    // The local account is registered with 0; a failure is only printed, and the door cases then
    // fail while waiting for the 180 or for onIncomingCall.
    if (made->media) {
        kvoMedia::KvoAccount account;
        if (!made->media->createLocalAccount("client", account) ||
            made->media->registerAccount(account.id, 0).code != kvoMedia::KVO_OK)
            std::fprintf(stderr, "the facade's account was not registered: no call will come\n");
    }
    return *made;
}

// The facade goes (its media system first), before the media library's own case or the
// process's static objects (the logger).
void endFacade()
{
    if (facadeInstance)
        facadeInstance->media.reset();
    facadeInstance.reset();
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
    // Each time is taken with Clock::now right after the door's send or after waitFor returns, so
    // the door's own receive latency is part of every segment; the incoming-call time is the
    // client's own timestamp.
    Facade& f = facade();
    Dialog dialog = newDialog("client", f.port);
    const std::string to = "<sip:client@127.0.0.1:" + std::to_string(f.port) + ">";
    const auto invited = Clock::now();
    door.send(request(door, dialog, "INVITE", 1, branch(dialog, "inv"), to, offer()), f.port);
    const std::string ringing = door.waitFor(180, "INVITE", dialog.callId);
    const auto rung = Clock::now();
    Clock::time_point event;
    // Both the 180 and onIncomingCall must come before the call is accepted; either missing ends
    // the call with false.
    if (ringing.empty() || !f.client.waitIncoming(dialog.callId, event))
        return false;
    const auto accepting = Clock::now();
    if (f.media->acceptCall(dialog.callId).code != 0)
        return false;
    const std::string ok = door.waitFor(200, "INVITE", dialog.callId);
    const auto answered = Clock::now();
    if (ok.empty())
        return false;
    // The To of the 200, which carries the callee's tag, is used for ACK and BYE.
    dialog.toWithTag = DoorSocket::header(ok, "To");
    door.send(request(door, dialog, "ACK", 1, branch(dialog, "ack"), dialog.toWithTag), f.port);
    // Taken before the BYE is sent, so byeToDisconnected covers the send, the facade's handling
    // and the event.
    const auto bye = Clock::now();
    door.send(request(door, dialog, "BYE", 2, branch(dialog, "bye"), dialog.toWithTag), f.port);
    Clock::time_point ended;
    if (!f.client.waitDisconnected(dialog.callId, ended))
        return false;
    // The 200 to the BYE is waited for but not checked, so the next call starts only after this
    // BYE's response, or 5 s.
    door.waitFor(200, "BYE", dialog.callId);
    times.inviteTo180 = seconds(invited, rung);
    times.inviteToEvent = seconds(invited, event);
    times.acceptTo200 = seconds(accepting, answered);
    times.byeToDisconnected = seconds(bye, ended);
    return true;
}

// Each case runs 5 repetitions; the in-process cases make 40 calls per repetition, one per
// iteration.
constexpr int REPETITIONS = 5;
constexpr int CALLS = 40;

// One whole door call per iteration, of which only the chosen segment is reported:
// Facade_AcceptTo200 passes &CallTimes::acceptTo200. A failed call stops the repetition with an
// error.
template <double CallTimes::*segment>
void facadeSegment(benchmark::State& state)
{
    if (!facade().media) {
        bench_common::skipRun(state, "the facade did not start");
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
        bench_common::skipRun(state, "the facade did not start");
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
        // onIncomingCall is also awaited, so the facade knows the call before disconnectCall is
        // asked to end it.
        if (ringing.empty() || !f.client.waitIncoming(dialog.callId, at)) {
            state.SkipWithError("no 180 or no incoming call from the facade");
            return;
        }
        state.SetIterationTime(seconds(invited, rung));
        // Hanging up before the answer makes the facade decline with 603; that response's To, with
        // the facade's tag, goes into the ACK, which reuses the INVITE's branch as an ACK to a
        // failure does.
        if (f.media->disconnectCall(dialog.callId).code != kvoMedia::KVO_OK) {
            state.SkipWithError("the facade refused the hang-up");
            return;
        }
        const std::string declined = door.waitFor(603, "INVITE", dialog.callId);
        door.send(request(door, dialog, "ACK", 1, inviteBranch, DoorSocket::header(declined, "To")),
                  f.port);
        // The result is not checked; the wait consumes the disconnection entry, so disconnected_
        // does not grow with each iteration.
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
    // Started on the first run of this case and kept for the rest of the process; the static's
    // destructor ends the child at exit.
    static Baresip baresip;
    if (!baresip.started()) {
        bench_common::skipRun(state, "baresip did not start");
        return;
    }
    DoorSocket door;
    // baresip needs a moment before it listens.
    for (int i = 0; i < 50; ++i) {
        // Up to 50 OPTIONS probes, each waiting at most 100 ms and followed by 100 ms of sleep, so
        // about 10 s at most; the loop stops at the first 200. It runs before each repetition, and
        // after the first it answers at once.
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
        // CANCEL reuses the INVITE's branch and CSeq 1 with the untagged To; the 200 to the CANCEL
        // is skipped by the CSeq test, and the 487 to the INVITE is awaited instead.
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
    // Drops every log line, so the media library's logging costs no output during the timings.
    void log(int, const char*, va_list) override {}
};

// Only appends each call's id under the mutex; nothing here answers, and the door ends each call
// with CANCEL in MediaLibrary_InviteTo180.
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

// The facade is ended first, since the media library runs one system per process; the next facade
// case starts a new one.
void MediaLibrary_InviteTo180(benchmark::State& state)
{
    endFacade();
    QuietLogger logger;
    nukMedia::CSystemSettings settings;
    settings.sip.localAddress = "127.0.0.1";
    settings.audio.masterDeviceName = "USE_NULL_PORT";
    settings.sip.sipPort = bench_common::freeUdpPort();
    // A null system ends the repetition as skipped before any account is made.
    nukMedia::CSystem* system = nukMedia::CSystem::create(settings, &logger);
    if (system == nullptr) {
        bench_common::skipRun(state, "the media library did not start");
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
            // break rather than return, so the account and the system below are still destroyed.
            break;
        }
        state.SetIterationTime(seconds(invited, rung));
        door.send(request(door, dialog, "CANCEL", 1, inviteBranch, to), port);
        const std::string terminated = door.waitFor(487, "INVITE", dialog.callId);
        door.send(request(door, dialog, "ACK", 1, inviteBranch,
                          DoorSocket::header(terminated, "To")),
                  port);
    }
    // The account goes before the system it was created in.
    nukMedia::CMediaObject::destroy(account);
    nukMedia::CSystem::destroy(system);
}

// ---- sipp as the door station ----------------------------------------------------------------

constexpr int SIPP_CALLS = 30;

// The opening shared by both sipp scenarios: the INVITE, resent every 500 ms until a response,
// with an optional 100; the bracketed words are filled in by sipp per call.
const char* SIPP_INVITE = R"(
  <send retrans="500">
    <![CDATA[
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Door 1" <sip:door@[local_ip]:[local_port]>;tag=[pid]d[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:door@[local_ip]:[local_port]>
Max-Forwards: 70
X-Calltype: doorcall
Content-Type: application/sdp
Content-Length: [len]

v=0
o=door 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio [auto_media_port] RTP/AVP 8 101
a=rtpmap:8 PCMA/8000
a=rtpmap:101 telephone-event/8000
a=sendrecv
    ]]>
  </send>
  <recv response="100" optional="true" />
)";

// The callee rings; the door cancels.
const char* SIPP_RING = R"(
  <recv response="180" />
  <send>
    <![CDATA[
CANCEL sip:[service]@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: "Door 1" <sip:door@[local_ip]:[local_port]>;tag=[pid]d[call_number]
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
From: "Door 1" <sip:door@[local_ip]:[local_port]>;tag=[pid]d[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="20" />
)";

// The callee answers at once; the door hangs up.
const char* SIPP_ANSWER = R"(
  <recv response="180" optional="true" />
  <recv response="200" />
  <send>
    <![CDATA[
ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Door 1" <sip:door@[local_ip]:[local_port]>;tag=[pid]d[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="20" />
  <send retrans="500">
    <![CDATA[
BYE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Door 1" <sip:door@[local_ip]:[local_port]>;tag=[pid]d[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 2 BYE
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <pause milliseconds="20" />
)";

// Wraps the INVITE part and the chosen ending into one scenario document, which runSipp writes to
// a file.
std::string sippScenario(const char* body)
{
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
                       "<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n<scenario name=\"door\">") +
           SIPP_INVITE + body + "</scenario>\n";
}

using bench_common::dayTime;
using bench_common::readSippTrace;
using bench_common::SippCalls;

// Runs SIPP_CALLS calls of the scenario against 127.0.0.1:<port> (request user `user`), one
// after the other; false when sipp failed.
bool runSipp(const char* body, int port, const std::string& user, SippCalls& calls)
{
    char base[] = "/tmp/kvomedia-sipp-XXXXXX";
    if (::mkdtemp(base) == nullptr)
        return false;
    const std::string dir = base;
    const std::string scenario = dir + "/door.xml";
    const std::string trace = dir + "/messages.log";
    std::ofstream(scenario) << sippScenario(body);
    // sipp binds four sockets from its media port: a locked block that other peers leave alone.
    static testpeer::UdpPortBlock mediaPorts;
    // A media port from the locked block, or any free port when the block start is 0.
    const int mediaPort =
        mediaPorts.start() != 0 ? mediaPorts.start() : bench_common::freeUdpPort();
    // sipp options: -s gives [service], -m SIPP_CALLS calls in all, -l 1 at most one call at a
    // time, -r 20 new calls per second, -trace_msg into the message file, and -timeout 60s with
    // -timeout_error so a stalled run ends with an error exit.
    pid_t pid = bench_common::spawnQuiet(
        {"sipp", "127.0.0.1:" + std::to_string(port), "-sf", scenario, "-i", "127.0.0.1", "-p",
         std::to_string(bench_common::freeUdpPort()), "-mp", std::to_string(mediaPort), "-s",
         user, "-m", std::to_string(SIPP_CALLS), "-l", "1", "-r", "20", "-nostdin",
         "-trace_msg", "-message_file", trace, "-timeout", "60s", "-timeout_error"});
    bool ok = false;
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Only an exit code of 0 counts; the trace is read only then, and the temporary files are
        // removed in either case.
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ok)
            calls = readSippTrace(trace);
    }
    std::remove(scenario.c_str());
    std::remove(trace.c_str());
    ::rmdir(dir.c_str());
    return ok;
}

// Linear interpolation in a sorted copy: for 10, 20, 30, 40 and share 0.9, at = 2.7, so 30 + (40 -
// 30) × 0.7 = 37; share 0.5 gives 25. An empty list gives 0, and share 1 clamps high to the last
// value.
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

// Each repetition's median and 90th percentile by case, seconds.
std::map<std::string, std::vector<double>> g_sippMedian;
// Keyed by the case's name, e.g. "facade 180"; each repetition that reportSipp accepts adds one
// entry.
std::map<std::string, std::vector<double>> g_sippP90;
// Filled only by the facade's ringing case, one median per repetition.
std::map<std::string, std::vector<double>> g_sippEvent;

// The repetition counts only when exactly SIPP_CALLS calls have a time; otherwise it ends with an
// error and adds nothing to the global lists. With one iteration, the median becomes the
// repetition's figure.
void reportSipp(benchmark::State& state, const std::string& name,
                const std::map<std::string, double>& times)
{
    std::vector<double> values;
    for (const auto& entry : times)
        values.push_back(entry.second);
    if (values.size() != static_cast<std::size_t>(SIPP_CALLS)) {
        state.SkipWithError("not every call got its answer");
        return;
    }
    const double median = percentile(values, 0.5), p90 = percentile(values, 0.9);
    state.SetIterationTime(median);
    state.counters["p90_us"] = p90 * 1e6;
    g_sippMedian[name].push_back(median);
    g_sippP90[name].push_back(p90);
}

// Every call's INVITE (sipp's clock) to the client's onIncomingCall, median of the run.
void reportSippEvent(benchmark::State& state, const std::string& name, const SippCalls& calls)
{
    // Pairs each wall time kept by the client with sipp's INVITE time of the same Call-ID; entries
    // from earlier repetitions have Call-IDs absent from this trace and are skipped.
    std::vector<double> values;
    for (const auto& [id, at] : facade().client.wallTimes()) {
        const auto invited = calls.invited.find(id);
        if (invited == calls.invited.end())
            continue;
        values.push_back(bench_common::daySeconds(invited->second, dayTime(at)));
    }
    if (values.size() != static_cast<std::size_t>(SIPP_CALLS)) {
        state.SkipWithError("not every call reached onIncomingCall");
        return;
    }
    const double median = percentile(values, 0.5);
    state.counters["event_us"] = median * 1e6;
    g_sippEvent[name].push_back(median);
}

void sippFacade(benchmark::State& state, const std::string& name, const char* body,
                bool autoAnswer)
{
    Facade& f = facade();
    if (!f.media) {
        bench_common::skipRun(state, "the facade did not start");
        return;
    }
    // Set once for the whole run and cleared at the end, together with the wall times, so later
    // door cases that accept by themselves find no automatic answer.
    if (autoAnswer)
        f.client.setAutoAnswer(f.media.get());
    for (auto _ : state) {
        f.client.recordWallClock(true);
        SippCalls calls;
        if (!runSipp(body, f.port, "client", calls)) {
            state.SkipWithError("sipp failed against the facade");
            break;
        }
        // Auto answer is timed INVITE to 200 and ringing INVITE to 180, both taken from sipp's
        // trace.
        reportSipp(state, name, autoAnswer ? calls.to200 : calls.to180);
        if (!autoAnswer)
            reportSippEvent(state, name, calls);
    }
    f.client.recordWallClock(false);
    f.client.setAutoAnswer(nullptr);
}

void sippBaresip(benchmark::State& state, const std::string& name, const char* body,
                 bool autoAnswer)
{
    // A non-empty text names why baresip cannot run and becomes the skip message.
    const std::string missing = testpeer::baresipMissing();
    if (!missing.empty()) {
        bench_common::skipRun(state, missing.c_str());
        return;
    }
    testpeer::BaresipOptions options;
    // PCMA only, the codec of the door's offer.
    options.codecs = "PCMA/8000/1";
    options.recordAudio = false;
    options.autoAnswer = autoAnswer;
    // A new baresip for each repetition, ended when peer leaves scope; its user is also sipp's
    // request user.
    testpeer::Baresip peer(options);
    if (!peer.ready()) {
        bench_common::skipRun(state, "baresip did not start");
        return;
    }
    for (auto _ : state) {
        SippCalls calls;
        if (!runSipp(body, peer.sipPort(), options.user, calls)) {
            state.SkipWithError("sipp failed against baresip");
            break;
        }
        reportSipp(state, name, autoAnswer ? calls.to200 : calls.to180);
    }
}

// These names key the global lists; printSippPair looks them up by the same strings, so the two
// must stay equal.
void Sipp_Baresip_InviteTo180(benchmark::State& state)
{
    sippBaresip(state, "baresip 180", SIPP_RING, false);
}
void Sipp_Facade_InviteTo180(benchmark::State& state)
{
    sippFacade(state, "facade 180", SIPP_RING, false);
}
void Sipp_Baresip_AutoAnswer(benchmark::State& state)
{
    sippBaresip(state, "baresip 200", SIPP_ANSWER, true);
}
void Sipp_Facade_AutoAnswer(benchmark::State& state)
{
    sippFacade(state, "facade 200", SIPP_ANSWER, true);
}

// UseManualTime makes each reported figure the time set by the case; the sipp cases use one
// iteration per repetition, since one sipp run is one repetition.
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
BENCHMARK(Sipp_Baresip_InviteTo180)
    ->UseManualTime()->Iterations(1)->Repetitions(REPETITIONS)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sipp_Facade_InviteTo180)
    ->UseManualTime()->Iterations(1)->Repetitions(REPETITIONS)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sipp_Baresip_AutoAnswer)
    ->UseManualTime()->Iterations(1)->Repetitions(REPETITIONS)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sipp_Facade_AutoAnswer)
    ->UseManualTime()->Iterations(1)->Repetitions(REPETITIONS)->Unit(benchmark::kMicrosecond);

// Prints nothing for a case the reporter has no figure for; seconds are shown as microseconds.
void printMedian(const bench_common::RecordingReporter& reporter, const std::string& name)
{
    if (!reporter.has(name))
        return;
    std::printf("%s: median %.0f us, sd %.0f us\n", name.c_str(),
                reporter.seconds.at(name) * 1e6, reporter.spreadOf(name) * 1e6);
}

double medianOf(const std::vector<double>& values)
{
    return percentile(values, 0.5);
}

// Minimum and maximum in microseconds, e.g. "[812..1040]"; every list passed is non-empty, since
// each map entry is created by a push_back.
std::string rangeText(const std::vector<double>& values)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "[%.0f..%.0f]", *low * 1e6, *high * 1e6);
    return text;
}

// Prints only when both sides have repetitions; the ratio is of the medians of repetition medians,
// e.g. 900 µs against 1000 µs gives 0.90x, within a target of 1.0x. A p90Target of 0 leaves the
// p90 ratio without a target.
void printSippPair(const char* what, const std::string& ours, const std::string& theirs,
                   double medianTarget, double p90Target = 0)
{
    if (!g_sippMedian.count(ours) || !g_sippMedian.count(theirs))
        return;
    const double mo = medianOf(g_sippMedian[ours]), mt = medianOf(g_sippMedian[theirs]);
    const double po = medianOf(g_sippP90[ours]), pt = medianOf(g_sippP90[theirs]);
    std::printf("%s (sipp trace, %d repetitions of %d calls; medians of the repetitions with "
                "their range):\n  facade median %.0f us %s, p90 %.0f us %s\n  baresip median "
                "%.0f us %s, p90 %.0f us %s\n  median %.2fx (target <= %.1fx): %s; p90 %.2fx of "
                "baresip's p90",
                what, REPETITIONS, SIPP_CALLS, mo * 1e6, rangeText(g_sippMedian[ours]).c_str(),
                po * 1e6, rangeText(g_sippP90[ours]).c_str(), mt * 1e6,
                rangeText(g_sippMedian[theirs]).c_str(), pt * 1e6,
                rangeText(g_sippP90[theirs]).c_str(), mo / mt, medianTarget,
                mo / mt <= medianTarget ? "met" : "NOT met", po / pt);
    if (p90Target > 0)
        std::printf(" (target <= %.1fx): %s", p90Target, po / pt <= p90Target ? "met" : "NOT met");
    std::printf("\n");
}

void printSipp()
{
    std::printf("\n");
    // Ringing has a 1.0x target for the median and 1.5x for the 90th percentile; the auto answer
    // only has one for the median.
    printSippPair("INVITE to 180", "facade 180", "baresip 180", 1.0, 1.5);
    for (const auto& [name, values] : g_sippEvent)
        std::printf("INVITE (sipp) to onIncomingCall: median %.0f us %s\n",
                    medianOf(values) * 1e6, rangeText(values).c_str());
    printSippPair("INVITE to 200, auto answer",
                  "facade 200", "baresip 200", 1.0);
}

} // namespace

int main(int argc, char** argv)
{
    // The repetition count given here matches the REPETITIONS of every registered case.
    if (!bench_common::initializeInterleaved(argc, argv, REPETITIONS))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    endFacade();
    std::printf("\nMedians of %d repetitions of %d calls (manual time per call):\n", REPETITIONS,
                CALLS);
    for (const char* name : {"Baseline_Baresip_InviteTo180", "MediaLibrary_InviteTo180",
                             "Facade_InviteTo180",
                             "Facade_InviteToIncomingEvent", "Facade_AcceptTo200",
                             "Facade_ByeToDisconnected"})
        printMedian(reporter, name);
    const std::string ours = "Facade_InviteTo180";
    const std::string base = "Baseline_Baresip_InviteTo180";
    // Each ratio is printed only when both cases have figures; a value below 1 means the facade
    // was faster.
    if (reporter.has(ours) && reporter.has(base))
        std::printf("Facade_InviteTo180 / Baseline_Baresip_InviteTo180: %.2f\n",
                    reporter.seconds.at(ours) / reporter.seconds.at(base));
    const std::string library = "MediaLibrary_InviteTo180";
    if (reporter.has(ours) && reporter.has(library))
        std::printf("Facade_InviteTo180 / MediaLibrary_InviteTo180: %.2f\n",
                    reporter.seconds.at(ours) / reporter.seconds.at(library));
    printSipp();
    benchmark::Shutdown();
    return 0;
}
