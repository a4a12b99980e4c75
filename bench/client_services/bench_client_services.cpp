// The whole desktop client (desktop::ClientInterface behind its command interface, its GUI a
// recording sink fed by a "gui" thread, logged in at the installation simulator, its SIP
// account at a sipp registrar, a PulseAudio null sink of the program's own as its sound device)
// against bare peers doing the least of the same work, in the same run:
//
// - Ring: a door station of this program (a UDP socket on loopback, user "100", the
//   installation's headers) sends its INVITE straight to the client's SIP port; the figure is
//   the time until the GUI's sink has CS_LOCAL_RINGING of that call. Baseline: the same INVITE
//   to baresip (as callee, no auto-answer) until its "CALL_INCOMING" event. Target: at most the
//   baseline + 50 ms, also while a phone-book reload hangs (the gateway's contact list GET does
//   not answer; the reload is asked for before each run's calls and is seen at the gateway).
// - Door video: from the same INVITE until the first frame reaches the call video sink (an
//   appsink); a gst-launch-1.0 camera sends to the client's one video port all along. Baseline:
//   from the INVITE to baresip, its CALL_INCOMING, then one signed JSON-RPC request (the video
//   subscription, made with rpc_client::RpcClient) and a bare pipeline (udpsrc ! rtpjpegdepay !
//   jpegdec ! fakesink) set to PLAYING on a port of its own, which a second camera feeds, until
//   its first decoded frame. Target: under 1 s and at most the baseline + 200 ms.
// - Door opening: openDoor("100") on the command interface until the GUI's sink has
//   notifyDoorOpen; baseline: the two RpcClient::openDoor2 requests that open a door (the
//   first without nonce, the second with the nonce of its reply) on the benchmark thread.
//   Target: at most the baseline + 5 ms.
// - Memory: the resident set after the 10th and the 100th door call (odd calls accepted with a
//   frame of video and hung up by the client, even ones cancelled by the door), target under
//   1 MB of growth; baseline: the same calls through the media facade alone (its call and
//   video operations, onIncomingCall as the ring). Each side runs in a process of its own (this
//   program again, started with --memory-side=client|facade), both at the same time. The heap
//   in use (mallinfo2) is printed beside the resident set.
//
// Each iteration of a timed figure times both sides, in alternating order; a run's figures are
// the medians of its iterations, and the closing lines give the medians of the runs with their
// range (5 runs unless --benchmark_repetitions says otherwise) and say met or missed. A peer
// that cannot start is named and the cases skipped.

#include <orvy_testing/client_rig.h>
#include <orvy_testing/recording_sink.h>

#include <installation_sim/installation_sim_process.h>
#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>
#include <rpc_client/rpc_client.h>

#include "baresip_peer.h"
#include "door_station.h"
#include "kvomedia_bench_support.h"
#include "video_support.h"

#include <bench_common/child_process.h>
#include <bench_common/process_counts.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <gst/gst.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using client_data_types::Statuscode;
using orvy_testing::ClientRig;
using testpeer::Baresip;
using testpeer::BaresipOptions;

const char* const DOOR = "100";
constexpr int CALLS_PER_RUN = 20;
constexpr int OPENINGS_PER_RUN = 100;
constexpr int MEMORY_CALLS = 100;
constexpr int REFERENCE_CALL = 10;
constexpr double RING_MARGIN = 0.050;
constexpr double VIDEO_MARGIN = 0.200;
constexpr double VIDEO_LIMIT = 1.0;
constexpr double DOOR_MARGIN = 0.005;
constexpr double GROWTH_LIMIT_KB = 1024;
constexpr auto LIMIT = 20s;
const char* const CONTACTS_PATH = "/api/op/v1.0/phonebook/contacts";

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The first step that failed.
std::string failure;
bool check(bool ok, const std::string& what)
{
    if (!ok && failure.empty())
        failure = what;
    return ok;
}

// ---- the client's side ---------------------------------------------------------------------

// The GUI saw call `id` in `state` (a line of its sink), within the limit.
bool sawCallState(ClientRig& rig, const std::string& id, const char* state)
{
    return rig.waitForCallState(id, state, LIMIT);
}

// The client has subscribed a video stream at the simulator.
bool subscribed(ClientRig& rig)
{
    return orvy_testing::eventually(
        [&rig] { return !rig.sim().lastRequest("reqVideoStreamWithPort").isNull(); }, LIMIT);
}

// A door call to the client from the bench's door station: INVITE to CS_LOCAL_RINGING and to
// the first frame at the call video sink; then the door cancels and the GUI sees the call
// destroyed. The sink's lines are cleared before the call.
bool ringClient(ClientRig& rig, kvobench::DoorStation& door, double& ring, double& frame)
{
    rig.sink().clear();
    door.begin(ClientRig::SIP_USER, rig.sipPort(), DOOR);
    const int framesBefore = rig.callVideo()->frames();
    const auto invited = Clock::now();
    door.sendInvite();
    if (!check(sawCallState(rig, door.callId(), "CS_LOCAL_RINGING"),
               "no CS_LOCAL_RINGING at the GUI (call " + door.callId() + ")"))
        return false;
    ring = seconds(invited, Clock::now());
    if (!check(rig.callVideo()->waitFrames(framesBefore + 1, LIMIT),
               "no frame at the call video sink (call " + door.callId() + ")"))
        return false;
    frame = seconds(invited, Clock::now());
    door.sendCancel();
    if (!check(door.waitForAnswer(487, "INVITE"), "no 487 at the door after its CANCEL"))
        return false;
    door.sendAckOfFailure();
    return check(sawCallState(rig, door.callId(), "CS_DESTROYED"),
                 "no CS_DESTROYED after the CANCEL (call " + door.callId() + ")");
}

// ---- the baseline's side -------------------------------------------------------------------

// A decoding pipeline of the least work, counting the frames its fakesink gets.
class BarePipeline
{
public:
    explicit BarePipeline(int port)
    {
        const std::string text =
            "udpsrc port=" + std::to_string(port) +
            " caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=JPEG,payload=26"
            " ! rtpjpegdepay ! jpegdec ! fakesink name=out sync=false signal-handoffs=true";
        pipeline_ = gst_parse_launch(text.c_str(), nullptr);
        if (pipeline_ == nullptr)
            return;
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        g_signal_connect(sink, "handoff", G_CALLBACK(&BarePipeline::onHandoff), this);
        gst_object_unref(sink);
    }
    ~BarePipeline()
    {
        if (pipeline_ == nullptr)
            return;
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    BarePipeline(const BarePipeline&) = delete;
    BarePipeline& operator=(const BarePipeline&) = delete;

    bool play() const
    {
        return pipeline_ != nullptr &&
               gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    bool waitFrame()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, LIMIT, [this] { return frames_ > 0; });
    }

private:
    static void onHandoff(GstElement*, GstBuffer*, GstPad*, gpointer data)
    {
        auto* self = static_cast<BarePipeline*>(data);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->frames_;
        }
        self->changed_.notify_all();
    }

    GstElement* pipeline_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    int frames_ = 0;
};

// The same INVITE to baresip until CALL_INCOMING; then, for the video's baseline, one signed
// request and the bare pipeline until its first frame; the door cancels.
bool ringBaseline(Baresip& baresip, rpc_client::RpcClient& client, int cameraPort,
                  kvobench::DoorStation& door, double& ring, double& frame)
{
    door.begin("bench", baresip.sipPort(), DOOR);
    const auto invited = Clock::now();
    door.sendInvite();
    if (!check(baresip.events().waitFor("CALL_INCOMING", LIMIT), "no CALL_INCOMING at baresip"))
        return false;
    ring = seconds(invited, Clock::now());
    std::vector<video_data_types::VideoStream> streams;
    std::uint64_t reason = 0;
    const bool subscribed =
        client.reqVideoStreamWithPort(DOOR, network::Port(static_cast<std::uint16_t>(cameraPort)),
                                      streams, reason) == Statuscode::OK;
    {
        BarePipeline pipeline(cameraPort);
        if (!check(subscribed, "the baseline's video subscription failed") ||
            !check(pipeline.play(), "the bare pipeline did not start") ||
            !check(pipeline.waitFrame(), "no frame at the bare pipeline"))
            return false;
        frame = seconds(invited, Clock::now());
    }
    door.sendCancel();
    if (!check(door.waitForAnswer(487, "INVITE"), "no 487 from baresip after the CANCEL"))
        return false;
    door.sendAckOfFailure();
    return check(baresip.events().waitFor("CALL_CLOSED", LIMIT), "no CALL_CLOSED at baresip");
}

// ---- the peers of the timed figures, made once ---------------------------------------------

ClientRig::Options rigOptions()
{
    ClientRig::Options options;
    // One video port: the camera that feeds it runs all along.
    options.settings["video"]["portrangewidth"] = "1";
    return options;
}

struct Peers
{
    Peers()
    {
        std::string error;
        if (!orvy_testing::usePrivateSoundServer(error)) {
            problem = "no PulseAudio server of this program's own: " + error;
            return;
        }
        if (!rig.start(error) || !rig.logIn(error)) {
            problem = "the client did not start and log in: " + error;
            return;
        }
        BaresipOptions options;
        options.user = "bench";
        options.autoAnswer = false;
        options.recordAudio = false;
        baresip = std::make_unique<Baresip>(options);
        if (!baresip->ready()) {
            problem = "baresip did not start";
            return;
        }
        client.connect(rig.sim().url());
        if (client.login("ben", "ben's pass", client_data_types::IpDeviceType::PCSOFTWARE, false) !=
            Statuscode::OK) {
            problem = "the baseline's JSON-RPC login failed";
            return;
        }
        baselinePort = bench_common::freeUdpPort();
        baselineCamera = std::make_unique<videotest::GstLaunch>(
            videotest::cameraPipeline(352, 288, "127.0.0.1", baselinePort, 0));
        // The first door call subscribes the client's video port: its camera runs from then on.
        kvobench::DoorStation door;
        double ring = 0;
        rig.sink().clear();
        door.begin(ClientRig::SIP_USER, rig.sipPort(), DOOR);
        door.sendInvite();
        const bool rang = sawCallState(rig, door.callId(), "CS_LOCAL_RINGING") && subscribed(rig);
        camera = rig.camera();
        door.sendCancel();
        door.waitForAnswer(487, "INVITE");
        door.sendAckOfFailure();
        if (!rang || !camera || !sawCallState(rig, door.callId(), "CS_DESTROYED")) {
            problem = "the first door call did not subscribe the door's video";
            return;
        }
        // One call on each side before anything counts: the first call's threads and caches.
        double frame = 0;
        if (!ringClient(rig, door, ring, frame) ||
            !ringBaseline(*baresip, client, baselinePort, door, ring, frame))
            problem = "the warm-up calls failed: " + failure;
    }
    ~Peers()
    {
        camera.reset();
        rig.destroy();
    }

    std::string problem;
    ClientRig rig{rigOptions()};
    std::unique_ptr<Baresip> baresip;
    rpc_client::RpcClient client;
    int baselinePort = 0;
    std::unique_ptr<videotest::GstLaunch> baselineCamera;
    std::unique_ptr<videotest::GstLaunch> camera;
};

std::unique_ptr<Peers> peersInstance;

Peers& peers()
{
    if (!peersInstance)
        peersInstance = std::make_unique<Peers>();
    return *peersInstance;
}

bool skipped(benchmark::State& state)
{
    if (peers().problem.empty())
        return false;
    bench_common::skipRun(state, ("skipped: " + peers().problem).c_str());
    return true;
}

// ---- the timed figures ---------------------------------------------------------------------

// One run's medians of a figure and its baseline, in seconds.
struct Pair
{
    double ours = 0;
    double baseline = 0;
};
using Runs = std::vector<Pair>;
std::map<std::string, Runs> figures;

void keep(benchmark::State& state, const std::string& name, const std::vector<double>& ours,
          const std::vector<double>& baseline)
{
    if (ours.empty() || ours.size() != baseline.size())
        return;
    const Pair run{bench_common::medianOf(ours), bench_common::medianOf(baseline)};
    figures[name].push_back(run);
    state.counters[name + "_ms"] = run.ours * 1e3;
    state.counters[name + "_baseline_ms"] = run.baseline * 1e3;
}

// Door calls, alternately the client's first and the baseline's first.
void doorCalls(benchmark::State& state, const std::string& prefix)
{
    Peers& p = peers();
    kvobench::DoorStation door;
    std::vector<double> ring, ringBase, frame, frameBase;
    bool first = true;
    failure.clear();
    for (auto _ : state) {
        double r = 0, rb = 0, f = 0, fb = 0;
        const auto ours = [&] { return ringClient(p.rig, door, r, f); };
        const auto base = [&] {
            return ringBaseline(*p.baresip, p.client, p.baselinePort, door, rb, fb);
        };
        const bool ok = first ? ours() && base() : base() && ours();
        first = !first;
        if (!ok) {
            state.SkipWithError(("a door call failed: " + failure).c_str());
            return;
        }
        ring.push_back(r);
        ringBase.push_back(rb);
        frame.push_back(f);
        frameBase.push_back(fb);
        state.SetIterationTime(r);
    }
    keep(state, prefix + "ring", ring, ringBase);
    keep(state, prefix + "video", frame, frameBase);
}

void BM_DoorCall(benchmark::State& state)
{
    if (skipped(state))
        return;
    doorCalls(state, "");
}

// The gateway's contact list does not answer; the reload asked for before the calls waits
// for it (at most the REST time-out, longer than a run).
void BM_DoorCallWhilePhoneBookReloadHangs(benchmark::State& state)
{
    if (skipped(state))
        return;
    Peers& p = peers();
    const auto gets = [&p] {
        const auto lines = p.rig.restLines();
        return std::count(lines.begin(), lines.end(), std::string("GET ") + CONTACTS_PATH);
    };
    const auto before = gets();
    p.rig.sim().restControl(std::string(R"({"misbehave": {")") + CONTACTS_PATH + R"(": "hang"}})");
    p.rig.commands().reqPhoneBookContactList();
    if (!orvy_testing::eventually([&] { return gets() > before; })) {
        bench_common::skipRun(state, "the phone-book reload did not reach the gateway");
        return;
    }
    doorCalls(state, "hung_");
    // The hung request ends at the client's time-out; later reloads are answered again.
    p.rig.sim().restControl(R"({"misbehave": {}})");
}

void BM_OpenDoor(benchmark::State& state)
{
    if (skipped(state))
        return;
    Peers& p = peers();
    p.rig.sink().clear();
    std::vector<double> ours, baseline;
    std::size_t openings = 0;
    const auto throughClient = [&] {
        const auto start = Clock::now();
        p.rig.commands().openDoor(DOOR);
        const auto line = p.rig.sink().waitFor("notifyDoorOpenImpl(", ++openings, LIMIT);
        ours.push_back(seconds(start, Clock::now()));
        return line && line->find("KVO_OK") != std::string::npos;
    };
    const auto throughRpc = [&] {
        const auto start = Clock::now();
        std::string nonce, next;
        p.client.openDoor2(DOOR, std::string(), nonce);
        const bool ok = p.client.openDoor2(DOOR, nonce, next) == Statuscode::OK;
        baseline.push_back(seconds(start, Clock::now()));
        return ok;
    };
    bool first = true;
    for (auto _ : state) {
        const bool ok = first ? throughClient() && throughRpc() : throughRpc() && throughClient();
        first = !first;
        if (!ok) {
            state.SkipWithError("a door opening failed");
            return;
        }
        state.SetIterationTime(ours.back());
    }
    keep(state, "door", ours, baseline);
}

BENCHMARK(BM_DoorCall)->Iterations(CALLS_PER_RUN)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoorCallWhilePhoneBookReloadHangs)
    ->Iterations(CALLS_PER_RUN)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDoor)
    ->Iterations(OPENINGS_PER_RUN)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- memory: one process per side ----------------------------------------------------------

struct MemoryFigures
{
    double after10Kb = 0;
    double after100Kb = 0;
    double heap10Kb = 0; // the heap in use (mallinfo2)
    double heap100Kb = 0;
    int threadsBefore = 0, threadsAfter = 0;
    int descriptorsBefore = 0, descriptorsAfter = 0;
    bool ok = false;
    std::string error;
};

double heapKb()
{
    return static_cast<double>(mallinfo2().uordblks) / 1024;
}

// Until the threads and descriptors are back to their counts before the calls, at most 20 s.
void settle(MemoryFigures& f)
{
    orvy_testing::eventually(
        [&f] {
            f.threadsAfter = bench_common::countEntries("/proc/self/task");
            f.descriptorsAfter = bench_common::countEntries("/proc/self/fd");
            return f.threadsAfter <= f.threadsBefore && f.descriptorsAfter <= f.descriptorsBefore;
        },
        LIMIT);
}

// `call` (1..MEMORY_CALLS) through the client: odd ones accepted, a frame, hung up by the
// client; even ones cancelled by the door.
bool clientMemoryCall(ClientRig& rig, kvobench::DoorStation& door, int call)
{
    double ring = 0, frame = 0;
    if (call % 2 == 0)
        return ringClient(rig, door, ring, frame);
    rig.sink().clear();
    door.begin(ClientRig::SIP_USER, rig.sipPort(), DOOR);
    const int before = rig.callVideo()->frames();
    door.sendInvite();
    if (!check(sawCallState(rig, door.callId(), "CS_LOCAL_RINGING"), "no ring") ||
        !check(rig.callVideo()->waitFrames(before + 1, LIMIT), "no frame while ringing"))
        return false;
    rig.commands().acceptActiveCall();
    if (!check(door.waitForAnswer(200, "INVITE"), "no 200 at the door"))
        return false;
    door.sendAck();
    const int connected = rig.callVideo()->frames();
    if (!check(sawCallState(rig, door.callId(), "CS_CONNECTED"), "no CS_CONNECTED") ||
        !check(rig.callVideo()->waitFrames(connected + 1, LIMIT), "no frame while talking"))
        return false;
    rig.commands().endActiveCall();
    return check(door.waitForBye(), "no BYE at the door") &&
           check(sawCallState(rig, door.callId(), "CS_DESTROYED"), "no CS_DESTROYED");
}

MemoryFigures clientMemory()
{
    MemoryFigures f;
    std::string error;
    if (!orvy_testing::usePrivateSoundServer(error)) {
        f.error = "no PulseAudio server: " + error;
        return f;
    }
    ClientRig rig(rigOptions());
    kvobench::DoorStation door;
    std::unique_ptr<videotest::GstLaunch> camera;
    if (!rig.start(error) || !rig.logIn(error)) {
        f.error = "the client did not start and log in: " + error;
        return f;
    }
    // The first call subscribes the video port; the camera runs from then on. Two warm-up calls.
    rig.sink().clear();
    door.begin(ClientRig::SIP_USER, rig.sipPort(), DOOR);
    door.sendInvite();
    subscribed(rig);
    camera = rig.camera();
    door.sendCancel();
    door.waitForAnswer(487, "INVITE");
    door.sendAckOfFailure();
    sawCallState(rig, door.callId(), "CS_DESTROYED");
    if (!camera || !clientMemoryCall(rig, door, 1) || !clientMemoryCall(rig, door, 2)) {
        f.error = "the warm-up calls failed: " + failure;
        return f;
    }
    f.threadsBefore = bench_common::countEntries("/proc/self/task");
    f.descriptorsBefore = bench_common::countEntries("/proc/self/fd");
    for (int call = 1; call <= MEMORY_CALLS; ++call) {
        if (!clientMemoryCall(rig, door, call)) {
            f.error = "door call " + std::to_string(call) + " failed: " + failure;
            return f;
        }
        if (call == REFERENCE_CALL) {
            std::this_thread::sleep_for(500ms); // the call's teardown settles
            f.after10Kb = bench_common::residentKb();
            f.heap10Kb = heapKb();
        }
    }
    std::this_thread::sleep_for(500ms);
    f.after100Kb = bench_common::residentKb();
    f.heap100Kb = heapKb();
    settle(f);
    f.ok = true;
    camera.reset();
    rig.destroy();
    return f;
}

// The facade's reports, by Call-ID.
class FacadeEvents : public kvobench::NoEvents
{
public:
    void onIncomingCall(const kvoMedia::KvoCall& call) override { note(call.sipCallId + " in"); }
    void onCallStateChanged(const kvoMedia::KvoCall& call) override
    {
        if (call.state == kvoMedia::KVO_CONNECTED)
            note(call.sipCallId + " connected");
        else if (call.state == kvoMedia::KVO_DISCONNECTED)
            note(call.sipCallId + " disconnected");
    }
    bool take(const std::string& key)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, LIMIT, [&] { return seen_.count(key) != 0; }))
            return false;
        seen_.erase(seen_.find(key));
        return true;
    }

private:
    void note(const std::string& key)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.insert(key);
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multiset<std::string> seen_;
};

// The same door calls through the media facade alone: onIncomingCall, the door's video into
// an appsink, acceptCall or the door's CANCEL, disconnectCall, the video stopped.
MemoryFigures facadeMemory()
{
    MemoryFigures f;
    FacadeEvents events;
    int sipPort = 0;
    kvobench::FacadeHost host(
        events, kvoMedia::KvoAudioSettings::AM_NO_AUDIO,
        [&sipPort](kvoMedia::KvoMediaSettings& settings) { sipPort = settings.sip.sipPort; });
    kvoMedia::KvoAccount account;
    if (!host.executer->createLocalAccount("client", account) ||
        host.executer->registerAccount(account.id, 0).code != kvoMedia::KVO_OK) {
        f.error = "the facade's account was not registered";
        return f;
    }
    const int videoPort = bench_common::freeUdpPort();
    videotest::GstLaunch camera(videotest::cameraPipeline(352, 288, "127.0.0.1", videoPort, 0));
    videotest::FrameSink frames;
    kvobench::DoorStation door;
    const auto oneCall = [&](int call) {
        door.begin("client", sipPort, DOOR);
        door.sendInvite();
        if (!check(events.take(door.callId() + " in"), "no onIncomingCall"))
            return false;
        const int before = frames.frames();
        if (!check(host.executer
                           ->recVideoStream("0.0.0.0", static_cast<std::uint16_t>(videoPort), 0,
                                            frames.element())
                           .code == kvoMedia::KVO_OK,
                   "recVideoStream failed") ||
            !check(frames.waitFrames(before + 1, LIMIT), "no frame through the facade"))
            return false;
        bool ok = false;
        if (call % 2 == 0) {
            door.sendCancel();
            ok = check(door.waitForAnswer(487, "INVITE"), "no 487 (facade)");
            door.sendAckOfFailure();
        } else {
            ok = check(host.executer->acceptCall(door.callId()).code == kvoMedia::KVO_OK,
                       "acceptCall failed") &&
                 check(door.waitForAnswer(200, "INVITE"), "no 200 (facade)");
            door.sendAck();
            const int connected = frames.frames();
            ok = ok && check(events.take(door.callId() + " connected"), "no connected") &&
                 check(frames.waitFrames(connected + 1, LIMIT), "no frame while talking") &&
                 check(host.executer->disconnectCall(door.callId()).code == kvoMedia::KVO_OK,
                       "disconnectCall failed") &&
                 check(door.waitForBye(), "no BYE (facade)");
        }
        // (void): teardown, not measured; a stream left behind fails the next start, which is
        // checked.
        (void)host.executer->stopVideoStream("0.0.0.0", static_cast<std::uint16_t>(videoPort));
        return ok && check(events.take(door.callId() + " disconnected"), "no disconnected");
    };
    if (!oneCall(1) || !oneCall(2)) {
        f.error = "the warm-up calls failed: " + failure;
        return f;
    }
    f.threadsBefore = bench_common::countEntries("/proc/self/task");
    f.descriptorsBefore = bench_common::countEntries("/proc/self/fd");
    for (int call = 1; call <= MEMORY_CALLS; ++call) {
        if (!oneCall(call)) {
            f.error = "door call " + std::to_string(call) + " failed: " + failure;
            return f;
        }
        if (call == REFERENCE_CALL) {
            std::this_thread::sleep_for(500ms);
            f.after10Kb = bench_common::residentKb();
            f.heap10Kb = heapKb();
        }
    }
    std::this_thread::sleep_for(500ms);
    f.after100Kb = bench_common::residentKb();
    f.heap100Kb = heapKb();
    settle(f);
    f.ok = true;
    return f;
}

std::string serialize(const MemoryFigures& f)
{
    std::ostringstream out;
    out << (f.ok ? 1 : 0) << ' ' << f.after10Kb << ' ' << f.after100Kb << ' ' << f.heap10Kb << ' '
        << f.heap100Kb << ' ' << f.threadsBefore << ' ' << f.threadsAfter << ' '
        << f.descriptorsBefore << ' ' << f.descriptorsAfter << ' ' << f.error << '\n';
    return out.str();
}

MemoryFigures parseFigures(const std::string& path)
{
    MemoryFigures f;
    std::ifstream in(path);
    int ok = 0;
    if (!(in >> ok >> f.after10Kb >> f.after100Kb >> f.heap10Kb >> f.heap100Kb >> f.threadsBefore >>
          f.threadsAfter >> f.descriptorsBefore >> f.descriptorsAfter)) {
        f.error = "the process gave no figures";
        return f;
    }
    std::getline(in, f.error);
    f.ok = ok == 1;
    return f;
}

std::string selfPath;
std::vector<MemoryFigures> clientRuns, facadeRuns;

// This program again with --memory-side=<side>; its figures, read from its output.
class MemorySide
{
public:
    explicit MemorySide(const std::string& side)
    {
        char folder[] = "/tmp/bench-client-memory-XXXXXX";
        if (::mkdtemp(folder) != nullptr)
            output_ = std::string(folder) + "/figures";
        pid_ = bench_common::spawnQuiet({selfPath, "--memory-side=" + side}, output_.c_str());
    }
    ~MemorySide()
    {
        bench_common::endChild(pid_);
        if (!output_.empty()) {
            std::remove(output_.c_str());
            ::rmdir(output_.substr(0, output_.rfind('/')).c_str());
        }
    }
    MemorySide(const MemorySide&) = delete;
    MemorySide& operator=(const MemorySide&) = delete;

    // Waits for the process (at most 15 minutes) and reads its figures.
    MemoryFigures figures()
    {
        const auto deadline = Clock::now() + 15min;
        int status = 0;
        while (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (Clock::now() >= deadline) {
                MemoryFigures f;
                f.error = "the process did not end within 15 minutes";
                return f;
            }
            std::this_thread::sleep_for(100ms);
        }
        pid_ = 0;
        return parseFigures(output_);
    }

private:
    std::string output_;
    pid_t pid_ = -1;
};

void BM_DoorCallMemory(benchmark::State& state)
{
    for (auto _ : state) {
        MemorySide client("client");
        MemorySide facade("facade");
        const MemoryFigures ours = client.figures();
        const MemoryFigures baseline = facade.figures();
        if (!ours.ok || !baseline.ok) {
            state.SkipWithError(
                ("the memory run failed: client: " + ours.error + "; facade: " + baseline.error)
                    .c_str());
            return;
        }
        clientRuns.push_back(ours);
        facadeRuns.push_back(baseline);
        state.counters["growth_kB"] = ours.after100Kb - ours.after10Kb;
        state.counters["facade_growth_kB"] = baseline.after100Kb - baseline.after10Kb;
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_DoorCallMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- the closing lines ---------------------------------------------------------------------

std::string rangeText(const std::vector<double>& values, double scale, const char* unit)
{
    const auto mm = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof(text), "%.1f %s [%.1f..%.1f]",
                  bench_common::medianOf(values) * scale, unit, *mm.first * scale,
                  *mm.second * scale);
    return text;
}

// "<what>: <ours> median [range], baseline <baseline>, difference ... (target): met|MISSED".
void printTimed(const std::string& name, const char* what, const char* baseline, double margin,
                double limit = 0)
{
    const auto found = figures.find(name);
    if (found == figures.end() || found->second.empty())
        return;
    std::vector<double> ours, base, differences;
    for (const Pair& run : found->second) {
        ours.push_back(run.ours);
        base.push_back(run.baseline);
        differences.push_back(run.ours - run.baseline);
    }
    const double difference = bench_common::medianOf(differences);
    const double oursMedian = bench_common::medianOf(ours);
    const bool met = difference <= margin && (limit <= 0 || oursMedian < limit);
    std::printf("%s: %s, %s (baseline) %s; medians of %zu runs [range]\n"
                "  difference %+.1f ms (runs %s; target at most %+.0f ms%s): %s\n",
                what, rangeText(ours, 1e3, "ms").c_str(), baseline,
                rangeText(base, 1e3, "ms").c_str(), ours.size(), difference * 1e3,
                rangeText(differences, 1e3, "ms").c_str(), margin * 1e3,
                limit > 0 ? ", and under 1 s" : "", met ? "met" : "MISSED");
}

void printMemory()
{
    if (clientRuns.empty())
        return;
    std::vector<double> growth, facadeGrowth, at10, at100;
    bool back = true;
    for (std::size_t i = 0; i < clientRuns.size(); ++i) {
        const MemoryFigures& c = clientRuns[i];
        const MemoryFigures& f = facadeRuns[i];
        growth.push_back(c.after100Kb - c.after10Kb);
        facadeGrowth.push_back(f.after100Kb - f.after10Kb);
        at10.push_back(c.after10Kb);
        at100.push_back(c.after100Kb);
        back =
            back && c.threadsAfter <= c.threadsBefore && c.descriptorsAfter <= c.descriptorsBefore;
        std::printf("memory run %zu: client Rss %.0f -> %.0f kB, heap %.0f -> %.0f kB, threads %d "
                    "-> %d, descriptors %d -> %d; facade alone Rss %.0f -> %.0f kB, heap %.0f -> "
                    "%.0f kB, threads %d -> %d, descriptors %d -> %d\n",
                    i + 1, c.after10Kb, c.after100Kb, c.heap10Kb, c.heap100Kb, c.threadsBefore,
                    c.threadsAfter, c.descriptorsBefore, c.descriptorsAfter, f.after10Kb,
                    f.after100Kb, f.heap10Kb, f.heap100Kb, f.threadsBefore, f.threadsAfter,
                    f.descriptorsBefore, f.descriptorsAfter);
    }
    const double median = bench_common::medianOf(growth);
    std::printf("memory, door call %d -> %d (half accepted with video, half cancelled): client "
                "Rss %s -> %s, growth %s, the facade alone (baseline) growth %s; medians of %zu "
                "runs [range]\n  growth %+.0f kB (target under %.0f kB): %s; threads and "
                "descriptors %s\n",
                REFERENCE_CALL, MEMORY_CALLS, rangeText(at10, 1, "kB").c_str(),
                rangeText(at100, 1, "kB").c_str(), rangeText(growth, 1, "kB").c_str(),
                rangeText(facadeGrowth, 1, "kB").c_str(), growth.size(), median, GROWTH_LIMIT_KB,
                median < GROWTH_LIMIT_KB ? "met" : "MISSED", back ? "all back" : "NOT all back");
}

} // namespace

int main(int argc, char** argv)
{
    selfPath = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* side =
            std::strncmp(argv[i], "--memory-side=", 14) == 0 ? argv[i] + 14 : nullptr;
        if (side == nullptr)
            continue;
        gst_init(nullptr, nullptr);
        const MemoryFigures f = std::strcmp(side, "client") == 0 ? clientMemory() : facadeMemory();
        std::fputs(serialize(f).c_str(), stdout);
        return f.ok ? 0 : 1;
    }
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    gst_init(nullptr, nullptr);
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printTimed("ring", "ring (door's INVITE to CS_LOCAL_RINGING at the GUI's sink)",
               "INVITE to baresip's CALL_INCOMING", RING_MARGIN);
    printTimed("hung_ring", "ring while a phone-book reload hangs",
               "INVITE to baresip's CALL_INCOMING", RING_MARGIN);
    printTimed("video", "door video (door's INVITE to the first frame at the call video sink)",
               "INVITE to CALL_INCOMING, one signed request, bare pipeline to its first frame",
               VIDEO_MARGIN, VIDEO_LIMIT);
    printTimed("hung_video", "door video while a phone-book reload hangs",
               "INVITE to CALL_INCOMING, one signed request, bare pipeline to its first frame",
               VIDEO_MARGIN, VIDEO_LIMIT);
    printTimed("door", "door opening (openDoor to notifyDoorOpen at the GUI's sink)",
               "two openDoor2 through the JSON-RPC client", DOOR_MARGIN);
    printMemory();
    // The client goes before the process's static objects (the logger) do.
    peersInstance.reset();
    benchmark::Shutdown();
    return 0;
}
