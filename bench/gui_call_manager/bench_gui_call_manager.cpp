// Door calls through the GUI's call manager (its worker, the call's machine, the server
// interface's contact search at the installation simulator, the video manager, the media
// facade), each figure beside its baseline from the same run. A door station of this program
// (a UDP socket on loopback, user "100") calls the client's account, which is registered at a
// sipp registrar; the simulator knows door "100" with video, and a gst-launch-1.0 camera sends
// to the video manager's one port all along.
//
// - Ring: from the door's INVITE to CS_LOCAL_RINGING at the GUI's sink, against the facade
//   alone (INVITE to onIncomingCall) plus one bare RpcClient::reqDoorList on the benchmark
//   thread. Target: at most 1.3 x the baseline.
// - Answer: from acceptActiveCall to the 200 OK at the door (the call rings with its door
//   video running: started, and a frame at the call's sink), against the facade's acceptCall
//   to the 200 OK. Target: at most 1.5 x. A third figure, not part of the target: the facade's
//   acceptCall of a call whose door video runs (started through the facade into the same
//   sink), which tells the running video's share from the call manager's own.
// - Memory over 100 door calls, alternately accepted (a frame of the door's video at the
//   call's sink, then hung up by the client) and cancelled by the door: the resident set (Rss
//   of /proc/self/smaps_rollup) after the 10th and the 100th call (target: less than 1 MB of
//   growth), and the threads and descriptors back to their count before the calls.
//
// Each iteration of Ring and Answer times both sides, in alternating order; a run's figures are
// the medians of its iterations, and the closing lines give the median of the runs with their
// range (7 runs unless --benchmark_repetitions says otherwise). The facade's reports of a
// baseline call go to the baseline's recorder, all others to the call manager. A peer that
// cannot start is named and the cases skipped.

#include <client_gui_base/call_manager.h>
#include <client_gui_base/i_call_audio.h>
#include <client_gui_base/i_phone_book_manager.h>
#include <client_gui_base/i_screen_wake.h>
#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/io_manager.h>
#include <client_gui_base/notification_interface.h>
#include <client_gui_base/video_manager.h>

#include <client_core/i_mqtt_connector.h>
#include <client_core/idle_notification_sink.h>
#include <client_core/notification_interface.h>

#include <installation_sim/installation_sim_process.h>
#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>

#include "door_station.h"
#include "kvomedia_bench_support.h"
#include "video_bench_support.h"

#include <bench_common/free_port.h>
#include <bench_common/process_counts.h>
#include <bench_common/recording_reporter.h>
#include <bench_common/server_sides.h>
#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

namespace core = morl2_client::core;
namespace gui_base = morl2_client::gui_base;

const char* const DOOR = "100";
const char* const ANY_ADDRESS = "0.0.0.0";
const char* const SIP_USER = "client";
const char* const SIP_PASSWORD = "client-sip-4711";
constexpr int CALLS_PER_RUN = 30;
constexpr int MEMORY_CALLS = 100;
constexpr int REFERENCE_CALL = 10;
constexpr double RING_TARGET = 1.3;
constexpr double ANSWER_TARGET = 1.5;
constexpr auto LIMIT = 10s;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// ---- the client's collaborators that this path does not use: silent ---------------------

class SilentAudio : public gui_base::ICallAudio
{
public:
    void playRingtoneForDoorCall(std::string& player) override { player = "door"; }
    void playRingtoneForStandardCall(std::string& player) override { player = "standard"; }
    void playRingtoneForStoreyCall(std::string& player) override { player = "storey"; }
    void playCallFailedTone(std::string& player) override { player = "failed"; }
    void playRemoteRingingTone(std::string& player) override { player = "remote"; }
    void playWaitingTone() override {}
    void playWaitingToneForStandardCall() override {}
    void stopTone(const std::string&) override {}
    void stopToneAndWait(const std::string&) override {}
    void reqMicMuteForCall(const core::CallId&) override {}
};

class NoPhoneBook : public gui_base::IPhoneBookManager
{
public:
    void reqPhoneBookContactList() override {}
    void getPhoneBookContacts(std::vector<phonebook_data_types::PhonebookContact>&,
                              bool& ok) override
    {
        ok = true;
    }
    void getDisplayNameByCallnumber(const std::string&, std::string&, bool& found) override
    {
        found = false;
    }
    void findContactByCallnumber(const std::string&, phonebook_data_types::PhonebookContact&,
                                 bool& present, bool& found) override
    {
        present = found = false;
    }
    void clearPhoneBook() override {}
    void addPhoneBookContact(const phonebook_data_types::PhonebookContact&) override {}
    void setPhoneBookContact(const phonebook_data_types::PhonebookContact&) override {}
    void deletePhoneBookContact(const phonebook_data_types::PhonebookContact&) override {}
    void reqPhoneBookContactByCallnumber(const phone_data_types::Extension&) override {}
};

class NoScreen : public gui_base::IScreenWake
{
public:
    void wake() override {}
};

class NoMqtt : public core::IMqttConnector
{
public:
    void subscribe(const std::string&, const types::Uri&, bool, const MessageHandler&,
                   bool& result) override
    {
        result = true;
    }
    void unsubscribe(const std::string&, const types::Uri&, bool& result) override
    {
        result = true;
    }
    void unsubscribeTemporaries(bool& result) override { result = true; }
};

// ---- what the benchmark waits for ---------------------------------------------------------

// Events by key, with the time each arrived; a waiter takes (and removes) the one it waits for.
class Arrivals
{
public:
    void note(const std::string& key)
    {
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            times_.emplace(key, now);
        }
        changed_.notify_all();
    }
    bool take(const std::string& key, Clock::time_point* at = nullptr)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!changed_.wait_for(guard, LIMIT, [&] { return times_.count(key) != 0; }))
            return false;
        const auto found = times_.find(key);
        if (at != nullptr)
            *at = found->second;
        times_.erase(found);
        return true;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        times_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::string, Clock::time_point> times_;
};

// The GUI: the call states waited for and video starts, keyed "<call id> <state>" and
// "<call id> video ok". (Nothing else is kept: it would count in the memory figures.)
class GuiSink : public gui_base::IdleNotificationSink
{
public:
    void notifyCallStateImpl(const core::CallId& callId, const phone_data_types::Extension&,
                             core::CallState state, phone_data_types::CallDirection::Value,
                             core::CallType, const core::CallPartnerDisplayName&,
                             const std::string&) override
    {
        if (state == core::CallState::CS_LOCAL_RINGING || state == core::CallState::CS_CONNECTED ||
            state == core::CallState::CS_DESTROYED)
            arrivals.note(callId.get() + " " + state.toString());
    }
    void notifyCallVideoStartImpl(const core::CallId& callId, bool ok,
                                  const core::VideoStartFailedReason&) override
    {
        arrivals.note(callId.get() + (ok ? " video ok" : " video failed"));
    }
    Arrivals arrivals;
};

// The core part's reports: the SIP registration.
class CoreSink : public core::IdleNotificationSink
{
public:
    void notifySipStateImpl(const core::regState& state, const unsigned&) override
    {
        if (state.value == core::regState::KVO_REGISTERED)
            arrivals.note("registered");
    }
    Arrivals arrivals;
};

template <typename Sink>
class DirectEnqueuer : public morl2_client::bsc::INotificationEnqueuer<Sink>
{
public:
    explicit DirectEnqueuer(Sink& sink)
        : sink_(sink)
    {
    }
    void push(typename morl2_client::bsc::INotificationEnqueuer<Sink>::NotificationPtr notification)
        override
    {
        notification->execute(sink_);
    }

private:
    Sink& sink_;
};

// The facade's reports: those of the baseline's calls (by Call-ID) to the baseline's record,
// every other one to the call manager, as in the client.
class Router : public kvobench::NoEvents
{
public:
    gui_base::CallManager* manager = nullptr;

    void claim(const std::string& callId)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        baseline_.insert(callId);
    }
    void onRegisterStateChanged(const kvoMedia::KvoAccount& account) override
    {
        manager->onRegisterStateChanged(account);
    }
    void onIncomingCall(const kvoMedia::KvoCall& call) override
    {
        if (isBaseline(call.sipCallId))
            baselineArrivals.note(call.sipCallId + " incoming");
        else
            manager->onIncomingCall(call);
    }
    void onCallStateChanged(const kvoMedia::KvoCall& call) override
    {
        if (!isBaseline(call.sipCallId)) {
            manager->onCallStateChanged(call);
            return;
        }
        if (call.state == kvoMedia::KVO_CONNECTED)
            baselineArrivals.note(call.sipCallId + " connected");
        else if (call.state == kvoMedia::KVO_DISCONNECTED)
            baselineArrivals.note(call.sipCallId + " disconnected");
    }
    Arrivals baselineArrivals;

private:
    bool isBaseline(const std::string& callId)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return baseline_.count(callId) != 0;
    }
    std::mutex mutex_;
    std::set<std::string> baseline_;
};

Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
}

// ---- the client and its peers, made once --------------------------------------------------

struct Peers
{
    Peers()
    {
        try {
            sim = std::make_unique<installation_sim::InstallationSimProcess>();
            sim->setData("doors", parse(R"([{"id": 1, "hasAudio": true, "hasVideo": true,
                                             "name": "Door 1", "number": "100"}])"));
            sim->setData("videoStreams", parse(R"({"100": [{"streamUrlsByType":
                                     [{"type": 1, "url": "rtp://127.0.0.1:0/door100"}]}]})"));
        } catch (const std::exception& e) {
            problem = std::string("the installation simulator did not start: ") + e.what();
            return;
        }
        sides = std::make_unique<bench_common::ServerSides>(sim->url(), coreNotifications);
        if (!sides->loggedIn()) {
            problem = "the login at the installation simulator failed";
            return;
        }
        try {
            registrar = std::make_unique<installation_sim::SippRegistrar>("registrar_loop.xml",
                                                                          SIP_USER, SIP_PASSWORD);
        } catch (const std::exception& e) {
            problem = std::string("the sipp registrar did not start: ") + e.what();
            return;
        }

        gui_base::CallManager::Knobs knobs;
        knobs.screenWake = &screen;
        knobs.unregisterSettle = 100ms;
        manager = std::make_unique<gui_base::CallManager>(false, 0, 1, 0, knobs);
        router.manager = manager.get();
        try {
            host = std::make_unique<kvobench::FacadeHost>(
                router, kvoMedia::KvoAudioSettings::AM_NO_AUDIO,
                [this](kvoMedia::KvoMediaSettings& settings) {
                    facadePort = settings.sip.sipPort;
                });
        } catch (const std::exception& e) {
            problem = std::string("the media facade did not start: ") + e.what();
            return;
        }
        videoPort = bench_common::freeUdpPort();
        camera = std::make_unique<kvobench::Camera>(videoPort, 352, 288);
        if (!camera->started()) {
            problem = "gst-launch-1.0 (the door camera) did not start";
            return;
        }
        sink = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsink", nullptr)));
        g_object_set(sink, "sync", FALSE, nullptr);
        frames = std::make_unique<kvobench::FrameCounter>(sink);

        video = std::make_unique<gui_base::VideoManager>(true, network::Port(videoPort), 1, 120000);
        video->start(host->executer.get(), &sides->server, &guiNotifications);
        io.start(&sides->server, &sides->bus, &guiNotifications);
        manager->start(*host->executer, &sides->server, *video, audio, mqtt, sides->bus, sides->bus,
                       phoneBook, coreNotifications, guiNotifications);
        started = true;
        manager->setCallVideoSink(sink);
        types::CompactUuid endpoint;
        endpoint.fromString("12345678-9abc-def0-1234-56789abcdef0", types::CompactUuid::HEX_DASHED);
        bool loggedIn = false;
        if (!manager->setCallConfiguration(0, endpoint, types::CompactUuid(), false, true, true) ||
            !manager->login(SIP_USER, SIP_USER, SIP_PASSWORD,
                            network::IpAddress("127.0.0.1", network::IpAddress::IPV4),
                            network::Port(static_cast<std::uint16_t>(registrar->port())), 3600,
                            loggedIn) ||
            !coreSink.arrivals.take("registered")) {
            problem = "the SIP account did not register at the sipp registrar";
            return;
        }
    }

    ~Peers()
    {
        if (started)
            manager->stop();
        io.stop();
        if (video)
            video->stop();
        sides.reset();
        host.reset();
        manager.reset();
        frames.reset();
        if (sink != nullptr)
            gst_object_unref(sink);
    }

    // ---- one call through the call manager

    // The door calls; `ringSeconds` until the GUI saw the call ring. Returns once the call's
    // video runs: its start reported and a frame at the call's sink.
    bool ringThroughManager(kvobench::DoorStation& door, double* ringSeconds = nullptr)
    {
        door.begin(SIP_USER, facadePort, DOOR);
        currentCall = door.callId();
        const int framesBefore = frames->frames();
        const auto invited = Clock::now();
        door.sendInvite();
        Clock::time_point rang;
        if (!check(gui.arrivals.take(door.callId() + " CS_LOCAL_RINGING", &rang),
                   "no CS_LOCAL_RINGING at the GUI"))
            return false;
        if (ringSeconds != nullptr)
            *ringSeconds = seconds(invited, rang);
        return check(gui.arrivals.take(door.callId() + " video ok"), "no video start at the GUI") &&
               check(frames->waitFrames(framesBefore + 1), "no frame of door video at the sink");
    }
    // The door cancels the ringing call; the GUI sees it removed.
    bool cancelThroughManager(kvobench::DoorStation& door)
    {
        door.sendCancel();
        if (!check(door.waitForAnswer(487, "INVITE"), "no 487 at the door"))
            return false;
        door.sendAckOfFailure();
        return check(gui.arrivals.take(door.callId() + " CS_DESTROYED"),
                     "no CS_DESTROYED after the CANCEL");
    }
    // The user accepts the ringing call: acceptActiveCall to the door's 200 OK.
    bool acceptThroughManager(kvobench::DoorStation& door, double* answerSeconds = nullptr)
    {
        const auto accepting = Clock::now();
        manager->acceptActiveCall();
        if (!check(door.waitForAnswer(200, "INVITE"), "no 200 at the door after acceptActiveCall"))
            return false;
        if (answerSeconds != nullptr)
            *answerSeconds = seconds(accepting, Clock::now());
        door.sendAck();
        return check(gui.arrivals.take(door.callId() + " CS_CONNECTED"), "no CS_CONNECTED");
    }
    // The user hangs up the connected call; the door answers the BYE; the GUI sees it removed.
    bool hangUpThroughManager(kvobench::DoorStation& door)
    {
        manager->endActiveCall();
        return check(door.waitForBye(), "no BYE at the door after endActiveCall") &&
               check(gui.arrivals.take(door.callId() + " CS_DESTROYED"),
                     "no CS_DESTROYED after the BYE");
    }

    // ---- one call through the facade alone

    // The door calls; `announced` is when onIncomingCall reached this program.
    bool ringThroughFacade(kvobench::DoorStation& door, Clock::time_point* invited,
                           Clock::time_point* announced)
    {
        door.begin(SIP_USER, facadePort, DOOR);
        router.claim(door.callId());
        currentCall = door.callId();
        *invited = Clock::now();
        door.sendInvite();
        return check(router.baselineArrivals.take(door.callId() + " incoming", announced),
                     "no onIncomingCall at the facade's client") &&
               check(door.waitForAnswer(180, "INVITE"), "no 180 at the door");
    }
    bool cancelThroughFacade(kvobench::DoorStation& door)
    {
        door.sendCancel();
        if (!check(door.waitForAnswer(487, "INVITE"), "no 487 at the door (facade)"))
            return false;
        door.sendAckOfFailure();
        return check(router.baselineArrivals.take(door.callId() + " disconnected"),
                     "no disconnected report after the CANCEL (facade)");
    }
    bool acceptThroughFacade(kvobench::DoorStation& door, double& answerSeconds)
    {
        const auto accepting = Clock::now();
        if (!check(host->executer->acceptCall(door.callId()).code == kvoMedia::KVO_OK,
                   "the facade's acceptCall failed") ||
            !check(door.waitForAnswer(200, "INVITE"), "no 200 at the door after acceptCall"))
            return false;
        answerSeconds = seconds(accepting, Clock::now());
        door.sendAck();
        return check(router.baselineArrivals.take(door.callId() + " connected"),
                     "no connected report (facade)");
    }
    bool hangUpThroughFacade(kvobench::DoorStation& door)
    {
        return check(host->executer->disconnectCall(door.callId()).code == kvoMedia::KVO_OK,
                     "the facade's disconnectCall failed") &&
               check(door.waitForBye(), "no BYE at the door after disconnectCall") &&
               check(router.baselineArrivals.take(door.callId() + " disconnected"),
                     "no disconnected report after the BYE (facade)");
    }

    // The first step that failed, with its call.
    std::string failure;
    bool check(bool ok, const char* what)
    {
        if (!ok && failure.empty())
            failure = std::string(what) + " (call " + currentCall + ")";
        return ok;
    }
    std::string currentCall;

    std::string problem;
    bool started = false;
    std::unique_ptr<installation_sim::InstallationSimProcess> sim;
    CoreSink coreSink;
    DirectEnqueuer<CoreSink> coreEnqueuer{coreSink};
    core::NotificationInterface<CoreSink> coreNotifications{&coreEnqueuer};
    GuiSink gui;
    DirectEnqueuer<GuiSink> guiEnqueuer{gui};
    gui_base::NotificationInterface<GuiSink> guiNotifications{&guiEnqueuer};
    std::unique_ptr<bench_common::ServerSides> sides;
    std::unique_ptr<installation_sim::SippRegistrar> registrar;
    SilentAudio audio;
    NoPhoneBook phoneBook;
    NoScreen screen;
    NoMqtt mqtt;
    Router router;
    std::unique_ptr<gui_base::CallManager> manager;
    std::unique_ptr<kvobench::FacadeHost> host;
    int facadePort = 0;
    int videoPort = 0;
    std::unique_ptr<kvobench::Camera> camera;
    GstElement* sink = nullptr;
    std::unique_ptr<kvobench::FrameCounter> frames;
    std::unique_ptr<gui_base::VideoManager> video;
    gui_base::IoManager io;
};

std::unique_ptr<Peers>& peersInstance()
{
    static std::unique_ptr<Peers> instance;
    return instance;
}

Peers& peers()
{
    if (!peersInstance())
        peersInstance() = std::make_unique<Peers>();
    return *peersInstance();
}

bool skipped(benchmark::State& state)
{
    if (peers().problem.empty())
        return false;
    bench_common::skipRun(state, ("skipped: " + peers().problem).c_str());
    return true;
}

// Each run's medians, in seconds; `video` only for the answer.
struct RunFigures
{
    double ours;
    double baseline;
    double video;
};
std::vector<RunFigures> ringRuns;
std::vector<RunFigures> answerRuns;

// Runs `ours`, `baseline` and, when given, `video` once per iteration, in alternating order,
// and keeps the run's medians in `runs`.
void compare(benchmark::State& state, std::vector<RunFigures>& runs,
             const std::function<bool(double&)>& ours, const std::function<bool(double&)>& baseline,
             const std::function<bool(double&)>& video = {})
{
    peers().failure.clear();
    std::vector<double> oursTimes;
    std::vector<double> baselineTimes;
    std::vector<double> videoTimes;
    bool first = true;
    for (auto _ : state) {
        double a = 0;
        double b = 0;
        double c = 0;
        const auto middle = [&] { return !video || video(c); };
        const bool ok =
            first ? ours(a) && middle() && baseline(b) : baseline(b) && middle() && ours(a);
        first = !first;
        if (!ok) {
            state.SkipWithError(("a door call failed: " + peers().failure).c_str());
            return;
        }
        oursTimes.push_back(a);
        baselineTimes.push_back(b);
        videoTimes.push_back(c);
        state.SetIterationTime(a);
    }
    const RunFigures figures{bench_common::medianOf(oursTimes),
                             bench_common::medianOf(baselineTimes),
                             bench_common::medianOf(videoTimes)};
    runs.push_back(figures);
    state.counters["ours_us"] = figures.ours * 1e6;
    state.counters["baseline_us"] = figures.baseline * 1e6;
    state.counters["ratio"] = figures.ours / figures.baseline;
    if (video)
        state.counters["video_us"] = figures.video * 1e6;
}

void BM_RingAgainstFacadeAndReqDoorList(benchmark::State& state)
{
    if (skipped(state))
        return;
    Peers& p = peers();
    kvobench::DoorStation door;
    compare(
        state, ringRuns,
        [&](double& ring) {
            return p.ringThroughManager(door, &ring) && p.cancelThroughManager(door);
        },
        [&](double& ring) {
            Clock::time_point invited, announced;
            if (!p.ringThroughFacade(door, &invited, &announced))
                return false;
            std::vector<client_data_types::KVODoorDevData> doors;
            const auto asking = Clock::now();
            const bool listed = p.sides->client.reqDoorList(doors) == Statuscode::OK;
            ring = seconds(invited, announced) + seconds(asking, Clock::now());
            return p.check(listed, "reqDoorList failed") && p.cancelThroughFacade(door);
        });
}

// Besides the two sides of the target, the facade's acceptCall of a call whose door video runs
// (started through the facade into the same sink, a frame received): what the running video
// adds to the facade's own answer.
void BM_AnswerAgainstFacadeAcceptCall(benchmark::State& state)
{
    if (skipped(state))
        return;
    Peers& p = peers();
    kvobench::DoorStation door;
    compare(
        state, answerRuns,
        [&](double& answer) {
            return p.ringThroughManager(door) && p.acceptThroughManager(door, &answer) &&
                   p.hangUpThroughManager(door);
        },
        [&](double& answer) {
            Clock::time_point invited, announced;
            return p.ringThroughFacade(door, &invited, &announced) &&
                   p.acceptThroughFacade(door, answer) && p.hangUpThroughFacade(door);
        },
        [&](double& answer) {
            Clock::time_point invited, announced;
            if (!p.ringThroughFacade(door, &invited, &announced))
                return false;
            const int before = p.frames->frames();
            const auto port = static_cast<std::uint16_t>(p.videoPort);
            const bool receiving =
                p.check(p.host->executer->recVideoStream(ANY_ADDRESS, port, 0, p.sink).code ==
                            kvoMedia::KVO_OK,
                        "the facade's recVideoStream failed") &&
                p.check(p.frames->waitFrames(before + 1), "no frame through the facade alone");
            const bool ok =
                receiving && p.acceptThroughFacade(door, answer) && p.hangUpThroughFacade(door);
            // (void): teardown, not measured; a stream left behind fails the next start, which is
            // checked.
            (void)p.host->executer->stopVideoStream(ANY_ADDRESS, port);
            return ok;
        });
}

// ---- memory --------------------------------------------------------------------------------

// Until the threads and descriptors are back to `threads` and `descriptors` (a call's machine
// and media end shortly after its removal), at most 10 s; the last counts.
void waitForCounts(int threads, int descriptors, int& threadsNow, int& descriptorsNow)
{
    const auto deadline = Clock::now() + LIMIT;
    for (;;) {
        threadsNow = bench_common::countEntries("/proc/self/task");
        descriptorsNow = bench_common::countEntries("/proc/self/fd");
        if ((threadsNow <= threads && descriptorsNow <= descriptors) || Clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(20ms);
    }
}

struct MemoryFigures
{
    double after10Kb = 0;
    double after100Kb = 0;
    int threadsBefore = 0, threadsAfter = 0;
    int descriptorsBefore = 0, descriptorsAfter = 0;
};
std::vector<MemoryFigures> memoryRuns;

// Odd calls are accepted with a frame of video at the call's sink and hung up by the client;
// even calls are cancelled by the door.
bool memoryCall(Peers& p, kvobench::DoorStation& door, int call)
{
    if (!p.ringThroughManager(door))
        return false;
    if (call % 2 == 0)
        return p.cancelThroughManager(door);
    const int before = p.frames->frames();
    return p.acceptThroughManager(door) && p.frames->waitFrames(before + 1) &&
           p.hangUpThroughManager(door);
}

void BM_HundredDoorCallsMemory(benchmark::State& state)
{
    if (skipped(state))
        return;
    Peers& p = peers();
    kvobench::DoorStation door;
    p.failure.clear();
    for (auto _ : state) {
        MemoryFigures figures;
        const auto start = Clock::now();
        figures.threadsBefore = bench_common::countEntries("/proc/self/task");
        figures.descriptorsBefore = bench_common::countEntries("/proc/self/fd");
        for (int call = 1; call <= MEMORY_CALLS; ++call) {
            if (!memoryCall(p, door, call)) {
                state.SkipWithError(
                    ("door call " + std::to_string(call) + " failed: " + p.failure).c_str());
                return;
            }
            if (call == REFERENCE_CALL)
                figures.after10Kb = bench_common::residentKb();
        }
        figures.after100Kb = bench_common::residentKb();
        waitForCounts(figures.threadsBefore, figures.descriptorsBefore, figures.threadsAfter,
                      figures.descriptorsAfter);
        state.SetIterationTime(seconds(start, Clock::now()));
        state.counters["rss_after10_kB"] = figures.after10Kb;
        state.counters["rss_after100_kB"] = figures.after100Kb;
        state.counters["growth_kB"] = figures.after100Kb - figures.after10Kb;
        memoryRuns.push_back(figures);
    }
}

BENCHMARK(BM_RingAgainstFacadeAndReqDoorList)
    ->Iterations(CALLS_PER_RUN)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnswerAgainstFacadeAcceptCall)
    ->Iterations(CALLS_PER_RUN)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HundredDoorCallsMemory)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One accepted and one cancelled call on each side before anything is counted: the first
// call's threads, pipelines and caches.
void warmUp()
{
    Peers& p = peers();
    if (!p.problem.empty())
        return;
    kvobench::DoorStation door;
    Clock::time_point invited, announced;
    double answer = 0;
    if (!memoryCall(p, door, 1) || !memoryCall(p, door, 2) ||
        !p.ringThroughFacade(door, &invited, &announced) || !p.acceptThroughFacade(door, answer) ||
        !p.hangUpThroughFacade(door) || !p.ringThroughFacade(door, &invited, &announced) ||
        !p.cancelThroughFacade(door))
        p.problem = "the warm-up door calls failed: " + p.failure;
}

void printComparison(const char* what, const char* ourSide, const char* baselineSide,
                     const std::vector<RunFigures>& runs, double target)
{
    if (runs.empty())
        return;
    std::vector<double> ours, baseline, ratios;
    for (const auto& run : runs) {
        ours.push_back(run.ours);
        baseline.push_back(run.baseline);
        ratios.push_back(run.ours / run.baseline);
    }
    const auto range = [](const std::vector<double>& v) {
        const auto mm = std::minmax_element(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof(text), "%.1f..%.1f", *mm.first * 1e6, *mm.second * 1e6);
        return std::string(text);
    };
    const double ratio = bench_common::medianOf(ratios);
    const auto ratioRange = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%s: %s %.1f us [%s], %s (baseline) %.1f us [%s] (medians of %zu runs [range])\n"
                "  ratio %.3f x the baseline (runs %.3f..%.3f; target at most %.2f): %s\n",
                what, ourSide, bench_common::medianOf(ours) * 1e6, range(ours).c_str(),
                baselineSide, bench_common::medianOf(baseline) * 1e6, range(baseline).c_str(),
                runs.size(), ratio, *ratioRange.first, *ratioRange.second, target,
                ratio <= target ? "met" : "NOT met");
    if (runs.front().video > 0) {
        std::vector<double> video;
        for (const auto& run : runs)
            video.push_back(run.video);
        std::printf("  the facade's acceptCall with the door's video running: %.1f us [%s], "
                    "%.3f x the baseline\n",
                    bench_common::medianOf(video) * 1e6, range(video).c_str(),
                    bench_common::medianOf(video) / bench_common::medianOf(baseline));
    }
}

void printMemory()
{
    for (const MemoryFigures& f : memoryRuns) {
        const double growth = f.after100Kb - f.after10Kb;
        const bool back =
            f.threadsAfter == f.threadsBefore && f.descriptorsAfter == f.descriptorsBefore;
        std::printf("memory over %d door calls (half accepted with video, half cancelled): Rss "
                    "after call %d %.0f kB, after call %d %.0f kB, growth %+.0f kB (target under "
                    "1024 kB): %s; threads %d -> %d, descriptors %d -> %d: %s\n",
                    MEMORY_CALLS, REFERENCE_CALL, f.after10Kb, MEMORY_CALLS, f.after100Kb, growth,
                    growth < 1024 ? "met" : "NOT met", f.threadsBefore, f.threadsAfter,
                    f.descriptorsBefore, f.descriptorsAfter, back ? "all back" : "NOT all back");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 7))
        return 1;
    warmUp();
    if (!peers().problem.empty())
        std::printf("Door call cases skipped: %s\n", peers().problem.c_str());
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printComparison("ring (door's INVITE to CS_LOCAL_RINGING at the GUI)",
                    "through the call manager", "the facade's onIncomingCall plus one reqDoorList",
                    ringRuns, RING_TARGET);
    printComparison("answer (to the 200 OK at the door)", "acceptActiveCall",
                    "the facade's acceptCall", answerRuns, ANSWER_TARGET);
    printMemory();
    // The client goes before the process's static objects (the logger) do.
    peersInstance().reset();
    benchmark::Shutdown();
    return 0;
}
