// Call audio through the facade, each figure against the same call made with the media library
// directly (a system, an account, a call and a sound device object, the call's port joined to
// the device both ways, as the facade's call audio does it) on the same device, null sink and
// settings. Sound goes to a PulseAudio server of the program's own with a 16 kHz null sink;
// `parec` records the sink's monitor, which is also the default source (the microphone).
//
// - CallToTone_<side>: connect to the first frame of the far end's tone at the sink. baresip
//   answers and plays a tone; the time runs from the moment the client learns that the call
//   is connected (the facade's connected event; the call's confirmed callback) to the first
//   sample of the tone at the monitor. "dialMs" gives the time from the start of the call,
//   the same moment for both sides.
// - Delay_<side>: the chirp loop of the mouth-to-ear benchmark through a call to sipp, whose
//   answer points the call's RTP at the benchmark's socket: ear (chirp sent -> sink) and
//   mouth (sink -> chirp back in the call's RTP), by cross-correlation. The facade runs at its
//   default settings on the master device and on the other device, each with hands-free
//   processing attached (left idle, echo and loss control off, since the microphone hears the
//   sink itself) and with it switched off in the AEC configuration; the direct call runs on
//   the master device without a hands-free object.
//   Delay_RefAgent is the baseline: the reference user agent (baresip, ref_agent.h) in the
//   client's place in the same loop, on the same sound server and null sink. Target: each way
//   of each facade case at most the reference + 20 ms.
// - Drift60s_<device>: 60 s of a call to baresip through the facade, on a device that is not
//   the master (the call's device joins the bridge through the reverse channels of its
//   splitter/combiner: the capture goes to the call as it comes, on the device's clock; the
//   frames to play wait in a queue that makes up or throws away frames when the two clocks
//   differ), and on
//   the master device (the device's own clock runs the bridge: no reverse channel). Counts per
//   minute of frames the reverse channels inserted and dropped, each way; and, for both, the
//   frames the call's sound device delivered against the wall clock (what the device's own
//   stream lost or gained, the master path's baseline: the sound port reports no
//   under/overflow count).
//
// Medians of 5 runs unless --benchmark_repetitions says otherwise (the 60 s runs: three each),
// with the range of the runs; the runs of all cases are mixed in a random order. Target: what the facade adds to each way of the call's audio
// fits in the client's audio delay budget of under 60 ms. The connect-to-tone figure has no
// target; it shows the facade's share.

#include <kvomedia/command_executer.h>

#include "baresip_peer.h"
#include "chirp_loop.h"
#include "kvomedia_bench_support.h"
#include "pulse_monitor.h"
#include "pulse_test_server.h"
#include "ref_agent.h"

#include "pj_audio.h"
#include "pj_audio_internal.h"

#include <nukmedia/audio.h>
#include <nukmedia/logger.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/system.h>
#include <nukmedia/wrapper_pj.h>

#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kvoMedia;
using rtp_bench::Clock;
namespace fs = std::filesystem;

constexpr int LOUD_SAMPLE = 1000; // the far end's tone is far above this, silence far below
constexpr double BUDGET_MS = 60;
constexpr double REF_MARGIN_MS = 20;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// ---- the sound server and what the program shares ----------------------------------------------

struct Environment
{
    sipstack::test::PulseServer server;
    kvotest::PulseMonitor monitor;
    fs::path dir;
    std::string aecConfig;   // hands-free processing attached and idle
    std::string noHfConfig;  // hands-free processing switched off
    std::string masterDevice; // the device the system opens at start
    std::string otherDevice;  // a duplex device on the same sink that is not the master
};

Environment* g_env = nullptr;

// Waits for silence at the monitor so that the next sound belongs to the next call.
void settle()
{
    g_env->monitor.listen(kvotest::quiet, std::chrono::seconds(5));
}

// The monitor as a chirp probe.
class MonitorProbe : public rtp_bench::ChirpProbe
{
public:
    double find(double from, const std::vector<double>& reference, double& score) override
    {
        const auto& monitor = g_env->monitor;
        const auto fromTime = rtp_bench::origin() +
                              std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(from));
        const std::size_t first = monitor.indexAt(fromTime);
        const std::vector<std::int16_t> recorded = monitor.samplesFrom(first);
        const std::vector<double> signal(recorded.begin(), recorded.end());
        const rtp_bench::Match match = rtp_bench::findSignal(signal, reference);
        score = match.score;
        if (match.lag < 0)
            return rtp_bench::NONE;
        return rtp_bench::secondsSince(rtp_bench::origin(),
                                       monitor.timeOf(first + std::size_t(match.lag)));
    }
};

// ---- the two ways of making the call -----------------------------------------------------------

class CallSide
{
public:
    virtual ~CallSide() = default;
    // Calls `uri` with call audio on `device`; true once connected and the call audio runs.
    // `connectedAt`: when the client learnt of the connect.
    virtual bool call(const std::string& uri, Clock::time_point& connectedAt,
                      std::string& error) = 0;
    virtual void hangUp() = 0;
};

// How far a call got, as its callbacks report it, and when it connected.
class CallProgress
{
public:
    enum Step { Connected, MediaReady, Disconnected, STEPS };

    void mark(Step step)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (step == Connected)
            connectedAt_ = Clock::now();
        reached_[step] = true;
        changed_.notify_all();
    }
    bool wait(Step step, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this, step] { return reached_[step]; });
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reached_ = {};
    }
    Clock::time_point connectedAt()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return connectedAt_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<bool, STEPS> reached_{};
    Clock::time_point connectedAt_;
};

// The facade's client: connected and disconnected events.
class CallEvents : public kvobench::NoEvents
{
public:
    void onCallStateChanged(const KvoCall& call) override
    {
        if (call.state == KVO_CONNECTED)
            progress.mark(CallProgress::Connected);
        else if (call.state == KVO_DISCONNECTED)
            progress.mark(CallProgress::Disconnected);
    }
    CallProgress progress;
};

class FacadeSide : public CallSide
{
public:
    explicit FacadeSide(const std::string& device, bool handsfree = true)
        : host_(events_, KvoAudioSettings::AM_AUDIO_ON, [handsfree](KvoMediaSettings& settings) {
            const std::string& config = handsfree ? g_env->aecConfig : g_env->noHfConfig;
            settings.audio.aecConfigCall = config;
            settings.audio.aecConfigOuterCall = config;
        })
    {
        CommandExecuter& facade = *host_.executer;
        ready_ = facade.createLocalAccount("client", account_) &&
                 facade.registerAccount(account_.id, 0).code == 0 &&
                 facade.selectAudioDevice(device, device, false).code == 0;
    }
    bool call(const std::string& uri, Clock::time_point& connectedAt, std::string& error) override
    {
        if (!ready_) {
            error = "the facade did not take the account or the device";
            return false;
        }
        events_.progress.reset();
        const auto at = uri.find('@');
        const std::string user = uri.substr(4, at - 4);
        if (!host_.executer->startCall(account_, KvoSipUri("sip", user, uri.substr(at + 1)),
                                       KvoCall::KVO_STANDARD_CALL, false, call_) ||
            !events_.progress.wait(CallProgress::Connected)) {
            error = "the facade's call did not connect";
            return false;
        }
        connectedAt = events_.progress.connectedAt();
        return true;
    }
    void hangUp() override
    {
        // (void): a refused hang-up shows as the bounded wait for the call's end.
        (void)host_.executer->disconnectCall(call_.sipCallId);
        events_.progress.wait(CallProgress::Disconnected);
    }

private:
    CallEvents events_;
    kvobench::FacadeHost host_;
    KvoAccount account_;
    KvoCall call_;
    bool ready_ = false;
};

class QuietLogger : public nukMedia::CLoggerInterface
{
public:
    void log(int, const char*, va_list) override {}
};

class DirectCallEvents : public nukMedia::CSipCallCB
{
public:
    void onConfirmed(nukMedia::CSipCall*) override { progress.mark(CallProgress::Connected); }
    void onMediaActive(nukMedia::CSipCall*) override { progress.mark(CallProgress::MediaReady); }
    void onDisconnected(nukMedia::CSipCall*, int) override
    {
        progress.mark(CallProgress::Disconnected);
    }
    CallProgress progress;
};

// The media library driven as the facade drives it, with the system settings the facade gives
// it and the device settings of its device pairs.
class DirectSide : public CallSide
{
public:
    explicit DirectSide(const std::string& device)
        : device_(device)
    {
        nukMedia::CSystemSettings settings;
        settings.sip.localAddress = "127.0.0.1";
        settings.sip.sipPort = bench_common::freeUdpPort();
        settings.stackLogLevel = 5;
        settings.audio.device.sampleRate = 8000;
        settings.audio.device.deviceMode = 1;
        settings.audio.bufferCount = 8;
        system_ = nukMedia::CSystem::create(settings, &logger_);
        if (system_ == nullptr)
            return;
        nukMedia::CSipAccountSettings accountSettings;
        accountSettings.user = "client";
        account_ = nukMedia::CSipAccount::create("client", system_, accountSettings, &accountCb_);
        ready_ = account_ != nullptr && account_->registerAccount(0);
    }
    ~DirectSide() override
    {
        hangUp();
        if (account_)
            nukMedia::CMediaObject::destroy(account_);
        if (system_)
            nukMedia::CSystem::destroy(system_);
    }
    bool call(const std::string& uri, Clock::time_point& connectedAt, std::string& error) override
    {
        if (!ready_) {
            error = "the media library did not come up";
            return false;
        }
        events_ = std::make_unique<DirectCallEvents>();
        call_ = nukMedia::CSipCall::create("out", system_, account_, events_.get(), uri, {});
        if (call_ == nullptr || !call_->startCall() ||
            !events_->progress.wait(CallProgress::Connected) ||
            !events_->progress.wait(CallProgress::MediaReady)) {
            error = "the direct call did not connect";
            return false;
        }
        connectedAt = events_->progress.connectedAt();
        // The call audio, as the facade starts it when the call's media is ready.
        nukMedia::CAudioDeviceSettings deviceSettings;
        deviceSettings.deviceMode = 1;
        device_object_ = nukMedia::CAudioDevice::create(device_, system_, device_, deviceSettings);
        if (device_object_ == nullptr || device_object_->getOutputPortIds().empty() ||
            device_object_->getInputPortIds().empty()) {
            error = "the sound device did not open";
            return false;
        }
        port_ = call_->getAudioSourcePortId();
        speaker_ = device_object_->getOutputPortIds().front();
        mic_ = device_object_->getInputPortIds().front();
        if (!system_->connectPorts(port_, speaker_) || !system_->connectPorts(mic_, port_)) {
            error = "the call's port did not join the device";
            return false;
        }
        return true;
    }
    void hangUp() override
    {
        if (device_object_) {
            system_->disconnectPorts(port_, speaker_);
            system_->disconnectPorts(mic_, port_);
            nukMedia::CAudioDevice::destroy(device_object_);
            device_object_ = nullptr;
        }
        if (call_) {
            if (call_->hangup())
                events_->progress.wait(CallProgress::Disconnected);
            nukMedia::CSipCall::destroy(call_);
            call_ = nullptr;
        }
    }

private:
    std::string device_;
    QuietLogger logger_;
    nukMedia::CSipAccountCB accountCb_;
    nukMedia::CSystem* system_ = nullptr;
    nukMedia::CSipAccount* account_ = nullptr;
    std::unique_ptr<DirectCallEvents> events_;
    nukMedia::CSipCall* call_ = nullptr;
    nukMedia::CAudioDevice* device_object_ = nullptr;
    std::uint32_t port_ = 0, speaker_ = 0, mic_ = 0;
    bool ready_ = false;
};

enum class Side { Facade, Direct };

std::unique_ptr<CallSide> makeSide(Side side, const std::string& device, bool handsfree = true)
{
    if (side == Side::Facade)
        return std::make_unique<FacadeSide>(device, handsfree);
    return std::make_unique<DirectSide>(device);
}

// baresip answering with a tone, G.711 mu-law only (both sides then use the same codec).
std::unique_ptr<testpeer::Baresip> tonePeer()
{
    testpeer::BaresipOptions options;
    options.codecs = "PCMU";
    options.recordAudio = false;
    auto peer = std::make_unique<testpeer::Baresip>(options);
    return peer->ready() ? std::move(peer) : nullptr;
}

// ---- connect to the far end's tone -------------------------------------------------------------

void callToTone(benchmark::State& state, Side which)
{
    auto peer = tonePeer();
    if (!peer) {
        bench_common::skipRun(state, "baresip did not start");
        return;
    }
    auto side = makeSide(which, g_env->masterDevice);
    auto& monitor = g_env->monitor;
    double dialMs = 0;
    for (auto _ : state) {
        settle();
        const std::size_t mark = monitor.recorded();
        const auto dialAt = Clock::now();
        Clock::time_point connectedAt;
        std::string error;
        if (!side->call(peer->uri(), connectedAt, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        long loud = -1;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while ((loud = monitor.firstLoudAfter(mark, LOUD_SAMPLE)) < 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        side->hangUp();
        if (loud < 0) {
            state.SkipWithError("the far end's tone did not reach the sink");
            break;
        }
        const auto toneAt = monitor.timeOf(std::size_t(loud));
        state.SetIterationTime(std::max(0.0, ms(toneAt - connectedAt) / 1000));
        dialMs += ms(toneAt - dialAt);
    }
    state.counters["dialMs"] = benchmark::Counter(dialMs, benchmark::Counter::kAvgIterations);
}

void CallToTone_Facade(benchmark::State& state)
{
    callToTone(state, Side::Facade);
}

void CallToTone_Direct(benchmark::State& state)
{
    callToTone(state, Side::Direct);
}

// ---- the delay of the call audio by cross-correlation ------------------------------------------

void delay(benchmark::State& state, Side which, const std::string& device, bool handsfree)
{
    const fs::path scenario = g_env->dir / "answer.xml";
    std::ofstream(scenario) << rtp_bench::PEER_SCENARIO;
    rtp_bench::ChirpLoop loop;
    const int sippPort = bench_common::freeUdpPort();
    rtp_bench::ChildProcess sipp;
    sipp.start({"sipp", "-sf", scenario.string(), "-s", std::to_string(loop.port()), "-i",
                "127.0.0.1", "-p", std::to_string(sippPort), "-m", "1", "-mp",
                std::to_string(bench_common::freeUdpPort())},
               (g_env->dir / "sipp.log").string());
    auto side = makeSide(which, device, handsfree);
    settle();
    Clock::time_point connectedAt;
    std::string error;
    loop.start();
    if (!side->call("sip:peer@127.0.0.1:" + std::to_string(sippPort), connectedAt, error)) {
        bench_common::skipRun(state, error.c_str());
        return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (loop.received() < 10 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MonitorProbe probe;
    rtp_bench::Sums sums;
    if (loop.received() < 10) {
        bench_common::skipRun(state, "the call sent no RTP");
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        loop.measure(probe); // one chirp unmeasured: the runs compare steady states
        rtp_bench::measureChirps(state, loop, probe, sums);
    }
    loop.stop();
    side->hangUp();
    side.reset();
    sipp.stop();
}

// Args: {other device, hands-free}.
void Delay_Facade(benchmark::State& state)
{
    delay(state, Side::Facade, state.range(0) ? g_env->otherDevice : g_env->masterDevice,
          state.range(1) != 0);
}

void Delay_Direct(benchmark::State& state)
{
    delay(state, Side::Direct, g_env->masterDevice, true);
}

void Delay_RefAgent(benchmark::State& state)
{
    rtp_bench::ChirpLoop loop;
    rtp_bench::RefAgentCall agent;
    settle();
    loop.start();
    std::string error;
    if (!agent.start(loop, error)) {
        bench_common::skipRun(state, error.c_str());
        return;
    }
    MonitorProbe probe;
    rtp_bench::Sums sums;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    loop.measure(probe); // one chirp unmeasured, as above
    rtp_bench::measureChirps(state, loop, probe, sums);
    loop.stop();
}

// ---- frames the reverse channels make up or throw away over 60 s --------------------------------

// The counters of the call device's reverse channels (by channel) and the frames its sound
// stream delivered.
struct DeviceCounts
{
    std::map<unsigned, sipstack::ReverseChannelStats> reverse;
    std::uint64_t deviceFrames = 0;
};

DeviceCounts deviceCounts(const std::string& device)
{
    DeviceCounts counts;
    nukMedia::AudioDevMgr* manager = nukMedia::GetAudioDevMgr(nukMedia::GetAudioObject());
    if (manager == nullptr)
        return counts;
    for (nukMedia::AudioDeviceObject* vad : nukMedia::ListVads(manager)) {
        if (vad->outputName != device)
            continue;
        if (vad->stream)
            counts.deviceFrames = vad->stream->frameCount();
        for (unsigned c = 0; vad->splitter && vad->pRevChannels && c < vad->capacity; ++c) {
            if (vad->pRevChannels[c] != nullptr)
                counts.reverse[c] = vad->splitter->reverseChannelStats(c);
        }
    }
    return counts;
}

constexpr double CALL_S = 60;

void drift(benchmark::State& state, const std::string& device)
{
    auto peer = tonePeer();
    if (!peer) {
        bench_common::skipRun(state, "baresip did not start");
        return;
    }
    FacadeSide side(device);
    settle();
    Clock::time_point connectedAt;
    std::string error;
    if (!side.call(peer->uri(), connectedAt, error)) {
        bench_common::skipRun(state, error.c_str());
        return;
    }
    if (!kvotest::loud(g_env->monitor.listen(kvotest::loud))) {
        side.hangUp();
        bench_common::skipRun(state, "the far end's tone did not reach the sink");
        return;
    }
    DeviceCounts before, after;
    Clock::time_point start;
    for (auto _ : state) {
        before = deviceCounts(device);
        start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(CALL_S));
        after = deviceCounts(device);
        state.SetIterationTime(ms(Clock::now() - start) / 1000);
    }
    const double minutes = ms(Clock::now() - start) / 60000;
    side.hangUp();
    auto perMinute = [&](std::uint64_t a, std::uint64_t b) { return double(b - a) / minutes; };
    for (const auto& channel : after.reverse) {
        const sipstack::ReverseChannelStats& was = before.reverse[channel.first];
        const sipstack::ReverseChannelStats& is = channel.second;
        const std::string c = "c" + std::to_string(channel.first) + "_";
        state.counters[c + "capIns"] = perMinute(was.captureInserted, is.captureInserted);
        state.counters[c + "capDrop"] = perMinute(was.captureDropped, is.captureDropped);
        state.counters[c + "playIns"] = perMinute(was.playInserted, is.playInserted);
        state.counters[c + "playDrop"] = perMinute(was.playDropped, is.playDropped);
    }
    state.counters["reverseChannels"] = double(after.reverse.size());
    // The device's frames against the wall clock at 20 ms a frame.
    state.counters["devFramesVsClock"] =
        double(after.deviceFrames - before.deviceFrames) / minutes - 60000.0 / 20;
}

void Drift60s_ReverseChannel(benchmark::State& state)
{
    drift(state, g_env->otherDevice);
}

void Drift60s_MasterDevice(benchmark::State& state)
{
    drift(state, g_env->masterDevice);
}

BENCHMARK(CallToTone_Facade)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CallToTone_Direct)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Delay_RefAgent)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Delay_Facade)
    ->ArgNames({"other", "hf"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Delay_Direct)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
// Three runs of each, so that the two devices' runs mix.
BENCHMARK(Drift60s_ReverseChannel)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(Drift60s_MasterDevice)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Finds the devices: the master is the first the media library lists (the facade's system
// opens it at start); the other is the next duplex device.
bool findDevices(std::string& error)
{
    std::vector<std::string> duplex;
    for (const auto& device : nukMedia::CAudioDevice::getAudioDeviceDescriptions()) {
        if (device.inputChannels > 0 && device.outputChannels > 0)
            duplex.push_back(device.name);
    }
    if (duplex.size() < 2) {
        error = "fewer than two duplex sound devices";
        return false;
    }
    g_env->masterDevice = duplex[0];
    g_env->otherDevice = duplex[1];
    return true;
}

// "<what>: facade ..., direct ...; the facade adds ..." from the medians of a counter; with a
// budget, the verdict.
void printDifference(const bench_common::CounterReporter& reporter, const char* what,
                     const std::string& ours, const std::string& base, const char* counter,
                     double budgetMs = 0)
{
    double a = 0, b = 0;
    std::string ta, tb;
    if (!reporter.median(ours, counter, a, ta) || !reporter.median(base, counter, b, tb)) {
        std::printf("%s: (did not run)\n", what);
        return;
    }
    std::printf("%s: facade %s, direct %s; the facade adds %+.1f ms", what, ta.c_str(), tb.c_str(),
                a - b);
    if (budgetMs > 0)
        std::printf(" (target: within the %.0f ms budget): %s", budgetMs,
                    a - b <= budgetMs ? "met" : "MISSED");
    std::printf("\n");
}

// "<case> <way>: ... reference ...; difference ...: met/MISSED" from the medians.
void printAgainstReference(const bench_common::CounterReporter& reporter, const std::string& ours,
                           const char* way)
{
    double a = 0, b = 0;
    std::string ta, tb;
    if (!reporter.median(ours, way, a, ta) || !reporter.median("Delay_RefAgent", way, b, tb)) {
        std::printf("  %s %s: (did not run)\n", ours.c_str(), way);
        return;
    }
    std::printf("  %-26s %-7s %s; reference %s; difference %+.1f ms: %s\n", ours.c_str(), way,
                ta.c_str(), tb.c_str(), a - b, a <= b + REF_MARGIN_MS ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    Environment env;
    g_env = &env;
    std::string error;
    if (!env.server.start(error) || !env.monitor.start()) {
        std::fprintf(stderr, "pulseaudio: %s\n", error.c_str());
        return 1;
    }
    char pattern[] = "/tmp/kvomedia-call-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    env.dir = pattern;
    env.aecConfig = (env.dir / "aec.cfg").string();
    std::ofstream(env.aecConfig) << "lc_on=false\naec_on=false\n";
    env.noHfConfig = (env.dir / "no-hf.cfg").string();
    std::ofstream(env.noHfConfig) << "is_enabled=false\nlc_on=false\naec_on=false\n";
    if (!findDevices(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("devices: master '%s', other '%s'\n", env.masterDevice.c_str(),
                env.otherDevice.c_str());
    bench_common::CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nConnect to the far end's tone at the sink (medians of the runs):\n  %s\n",
                reporter.has("CallToTone_Facade") && reporter.has("CallToTone_Direct")
                    ? reporter.spreadText("CallToTone_Facade", "CallToTone_Direct").c_str()
                    : "(one of the two did not run)");
    if (reporter.has("CallToTone_Facade") && reporter.has("CallToTone_Direct"))
        std::printf("connect to tone: the facade's share %+.1f ms (no target is set for this "
                    "figure)\n",
                    (reporter.seconds.at("CallToTone_Facade") -
                     reporter.seconds.at("CallToTone_Direct")) *
                        1000);
    printDifference(reporter, "call start to tone", "CallToTone_Facade", "CallToTone_Direct",
                    "dialMs");
    std::printf("\nCall audio delay by cross-correlation (medians of the runs):\n");
    const std::string masterIdle = "Delay_Facade/other:0/hf:1";
    printDifference(reporter, "ear (RTP in -> sink)", masterIdle, "Delay_Direct", "earMs",
                    BUDGET_MS);
    printDifference(reporter, "mouth (sink -> RTP out)", masterIdle, "Delay_Direct", "mouthMs",
                    BUDGET_MS);
    std::printf("\nAgainst the reference agent in the same loop (Delay_RefAgent), each way at "
                "most the reference + %.0f ms:\n",
                REF_MARGIN_MS);
    for (const char* args : {"other:0/hf:1", "other:0/hf:0", "other:1/hf:1", "other:1/hf:0"})
        for (const char* way : {"earMs", "mouthMs"})
            printAgainstReference(reporter, std::string("Delay_Facade/") + args, way);
    std::printf("\nFrames per minute over %.0f s of a call (reverse channel: '%s'; master: "
                "'%s'):\n",
                CALL_S, env.otherDevice.c_str(), env.masterDevice.c_str());
    for (const char* bench : {"Drift60s_ReverseChannel", "Drift60s_MasterDevice"}) {
        std::printf("  %s:", bench);
        const auto found = reporter.counters.find(bench);
        if (found == reporter.counters.end()) {
            std::printf(" (did not run)\n");
            continue;
        }
        for (const auto& counter : found->second)
            std::printf(" %s=%.1f", counter.first.c_str(), counter.second);
        std::printf("\n");
    }
    std::printf("  (cN_: reverse channel N of the call's device, per minute: cap = captured "
                "frames to the bridge, play = frames to the device; Ins = made up, Drop = thrown "
                "away. devFramesVsClock: the device's frames per minute beyond 20 ms each.)\n");
    benchmark::Shutdown();
    env.monitor.stop();
    env.server.stop();
    std::error_code ec;
    fs::remove_all(env.dir, ec);
    return 0;
}
