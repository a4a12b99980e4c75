// Round trip of one signed JSON-RPC call through the client (signing, JSON, libjson-rpc-cpp,
// connection handling) against the same request body sent with a bare libcurl POST to the
// same simulator, each on a connection of its own as the client's calls are. The difference is the client's own overhead; the target is at most 20 % of
// the round trip. Also the full login handshake (nonce request, new 256-bit group, key
// exchange).
#include <installation_sim/installation_sim_process.h>

#include <rpc_client/login_crypto.h>
#include <rpc_client/rpc_client.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using client_data_types::IpDeviceType;
using client_data_types::Statuscode;

namespace {

const char* const USER = "anna";
const char* const PASSWORD = "Door-Bell 42";
constexpr std::size_t CALLS = 5000;

rpc_client_test::InstallationSimProcess& simulator()
{
    static rpc_client_test::InstallationSimProcess sim;
    return sim;
}

size_t collectReply(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void BM_SignedCallThroughClient(benchmark::State& state)
{
    rpc_client::RpcClient client;
    client.connect(simulator().url());
    if (client.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, false) != Statuscode::OK) {
        bench_common::skipRun(state, "login failed");
        return;
    }
    for (auto _ : state) {
        if (client.switchLight() != Statuscode::OK) {
            state.SkipWithError("call failed");
            return;
        }
    }
}
BENCHMARK(BM_SignedCallThroughClient)
    ->Iterations(CALLS)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

// Signed bodies exactly as the client sends them, each with its own client nonce, so that the
// server does the same work as for the client's calls. Built before the timing starts.
std::vector<std::string> signedBodies(std::size_t count)
{
    const std::string key = simulator().state()["sessions"][USER]["sessionKey"].asString();
    std::vector<std::string> bodies;
    bodies.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string cnonce = rpc_client::generateCnonce();
        const std::string params = "{\"cnonce\":\"" + cnonce + "\",\"user\":\"" + USER + "\"}";
        const std::string hash = rpc_client::sha256Hex(cnonce + params + "\n" + key);
        bodies.push_back("{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"switchLight\","
                         "\"params\":{\"cnonce\":\"" +
                         cnonce + "\",\"hash\":\"" + hash + "\",\"user\":\"" + USER + "\"}}\n");
    }
    return bodies;
}

void bareCurlPosts(benchmark::State& state, bool connectionPerCall)
{
    // Compare with the body the client really sent, so both sides send the same bytes.
    const std::string sent = simulator().lastRequest("switchLight")["body"].asString();
    std::vector<std::string> bodies = signedBodies(CALLS);
    if (sent.size() != bodies.front().size()) {
        bench_common::skipRun(state, "the prepared bodies differ from the client's");
        return;
    }
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, simulator().url().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    if (connectionPerCall) {
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& body = bodies[next++ % bodies.size()];
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        reply.clear();
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("POST failed");
            break;
        }
    }
    if (reply.find("\"statusCode\": 0") == std::string::npos)
        state.SkipWithError(("the server refused the prepared calls: " + reply).c_str());
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

// The baseline: the same transfer as the client's, a POST on a connection of its own (so that
// no request is ever sent twice).
void BM_SameBodyBareCurlPost(benchmark::State& state)
{
    bareCurlPosts(state, true);
}
BENCHMARK(BM_SameBodyBareCurlPost)
    ->Iterations(CALLS)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

// For comparison only: what the connection per call costs over a kept-alive one.
void BM_SameBodyBareCurlPostKeptAlive(benchmark::State& state)
{
    bareCurlPosts(state, false);
}
BENCHMARK(BM_SameBodyBareCurlPostKeptAlive)
    ->Iterations(CALLS)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

void BM_LoginHandshake(benchmark::State& state)
{
    rpc_client::RpcClient client;
    client.connect(simulator().url());
    for (auto _ : state) {
        if (client.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, false) != Statuscode::OK) {
            state.SkipWithError("login failed");
            return;
        }
    }
}
BENCHMARK(BM_LoginHandshake)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    try {
        simulator();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto client = reporter.seconds.find("BM_SignedCallThroughClient");
    const auto bare = reporter.seconds.find("BM_SameBodyBareCurlPost");
    if (client != reporter.seconds.end() && bare != reporter.seconds.end()) {
        // The client's own work runs on the calling thread: its share is the extra CPU time
        // of a call through the client over the bare POST, against the whole round trip. The
        // difference of the wall-clock times is printed too; on a busy machine it is noisy.
        const double roundTrip = client->second;
        const double cpuOverhead =
            reporter.cpuSeconds[client->first] - reporter.cpuSeconds[bare->first];
        const double wallOverhead = client->second - bare->second;
        const double share = 100.0 * cpuOverhead / roundTrip;
        std::printf("signed call round trip (median): %.1f us, bare libcurl POST (baseline): "
                    "%.1f us\n",
                    roundTrip * 1e6, bare->second * 1e6);
        std::printf("client overhead (CPU): %.1f us = %.1f %% of the round trip (target <= 20 "
                    "%%): %s\n",
                    cpuOverhead * 1e6, share, share <= 20.0 ? "met" : "NOT met");
        std::printf("wall-clock difference: %.1f us = %.1f %% of the round trip\n",
                    wallOverhead * 1e6, 100.0 * wallOverhead / roundTrip);
    }
    const auto keptAlive = reporter.seconds.find("BM_SameBodyBareCurlPostKeptAlive");
    if (bare != reporter.seconds.end() && keptAlive != reporter.seconds.end())
        std::printf("bare POST on a connection of its own: %.1f us, on a kept-alive connection: "
                    "%.1f us\n",
                    bare->second * 1e6, keptAlive->second * 1e6);
    for (const auto& entry : reporter.seconds) {
        if (entry.first == "BM_LoginHandshake")
            std::printf("login handshake: %.1f ms\n", entry.second * 1e3);
    }
    benchmark::Shutdown();
    return 0;
}
