// The login of the client core against the round trips it is made of, in the same run,
// against one installation simulator and a sipp registrar on loopback (the test fixture of
// the end-to-end tests: bus, token manager, gateway API, MQTT connector, RPC interface, media
// facade under TestCallManager, server interface, login manager).
//
// Each benchmark makes both sides in every iteration, in alternating order, so that a change
// of the machine's load falls on both alike; the closing lines give the medians over every
// iteration of every run with their quartiles, and the quartiles of the pairs' ratios.
// - Login, plain and TLS, as the first login of a fresh client core (its CA certificate still
//   to download) and as a login after a logout: login() to the Login notification KVO_OK and
//   to the call manager's KVO_REGISTERED, against the sum of its round trips made directly
//   over the same boundaries: the CA download (first login), the libcurl password and refresh
//   grants, the manifest GET, a PahoClient connect, subscription until the retained server
//   state arrives and unsubscription, RpcClient accountInUse, login and reqConfig, and (for
//   KVO_REGISTERED) the facade's registration. Target: at most 1.2 times the sum.
// - Logout: logout() to WaitingForLogin against the call manager's settle plus the
//   registrar's and the JSON-RPC logout's round trips (the un-REGISTER's taken as a REGISTER's
//   on the same account and registrar). Target: at most 1.2 times.
// - A request whose session the server lost against the same with a live session; the extra
//   against accountInUse, the login exchange and the request, timed directly. Target: the
//   extra at most 1.2 times that.
// The requests one login sends are printed.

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
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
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

// The n-th (from 1) KVO_REGISTERED among the call manager's notifySipState, once it is there.
bool waitForRegistered(LoginFixture& f, std::size_t occurrence)
{
    std::size_t seen = 0;
    for (std::size_t n = 1;; ++n) {
        const auto state = f.notifications.waitFor("notifySipState", n);
        if (!state)
            return false;
        if (state->sipState == morl2_client::core::regState::KVO_REGISTERED && ++seen == occurrence)
            return true;
    }
}

std::size_t registeredCount(LoginFixture& f)
{
    std::size_t n = 0;
    for (const auto& state : f.notifications.named("notifySipState"))
        n += state.sipState == morl2_client::core::regState::KVO_REGISTERED;
    return n;
}

// login() until Login KVO_OK (`loggedIn`) and until the call manager's KVO_REGISTERED
// (`registered`), both from the call.
bool loginAndWait(LoginFixture& f, double& loggedIn, double& registered)
{
    const std::size_t logins = f.notifications.named("notifyLogin").size();
    const std::size_t registrations = registeredCount(f);
    const auto start = Clock::now();
    f.loginManager->login();
    const auto login = f.notifications.waitFor("notifyLogin", logins + 1);
    loggedIn = since(start);
    if (!login || login->loginStatus != morl2_client::core::LoginStatus::KVO_OK)
        return false;
    if (!waitForRegistered(f, registrations + 1))
        return false;
    registered = since(start);
    return true;
}

bool loginAndWait(LoginFixture& f)
{
    double loggedIn = 0, registered = 0;
    return loginAndWait(f, loggedIn, registered);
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

// Counts the messages that arrive; a waiter wakes with the first beyond its mark.
class MessageSignal : public mqtt_client::IPahoClientCallback
{
public:
    void messageReceived(const std::string&, const std::vector<std::uint8_t>&) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    bool waitForFirst()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return count_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

struct Trips
{
    double ca = 0, grants = 0, manifest = 0, mqtt = 0, rpc = 0, registration = 0;
    // Not a round trip and not in the sums: the close of the client core's MQTT connection
    // before the direct exchange, which a login after a logout makes in its "MQTT login".
    double close = 0;
    double withoutRegistration() const { return ca + grants + manifest + mqtt + rpc; }
    double all() const { return withoutRegistration() + registration; }
};

// The round trips of one login, each timed on its own: the CA download (with `ca`, as a first
// login makes it), the password and refresh grants, the manifest, the MQTT connect, the
// subscription until the retained server state arrives and its unsubscription, the JSON-RPC
// account check, login and configuration, and the facade's registration until its report.
bool roundTrips(LoginFixture& f, bool tls, bool ca, Trips& t)
{
    auto& sim = f.sim();
    const std::string caFile = login_e2e::peers().pki->file("ca.pem");
    const std::string rest = std::string(tls ? "https" : "http") + "://127.0.0.1:"
                             + std::to_string(sim.restPort());
    auto start = Clock::now();
    if (ca) {
        const bool downloaded = !curlRequest("http://127.0.0.1:" + std::to_string(sim.caPort())
                                                 + "/clients/hvx.ca.pem",
                                             nullptr, "")
                                     .empty();
        t.ca = since(start);
        if (!downloaded)
            return false;
    }
    // Grants: the password grant with the hash, then the refresh grant the MQTT token is.
    start = Clock::now();
    const std::string passwordForm = "grant_type=password&username=" + login_e2e::USER
                                     + "&password=" + login_e2e::PASSWORD_HASH
                                     + "&client_id=" + login_e2e::USER;
    const std::string granted =
        curlRequest(rest + "/api/op/v1.0/system/oauth/token", &passwordForm, tls ? caFile : "");
    const std::string refreshForm = "grant_type=refresh_token&refresh_token="
                                    + member(granted, "refresh_token")
                                    + "&client_id=" + login_e2e::USER;
    const std::string refreshed =
        curlRequest(rest + "/api/op/v1.0/system/oauth/token", &refreshForm, tls ? caFile : "");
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
    // MQTT: connect with the token, subscribe the server state until its retained state
    // arrives, unsubscribe. The client core's own connection (a logout leaves it open) is
    // closed first, as the login's connect comes after it closed it: the MQTT library serves
    // all its connections from one receiving thread, which notices a new connection late
    // (after up to its 1 s wait on the other sockets) while another one is open.
    bool closed = false;
    start = Clock::now();
    f.mqtt->disconnect(closed);
    t.close = since(start);
    MessageSignal messages;
    mqtt_client::PahoClientConfig config;
    config.clientId = "bench-baseline";
    config.userName = login_e2e::USER;
    config.password = token;
    config.cleanSession = true;
    config.automaticReconnect = false;
    if (tls)
        config.trustStore = std::u16string(caFile.begin(), caFile.end());
    mqtt_client::PahoClient client("127.0.0.1",
                                   network::Port(static_cast<std::uint16_t>(
                                       tls ? sim.mqttTlsPort() : sim.mqttPort())),
                                   config, &messages, nullptr);
    client.start();
    const std::string topic = installation_sim::InstallationSimProcess::SERVER_STATE_TOPIC;
    start = Clock::now();
    const bool mqtt = client.connect() && client.subscribe(topic) && messages.waitForFirst()
                      && client.unsubscribe(topic);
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
    // (void): clean-up after the measured part; the account is removed either way.
    (void)f.facade->unregisterAccount(created.id, 0);
    f.facade->removeAccount(created.id);
    return manifest && mqtt && rpcOk && registered;
}

// ---- login against its round trips, alternating ---------------------------------------------

// Every sample of one case, over all runs.
struct LoginSamples
{
    std::vector<double> loggedIn, registered, tripsAll, tripsWithoutRegistration, closes;
    std::map<std::string, std::vector<double>> parts;
};
std::map<std::string, LoginSamples> loginSamples;

// Arguments: TLS (0/1), first login (1: each login the first of a fresh client core, its CA
// still to download) or a login after a logout (0). Each iteration makes one login (untimed
// logout after it) and the login's round trips made directly, in alternating order.
void BM_LoginAgainstRoundTrips(benchmark::State& state)
{
    const bool tls = state.range(0) != 0;
    const bool first = state.range(1) != 0;
    LoginSamples& samples = loginSamples[std::string("tls:") + std::to_string(state.range(0)) + "/first:" + std::to_string(state.range(1))];
    bool loginFirst = (samples.loggedIn.size() % 2) == 0;
    for (auto _ : state) {
        if (first)
            current.reset();
        LoginFixture* f = fixture(tls, state);
        if (!f)
            return;
        Trips t;
        double loggedIn = 0, registered = 0;
        const auto login = [&] { return loginAndWait(*f, loggedIn, registered) && logoutAndWait(*f); };
        const auto trips = [&] { return roundTrips(*f, tls, first, t); };
        const bool ok = loginFirst ? login() && trips() : trips() && login();
        loginFirst = !loginFirst;
        if (!ok) {
            state.SkipWithError("a login or a round trip failed");
            return;
        }
        state.SetIterationTime(registered);
        samples.loggedIn.push_back(loggedIn);
        samples.registered.push_back(registered);
        samples.tripsAll.push_back(t.all());
        samples.tripsWithoutRegistration.push_back(t.withoutRegistration());
        samples.parts["ca"].push_back(t.ca);
        samples.parts["grants"].push_back(t.grants);
        samples.parts["manifest"].push_back(t.manifest);
        samples.parts["mqtt"].push_back(t.mqtt);
        samples.parts["rpc"].push_back(t.rpc);
        samples.parts["registration"].push_back(t.registration);
        samples.closes.push_back(t.close);
    }
}

// ---- logout ---------------------------------------------------------------------------------

// Paired samples of one benchmark: ours and its baseline, one of each per iteration.
struct Pairs
{
    std::vector<double> ours, baseline;
};
std::map<std::string, Pairs> pairs;

// logout() to WaitingForLogin, alternating with the call manager's settle (the fixture's
// TestCallManager) plus a REGISTER round trip of the facade (the un-REGISTER's stand-in) and
// a JSON-RPC logout round trip, on one TLS client core logged in again before each logout.
void BM_LogoutAgainstRoundTrips(benchmark::State& state)
{
    LoginFixture* f = fixture(true, state);
    if (!f)
        return;
    const double settle = 0.1;
    Pairs& samples = pairs["logout"];
    bool logoutFirst = (samples.ours.size() % 2) == 0;
    for (auto _ : state) {
        double logout = 0;
        double trips = 0;
        const auto ours = [&] { return loginAndWait(*f) && logoutAndWait(*f, &logout); };
        const auto baseline = [&] {
            kvoMedia::KvoAccountSettings account;
            account.registrar = "127.0.0.1:" + std::to_string(f->registrar()->port());
            account.user = login_e2e::USER;
            account.realm = "*";
            account.authUser = login_e2e::USER;
            account.password = login_e2e::SIP_PASSWORD;
            account.registrationTimeout = 3600;
            account.mediaAddress = "0.0.0.0";
            const std::size_t mark = f->registrationTap.registrations();
            auto start = Clock::now();
            kvoMedia::KvoAccount created;
            const bool registered = f->facade->createAccount(account, created)
                                    && f->facade->registerAccount(created.id, 0).code == 0
                                    && f->registrationTap.waitBeyond(mark);
            const double registration = since(start);
            f->facade->unregisterAccount(created.id, 0);
            f->facade->removeAccount(created.id);
            rpc_client::RpcClient rpc;
            rpc.connect(f->sim().url());
            rpc.login("ben", "ben's pass", client_data_types::IpDeviceType::PCSOFTWARE, false);
            start = Clock::now();
            const bool loggedOut = rpc.logout() == client_data_types::Statuscode::OK;
            trips = settle + registration + since(start);
            return registered && loggedOut;
        };
        const bool ok = logoutFirst ? ours() && baseline() : baseline() && ours();
        logoutFirst = !logoutFirst;
        if (!ok) {
            state.SkipWithError("a login, logout or round trip failed");
            return;
        }
        state.SetIterationTime(logout);
        samples.ours.push_back(logout);
        samples.baseline.push_back(trips);
    }
}

// ---- a request with a lost session ----------------------------------------------------------

// requestCameraList to its notification with a live session and with a session the server
// dropped, against accountInUse, the login exchange and the request made directly, the three
// in rotating order. The lost session's extra (lost - live) is set against the direct ones.
struct LostSessionSamples
{
    std::vector<double> live, lost, direct;
};
std::map<std::string, LostSessionSamples> lostSessionSamples;

void BM_LostSessionAgainstRelogin(benchmark::State& state)
{
    LoginFixture* f = fixture(true, state);
    if (!f)
        return;
    if (!loginAndWait(*f)) {
        bench_common::skipRun(state, "login failed");
        return;
    }
    rpc_client::RpcClient rpc;
    rpc.connect(f->sim().url());
    LostSessionSamples& samples = lostSessionSamples["lost session"];
    std::size_t turn = samples.live.size();
    for (auto _ : state) {
        double live = 0, lost = 0, direct = 0;
        const auto request = [&](bool lostSession, double& seconds) {
            if (lostSession)
                f->sim().control(R"({"dropSessions": true})");
            const std::size_t answers = f->notifications.named("notifyReqCamList").size();
            const auto start = Clock::now();
            f->serverInterface->requestCameraList();
            const auto answer = f->notifications.waitFor("notifyReqCamList", answers + 1);
            seconds = since(start);
            return answer && answer->status == morl2_client::core::NotificationStatus::KVO_OK;
        };
        const auto relogin = [&] {
            std::vector<client_data_types::KVOCamDevData> cams;
            const auto start = Clock::now();
            const bool ok =
                rpc.accountInUse("ben") == client_data_types::Statuscode::OK
                && rpc.login("ben", "ben's pass", client_data_types::IpDeviceType::PCSOFTWARE,
                             false)
                       == client_data_types::Statuscode::OK
                && rpc.reqCamList(cams) == client_data_types::Statuscode::OK;
            direct = since(start);
            return ok;
        };
        bool ok = true;
        for (std::size_t step = 0; step < 3 && ok; ++step) {
            switch ((turn + step) % 3) {
            case 0: ok = request(false, live); break;
            case 1: ok = request(true, lost); break;
            default: ok = relogin(); break;
            }
        }
        ++turn;
        if (!ok) {
            state.SkipWithError("a request failed");
            break;
        }
        state.SetIterationTime(lost);
        samples.live.push_back(live);
        samples.lost.push_back(lost);
        samples.direct.push_back(direct);
    }
    logoutAndWait(*f);
}

constexpr int ITERATIONS = 10;

BENCHMARK(BM_LoginAgainstRoundTrips)
    ->ArgNames({"tls", "first"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Iterations(ITERATIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogoutAgainstRoundTrips)->UseManualTime()->Iterations(ITERATIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LostSessionAgainstRelogin)->UseManualTime()->Iterations(ITERATIONS)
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
    if (!loginAndWait(*f))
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

// "median [first quartile..third quartile]" of the samples.
std::string spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1) + 0.5)]; };
    char text[96];
    std::snprintf(text, sizeof text, "%.1f ms [%.1f..%.1f]", bench_common::medianOf(values) * 1e3,
                  at(0.25) * 1e3, at(0.75) * 1e3);
    return text;
}

// The ratio of the medians against the target, with both sides' medians and quartiles and the
// quartiles of the ratios of the pairs.
void verdict(const char* what, const std::vector<double>& ours,
             const std::vector<double>& baseline, double target)
{
    if (ours.empty() || ours.size() != baseline.size())
        return;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i] / baseline[i]);
    std::sort(ratios.begin(), ratios.end());
    const double ratio = bench_common::medianOf(ours) / bench_common::medianOf(baseline);
    // The means too: the MQTT library's connect takes either about 10 or about 110 ms, and the
    // median of such a mixture jumps with the share of each.
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return sum / static_cast<double>(v.size());
    };
    std::printf("%s: %.2f x (target at most %.2f): %s\n  %zu pairs: ours %s, baseline %s; "
                "ratio of the pairs %.2f [%.2f..%.2f]; means %.1f / %.1f ms = %.2f x\n",
                what, ratio, target, ratio <= target ? "met" : "MISSED", ours.size(),
                spread(ours).c_str(), spread(baseline).c_str(), bench_common::medianOf(ratios),
                ratios[ratios.size() / 4], ratios[(3 * ratios.size()) / 4], mean(ours) * 1e3,
                mean(baseline) * 1e3, mean(ours) / mean(baseline));
}

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bench_common::Repeated args(argc, argv, 2);
    benchmark::Initialize(&args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv()))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRequestsPerLogin();

    std::printf("Medians over every iteration of every run, [quartiles]:\n");
    for (const auto& entry : loginSamples) {
        const LoginSamples& s = entry.second;
        const bool tls = entry.first.find("tls:1") != std::string::npos;
        const bool first = entry.first.find("first:1") != std::string::npos;
        const std::string kind = std::string(first ? "first login" : "login after a logout")
                                 + (tls ? ", TLS" : ", plain");
        verdict(("login() to Login KVO_OK over its round trips without the registration, "
                 + kind).c_str(),
                s.loggedIn, s.tripsWithoutRegistration, 1.2);
        verdict(("login() to KVO_REGISTERED over its round trips, " + kind).c_str(),
                s.registered, s.tripsAll, 1.2);
        std::string parts;
        for (const auto& part : s.parts)
            if (bench_common::medianOf(part.second) > 0)
                parts += " " + part.first + " " + spread(part.second) + ";";
        std::printf("  the round trips:%s\n", parts.c_str());
        if (!first) {
            // Where a login after a logout loses its time: the previous connection's close.
            std::vector<double> extra;
            for (std::size_t i = 0; i < s.registered.size(); ++i)
                extra.push_back(s.registered[i] - s.tripsAll[i]);
            std::printf("  ours - round trips (to KVO_REGISTERED) %s; closing the previous MQTT "
                        "connection (not a round trip, timed apart) %s\n",
                        spread(extra).c_str(), spread(s.closes).c_str());
        }
    }
    for (const auto& entry : pairs)
        verdict("logout() to WaitingForLogin over settle, REGISTER and JSON-RPC logout",
                entry.second.ours, entry.second.baseline, 1.2);
    for (const auto& entry : lostSessionSamples) {
        const LostSessionSamples& s = entry.second;
        std::vector<double> extra;
        for (std::size_t i = 0; i < s.lost.size(); ++i)
            extra.push_back(s.lost[i] - s.live[i]);
        verdict("a lost session's extra over accountInUse, login and request", extra, s.direct,
                1.2);
    }
    current.reset();
    login_e2e::releasePeers();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
