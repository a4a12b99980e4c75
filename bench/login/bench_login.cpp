// The login of the client core against the round trips it is made of, in the same run,
// against one installation simulator and a sipp registrar on loopback (the test fixture of
// the end-to-end tests: bus, token manager, gateway API, MQTT connector, RPC interface, media
// facade under TestCallManager, server interface, login manager).
//
// - Login: login() to the Login notification KVO_OK and to KVO_REGISTERED, plain and TLS,
//   against the sum of its round trips made directly over the same boundaries: the libcurl
//   password and refresh grants and the manifest GET, a PahoClient connect and subscribe,
//   RpcClient accountInUse, login and reqConfig, and the facade's registration. Target: the
//   overhead is at most 20 % of the sum. The requests one login sends are printed.
// - Logout: logout() to WaitingForLogin against the call manager's settle plus the
//   registrar's and the JSON-RPC logout's round trips (the un-REGISTER's taken as a REGISTER's
//   on the same account and registrar). Target: at most 1.2 times.
// - A request whose session the server lost against the same with a live session; the extra
//   against accountInUse, the login exchange and the request, timed directly. Target: the
//   extra at most 1.2 times that.
// Each figure is the median of several runs, with their spread.

#include "login_fixture.h"

#include <client_data_types/client_cfg_data.h>
#include <kvomedia/kvomedia_types.h>
#include <mqtt_client/paho_client.h>
#include <rpc_client/rpc_client.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <json/reader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using login_e2e::LoginFixture;
using namespace std::chrono_literals;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fixture of the protocol in use: one at a time, as the process holds one media facade.
std::unique_ptr<LoginFixture> current;
bool currentTls = false;

LoginFixture* fixture(bool tls, std::string& error)
{
    if (current && currentTls != tls)
        current.reset();
    if (!current) {
        LoginFixture::Options options;
        options.tls = tls;
        options.timings = morl2_client::core::LoginTimings();
        current = std::make_unique<LoginFixture>(options);
        currentTls = tls;
        if (!current->start(error)) {
            current.reset();
            return nullptr;
        }
        current->sim().restControl(tls ? R"({"plainHttp": false})" : R"({"plainHttp": true})");
        current->enterLoginData(false);
    }
    return current.get();
}

LoginFixture* fixture(bool tls, benchmark::State& state)
{
    std::string error;
    LoginFixture* f = fixture(tls, error);
    if (!f)
        state.SkipWithError(error.c_str());
    return f;
}

// Drops every message: the baseline subscribes only to be answered.
class NoMessages : public mqtt_client::IPahoClientCallback
{
public:
    void messageReceived(const std::string&, const std::vector<std::uint8_t>&) override {}
};

bool loginAndWait(LoginFixture& f, bool untilRegistered, double& seconds)
{
    const std::size_t logins = f.notifications.named("notifyLogin").size();
    const std::size_t registered = [&] {
        std::size_t n = 0;
        for (const auto& s : f.sipStates())
            n += s == "KVO_REGISTERED";
        return n;
    }();
    const auto start = Clock::now();
    f.loginManager->login();
    const auto login = f.notifications.waitFor("notifyLogin", logins + 1);
    if (!login || login->loginStatus != morl2_client::core::LoginStatus::KVO_OK)
        return false;
    if (untilRegistered && !f.waitForSipState("KVO_REGISTERED", registered + 1))
        return false;
    seconds = since(start);
    return true;
}

bool logoutAndWait(LoginFixture& f, double* seconds = nullptr)
{
    const std::size_t waiting = f.notifications.named("notifyWaitingForLogin").size();
    const auto start = Clock::now();
    f.loginManager->logout(false, false, false);
    if (!f.notifications.waitFor("notifyWaitingForLogin", waiting + 1))
        return false;
    if (seconds)
        *seconds = since(start);
    return true;
}

void BM_Login(benchmark::State& state, bool untilRegistered)
{
    LoginFixture* f = fixture(state.range(0) != 0, state);
    if (!f)
        return;
    for (auto _ : state) {
        double seconds = 0;
        if (!loginAndWait(*f, untilRegistered, seconds)) {
            state.SkipWithError("login failed");
            break;
        }
        state.SetIterationTime(seconds);
        if (!untilRegistered && !f->waitForSipState("KVO_REGISTERED"))
            state.SkipWithError("no registration");
        if (!logoutAndWait(*f)) {
            state.SkipWithError("logout failed");
            break;
        }
    }
}

void BM_LoginToLoggedIn(benchmark::State& state)
{
    BM_Login(state, false);
}
void BM_LoginToRegistered(benchmark::State& state)
{
    BM_Login(state, true);
}

// ---- the round trips, made directly ----------------------------------------------------------

size_t appendTo(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One libcurl transfer; the reply body, or empty on failure.
std::string curlRequest(const std::string& url, const std::string* form, const std::string& ca)
{
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!ca.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    if (form)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    long status = 0;
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return code == CURLE_OK && status == 200 ? reply : std::string();
}

std::string member(const std::string& json, const char* name)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(json.data(), json.data() + json.size(), &value, nullptr))
        return std::string();
    return value[name].asString();
}

struct Trips
{
    double grants = 0, manifest = 0, mqtt = 0, rpc = 0, registration = 0;
    double withoutRegistration() const { return grants + manifest + mqtt + rpc; }
    double all() const { return withoutRegistration() + registration; }
};

bool roundTrips(LoginFixture& f, bool tls, Trips& t)
{
    auto& sim = f.sim();
    const std::string ca = login_e2e::peers().pki->file("ca.pem");
    const std::string rest = std::string(tls ? "https" : "http") + "://127.0.0.1:"
                             + std::to_string(sim.restPort());
    // Grants: the password grant with the hash, then the refresh grant the MQTT token is.
    auto start = Clock::now();
    const std::string passwordForm = "grant_type=password&username=" + login_e2e::USER
                                     + "&password=" + login_e2e::PASSWORD_HASH
                                     + "&client_id=" + login_e2e::USER;
    const std::string granted =
        curlRequest(rest + "/api/op/v1.0/system/oauth/token", &passwordForm, tls ? ca : "");
    const std::string refreshForm = "grant_type=refresh_token&refresh_token="
                                    + member(granted, "refresh_token")
                                    + "&client_id=" + login_e2e::USER;
    const std::string refreshed =
        curlRequest(rest + "/api/op/v1.0/system/oauth/token", &refreshForm, tls ? ca : "");
    t.grants = since(start);
    const std::string token = member(refreshed, "access_token");
    if (token.empty())
        return false;
    start = Clock::now();
    const bool manifest = !curlRequest("http://127.0.0.1:" + std::to_string(sim.initPort())
                                           + "/api/init/v1.0/serverManifest",
                                       nullptr, "")
                               .empty();
    t.manifest = since(start);
    // MQTT: connect with the token, subscribe the server state.
    NoMessages noMessages;
    mqtt_client::PahoClientConfig config;
    config.clientId = "bench-baseline";
    config.userName = login_e2e::USER;
    config.password = token;
    config.cleanSession = true;
    config.automaticReconnect = false;
    if (tls)
        config.trustStore = std::u16string(ca.begin(), ca.end());
    mqtt_client::PahoClient client("127.0.0.1",
                                   network::Port(static_cast<std::uint16_t>(
                                       tls ? sim.mqttTlsPort() : sim.mqttPort())),
                                   config, &noMessages, nullptr);
    client.start();
    start = Clock::now();
    const bool mqtt = client.connect()
                      && client.subscribe(installation_sim::InstallationSimProcess::SERVER_STATE_TOPIC);
    t.mqtt = since(start);
    client.disconnect();
    client.stop();
    // JSON-RPC: account check, login, configuration (as the other user: a login replaces the
    // session of its user).
    rpc_client::RpcClient rpc;
    rpc.connect(sim.url());
    client_data_types::KVOClientCfgData cfg;
    start = Clock::now();
    const bool rpcOk =
        rpc.accountInUse("ben") == client_data_types::Statuscode::OK
        && rpc.login("ben", "ben's pass", client_data_types::IpDeviceType::PCSOFTWARE, false)
               == client_data_types::Statuscode::OK
        && rpc.reqConfig(cfg) == client_data_types::Statuscode::OK;
    t.rpc = since(start);
    rpc.logout();
    // The facade's registration at the test's registrar.
    kvoMedia::KvoAccountSettings account;
    account.registrar = "127.0.0.1:" + std::to_string(f.registrar()->port());
    account.user = login_e2e::USER;
    account.realm = "*";
    account.authUser = login_e2e::USER;
    account.password = login_e2e::SIP_PASSWORD;
    account.registrationTimeout = 3600;
    account.mediaAddress = "0.0.0.0";
    const std::size_t mark = f.registrationTap.registrations();
    start = Clock::now();
    kvoMedia::KvoAccount created;
    const bool registered = f.facade->createAccount(account, created)
                            && f.facade->registerAccount(created.id, 0).code == 0
                            && f.registrationTap.waitBeyond(mark);
    t.registration = since(start);
    f.facade->unregisterAccount(created.id, 0);
    f.facade->removeAccount(created.id);
    return manifest && mqtt && rpcOk && registered;
}

void BM_LoginRoundTrips(benchmark::State& state)
{
    const bool tls = state.range(0) != 0;
    LoginFixture* f = fixture(tls, state);
    if (!f)
        return;
    std::vector<double> withoutRegistration;
    for (auto _ : state) {
        Trips t;
        if (!roundTrips(*f, tls, t)) {
            state.SkipWithError("a round trip failed");
            break;
        }
        state.SetIterationTime(t.all());
        withoutRegistration.push_back(t.withoutRegistration());
    }
    if (!withoutRegistration.empty()) {
        std::sort(withoutRegistration.begin(), withoutRegistration.end());
        state.counters["without_registration_s"] =
            withoutRegistration[withoutRegistration.size() / 2];
    }
}

// ---- logout ---------------------------------------------------------------------------------

void BM_LogoutToWaiting(benchmark::State& state)
{
    LoginFixture* f = fixture(true, state);
    if (!f)
        return;
    for (auto _ : state) {
        double ignored = 0;
        double seconds = 0;
        if (!loginAndWait(*f, true, ignored) || !logoutAndWait(*f, &seconds)) {
            state.SkipWithError("login or logout failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

// The call manager's settle (the fixture's TestCallManager), a REGISTER round trip of the
// facade and a JSON-RPC logout round trip.
void BM_LogoutRoundTrips(benchmark::State& state)
{
    LoginFixture* f = fixture(true, state);
    if (!f)
        return;
    const double settle = 0.1;
    for (auto _ : state) {
        Trips t;
        if (!roundTrips(*f, true, t)) {
            state.SkipWithError("a round trip failed");
            break;
        }
        rpc_client::RpcClient rpc;
        rpc.connect(f->sim().url());
        rpc.login("ben", "ben's pass", client_data_types::IpDeviceType::PCSOFTWARE, false);
        const auto start = Clock::now();
        const bool ok = rpc.logout() == client_data_types::Statuscode::OK;
        const double logout = since(start);
        if (!ok) {
            state.SkipWithError("logout failed");
            break;
        }
        state.SetIterationTime(settle + t.registration + logout);
    }
}

// ---- a request with a lost session ----------------------------------------------------------

void BM_Request(benchmark::State& state, bool lostSession)
{
    LoginFixture* f = fixture(true, state);
    if (!f)
        return;
    double ignored = 0;
    if (!loginAndWait(*f, true, ignored)) {
        state.SkipWithError("login failed");
        return;
    }
    for (auto _ : state) {
        if (lostSession)
            f->sim().control(R"({"dropSessions": true})");
        const std::size_t answers = f->notifications.named("notifyReqCamList").size();
        const auto start = Clock::now();
        f->serverInterface->requestCameraList();
        const auto answer = f->notifications.waitFor("notifyReqCamList", answers + 1);
        const double seconds = since(start);
        if (!answer || answer->status != morl2_client::core::NotificationStatus::KVO_OK) {
            state.SkipWithError("request failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    logoutAndWait(*f);
}

void BM_RequestLiveSession(benchmark::State& state)
{
    BM_Request(state, false);
}
void BM_RequestLostSession(benchmark::State& state)
{
    BM_Request(state, true);
}

// accountInUse, the login exchange and the request, timed directly.
void BM_ReloginRoundTrips(benchmark::State& state)
{
    LoginFixture* f = fixture(true, state);
    if (!f)
        return;
    rpc_client::RpcClient rpc;
    rpc.connect(f->sim().url());
    for (auto _ : state) {
        std::vector<client_data_types::KVOCamDevData> cams;
        const auto start = Clock::now();
        const bool ok =
            rpc.accountInUse("ben") == client_data_types::Statuscode::OK
            && rpc.login("ben", "ben's pass", client_data_types::IpDeviceType::PCSOFTWARE, false)
                   == client_data_types::Statuscode::OK
            && rpc.reqCamList(cams) == client_data_types::Statuscode::OK;
        const double seconds = since(start);
        if (!ok) {
            state.SkipWithError("relogin round trips failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

constexpr int ITERATIONS = 15;

BENCHMARK(BM_LoginToLoggedIn)->Arg(0)->Arg(1)->UseManualTime()->Iterations(ITERATIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginToRegistered)->Arg(0)->Arg(1)->UseManualTime()->Iterations(ITERATIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginRoundTrips)->Arg(0)->Arg(1)->UseManualTime()->Iterations(ITERATIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogoutToWaiting)->UseManualTime()->Iterations(ITERATIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogoutRoundTrips)->UseManualTime()->Iterations(ITERATIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestLiveSession)->UseManualTime()->Iterations(ITERATIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestLostSession)->UseManualTime()->Iterations(ITERATIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloginRoundTrips)->UseManualTime()->Iterations(ITERATIONS)
    ->Unit(benchmark::kMillisecond);

// The requests of one TLS login, counted at the peers.
void printRequestsPerLogin()
{
    std::string error;
    LoginFixture* f = fixture(true, error);
    if (!f) {
        std::printf("requests per login: not counted (%s)\n", error.c_str());
        return;
    }
    auto& sim = f->sim();
    sim.control(R"({"clear": true})");
    sim.restControl(R"({"clear": true})");
    const std::string before = f->registrar()->messages();
    double ignored = 0;
    if (!loginAndWait(*f, true, ignored))
        return;
    const Json::Value broker = sim.mqttState();
    const std::string after = f->registrar()->messages();
    std::size_t registers = 0;
    for (std::size_t at = after.find("REGISTER sip:", before.size()); at != std::string::npos;
         at = after.find("REGISTER sip:", at + 1))
        ++registers;
    std::printf("requests per login: %u REST/OAuth/init, %u JSON-RPC, %u MQTT connects, "
                "%u MQTT subscriptions, about %zu SIP REGISTERs\n",
                static_cast<unsigned>(sim.restRequests().size()),
                static_cast<unsigned>(sim.requests().size()),
                static_cast<unsigned>(broker["connects"].size()),
                static_cast<unsigned>(broker["subscriptions"].size()), registers);
    logoutAndWait(*f);
}

void compare(const bench_common::RecordingReporter& reporter, const std::string& ours,
             const std::string& baseline, double baselineFactor, double target,
             const char* what)
{
    if (!reporter.has(ours) || !reporter.has(baseline))
        return;
    const double ratio = reporter.seconds.at(ours) / (reporter.seconds.at(baseline) * baselineFactor);
    std::printf("%s: %.3f of the baseline (target at most %.2f): %s\n  %s\n", what, ratio, target,
                ratio <= target ? "met" : "MISSED", reporter.spreadText(ours, baseline).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bench_common::Repeated args(argc, argv, 5);
    benchmark::Initialize(&args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv()))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRequestsPerLogin();

    for (const char* arg : {"/0", "/1"}) {
        const std::string protocol = std::string(arg) == "/1" ? "TLS" : "plain";
        compare(reporter, std::string("BM_LoginToRegistered") + arg,
                std::string("BM_LoginRoundTrips") + arg, 1.0, 1.2,
                ("login() to KVO_REGISTERED over its round trips, " + protocol).c_str());
        compare(reporter, std::string("BM_LoginToLoggedIn") + arg,
                std::string("BM_LoginRoundTrips") + arg, 1.0, 1.2,
                ("login() to Login KVO_OK over its round trips (registration included), "
                 + protocol)
                    .c_str());
    }
    compare(reporter, "BM_LogoutToWaiting", "BM_LogoutRoundTrips", 1.0, 1.2,
            "logout() to WaitingForLogin over settle, un-REGISTER and JSON-RPC logout");
    if (reporter.has("BM_RequestLostSession") && reporter.has("BM_RequestLiveSession")
        && reporter.has("BM_ReloginRoundTrips")) {
        const double extra =
            reporter.seconds.at("BM_RequestLostSession") - reporter.seconds.at("BM_RequestLiveSession");
        const double ratio = extra / reporter.seconds.at("BM_ReloginRoundTrips");
        std::printf("a lost session's extra over accountInUse, login and request: %.3f (target "
                    "at most 1.20): %s\n  %s\n",
                    ratio, ratio <= 1.2 ? "met" : "MISSED",
                    reporter.spreadText("BM_RequestLostSession", "BM_RequestLiveSession").c_str());
    }
    current.reset();
    login_e2e::releasePeers();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
