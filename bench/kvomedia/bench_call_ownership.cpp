// The two ends of a door call as the client sees them, on loopback: a door station (a plain
// UDP socket in this program) calls, the client accepts, and the client hangs up.
//
// Facade_InviteToIncomingCall: from the INVITE leaving the door to the client's
// onIncomingCall. Facade_DisconnectToBye: from the client's disconnectCall to the BYE at the
// door. StackLayer_InviteToIncomingCall / StackLayer_HangupToBye: the same two stretches with
// the SIP stack layer alone (its incoming-call callback, its hangupCall), the part of the
// path that neither the media library nor the facade touches.
//
// Every case runs a fixed number of calls per repetition (5 repetitions unless the command line
// says otherwise); the closing lines print the medians with the spread of the repetitions. The
// facade runs with its default settings (its stack log level among them).
// scripts/run-bench-baseline.sh runs this program built from another commit in the same run,
// for the figures of that code.

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>
#include <kvomedia/kvomedia_types.h>

#include <sipstack/sip_stack.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include "door_station.h"
#include "kvomedia_bench_support.h"

#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each benchmark run makes exactly this many door calls, because CALL_BENCH passes it to
// Iterations() and each iteration is one complete call; the closing header prints it too.
constexpr int CALLS = 40;
// Default repetition count handed to bench_common::initializeInterleaved in main.
constexpr int REPETITIONS = 5;

// Elapsed time as double seconds, the form SetIterationTime expects under UseManualTime.
double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// When each call's events reached the client (by Call-ID).
class TimingClient : public kvobench::NoEvents
{
public:
    // Stores the arrival time under the call's Call-ID, for facadeCall to pick up as the end of
    // the INVITE stretch.
    void onIncomingCall(const kvoMedia::KvoCall& call) override { note(incoming_, call); }
    // Only CONNECTED and DISCONNECTED are stored; every other state passes through, so connected()
    // and disconnected() wait only for these two.
    void onCallStateChanged(const kvoMedia::KvoCall& call) override
    {
        if (call.state == kvoMedia::KVO_CONNECTED)
            note(connected_, call);
        else if (call.state == kvoMedia::KVO_DISCONNECTED)
            note(disconnected_, call);
    }
    // Only incoming() hands the stored time back; connected() and disconnected() just confirm that
    // the event arrived within the wait limit.
    bool incoming(const std::string& id, Clock::time_point& at) { return take(incoming_, id, at); }
    bool connected(const std::string& id) { return take(connected_, id); }
    bool disconnected(const std::string& id) { return take(disconnected_, id); }

private:
    using Times = std::map<std::string, Clock::time_point>;
    // The clock is read before the lock is taken, so time spent waiting for the mutex is not
    // counted. A second event with the same Call-ID, arriving before take(), overwrites the first
    // time.
    void note(Times& times, const kvoMedia::KvoCall& call)
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> guard(mutex_);
        times[call.sipCallId] = now;
        changed_.notify_all();
    }
    bool take(Times& times, const std::string& id)
    {
        Clock::time_point at;
        return take(times, id, at);
    }
    // The predicate is checked before any waiting, so an event noted before take() is still found.
    // The entry is erased so the maps stay small and an old time cannot satisfy a later wait. On
    // the 5 s timeout it returns false and leaves `at` unchanged.
    bool take(Times& times, const std::string& id, Clock::time_point& at)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!changed_.wait_for(guard, 5s, [&] { return times.count(id) != 0; }))
            return false;
        at = times[id];
        times.erase(id);
        return true;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    Times incoming_;
    Times connected_;
    Times disconnected_;
};

// One instance per process, shared by both facade benchmarks; port is the facade's SIP port, which
// the door dials.
struct Facade
{
    TimingClient client;
    std::unique_ptr<kvobench::FacadeHost> host;
    int port = 0;
};

// Built lazily on first use, including the local account. A failed registration only prints a
// message, so every later call fails on the 5 s wait in take().
Facade& facade()
{
    static Facade instance;
    if (!instance.host) {
        // The settings callback copies the chosen SIP port into instance.port; facadeCall reads it
        // to address the door's INVITE.
        instance.host = std::make_unique<kvobench::FacadeHost>(
            instance.client, kvoMedia::KvoAudioSettings::AM_NO_AUDIO,
            [&](kvoMedia::KvoMediaSettings& settings) { instance.port = settings.sip.sipPort; });
        kvoMedia::KvoAccount account;
        if (!instance.host->executer->createLocalAccount("client", account) ||
            instance.host->executer->registerAccount(account.id, 0).code != kvoMedia::KVO_OK)
            std::fprintf(stderr, "the facade's account was not registered: no call will come\n");
    }
    return instance;
}

// Both stretches of one call, in seconds; each benchmark reports only one of them, chosen by
// member pointer.
struct Stretches
{
    double inviteToIncoming = 0;
    double disconnectToBye = 0;
};

// One door call into the facade: INVITE, the client's accept, ACK, the client's hang-up.
bool facadeCall(kvobench::DoorStation& door, Stretches& times)
{
    Facade& f = facade();
    kvoMedia::IKvoMedia& media = *f.host->executer;
    door.begin("client", f.port);
    // The clock starts just before the INVITE is sent and stops at the time onIncomingCall noted.
    // The stretch therefore covers the send, the stack's parsing and the facade's dispatch to the
    // client.
    const auto invited = Clock::now();
    door.sendInvite();
    Clock::time_point announced;
    // The steps go in a fixed order: incoming event, 180 at the door, acceptCall, 200, ACK, then
    // CONNECTED. Each step returns false if it fails, which stops the benchmark.
    if (!f.client.incoming(door.callId(), announced) || !door.waitForAnswer(180, "INVITE"))
        return false;
    if (media.acceptCall(door.callId()).code != 0 || !door.waitForAnswer(200, "INVITE"))
        return false;
    door.sendAck();
    if (!f.client.connected(door.callId()))
        return false;
    // The BYE time is read after waitForBye returns, so this stretch also includes the door's
    // receive latency.
    const auto hangingUp = Clock::now();
    if (media.disconnectCall(door.callId()).code != 0 || !door.waitForBye())
        return false;
    const auto bye = Clock::now();
    // DISCONNECTED is awaited outside the timed stretch. The next call then starts only after this
    // one has ended and its entry has been erased.
    if (!f.client.disconnected(door.callId()))
        return false;
    times.inviteToIncoming = seconds(invited, announced);
    times.disconnectToBye = seconds(hangingUp, bye);
    return true;
}

// Every iteration makes a complete call, whichever stretch is reported. The first failed call ends
// the run with an error instead of reporting a partial time.
template <double Stretches::*stretch>
void facadeStretch(benchmark::State& state)
{
    // Calling facade() here builds the host and account before the first timed iteration, so
    // start-up never lands in a measured stretch.
    if (!facade().host || !facade().host->executer) {
        bench_common::skipRun(state, "the facade did not start");
        return;
    }
    // One door serves all calls; begin() sets it up anew for each call.
    kvobench::DoorStation door;
    for (auto _ : state) {
        Stretches times;
        if (!facadeCall(door, times)) {
            state.SkipWithError("a door call failed");
            return;
        }
        state.SetIterationTime(times.*stretch);
    }
}

void Facade_InviteToIncomingCall(benchmark::State& state)
{
    facadeStretch<&Stretches::inviteToIncoming>(state);
}
void Facade_DisconnectToBye(benchmark::State& state)
{
    facadeStretch<&Stretches::disconnectToBye>(state);
}

// ---- the stack layer alone ----------------------------------------------------------------

class StackAlone
{
public:
    // A StackAlone is built per benchmark run, so the stack is initialised and shut down around
    // each run. started_ is false if either start or addLocalAccount fails.
    StackAlone()
    {
        sipstack::stackInit();
        sipstack::setLogLevel(1);
        sipstack::SipStackConfig config;
        config.sipPort = port_ = bench_common::freeUdpPort();
        config.boundAddress = "127.0.0.1";
        sipstack::SipCallbacks callbacks;
        // The 180 is sent before the time is read, so the announced time includes sending it. The
        // call id and the time are published under the mutex for call() to wait on.
        callbacks.onIncomingCall = [this](int, int callId, const sipstack::SipRequestCopy&) {
            // As the media library's account does: alerted from inside the callback.
            stack_.answerCall(callId, 180);
            std::lock_guard<std::mutex> guard(mutex_);
            incoming_ = Clock::now();
            callId_ = callId;
            changed_.notify_all();
        };
        // These flags are only ever set here; call() clears them before each INVITE.
        callbacks.onCallState = [this](int, sipstack::CallState state) {
            std::lock_guard<std::mutex> guard(mutex_);
            if (state == sipstack::CallState::Confirmed)
                confirmed_ = true;
            if (state == sipstack::CallState::Disconnected)
                ended_ = true;
            changed_.notify_all();
        };
        started_ = stack_.start(config, callbacks) == sipstack::SS_SUCCESS;
        int account = -1;
        started_ = started_ && stack_.addLocalAccount(true, &account) == sipstack::SS_SUCCESS;
    }
    ~StackAlone()
    {
        stack_.stop();
        sipstack::stackShutdown();
    }
    bool started() const { return started_; }

    // Resetting the shared state first keeps the previous call's id and flags from satisfying this
    // call's waits.
    bool call(kvobench::DoorStation& door, Stretches& times)
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            callId_ = -1;
            confirmed_ = ended_ = false;
        }
        door.begin("client", port_);
        const auto invited = Clock::now();
        door.sendInvite();
        int callId = -1;
        Clock::time_point announced;
        {
            std::unique_lock<std::mutex> guard(mutex_);
            if (!changed_.wait_for(guard, 5s, [&] { return callId_ >= 0; }))
                return false;
            callId = callId_;
            announced = incoming_;
        }
        // The 200 is sent from this thread only after the door has seen the 180 from the callback.
        if (!door.waitForAnswer(180, "INVITE") ||
            stack_.answerCall(callId, 200) != sipstack::SS_SUCCESS ||
            !door.waitForAnswer(200, "INVITE"))
            return false;
        door.sendAck();
        if (!wait([this] { return confirmed_; }))
            return false;
        const auto hangingUp = Clock::now();
        if (stack_.hangupCall(callId) != sipstack::SS_SUCCESS || !door.waitForBye())
            return false;
        const auto bye = Clock::now();
        if (!wait([this] { return ended_; }))
            return false;
        times.inviteToIncoming = seconds(invited, announced);
        times.disconnectToBye = seconds(hangingUp, bye);
        return true;
    }

private:
    // Waits on the shared condition variable with the same 5 s limit as TimingClient::take.
    template <typename Condition>
    bool wait(Condition condition)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, 5s, condition);
    }

    sipstack::SipStack stack_;
    int port_ = 0;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    int callId_ = -1;
    Clock::time_point incoming_;
    bool confirmed_ = false;
    bool ended_ = false;
};

// The stack lives only for this call of the benchmark function, so it is torn down between
// repetitions, unlike the facade.
template <double Stretches::*stretch>
void stackStretch(benchmark::State& state)
{
    StackAlone stack;
    if (!stack.started()) {
        bench_common::skipRun(state, "the SIP stack did not start");
        return;
    }
    kvobench::DoorStation door;
    for (auto _ : state) {
        Stretches times;
        if (!stack.call(door, times)) {
            state.SkipWithError("a door call failed");
            return;
        }
        state.SetIterationTime(times.*stretch);
    }
}

void StackLayer_InviteToIncomingCall(benchmark::State& state)
{
    stackStretch<&Stretches::inviteToIncoming>(state);
}
void StackLayer_HangupToBye(benchmark::State& state)
{
    stackStretch<&Stretches::disconnectToBye>(state);
}

// Manual time per call, CALLS iterations per repetition, reported in microseconds.
#define CALL_BENCH(name)                                                                           \
    BENCHMARK(name)->UseManualTime()->Iterations(CALLS)->Unit(benchmark::kMicrosecond)

CALL_BENCH(StackLayer_InviteToIncomingCall);
CALL_BENCH(StackLayer_HangupToBye);
CALL_BENCH(Facade_InviteToIncomingCall);
CALL_BENCH(Facade_DisconnectToBye);

} // namespace

int main(int argc, char** argv)
{
    // A false result means the arguments were rejected, and the program exits with 1.
    if (!bench_common::initializeInterleaved(argc, argv, REPETITIONS))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The facade goes before the process's static objects (the logger) do.
    facade().host.reset();
    std::printf("\nMedians of the repetitions of %d calls each (manual time per call):\n", CALLS);
    // Each stack-layer case is printed before its facade counterpart; a case is skipped when the
    // reporter holds no result for it.
    for (const char* name : {"StackLayer_InviteToIncomingCall", "Facade_InviteToIncomingCall",
                             "StackLayer_HangupToBye", "Facade_DisconnectToBye"}) {
        if (reporter.has(name))
            std::printf("%s: median %s, sd %s, %d runs\n", name,
                        bench_common::RecordingReporter::timeText(reporter.seconds.at(name)).c_str(),
                        bench_common::RecordingReporter::timeText(reporter.spreadOf(name)).c_str(),
                        reporter.runsOf(name));
    }
    // Sets each facade stretch beside its stack-layer counterpart under a shared label.
    reporter.printSpeedRatio("INVITE to onIncomingCall", "Facade_InviteToIncomingCall",
                             "StackLayer_InviteToIncomingCall");
    reporter.printSpeedRatio("disconnectCall to BYE", "Facade_DisconnectToBye",
                             "StackLayer_HangupToBye");
    // For scripts/run-bench-baseline.sh, which compares two builds of this program.
    if (std::getenv("BENCH_FIGURES") != nullptr)
        std::printf("== figures\n%s", reporter.serialize().c_str());
    benchmark::Shutdown();
    return 0;
}
