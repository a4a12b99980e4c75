// What the REST layer costs on top of libcurl, measured against the installation simulator
// on loopback:
// - a GET of a 100-entry JSON list through the request adapter, translated into records,
//   against a bare libcurl GET of the same resource (same headers, a new connection per
//   request as the adapter makes one) plus a RapidJSON parse; plain HTTP and HTTPS. The
//   target: the adapter's own work at most 20 % of the round trip.
// - HTTPS GETs with a libcurl share of connections and TLS sessions against a new handshake
//   per request.
// - the password grant through the token API against a bare libcurl POST of the same form.
// CPU times are of the whole process (the adapter works on a thread per request).
#include "test_records.h"

#include <oauth_client/token_api.h>

#include <rest_client/json_output_policy.h>
#include <rest_client/request_adapter.h>

#include <installation_sim/installation_sim_process.h>
#include <json_utils/json_utils.h>

#include <bench_common/fixed_token.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/reader.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using bench_common::FixedToken;
using installation_sim::InstallationSimProcess;

namespace {

// LIST_PATH is both the key under which the list reply is registered in the simulators and the
// path each GET requests, so the two must stay the same string.
const std::string LIST_PATH = "/api/op/v1.0/phonebook/contacts";
const std::string TOKEN_PATH = "/api/op/v1.0/system/oauth/token";
// The form is sent as it stands by Peers::token and BM_BareCurlPostOfTheForm, while
// BM_PasswordGrantThroughTokenApi passes client, user and password as separate arguments; a change
// to one side has to be made on the other.
const std::string FORM = "client_id=anna&grant_type=password&password=Door-Bell%2042&username=anna";
// PLAIN and TLS are both the benchmark arguments and the indices into Peers::tokens; the names
// main looks up, such as "BM_AdapterGet/0", end in these numbers.
constexpr int PLAIN = 0;
constexpr int TLS = 1;

// Shared fixture: two simulator processes, one plain and one with the test PKI, loaded with the
// same list, plus the CA policy and one bearer token per simulator, all ready before any benchmark
// iterates.
struct Peers
{
    Peers()
    {
        InstallationSimProcess::Options options;
        options.rest = true;
        // The options object is reused, so the plain process is built before pkiDir is set and
        // only the second one gets the PKI.
        plain = std::make_unique<InstallationSimProcess>(options);
        options.pkiDir = pki.dir();
        tls = std::make_unique<InstallationSimProcess>(options);
        // Entry i gets id "i", number 1000+i and favorite true only when i is a multiple of 3; for
        // i=4 that is number 1004, favorite false. The benchmarks count on exactly 100 entries
        // coming back.
        std::string list = R"({"resources": {")" + LIST_PATH + R"(": {"total": 100, "entries": [)";
        for (int i = 0; i < 100; ++i)
            list += std::string(i ? "," : "") + R"({"id": ")" + std::to_string(i) +
                    R"(", "name": "Contact number )" + std::to_string(i) +
                    R"(", "number": )" + std::to_string(1000 + i) + R"(, "favorite": )" +
                    (i % 3 ? "false" : "true") + "}";
        list += "]}}}";
        plain->restControl(list);
        tls->restControl(list);
        // The CA path is widened one byte per character into the u16string the policy takes.
        const std::string ca = pki.file("ca.pem");
        encryption = std::make_unique<rest_client::TlsCaEncryptionPolicy>(
            std::u16string(ca.begin(), ca.end()), true);
        // The grants run once here over bare libcurl, so no benchmark iteration pays for one; both
        // simulators and the PKI must already be set up.
        tokens[PLAIN] = token(*plain);
        tokens[TLS] = token(*tls);
    }
    // Any value other than TLS selects the plain simulator.
    InstallationSimProcess& sim(int which) { return which == TLS ? *tls : *plain; }
    std::string token(InstallationSimProcess& sim);

    installation_sim::TestPki pki;
    std::unique_ptr<InstallationSimProcess> plain;
    std::unique_ptr<InstallationSimProcess> tls;
    std::unique_ptr<rest_client::TlsCaEncryptionPolicy> encryption;
    rest_client::NoEncryptionPolicy none;
    std::string tokens[2];
};

Peers& peers()
{
    // Built on the first call; main makes that call before the benchmarks, so a failing simulator
    // start ends in main's handler with its message rather than inside a benchmark.
    static Peers p;
    return p;
}

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA and reports the
// whole chunk as taken; reporting fewer bytes would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One easy handle set up as the HTTP request sets up its own.
CURL* bareHandle(InstallationSimProcess& sim, const std::string& path, std::string& reply,
                 const std::string& caFile)
{
    // The caller owns the handle and must call curl_easy_cleanup; reply is kept by address, so it
    // must outlive the transfer.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, sim.restUrl(path).c_str());
    // NOSIGNAL stops libcurl from using signals for its timeouts, which matters where transfers
    // run on other threads, as in BM_BareCurlGetOnOwnThread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    if (!caFile.empty()) {
        // With a CA file, the CA directory is cleared so the simulator's certificate is checked
        // against the test CA only; an empty caFile keeps libcurl's defaults, as for plain HTTP.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    }
    return curl;
}

std::string Peers::token(InstallationSimProcess& sim)
{
    std::string reply;
    // The CA is chosen from the simulator's own protocol, so this serves both peers.
    CURL* curl = bareHandle(sim, TOKEN_PATH, reply, sim.restProtocol() == "https" ? pki.file("ca.pem") : "");
    // libcurl does not copy POSTFIELDS data, so FORM must stay alive until the transfer ends; as a
    // global it does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, FORM.c_str());
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    Json::Value value;
    std::istringstream(reply) >> value;
    return value["access_token"].asString();
}

void BM_AdapterGet(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    Peers& p = peers();
    FixedToken policy(p.tokens[which]);
    InstallationSimProcess& sim = p.sim(which);
    const network::Url url(sim.restProtocol(), "127.0.0.1", network::Port(sim.restPort()),
                           LIST_PATH);
    // The cast gives both arms of the conditional one pointer type.
    rest_client::IEncryptionPolicy* encryption =
        which == TLS ? static_cast<rest_client::IEncryptionPolicy*>(p.encryption.get()) : &p.none;
    for (auto _ : state) {
        // A new adapter each iteration, so its construction and teardown are part of the measured
        // time.
        auto adapter = rest_client::createRequestAdapter<
            rest_client::JsonOutputPolicy<rest_client_test::EntryList>>("GET", url, 10000, &policy,
                                                                        encryption);
        // A reply that arrives but does not yield 100 entries counts as a failure too; the run for
        // this argument then stops.
        if (!adapter->execute() ||
            adapter->getOutputPolicy().getDto()->entries->getElements().size() != 100) {
            state.SkipWithError("GET through the adapter failed");
            return;
        }
    }
}
// Process CPU time takes in the adapter's request threads; UseRealTime makes the reported time the
// wall clock, which compare() uses as the round trip.
BENCHMARK(BM_AdapterGet)->Arg(PLAIN)->Arg(TLS)->Iterations(300)->Repetitions(5)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void bareGet(benchmark::State& state, CURLSH* share)
{
    const int which = static_cast<int>(state.range(0));
    Peers& p = peers();
    InstallationSimProcess& sim = p.sim(which);
    // The header list is built once, outside the timed loop, and reused by every handle.
    const std::string auth = "Authorization: Bearer " + p.tokens[which];
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "Content-Length: 0");
    // An "Expect:" header with no value makes libcurl send no Expect header at all.
    headers = curl_slist_append(headers, "Expect:");
    const std::string ca = which == TLS ? p.pki.file("ca.pem") : "";
    for (auto _ : state) {
        // A fresh handle and reply per iteration: without a share, every GET opens its own
        // connection and makes its own TLS handshake.
        std::string reply;
        CURL* curl = bareHandle(sim, LIST_PATH, reply, ca);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (share)
            curl_easy_setopt(curl, CURLOPT_SHARE, share);
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        // The parse is timed so that the baseline includes JSON work as the adapter's translation
        // does.
        rapidjson::Document document;
        document.Parse(reply.c_str());
        // break rather than return, so the header list below is still freed.
        if (code != CURLE_OK || !document.IsObject() || document["entries"].Size() != 100) {
            state.SkipWithError("bare GET failed");
            break;
        }
    }
    curl_slist_free_all(headers);
}

void BM_BareCurlGetAndParse(benchmark::State& state)
{
    bareGet(state, nullptr);
}
BENCHMARK(BM_BareCurlGetAndParse)->Arg(PLAIN)->Arg(TLS)->Iterations(300)->Repetitions(5)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same bare GET, each on a thread of its own as the HTTP request runs its transfer: the
// part of the difference that the thread per request costs (OpenSSL's per-thread state).
void BM_BareCurlGetOnOwnThread(benchmark::State& state)
{
    benchmark::State* outer = &state;
    const int which = static_cast<int>(state.range(0));
    Peers& p = peers();
    InstallationSimProcess& sim = p.sim(which);
    const std::string auth = "Authorization: Bearer " + p.tokens[which];
    const std::string ca = which == TLS ? p.pki.file("ca.pem") : "";
    for (auto _ : state) {
        // ok is written only by the worker and read after join, which orders the write before the
        // read.
        bool ok = false;
        std::thread worker([&] {
            curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
            headers = curl_slist_append(headers, auth.c_str());
            std::string reply;
            CURL* curl = bareHandle(sim, LIST_PATH, reply, ca);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            ok = curl_easy_perform(curl) == CURLE_OK;
            curl_easy_cleanup(curl);
            curl_slist_free_all(headers);
            rapidjson::Document document;
            document.Parse(reply.c_str());
            ok = ok && document.IsObject();
        });
        // The thread is created and joined inside the timed loop, so its start and end count in
        // each iteration.
        worker.join();
        if (!ok) {
            outer->SkipWithError("bare GET failed");
            break;
        }
    }
}
BENCHMARK(BM_BareCurlGetOnOwnThread)->Arg(PLAIN)->Arg(TLS)->Iterations(300)->Repetitions(5)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// One mutex per kind of shared data, indexed by the curl_lock_data value libcurl passes; the
// requested access mode is ignored, so every lock is exclusive.
std::mutex shareLocks[CURL_LOCK_DATA_LAST];

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*)
{
    shareLocks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void*)
{
    shareLocks[data].unlock();
}

void BM_BareCurlGetSharedCache(benchmark::State& state)
{
    CURLSH* share = curl_share_init();
    // libcurl calls these around each access to the data held in the share.
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    // Sharing the connection cache lets a later handle reuse a connection an earlier, already
    // cleaned-up handle left open, so most requests need neither a connect nor a handshake.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // bareGet cleans up each handle inside its loop, so no handle still uses the share when it is
    // cleaned up below.
    bareGet(state, share);
    curl_share_cleanup(share);
}
// Registered for TLS only; main compares both sharing variants with BM_BareCurlGetAndParse/1.
BENCHMARK(BM_BareCurlGetSharedCache)->Arg(TLS)->Iterations(300)->Repetitions(5)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareCurlGetSharedSessions(benchmark::State& state)
{
    CURLSH* share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    // Only TLS sessions are shared: each request still connects anew but can resume a session
    // instead of a full handshake.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    bareGet(state, share);
    curl_share_cleanup(share);
}
BENCHMARK(BM_BareCurlGetSharedSessions)->Arg(TLS)->Iterations(300)->Repetitions(5)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PasswordGrantThroughTokenApi(benchmark::State& state)
{
    Peers& p = peers();
    // The API talks to the TLS simulator with the same CA policy as the adapter's HTTPS GETs.
    oauth_client::TokenApi api(types::Uri("api/op/v1.0") / "system/oauth/token", boost::none,
                               "https", "127.0.0.1", static_cast<std::uint16_t>(p.tls->restPort()),
                               10000, nullptr, p.encryption.get());
    for (auto _ : state) {
        // result is an out-parameter; only the return value decides success here.
        oauth_client::TokenApi::GetTokenResult result = oauth_client::TokenApi::GITR_ERROR;
        std::string access, refresh;
        std::int64_t lifetime = 0;
        if (api.getInitialToken(result, "anna", "anna", "Door-Bell 42", access, refresh,
                                lifetime) != oauth_client::TokenApi::GITR_SUCCESS) {
            state.SkipWithError("password grant failed");
            return;
        }
    }
}
BENCHMARK(BM_PasswordGrantThroughTokenApi)->Iterations(200)->Repetitions(5)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareCurlPostOfTheForm(benchmark::State& state)
{
    Peers& p = peers();
    for (auto _ : state) {
        std::string reply;
        // The same POST as Peers::token, against the TLS peer, with a new handle per iteration; a
        // reply without access_token counts as a failed grant.
        CURL* curl = bareHandle(*p.tls, TOKEN_PATH, reply, p.pki.file("ca.pem"));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, FORM.c_str());
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        rapidjson::Document document;
        document.Parse(reply.c_str());
        if (code != CURLE_OK || !document.IsObject() || !document.HasMember("access_token")) {
            state.SkipWithError("bare POST failed");
            break;
        }
    }
}
BENCHMARK(BM_BareCurlPostOfTheForm)->Iterations(200)->Repetitions(5)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints nothing unless both benchmarks ran, e.g. when a filter left one out.
void compare(const bench_common::RecordingReporter& reporter, const char* what,
             const std::string& ours, const std::string& baseline)
{
    if (!reporter.has(ours) || !reporter.has(baseline))
        return;
    const double roundTrip = reporter.seconds.at(ours);
    // The overhead is the extra process CPU time of the measured side over its baseline, set
    // against the measured side's wall-clock round trip: 400 us round trip with 300 us CPU against
    // 240 us gives 60 us = 15 %, met.
    const double cpuOverhead = reporter.cpuSeconds.at(ours) - reporter.cpuSeconds.at(baseline);
    const double share = 100.0 * cpuOverhead / roundTrip;
    std::printf("%s: %.1f us per request (median), baseline %.1f us; own CPU work %.1f us = "
                "%.1f %% of the round trip (target <= 20 %%): %s\n",
                what, roundTrip * 1e6, reporter.seconds.at(baseline) * 1e6, cpuOverhead * 1e6,
                share, share <= 20.0 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    // Must come before peers(), whose constructor already makes libcurl requests, and before any
    // thread uses libcurl.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    try {
        peers();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names carry the Arg suffix ("/0" plain, "/1" TLS); a name that did not run leaves its
    // line out.
    compare(reporter, "REST GET, plain HTTP", "BM_AdapterGet/0", "BM_BareCurlGetAndParse/0");
    compare(reporter, "REST GET, HTTPS", "BM_AdapterGet/1", "BM_BareCurlGetAndParse/1");
    compare(reporter, "password grant", "BM_PasswordGrantThroughTokenApi",
            "BM_BareCurlPostOfTheForm");
    reporter.printSpeedRatio("HTTPS GET with a shared connection/TLS-session cache",
                             "BM_BareCurlGetSharedCache/1", "BM_BareCurlGetAndParse/1");
    reporter.printSpeedRatio("HTTPS GET with a shared TLS-session cache only",
                             "BM_BareCurlGetSharedSessions/1", "BM_BareCurlGetAndParse/1");
    benchmark::Shutdown();
    return 0;
}
