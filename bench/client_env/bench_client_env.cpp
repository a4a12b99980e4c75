// The client environment as the desktop client builds it (the end-to-end tests' EnvFixture:
// ClientEnvironment, command sink, TestCallManager, recording notifications) against the
// installation simulator, its broker and a sipp registrar on loopback. Each figure beside its
// baseline from the same run:
//
// - Restart: the simulator (with its broker) and sipp killed under a logged-in client with
//   automatic login, no automatic retry delay (0, so an attempt waits 0 to 1 s) and a short
//   MQTT retry; once the client's next attempt has failed, both started again on their ports.
//   From "every peer accepts again" to Login KVO_OK, against a login through the command sink.
//   Target: at most 1.2 x (that login + one retry interval, the longest wait between two
//   automatic attempts). With the product's LoginTimings: median and 90th percentile over ten
//   restarts, and the login attempts per minute while the installation is down (target at
//   most 6).
// - Memory: resident size after the 10th and the 100th login and logout through the command
//   sink, and after the 10th and 100th lost session won back; target: less than 1 MB growth.
// - Stop: the client quit (call manager, then the environment) while each login step waits for
//   its peer, which holds the request, against the quit of an environment waiting for login.
//   Target: at most the step's peer bound (REST 30 s, the CA download 10 s, JSON-RPC 10 s, MQTT
//   connect 7 s, none for the server state, which the login waits for on a timer) + 1 s more;
//   the token grant is also held against two bounds, as a failed password grant is tried once
//   more.
// - Idle: CPU of a logged-in client over 60 s against the same environment waiting for login.
//   Target: at most 1.5 x.
// - Start: init and start of the environment against creating the media engine alone with the
//   same settings (thread registration, callback forwarder, facade). Target: at most 1.2 x.
//
// Each timed figure is the median of several runs with their spread, except those that take a
// peer's bound each (one run per login step). The whole program takes about ten minutes; run a
// part with --benchmark_filter (e.g. BM_Start).

#include "env_fixture.h"

#include <client_core/client_configuration.h>
#include <client_core/client_environment.h>
#include <client_core/command_sink.h>
#include <client_core/kvo_media_cb_impl.h>

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media.h>

#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <json/reader.h>
#include <json/writer.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using env_e2e::EnvFixture;
using morl2_client::core::LoginStatus;
using morl2_client::core::LoginTimings;
using Recorded = client_core_testing::RecordedNotification;
using namespace std::chrono_literals;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the simulator's data ----------------------------------------------------------------------

std::string workDir;
std::string dataFile;

Json::Value readJson(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    const std::string s = text.str();
    reader->parse(s.data(), s.data() + s.size(), &value, nullptr);
    return value;
}

// The default data with the manifest that accepts this client and the SIP registrar at
// `registrarPort`: a simulator started again serves the login at once, without orders.
void writeDataFile(int registrarPort)
{
    Json::Value data = readJson(installation_sim::InstallationSimProcess::defaultDataFile());
    Json::Value manifest;
    manifest["type"] = "HVX";
    manifest["id"] = "sim-1";
    manifest["version"] = "2.4.1";
    manifest["buildNo"] = 77;
    Json::Value client;
    client["type"] = login_e2e::PRODUCT;
    client["version"] = login_e2e::CLIENT_VERSION;
    client["buildNo"] = login_e2e::CLIENT_BUILD;
    manifest["clients"].append(client);
    data["serverManifest"] = manifest;
    data["config"]["ip"] = "127.0.0.1";
    data["config"]["port"] = registrarPort;
    std::ofstream(dataFile) << Json::writeString(Json::StreamWriterBuilder(), data);
}

// ---- the environment under test -------------------------------------------------------------

// One at a time, as the process holds one media engine.
std::unique_ptr<EnvFixture> current;
std::string currentKind;

LoginTimings restartTimings()
{
    LoginTimings t = login_e2e::LoginFixture::shortTimings();
    t.autoRetryDelay = 0s;
    t.mqttRetry = 500ms;
    return t;
}

// The longest wait between two automatic attempts with these timings: the random delay of
// 0 to D + 1 s, or the MQTT retry.
double retryInterval(const LoginTimings& t)
{
    return std::max(static_cast<double>(t.autoRetryDelay.count() + 1),
                    std::chrono::duration<double>(t.mqttRetry).count());
}

EnvFixture::Options optionsOf(const std::string& kind)
{
    EnvFixture::Options options;
    if (kind == "restart")
        options.timings = restartTimings();
    else if (kind == "product")
        options.timings = LoginTimings();
    return options;
}

EnvFixture* startFixture(const std::string& kind, const EnvFixture::Options& options,
                         benchmark::State& state)
{
    current.reset();
    auto made = std::make_unique<EnvFixture>(options);
    std::string error;
    if (!made->start(error)) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    current = std::move(made);
    currentKind = kind;
    return current.get();
}

// The fixture of that kind, started with its login data (not automatic) when it is not the
// current one.
EnvFixture* fixture(const std::string& kind, benchmark::State& state)
{
    if (current && currentKind == kind)
        return current.get();
    EnvFixture* f = startFixture(kind, optionsOf(kind), state);
    if (f)
        f->enterLoginData(false);
    return f;
}

// The index of the first notification after the first `mark` ones that `match` takes, once it
// is there (bounded); -1 when none came.
long waitAfter(const EnvFixture& f, std::size_t mark,
               const std::function<bool(const Recorded&)>& match,
               std::chrono::milliseconds bound = 60s)
{
    const auto end = Clock::now() + bound;
    std::size_t seen = mark;
    for (;;) {
        const auto all = f.notifications.all();
        for (; seen < all.size(); ++seen)
            if (match(all[seen]))
                return static_cast<long>(seen);
        if (Clock::now() >= end)
            return -1;
        f.notifications.waitForCount(all.size() + 1, 100ms);
    }
}

std::size_t marker(const EnvFixture& f)
{
    return f.notifications.all().size();
}

bool named(const Recorded& n, const char* operation)
{
    return n.operation == operation;
}

bool loggedIn(const Recorded& n)
{
    return n.operation == "notifyLogin" && n.loginStatus == LoginStatus::KVO_OK;
}

bool loginFailed(const Recorded& n)
{
    return n.operation == "notifyLogin" && n.loginStatus != LoginStatus::KVO_OK;
}

// Through the command sink; false when the login did not succeed.
bool logIn(EnvFixture& f, double* seconds = nullptr)
{
    const std::size_t mark = marker(f);
    const auto start = Clock::now();
    f.sink->login();
    const long found = waitAfter(f, mark, [](const Recorded& n) { return named(n, "notifyLogin"); });
    if (seconds)
        *seconds = since(start);
    return found >= 0 && f.notifications.all()[static_cast<std::size_t>(found)].loginStatus
                             == LoginStatus::KVO_OK;
}

// Through the command sink, until the client waits for a login again.
bool logOut(EnvFixture& f)
{
    const std::size_t mark = marker(f);
    f.sink->logout(false);
    return waitAfter(f, mark, [](const Recorded& n) { return named(n, "notifyWaitingForLogin"); })
           >= 0;
}

// The server forgets the login; a request finds out and is answered after the relogin.
bool loseSessionAndWinItBack(EnvFixture& f)
{
    const std::size_t mark = marker(f);
    f.sim().control(R"({"dropSessions": true, "clear": true})");
    f.sink->requestCameraListData();
    const long answer =
        waitAfter(f, mark, [](const Recorded& n) { return named(n, "notifyReqCamList"); });
    const long login = waitAfter(f, mark, [](const Recorded& n) { return named(n, "notifyLogin"); });
    if (answer < 0 || login < 0)
        return false;
    const auto all = f.notifications.all();
    return all[static_cast<std::size_t>(answer)].status
               == morl2_client::core::NotificationStatus::KVO_OK
           && all[static_cast<std::size_t>(login)].loginStatus == LoginStatus::KVO_OK;
}

// Restarts measured apart from Google Benchmark's figures, which keep no percentiles.
std::map<std::string, std::vector<double>> samples;
std::map<std::string, double> figures;

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at =
        std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[at];
}

// ---- login and restart ----------------------------------------------------------------------

void BM_Login(benchmark::State& state)
{
    EnvFixture* f = fixture("restart", state);
    if (!f)
        return;
    for (auto _ : state) {
        double seconds = 0;
        if (!logIn(*f, &seconds)) {
            state.SkipWithError("login failed");
            break;
        }
        state.SetIterationTime(seconds);
        if (!logOut(*f)) {
            state.SkipWithError("logout failed");
            break;
        }
    }
}

// Kills the simulator and sipp under a logged-in client with automatic login; once the client
// has found them gone (`downUntil` answers true for a notification after the kill), starts
// them again and answers the seconds from then to Login KVO_OK, or a negative value.
double restartAndRelogin(EnvFixture& f, const std::function<bool(const Recorded&)>& downUntil)
{
    const std::size_t mark = marker(f);
    f.sim().kill();
    f.registrar()->kill();
    const long noticed = waitAfter(f, mark, downUntil, 120s);
    f.sim().start();
    f.registrar()->start();
    const auto back = Clock::now();
    if (noticed < 0)
        return -1;
    const long login = waitAfter(f, static_cast<std::size_t>(noticed) + 1, loggedIn, 120s);
    if (login < 0)
        return -1;
    const double seconds = since(back);
    // What the client did between: attempts begun and failed after the peers were back.
    const auto all = f.notifications.all();
    int begun = 0;
    int failed = 0;
    for (std::size_t i = static_cast<std::size_t>(noticed) + 1; i < static_cast<std::size_t>(login);
         ++i) {
        begun += named(all[i], "notifyLoginInProgress");
        failed += loginFailed(all[i]);
    }
    std::fprintf(stderr, "restart: Login KVO_OK after %.2f s; %d attempts begun, %d failed before\n",
                 seconds, begun, failed);
    return seconds;
}

// Automatic login on; logged in.
bool automaticLogin(EnvFixture& f)
{
    const std::size_t mark = marker(f);
    f.enterLoginData(true);
    f.sink->login();
    return waitAfter(f, mark, loggedIn) >= 0;
}

void BM_RestartToLogin(benchmark::State& state)
{
    EnvFixture* f = fixture("restart", state);
    if (!f)
        return;
    writeDataFile(f->registrar()->port());
    if (!automaticLogin(*f)) {
        bench_common::skipRun(state, "no automatic login");
        return;
    }
    for (auto _ : state) {
        // Down until an automatic attempt has failed: the client is in its retry loop.
        const double seconds = restartAndRelogin(*f, loginFailed);
        if (seconds < 0) {
            state.SkipWithError("no login after the restart");
            break;
        }
        state.SetIterationTime(seconds);
    }
    // The next benchmark starts from a client without automatic login.
    current.reset();
}

// With the product's timings: down until the client has logged out, so that it waits its
// random delay (up to 31 s) as a user's client would; every restart kept for the percentiles.
void BM_RestartToLoginProductTimings(benchmark::State& state)
{
    EnvFixture* f = fixture("product", state);
    if (!f)
        return;
    writeDataFile(f->registrar()->port());
    if (!automaticLogin(*f)) {
        bench_common::skipRun(state, "no automatic login");
        return;
    }
    for (auto _ : state) {
        const double seconds =
            restartAndRelogin(*f, [](const Recorded& n) { return named(n, "notifyLogout"); });
        if (seconds < 0) {
            state.SkipWithError("no login after the restart");
            break;
        }
        state.SetIterationTime(seconds);
        samples["restart, product timings"].push_back(seconds);
    }
}

// The installation down for a minute under a client with automatic login and the product's
// timings: its login attempts counted (each one tells the GUI "login in progress").
void BM_AttemptsWhileDown(benchmark::State& state)
{
    EnvFixture* f = fixture("product", state);
    if (!f)
        return;
    writeDataFile(f->registrar()->port());
    const std::size_t loggedInBefore = f->notifications.named("notifyLogin").size();
    if (loggedInBefore == 0 && !automaticLogin(*f)) {
        bench_common::skipRun(state, "no automatic login");
        return;
    }
    for (auto _ : state) {
        const std::size_t mark = marker(*f);
        const auto down = Clock::now();
        f->sim().kill();
        f->registrar()->kill();
        std::this_thread::sleep_for(60s);
        const double minutes = since(down) / 60;
        std::size_t attempts = 0;
        const auto all = f->notifications.all();
        for (std::size_t i = mark; i < all.size(); ++i)
            attempts += named(all[i], "notifyLoginInProgress");
        f->sim().start();
        f->registrar()->start();
        const auto back = Clock::now();
        if (waitAfter(*f, mark, loggedIn, 120s) < 0) {
            state.SkipWithError("no login after the restart");
            break;
        }
        state.SetIterationTime(since(back));
        figures["attempts per minute while down"] = attempts / minutes;
        state.counters["attempts_per_minute"] = attempts / minutes;
    }
    current.reset();
}

// ---- memory ---------------------------------------------------------------------------------

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

void memoryRounds(benchmark::State& state, const char* what, bool lostSessions)
{
    EnvFixture* f = fixture("short", state);
    if (!f)
        return;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (lostSessions && !logIn(*f)) {
            state.SkipWithError("login failed");
            break;
        }
        double after10 = 0;
        bool ok = true;
        for (int round = 1; round <= 100 && ok; ++round) {
            // The fixture's own records of the rounds would grow with them.
            f->notifications.clear();
            f->bus.clear();
            ok = lostSessions ? loseSessionAndWinItBack(*f) : logIn(*f) && logOut(*f);
            if (round == 10)
                after10 = residentMegabytes();
        }
        if (!ok) {
            state.SkipWithError("a round failed");
            break;
        }
        const double after100 = residentMegabytes();
        if (lostSessions)
            logOut(*f);
        state.SetIterationTime(since(start));
        state.counters["rss_after_10_MB"] = after10;
        state.counters["rss_after_100_MB"] = after100;
        figures[std::string(what) + ", after 10"] = after10;
        figures[std::string(what) + ", after 100"] = after100;
    }
}

void BM_MemoryLoginLogout(benchmark::State& state)
{
    memoryRounds(state, "login and logout", false);
}

void BM_MemoryLostSessions(benchmark::State& state)
{
    memoryRounds(state, "lost session won back", true);
    current.reset();
}

// ---- stop -----------------------------------------------------------------------------------

// A TCP listener on loopback that takes connections and never answers: a broker that holds
// the MQTT connect.
class SilentListener
{
public:
    SilentListener()
    {
        fd_ = bench_common::boundLoopbackSocket(SOCK_STREAM, port_);
        ::listen(fd_, 8);
    }
    ~SilentListener()
    {
        for (const int fd : accepted_)
            ::close(fd);
        ::close(fd_);
    }
    int port() const { return port_; }
    // True once a connection came (bounded).
    bool waitForConnection(std::chrono::milliseconds bound)
    {
        const auto end = Clock::now() + bound;
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        while (Clock::now() < end) {
            const int fd = ::accept(fd_, nullptr, nullptr);
            if (fd >= 0) {
                accepted_.push_back(fd);
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

// The quit of the desktop client: the call manager, then the environment.
double timeStop(EnvFixture& f)
{
    const auto start = Clock::now();
    f.callManager->stop();
    f.environment->stop();
    return since(start);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto end = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool restRequestReached(EnvFixture& f, const std::string& path)
{
    for (const auto& request : f.sim().restRequests())
        if (request["path"].asString() == path)
            return true;
    return false;
}

bool rpcRequestReached(EnvFixture& f, const std::string& method)
{
    const auto methods = f.rpcMethods();
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

void BM_StopWaitingForLogin(benchmark::State& state)
{
    for (auto _ : state) {
        EnvFixture* f = startFixture("stop", optionsOf("product"), state);
        if (!f)
            break;
        const std::size_t mark = marker(*f);
        f->enterLoginData(false);
        if (waitAfter(*f, mark, [](const Recorded& n) { return named(n, "notifyWaitingForLogin"); })
            < 0) {
            state.SkipWithError("not waiting for login");
            break;
        }
        state.SetIterationTime(timeStop(*f));
        current.reset();
    }
}

struct HeldStep
{
    const char* name;
    double peerBound; // seconds: the bound of one request to the peer
    int requests;     // how many such requests the step makes in a row when each times out
    // Holds the step's request at its peer (before the login).
    std::function<void(EnvFixture&)> hold;
    // True once the held request has reached its peer.
    std::function<bool(EnvFixture&)> reached;
    bool silentBroker = false;
};

const char* const TOKEN_PATH = "/api/op/v1.0/system/oauth/token";
const char* const MANIFEST_PATH = "/api/init/v1.0/serverManifest";
const char* const CA_PATH = "/clients/hvx.ca.pem";

std::vector<HeldStep> heldSteps()
{
    const auto rest = [](const char* path) {
        return [path](EnvFixture& f) { f.sim().restMisbehave(path, "hang"); };
    };
    const auto restReached = [](const char* path) {
        return [path](EnvFixture& f) { return restRequestReached(f, path); };
    };
    const auto rpc = [](const char* method) {
        return [method](EnvFixture& f) { f.sim().misbehave(method, "no-reply"); };
    };
    const auto rpcReached = [](const char* method) {
        return [method](EnvFixture& f) { return rpcRequestReached(f, method); };
    };
    // The CA download has a bound of its own (10 s); the token manager tries the password
    // grant a second time when the first fails.
    return {
        {"CA download", 10, 1, rest(CA_PATH), restReached(CA_PATH)},
        {"token grant", 30, 2, rest(TOKEN_PATH), restReached(TOKEN_PATH)},
        {"MQTT connect", 7, 1, [](EnvFixture&) {}, nullptr, true},
        {"server state", 0, 1, [](EnvFixture& f) { f.sim().clearServerState(); },
         [](EnvFixture& f) {
             const Json::Value broker = f.sim().mqttState();
             for (const auto& s : broker["subscriptions"])
                 if (s["filter"].asString()
                     == installation_sim::InstallationSimProcess::SERVER_STATE_TOPIC)
                     return true;
             return false;
         }},
        {"manifest (version check)", 30, 1, rest(MANIFEST_PATH), restReached(MANIFEST_PATH)},
        {"JSON-RPC login", 10, 1, rpc("reqSecret"), rpcReached("reqSecret")},
        {"configuration", 10, 1, rpc("reqConfig"), rpcReached("reqConfig")},
    };
}

void BM_StopDuringStep(benchmark::State& state)
{
    const HeldStep step = heldSteps().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(step.name);
    for (auto _ : state) {
        std::unique_ptr<SilentListener> broker;
        EnvFixture::Options options = optionsOf("product");
        if (step.silentBroker) {
            broker = std::make_unique<SilentListener>();
            options.mqttPort = static_cast<std::uint16_t>(broker->port());
        }
        EnvFixture* f = startFixture("stop", options, state);
        if (!f)
            break;
        step.hold(*f);
        f->enterLoginData(false);
        f->sink->login();
        const bool reached = step.silentBroker
                                 ? broker->waitForConnection(60s)
                                 : waitUntil([&] { return step.reached(*f); }, 60s);
        if (!reached) {
            std::string seen = "the held request did not reach its peer; notifications:";
            for (const auto& n : f->notifications.operations())
                seen += " " + n;
            seen += "; REST:";
            for (const auto& line : f->restLines())
                seen += " " + line;
            seen += "; broker: " + f->sim().mqttState().toStyledString();
            state.SkipWithError(seen.c_str());
            break;
        }
        state.SetIterationTime(timeStop(*f));
        current.reset();
        // No request of this login holds the simulator any more.
        login_e2e::peers().sim->restClear();
        login_e2e::peers().sim->clearMisbehaviour();
    }
}

// ---- idle -----------------------------------------------------------------------------------

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr auto IDLE_WINDOW = 60s;

void idleCpu(benchmark::State& state, bool loggedInClient)
{
    EnvFixture* f = fixture("product", state);
    if (!f)
        return;
    for (auto _ : state) {
        if (loggedInClient && !logIn(*f)) {
            state.SkipWithError("login failed");
            break;
        }
        // Settled: the login's last work (registration, subscriptions) has ended.
        std::this_thread::sleep_for(2s);
        const double before = cpuSeconds();
        std::this_thread::sleep_for(IDLE_WINDOW);
        // The CPU seconds stand for the figure's time.
        state.SetIterationTime(cpuSeconds() - before);
        if (loggedInClient && !logOut(*f)) {
            state.SkipWithError("logout failed");
            break;
        }
    }
}

void BM_IdleWaitingForLogin(benchmark::State& state)
{
    idleCpu(state, false);
}

void BM_IdleLoggedIn(benchmark::State& state)
{
    idleCpu(state, true);
    current.reset();
}

// ---- start ----------------------------------------------------------------------------------

int startSipPort = 0;

morl2_client::core::ClientConfiguration startConfiguration()
{
    env_e2e::ConfigurationPorts ports;
    ports.sipPort = static_cast<std::uint16_t>(startSipPort);
    ports.rpcPort = 1;
    ports.mqttPort = 1;
    ports.hvxRestPort = 1;
    return env_e2e::makeConfiguration(ports);
}

void BM_StartEnvironment(benchmark::State& state)
{
    current.reset();
    const auto configuration = startConfiguration();
    for (auto _ : state) {
        morl2_client::core::ClientEnvironment environment;
        const auto start = Clock::now();
        environment.init("Orvy", configuration);
        environment.start();
        state.SetIterationTime(since(start));
        environment.stop();
        environment.deinit();
    }
}

// The media engine's settings as the environment makes them from the same configuration.
kvoMedia::KvoMediaSettings facadeSettings(const morl2_client::core::ClientConfiguration& c)
{
    kvoMedia::KvoMediaSettings settings(kvoMedia::KvoMediaSettings::KVO_MORL2);
    settings.sip.maxAccounts = 10;
    settings.sip.maxCalls = c.maxCalls;
    settings.sip.sipPort = c.sipPort;
    settings.sip.rtpPort = c.audioPortRangeStart;
    settings.sip.rtpPortRange = c.audioPortRangeWidth;
    settings.sip.localAddress = "0.0.0.0";
    settings.sip.userAgent = "";
    settings.audio.aecConfigCall = c.aecConfig;
    settings.audio.aecConfigOuterCall = "";
    settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_NO_AUDIO;
    settings.audio.volumeInDb = false;
    return settings;
}

void BM_StartMediaEngine(benchmark::State& state)
{
    current.reset();
    const auto configuration = startConfiguration();
    const auto settings = facadeSettings(configuration);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto registration = std::make_shared<kvoMedia::KvoMediaThreadRegistration>();
        auto callbacks = std::make_unique<morl2_client::core::KvoMediaCbImpl>();
        auto forwarder = std::make_unique<kvoMedia::DefaultKvoMediaCbEventForwarder>(callbacks.get());
        auto facade = std::make_shared<kvoMedia::CommandExecuter>(forwarder.get(), settings);
        state.SetIterationTime(since(start));
        facade.reset();
        forwarder.reset();
        registration.reset();
    }
}

// ---- registration ---------------------------------------------------------------------------

BENCHMARK(BM_Login)->UseManualTime()->Iterations(5)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestartToLogin)->UseManualTime()->Iterations(5)->Repetitions(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestartToLoginProductTimings)->UseManualTime()->Iterations(10)->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttemptsWhileDown)->UseManualTime()->Iterations(1)->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryLoginLogout)->UseManualTime()->Iterations(1)->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryLostSessions)->UseManualTime()->Iterations(1)->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopWaitingForLogin)->UseManualTime()->Iterations(3)->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopDuringStep)->DenseRange(0, 6)->UseManualTime()->Iterations(1)->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleWaitingForLogin)->UseManualTime()->Iterations(1)->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleLoggedIn)->UseManualTime()->Iterations(1)->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartEnvironment)->UseManualTime()->Iterations(5)->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartMediaEngine)->UseManualTime()->Iterations(5)->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// ---- the figures ------------------------------------------------------------------------------

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

void printFigures(const bench_common::RecordingReporter& r)
{
    using bench_common::RecordingReporter;
    std::printf("\n---- client environment: figures against their baselines ----\n");
    if (r.has("BM_RestartToLogin") && r.has("BM_Login")) {
        const double retry = retryInterval(restartTimings());
        const double bound = 1.2 * (r.seconds.at("BM_Login") + retry);
        const double restart = r.seconds.at("BM_RestartToLogin");
        std::printf("restart to Login KVO_OK (retry delay 0, MQTT retry 500 ms): %s against a "
                    "login %s + retry interval %s; target at most %s: %s\n  %s\n",
                    RecordingReporter::timeText(restart).c_str(),
                    RecordingReporter::timeText(r.seconds.at("BM_Login")).c_str(),
                    RecordingReporter::timeText(retry).c_str(),
                    RecordingReporter::timeText(bound).c_str(), verdict(restart <= bound),
                    r.spreadText("BM_RestartToLogin", "BM_Login").c_str());
    }
    const auto product = samples.find("restart, product timings");
    if (product != samples.end() && !product->second.empty()) {
        const auto& v = product->second;
        std::printf("restart to Login KVO_OK, product timings (random delay 0 to %lld s): "
                    "median %s, 90th percentile %s, range %s..%s over %zu restarts",
                    static_cast<long long>(LoginTimings().autoRetryDelay.count() + 1),
                    RecordingReporter::timeText(percentile(v, 0.5)).c_str(),
                    RecordingReporter::timeText(percentile(v, 0.9)).c_str(),
                    RecordingReporter::timeText(percentile(v, 0)).c_str(),
                    RecordingReporter::timeText(percentile(v, 1)).c_str(), v.size());
        if (r.has("BM_Login"))
            std::printf(" (a login: %s)", RecordingReporter::timeText(r.seconds.at("BM_Login")).c_str());
        std::printf("\n");
    }
    const auto attempts = figures.find("attempts per minute while down");
    if (attempts != figures.end())
        std::printf("login attempts per minute while the installation is down (product "
                    "timings, 60 s): %.1f; target at most 6: %s\n",
                    attempts->second, verdict(attempts->second <= 6));
    for (const char* what : {"login and logout", "lost session won back"}) {
        const auto after10 = figures.find(std::string(what) + ", after 10");
        const auto after100 = figures.find(std::string(what) + ", after 100");
        if (after10 == figures.end() || after100 == figures.end())
            continue;
        const double growth = after100->second - after10->second;
        std::printf("resident memory, %s: %.2f MB after the 10th, %.2f MB after the 100th, "
                    "growth %.2f MB; target below 1 MB: %s\n",
                    what, after10->second, after100->second, growth, verdict(growth < 1.0));
    }
    if (r.has("BM_StopWaitingForLogin")) {
        const double baseline = r.seconds.at("BM_StopWaitingForLogin");
        std::printf("stop of an environment waiting for login: %s (median of %d runs)\n",
                    RecordingReporter::timeText(baseline).c_str(),
                    r.runsOf("BM_StopWaitingForLogin"));
        const auto steps = heldSteps();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string key = "BM_StopDuringStep/" + std::to_string(i);
            if (!r.has(key))
                continue;
            const double stop = r.seconds.at(key);
            const double bound = baseline + steps[i].peerBound + 1.0;
            std::printf("  stop while the %s is held: %s, %.2f s over the baseline; target at "
                        "most %s (peer bound %.0f s + 1 s): %s",
                        steps[i].name, RecordingReporter::timeText(stop).c_str(),
                        stop - baseline, RecordingReporter::timeText(bound).c_str(),
                        steps[i].peerBound, verdict(stop <= bound));
            if (steps[i].requests > 1) {
                const double all = baseline + steps[i].requests * steps[i].peerBound + 1.0;
                std::printf("; the step makes %d such requests one after the other: at most "
                            "%s: %s",
                            steps[i].requests, RecordingReporter::timeText(all).c_str(),
                            verdict(stop <= all));
            }
            std::printf("\n");
        }
    }
    if (r.has("BM_IdleLoggedIn") && r.has("BM_IdleWaitingForLogin")) {
        const double in = r.seconds.at("BM_IdleLoggedIn");
        const double waiting = r.seconds.at("BM_IdleWaitingForLogin");
        const double ratio = waiting > 0 ? in / waiting : 0;
        std::printf("CPU over 60 s: logged in %s, waiting for login %s, ratio %.2f; target at "
                    "most 1.50: %s\n",
                    RecordingReporter::timeText(in).c_str(),
                    RecordingReporter::timeText(waiting).c_str(), ratio, verdict(ratio <= 1.5));
    }
    if (r.has("BM_StartEnvironment") && r.has("BM_StartMediaEngine")) {
        const double ratio =
            r.seconds.at("BM_StartEnvironment") / r.seconds.at("BM_StartMediaEngine");
        std::printf("environment init and start over the media engine alone: %.2f; target at "
                    "most 1.20: %s\n  %s\n",
                    ratio, verdict(ratio <= 1.2),
                    r.spreadText("BM_StartEnvironment", "BM_StartMediaEngine").c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // No sound server and no JACK server are reached: the media engine runs without sound.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 0);
    ::setenv("JACK_NO_START_SERVER", "1", 0);
    char pattern[] = "/tmp/bench-client-env-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    workDir = made ? made : "/tmp";
    dataFile = workDir + "/installation-data.json";
    writeDataFile(0);
    login_e2e::setPeersDataFile(dataFile);
    startSipPort = bench_common::freeUdpPort();

    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    current.reset();
    printFigures(reporter);
    login_e2e::releasePeers();
    benchmark::Shutdown();
    std::remove(dataFile.c_str());
    ::rmdir(workDir.c_str());
    return 0;
}
