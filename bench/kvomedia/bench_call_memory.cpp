// Resident memory of door calls with call audio: after the 10th and after the 100th call.
// Target: less than 1 MB of growth from the 10th to the 100th call through the facade.
//
// A call: baresip as door station dials the client, the client accepts, 2 s of audio both
// ways through the sound device of a PulseAudio null sink (server of this program's own), and
// the door hangs up.
// - the facade (counters facade_*): the client is the media facade with audio on and a
//   selected device; it opens the device pair, the hands-free object and the call audio itself.
// - the baseline (counters library_*): the same calls with the media library directly, in the
//   same set-up (same system settings, logger and codecs): its local account takes the call,
//   the program opens the sound device and a hands-free object on it, joins the call's port to
//   speaker and microphone, and undoes all of it when the door has hung up.
//
// One iteration forks one child process for each (from this untouched parent, the two at the
// same time, each with a baresip of its own); a child makes the 100 calls and hands back its
// resident set (Rss of /proc/self/smaps_rollup) and the heap in use (mallinfo2) half a second
// after the 10th and the 100th call's teardown. The counters are in kB. The closing lines
// print the medians of the runs (3 unless --benchmark_repetitions says otherwise) with their
// range. One iteration takes about 4 minutes.
//
// The proportional set (Pss) is not used: the children share pages with this parent and with
// each other, so it moves by megabytes when the sibling touches or frees them. The heap in use
// includes the SIP stack's finished transactions, which it keeps for about 32 s after each
// call (its retransmission timers): a steady amount once calls have run for that long.

#include <kvomedia/command_executer.h>
#include <kvomedia/kvomedia_types.h>

#include "baresip_peer.h"
#include "kvomedia_bench_support.h"
#include "msg_mgr.h"
#include "pulse_test_server.h"

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <nukmedia/audio.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/system.h>

#include <pj_wrapper/pj_wrapper.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int CALLS = 100;
constexpr int REFERENCE_CALL = 10;
constexpr auto TALK = 2s;

// ---- what a child measures ---------------------------------------------------------------

struct Memory
{
    double rssKb = 0;
    double heapKb = 0;
};

// Taken once a call's teardown has settled (sound streams close shortly after).
Memory memoryNow()
{
    std::this_thread::sleep_for(500ms);
    Memory memory;
    std::ifstream rollup("/proc/self/smaps_rollup"); // the first line names the range
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        std::string key;
        double kb = 0;
        if (!(fields >> key >> kb))
            continue;
        if (key == "Rss:")
            memory.rssKb = kb;
    }
    memory.heapKb = static_cast<double>(mallinfo2().uordblks) / 1024.0;
    return memory;
}

struct Outcome
{
    std::string error; // empty when all calls went through
    Memory atReference;
    Memory atEnd;
    double seconds = 0;

    // After call n: names the call in the error, or takes the figure at the reference call.
    void noteCall(int n)
    {
        if (!error.empty())
            error = "call " + std::to_string(n) + ": " + error;
        else if (n == REFERENCE_CALL)
            atReference = memoryNow();
    }
    // After the last call: the figure at the end and the time all calls took.
    void finish(Clock::time_point start)
    {
        atEnd = memoryNow();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
};

std::string serialize(const Outcome& outcome)
{
    std::ostringstream out;
    out << outcome.atReference.rssKb << ' ' << outcome.atReference.heapKb << ' '
        << outcome.atEnd.rssKb << ' ' << outcome.atEnd.heapKb << ' ' << outcome.seconds << ' '
        << outcome.error;
    return out.str();
}

Outcome deserialize(const std::string& text)
{
    Outcome outcome;
    std::istringstream in(text);
    if (!(in >> outcome.atReference.rssKb >> outcome.atReference.heapKb >> outcome.atEnd.rssKb >>
          outcome.atEnd.heapKb >> outcome.seconds)) {
        outcome.error = "the child process handed back nothing";
        return outcome;
    }
    std::getline(in >> std::ws, outcome.error);
    return outcome;
}

// The device the test server offers for both directions.
std::string duplexDevice()
{
    for (const auto& description : nukMedia::CAudioDevice::getAudioDeviceDescriptions())
        if (description.inputChannels > 0 && description.outputChannels > 0)
            return description.name;
    return std::string();
}

// Waits for a line that starts with `prefix` ("" on success, else what was missing).
std::string expect(testpeer::EventLog& events, const std::string& prefix,
                   std::chrono::milliseconds limit = 20s)
{
    return events.waitFor(prefix, limit) ? std::string() : "no '" + prefix + "'";
}

// The door's part of a call: it dials; `answer` runs the client's side until the audio
// flows; then 2 s of talk, the door's hang-up, and `cleanUp` the client's side after it.
template <typename Answer, typename CleanUp>
std::string doorCall(testpeer::Baresip& door, int clientPort, Answer answer, CleanUp cleanUp)
{
    if (!door.command("dial", "sip:client@127.0.0.1:" + std::to_string(clientPort)))
        return "the door did not dial";
    std::string error = answer();
    if (error.empty())
        error = expect(door.events(), "CALL_ESTABLISHED");
    if (!error.empty())
        return error;
    std::this_thread::sleep_for(TALK);
    if (!door.command("hangup"))
        return "the door did not hang up";
    error = cleanUp();
    if (error.empty())
        error = expect(door.events(), "CALL_CLOSED");
    return error;
}

// ---- the facade as client ----------------------------------------------------------------

class FacadeEvents : public kvobench::NoEvents
{
public:
    void onIncomingCall(const kvoMedia::KvoCall& call) override
    {
        events.add("incoming " + call.sipCallId);
    }
    void onCallStateChanged(const kvoMedia::KvoCall& call) override
    {
        events.add("state " + std::to_string(call.state) + " " + call.sipCallId);
    }
    testpeer::EventLog events;
};

Outcome facadeCalls()
{
    Outcome outcome;
    testpeer::Baresip door(testpeer::BaresipOptions{"door", "", false, 600, false, false, ""});
    if (!door.ready())
        return Outcome{"baresip did not start", {}, {}, 0};
    FacadeEvents client;
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder(&client);
    kvoMedia::KvoMediaSettings settings(kvoMedia::KvoMediaSettings::KVO_MORL2);
    settings.sip.localAddress = "127.0.0.1";
    settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_AUDIO_ON;
    std::shared_ptr<kvoMedia::CommandExecuter> facade;
    for (int attempt = 0; attempt < 3 && !facade; ++attempt) {
        settings.sip.sipPort = testpeer::freeUdpPort();
        try {
            facade = std::make_shared<kvoMedia::CommandExecuter>(&forwarder, settings);
        } catch (const kvoMedia::initFailed&) {
        }
    }
    if (!facade)
        return Outcome{"the facade did not start", {}, {}, 0};
    const int port = settings.sip.sipPort;
    {
        kvoMedia::KvoMediaThreadRegistration registration;
        kvoMedia::KvoAccount account;
        const std::string device = duplexDevice();
        if (!facade->createLocalAccount("client", account) ||
            facade->registerAccount(account.id, 0).code != 0 || device.empty() ||
            facade->selectAudioDevice(device, device, true).code != 0)
            outcome.error = "the facade's account or device did not come up";
        const auto start = Clock::now();
        for (int n = 1; n <= CALLS && outcome.error.empty(); ++n) {
            std::string id;
            outcome.error = doorCall(
                door, port,
                [&] {
                    std::string line;
                    if (!client.events.waitFor("incoming ", 20s, &line))
                        return std::string("no incoming call");
                    id = line.substr(9);
                    if (facade->acceptCall(id).code != 0)
                        return std::string("accept failed");
                    return expect(client.events,
                                  "state " + std::to_string(kvoMedia::KVO_CONNECTED) + " " + id);
                },
                [&] {
                    std::string error = expect(
                        client.events,
                        "state " + std::to_string(kvoMedia::KVO_DISCONNECTED) + " " + id);
                    // The call audio stops and the device pair closes on the audio thread.
                    for (int i = 0; i < 200 && error.empty(); ++i) {
                        const auto held = facade->getHoldings();
                        if (held.calls == 0 && !held.callAudio && held.devicePairs == 0)
                            break;
                        std::this_thread::sleep_for(10ms);
                    }
                    return error;
                });
            outcome.noteCall(n);
        }
        outcome.finish(start);
    }
    facade.reset();
    return outcome;
}

// ---- the media library as client (the baseline) -----------------------------------------

class LibraryClient
    : public nukMedia::CSipAccountCB
    , public nukMedia::CSipCallCB
{
public:
    void onIncomingCall(nukMedia::CSipAccount* account, int callId, std::uint64_t callSerial,
                        const std::string&, const std::string&) override
    {
        call = nukMedia::CSipCall::createIncoming("incoming", system, account, this, callId,
                                                  callSerial);
        events.add(call != nullptr ? "incoming" : "refused");
    }
    void onConfirmed(nukMedia::CSipCall*) override { events.add("confirmed"); }
    void onMediaActive(nukMedia::CSipCall*) override { events.add("media"); }
    void onDisconnected(nukMedia::CSipCall*, int) override { events.add("disconnected"); }

    nukMedia::CSystem* system = nullptr;
    std::atomic<nukMedia::CSipCall*> call{nullptr};
    testpeer::EventLog events;
};

// The call audio as the facade builds it: the device as one port each way, a hands-free
// object on it, the call's port joined to speaker and microphone.
struct LibraryCallAudio
{
    nukMedia::CAudioDevice* device = nullptr;
    nukMedia::CHandsfree* handsfree = nullptr;
    std::uint32_t callPort = 0;
    std::uint32_t speaker = 0;
    std::uint32_t mic = 0;

    bool start(nukMedia::CSystem& system, const std::string& name, std::uint32_t port)
    {
        nukMedia::CAudioDeviceSettings settings;
        settings.deviceMode = 1;
        device = nukMedia::CAudioDevice::create(name, &system, name, settings);
        if (device == nullptr || device->getInputPortIds().empty() ||
            device->getOutputPortIds().empty())
            return false;
        callPort = port;
        speaker = device->getOutputPortIds().front();
        mic = device->getInputPortIds().front();
        handsfree = nukMedia::CHandsfree::create("Handsfree", &system, mic, speaker,
                                                 nukMedia::CHandsfreeSettings());
        return handsfree != nullptr && system.connectPorts(callPort, speaker) &&
               system.connectPorts(mic, callPort) &&
               handsfree->setSettings(nukMedia::CHandsfreeSettings());
    }
    void stop(nukMedia::CSystem& system)
    {
        if (speaker != 0)
            system.disconnectPorts(callPort, speaker);
        if (mic != 0)
            system.disconnectPorts(mic, callPort);
        nukMedia::CMediaObject::destroy(handsfree);
        if (device != nullptr)
            nukMedia::CAudioDevice::destroy(device);
        *this = LibraryCallAudio();
    }
};

Outcome libraryCalls()
{
    Outcome outcome;
    testpeer::Baresip door(testpeer::BaresipOptions{"door", "", false, 600, false, false, ""});
    if (!door.ready())
        return Outcome{"baresip did not start", {}, {}, 0};
    // The facade's set-up of the media library: its logger and its system settings.
    PjWrapper::getInstance();
    kvoMedia::VLoggerToMorl2 logger;
    nukMedia::CSystemSettings settings;
    settings.sip.localAddress = "127.0.0.1";
    settings.stackLogLevel = 5;
    settings.audio.device.sampleRate = 8000;
    settings.audio.device.deviceMode = 1;
    settings.audio.bufferCount = 8;
    auto registration = std::make_unique<nukMedia::CThreadExternal>("ExternalThread");
    registration->registerThread();
    nukMedia::CSystem* system = nullptr;
    for (int attempt = 0; attempt < 3 && system == nullptr; ++attempt) {
        settings.sip.sipPort = testpeer::freeUdpPort();
        system = nukMedia::CSystem::create(settings, &logger);
    }
    if (system == nullptr)
        return Outcome{"the media library did not start", {}, {}, 0};
    if (nukMedia::CCodecManagerInterface* codecs = system->getCodecManager())
        codecs->removeCodec("G722"); // as the facade's audio manager does
    LibraryClient client;
    client.system = system;
    nukMedia::CSipAccountSettings accountSettings;
    accountSettings.user = "client";
    nukMedia::CSipAccount* account =
        nukMedia::CSipAccount::create("client", system, accountSettings, &client);
    const std::string device = duplexDevice();
    if (account == nullptr || !account->registerAccount(0) || device.empty())
        outcome.error = "the account or the device did not come up";
    const auto start = Clock::now();
    for (int n = 1; n <= CALLS && outcome.error.empty(); ++n) {
        LibraryCallAudio audio;
        outcome.error = doorCall(
            door, settings.sip.sipPort,
            [&] {
                std::string error = expect(client.events, "incoming");
                if (error.empty() && !client.call.load()->accept())
                    error = "accept failed";
                if (error.empty())
                    error = expect(client.events, "media");
                if (error.empty() &&
                    !audio.start(*system, device, client.call.load()->getAudioSourcePortId()))
                    error = "the call audio did not start";
                return error;
            },
            [&] {
                const std::string error = expect(client.events, "disconnected");
                audio.stop(*system);
                nukMedia::CSipCall::destroy(client.call.exchange(nullptr));
                return error;
            });
        audio.stop(*system);
        outcome.noteCall(n);
    }
    outcome.finish(start);
    nukMedia::CSipCall::destroy(client.call.exchange(nullptr));
    nukMedia::CMediaObject::destroy(account);
    nukMedia::CSystem::destroy(system);
    return outcome;
}

// ---- the child processes -----------------------------------------------------------------

struct Child
{
    pid_t pid = -1;
    int fd = -1;
};

Child spawnChild(Outcome (*body)())
{
    Child child;
    int channel[2];
    if (::pipe(channel) != 0)
        return child;
    std::fflush(stdout);
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(channel[0]);
        const std::string text = serialize(body());
        const bool written =
            ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(channel[1]);
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    child.fd = channel[0];
    if (child.pid < 0) {
        ::close(child.fd);
        child.fd = -1;
    }
    return child;
}

Outcome collect(Child child)
{
    if (child.pid < 0)
        return Outcome{"fork failed", {}, {}, 0};
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(child.fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(child.fd);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    Outcome outcome = deserialize(text);
    if (outcome.error.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        outcome.error = "the child process failed";
    return outcome;
}

// Every run's growth (kB) by "<side> <measure>", for the closing lines.
std::map<std::string, std::vector<double>>& growths()
{
    static std::map<std::string, std::vector<double>> all;
    return all;
}

void DoorCalls(benchmark::State& state)
{
    for (auto _ : state) {
        Child facadeChild = spawnChild(&facadeCalls);
        Child libraryChild = spawnChild(&libraryCalls);
        const Outcome facade = collect(facadeChild);
        const Outcome library = collect(libraryChild);
        if (!facade.error.empty() || !library.error.empty()) {
            const std::string error = "facade: " + (facade.error.empty() ? "ok" : facade.error) +
                                      "; media library: " +
                                      (library.error.empty() ? "ok" : library.error);
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(std::max(facade.seconds, library.seconds));
        for (const auto& side : {std::make_pair("facade", &facade),
                                 std::make_pair("library", &library)}) {
            const Outcome& o = *side.second;
            const std::string name = side.first;
            const std::map<std::string, double> figures = {
                {"rss10", o.atReference.rssKb},
                {"rss_growth", o.atEnd.rssKb - o.atReference.rssKb},
                {"heap_growth", o.atEnd.heapKb - o.atReference.heapKb},
            };
            for (const auto& figure : figures) {
                state.counters[name + "_" + figure.first + "_kB"] = figure.second;
                if (figure.first != "rss10")
                    growths()[name + " " + figure.first].push_back(figure.second);
            }
        }
    }
}

BENCHMARK(DoorCalls)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// "median M kB [min..max] over N runs"
std::string medianText(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "median %.0f kB [%.0f..%.0f] over %zu runs", median,
                  values.front(), values.back(), n);
    return buffer;
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    bench_common::Repeated args(argc, argv, 3);
    benchmark::Initialize(&args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv()))
        return 1;
    sipstack::test::PulseServer server;
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "pulseaudio: %s\n", error.c_str());
        return 1;
    }
    const std::string missing = testpeer::baresipMissing();
    if (!missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        server.stop();
        return 1;
    }
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    server.stop();
    auto& all = growths();
    if (!all.empty()) {
        std::printf("\nmemory growth from the %dth to the %dth door call (2 s of audio each):\n",
                    REFERENCE_CALL, CALLS);
        for (const char* measure : {"rss_growth", "heap_growth"}) {
            const std::string facade = std::string("facade ") + measure;
            const std::string library = std::string("library ") + measure;
            std::printf("  %-11s facade %s; media library alone %s\n", measure,
                        medianText(all[facade]).c_str(), medianText(all[library]).c_str());
        }
        const double facadeRss = medianOf(all["facade rss_growth"]);
        std::printf("facade Rss growth %.0f kB (target under 1024 kB): %s; beyond the media "
                    "library alone: %.0f kB\n",
                    facadeRss, facadeRss < 1024 ? "met" : "MISSED",
                    facadeRss - medianOf(all["library rss_growth"]));
    }
    benchmark::Shutdown();
    return 0;
}
