// The audio manager's own cost, each against a baseline in the same run.
//
// - An audio getter (getRingtoneVolume: through the facade's gate, queued on the audio
//   manager's thread, run, waited for) against a bare cross-thread hand-off of the same work
//   (one mutex and condition, a worker thread that copies an int). Target: at most 1.5 x.
// - playRingtone to the first non-silent sample at the monitor of a PulseAudio null sink
//   (the server and `parec` are the program's own children); reported as manual time, one
//   tone per iteration, with the time the null sink's own path takes as its baseline: a
//   tone already connected whose level goes from 0 to 100 % (same device, same monitor).
//   The baseline includes what the sound server has buffered for a stream that has been
//   running (hundreds of ms here), which a freshly opened device stream does not have yet;
//   it bounds the sink's share, not the facade's.
//
// - playRingtone to the first sound as above, but with no stream open before each tone (the
//   last tone's device closed, as after an idle spell), against the tone above and against
//   opening a bare playback sound port of the stack layer on the same device (the first
//   device with outputs, as the facade picks it). DeviceTable_Reread prints what one reading
//   of the sound-device table (PortAudio restarted) costs on the same machine.
//
// Figures are medians of 5 runs unless --benchmark_repetitions says otherwise.

#include <kvomedia/command_executer.h>
#include <sipstack/sound_device.h>

#include "kvomedia_bench_support.h"
#include "pulse_monitor.h"
#include "pulse_test_server.h"
#include "wav_writer.h"

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace kvoMedia;
using Clock = std::chrono::steady_clock;

namespace {

using kvobench::NoEvents;

// One sound server, monitor and facade for the whole program.
struct Setup
{
    Setup()
    {
        std::string error;
        if (!server.start(error)) {
            std::fprintf(stderr, "pulseaudio: %s\n", error.c_str());
            std::exit(1);
        }
        if (!monitor.start()) {
            std::fprintf(stderr, "parec did not start\n");
            std::exit(1);
        }
        char pattern[] = "/tmp/kvomedia-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        tone = dir + "/tone.wav";
        wavtest::WavLayout layout;
        layout.sampleRate = 16000;
        wavtest::writeWav(tone, layout, wavtest::tone(1000, 16000, 16000, 8000));
        host = std::make_unique<kvobench::FacadeHost>(callback, KvoAudioSettings::AM_AUDIO_ON);
        executer = host->executer.get();
    }
    ~Setup()
    {
        host.reset();
        monitor.stop();
        server.stop();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    sipstack::test::PulseServer server;
    kvotest::PulseMonitor monitor;
    std::string dir;
    std::string tone;
    NoEvents callback;
    std::unique_ptr<kvobench::FacadeHost> host;
    CommandExecuter* executer = nullptr;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

// --- an audio getter against a bare hand-off ---

void AudioMgr_GetRingtoneVolume(benchmark::State& state)
{
    auto& executer = *setup().executer;
    for (auto _ : state)
        benchmark::DoNotOptimize(executer.getRingtoneVolume());
    state.SetItemsProcessed(state.iterations());
}


void Bare_IntHandOff(benchmark::State& state)
{
    kvobench::BareHandOff<int> handOff(100);
    for (auto _ : state) {
        int value = 0;
        handOff.get(value);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

// --- playRingtone to the first sound at the monitor ---

constexpr int LOUD_SAMPLE = 2000;

// Waits for silence at the monitor so that the next sound is the new tone's.
void settle(const kvotest::PulseMonitor& monitor)
{
    monitor.listen(kvotest::quiet, std::chrono::seconds(5));
}

// Seconds from `start` until the monitor shows a loud sample after sample `from`.
double untilLoud(const kvotest::PulseMonitor& monitor, std::size_t from, Clock::time_point start)
{
    const auto deadline = start + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (monitor.firstLoudAfter(from, LOUD_SAMPLE) >= 0)
            return std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return 5.0;
}

void PlayRingtone_FirstSound(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        s.executer->stopPlayer();
        settle(s.monitor);
        state.ResumeTiming();
        const std::size_t from = s.monitor.recorded();
        const auto start = Clock::now();
        if (s.executer->playRingtone(s.tone, 0, false, false).code != kvoMedia::KVO_OK) {
            state.SkipWithError("the facade refused the ringtone");
            break;
        }
        state.SetIterationTime(untilLoud(s.monitor, from, start));
    }
    s.executer->stopPlayer();
}

// Until no stream of the process is open any more: the player's device closes on a thread of
// its own after stopPlayer.
bool devicesClosed()
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (sipstack::SoundDevices::refresh() != sipstack::SS_EBUSY)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// As PlayRingtone_FirstSound, but every tone finds no stream open (the last tone's device has
// closed), as a ringtone after an idle spell does: the opening of the device is in the figure.
void PlayRingtone_FirstSoundAfterIdle(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        s.executer->stopPlayer();
        if (!devicesClosed()) {
            state.SkipWithError("the tone's device stayed open");
            break;
        }
        settle(s.monitor);
        state.ResumeTiming();
        const std::size_t from = s.monitor.recorded();
        const auto start = Clock::now();
        if (s.executer->playRingtone(s.tone, 0, false, false).code != kvoMedia::KVO_OK) {
            state.SkipWithError("the facade refused the ringtone");
            break;
        }
        state.SetIterationTime(untilLoud(s.monitor, from, start));
    }
    s.executer->stopPlayer();
}

// What one reading of the device table costs here (PortAudio restarted), no stream open.
void DeviceTable_Reread(benchmark::State& state)
{
    Setup& s = setup();
    s.executer->stopPlayer();
    for (auto _ : state) {
        state.PauseTiming();
        if (!devicesClosed()) {
            state.SkipWithError("a device stayed open");
            break;
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        sipstack::SoundDevices::refresh();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void Bare_OpenPlaybackPort(benchmark::State& state)
{
    Setup& s = setup();
    s.executer->stopPlayer();
    int device = -1;
    for (const sipstack::SoundDeviceInfo& info : sipstack::SoundDevices::devices()) {
        if (info.outputCount > 0) {
            device = info.index;
            break;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!devicesClosed()) {
            state.SkipWithError("a device stayed open");
            break;
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        sipstack::SoundPortParams params;
        params.playbackDevice = device;
        params.clockRate = 16000;
        params.channelCount = 1;
        params.samplesPerFrame = 320;
        params.bitsPerSample = 16;
        std::unique_ptr<sipstack::SoundPort> port;
        if (sipstack::SoundPort::create(params, port) != sipstack::SS_SUCCESS) {
            state.SkipWithError("no playback port");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.PauseTiming();
        port.reset();
        state.ResumeTiming();
    }
}

// The same device and monitor without the facade: a tone that already plays at 0 % is set
// to 100 % (one ringtone volume change through the facade is all that is left in its path).
void Unmute_FirstSound(benchmark::State& state)
{
    Setup& s = setup();
    if (s.executer->setRingtoneVolume(0).code != kvoMedia::KVO_OK ||
        s.executer->playRingtone(s.tone, 0, false, false).code != kvoMedia::KVO_OK) {
        bench_common::skipRun(state, "the facade refused the silent ringtone");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const bool silenced = s.executer->setRingtoneVolume(0).code == kvoMedia::KVO_OK;
        settle(s.monitor);
        state.ResumeTiming();
        const std::size_t from = s.monitor.recorded();
        const auto start = Clock::now();
        if (!silenced || s.executer->setRingtoneVolume(100).code != kvoMedia::KVO_OK) {
            state.SkipWithError("the facade refused a volume change");
            break;
        }
        state.SetIterationTime(untilLoud(s.monitor, from, start));
    }
    s.executer->stopPlayer();
    // (void): the volume back for the next benchmark; one refused shows as its silence.
    (void)s.executer->setRingtoneVolume(100);
}

BENCHMARK(AudioMgr_GetRingtoneVolume)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Bare_IntHandOff)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PlayRingtone_FirstSound)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(Unmute_FirstSound)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(PlayRingtone_FirstSoundAfterIdle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(Bare_OpenPlaybackPort)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(DeviceTable_Reread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    setup();
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printSpeedRatio("audio getter", "AudioMgr_GetRingtoneVolume", "Bare_IntHandOff",
                             1.0 / 1.5);
    reporter.printSpeedRatio("ringtone after idle", "PlayRingtone_FirstSoundAfterIdle",
                             "PlayRingtone_FirstSound");
    benchmark::Shutdown();
    return 0;
}
