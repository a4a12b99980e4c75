// requestContactList through the server interface, from the call to the GUI's notification,
// against RpcClient::reqDoorList made directly on the calling thread, against the same
// simulator in the same run. The difference is what the hops cost (the hand-off to the server
// interface's worker, the conversion into contact items and the notification); the target is
// at most 5 % of the round trip. Both sides run in every iteration, in alternating order; the
// closing lines give the medians of the runs and over every iteration with their quartiles.
#include <client_core/i_notification_interface.h>
#include <client_core/rpc_interface.h>
#include <execution/async_executor_ng.h>

#include <bench_common/recording_reporter.h>
#include <bench_common/server_sides.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using bench_common::medianOf;
using bench_common::simulator;
using client_data_types::Statuscode;

namespace {

constexpr int CALLS = 2000;

// The GUI's side: hands each contact list to the waiting benchmark; ignores the rest.
class ContactListSink : public morl2_client::core::INotificationInterface
{
public:
    using NotificationStatus = morl2_client::core::NotificationStatus;

    // The next list's size, or -1 for a failure or after 20 s without one.
    int next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return ready_; }))
            return -1;
        ready_ = false;
        return size_;
    }

    void
    notifyReqContactList(const NotificationStatus& status,
                         const std::vector<morl2_client::core::ContactListItem>& contacts) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            size_ = status == NotificationStatus::KVO_OK ? static_cast<int>(contacts.size()) : -1;
            ready_ = true;
        }
        changed_.notify_one();
    }

    void notifyLogin(const morl2_client::core::LoginStatus&) override {}
    void notifyLogout(const NotificationStatus&) override {}
    void notifyClientVersionCheck(const morl2_client::core::VersionCheckStatus&, const std::string&,
                                  const std::string&, const std::string&) override
    {
    }
    void notifySystemFeature(const bool&, const bool&, const bool&, const bool&) override {}
    void notifyReqSavedLoginData(const NotificationStatus&,
                                 const morl2_client::core::LoginData&) override
    {
    }
    void notifyWaitingForLogin() override {}
    void notifyLoginInProgress(bool) override {}
    void notifyServerUpdateRunning() override {}
    void notifyUpdateBackendMissing() override {}
    void notifyMinRequiredVersionNotInstalled(const std::string&, const int&, const std::string&,
                                              const int&) override
    {
    }
    void notifySipState(const morl2_client::core::regState&, const unsigned&) override {}
    void notifyServers(const std::vector<morl2_client::core::ServerListItem>&) override {}
    void notifyReqCamList(const NotificationStatus&,
                          const std::vector<morl2_client::core::CameraListItem>&) override
    {
    }
    void notifyReqImageList(const NotificationStatus&,
                            const std::vector<morl2_client::core::ImageListItem>&) override
    {
    }
    void notifyReqImage(const NotificationStatus&, const morl2_client::core::ImageData&) override {}
    void notifyDelImage(const NotificationStatus&) override {}
    void notifyVideoSnapshot(const NotificationStatus&) override {}
    void notifyReqLicenseText(const NotificationStatus&,
                              const morl2_client::core::LicenseInformations&) override
    {
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    int size_ = 0;
};

// Every iteration of every run, pooled for the closing lines.
struct Pooled
{
    std::vector<double> ours, baseline, differences;
};
Pooled pooled;

// "median [first quartile..third quartile]" in microseconds.
std::string spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * (values.size() - 1) + 0.5)] * 1e6;
    };
    char text[96];
    std::snprintf(text, sizeof text, "%.1f us [%.1f..%.1f]", medianOf(values) * 1e6, at(0.25),
                  at(0.75));
    return text;
}

// Each iteration makes one request each way, in alternating order, and times both, so that a
// change of the machine's load hits both sides alike; the figures are the medians of the
// iterations and of the differences of the pairs.
void BM_ContactListAgainstDoorList(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    ContactListSink notifications;
    bench_common::ServerSides sides(simulator().url(), notifications);
    morl2_client::core::ServerInterface& server = sides.server;
    rpc_client::RpcClient& client = sides.client;
    const bool loggedIn = sides.loggedIn();
    if (!loggedIn)
        state.SkipWithError("login failed");

    // One job handed to an executor and waited for: what each hop of the path is made of.
    execution::AsyncExecutorNg<> idle("Bench hand-off", execution::StandardWaitPolicy(), false);
    idle.start();
    const auto handOff = [&idle] {
        const auto start = Clock::now();
        idle.enqueue([] {}).get();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };

    std::vector<double> ours;
    std::vector<double> baseline;
    std::vector<double> differences;
    std::vector<double> handOffs;
    const auto throughServerInterface = [&] {
        const auto start = Clock::now();
        server.requestContactList();
        const bool ok = notifications.next() == 3;
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        return ok;
    };
    const auto throughClient = [&] {
        const auto start = Clock::now();
        std::vector<client_data_types::KVODoorDevData> doors;
        const bool ok = client.reqDoorList(doors) == Statuscode::OK && doors.size() == 3;
        baseline.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        return ok;
    };
    bool first = true;
    for (auto _ : state) {
        if (!loggedIn)
            break;
        const bool ok = first ? throughServerInterface() && throughClient()
                              : throughClient() && throughServerInterface();
        first = !first;
        if (!ok) {
            state.SkipWithError("a request failed");
            break;
        }
        differences.push_back(ours.back() - baseline.back());
        pooled.ours.push_back(ours.back());
        pooled.baseline.push_back(baseline.back());
        pooled.differences.push_back(differences.back());
        handOffs.push_back(handOff());
        state.SetIterationTime(ours.back());
    }
    if (!differences.empty()) {
        state.counters["ours_us"] = medianOf(ours) * 1e6;
        state.counters["baseline_us"] = medianOf(baseline) * 1e6;
        state.counters["hops_us"] = medianOf(differences) * 1e6;
        state.counters["handoff_us"] = medianOf(handOffs) * 1e6;
    }
    idle.requestStop(false);
    idle.join(false);
}
BENCHMARK(BM_ContactListAgainstDoorList)
    ->Iterations(CALLS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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

    const std::string name = "BM_ContactListAgainstDoorList";
    const auto figures = reporter.counters.find(name);
    if (figures != reporter.counters.end() && figures->second.count("hops_us")) {
        const auto& f = figures->second;
        const double share = 100.0 * f.at("hops_us") / f.at("baseline_us");
        std::printf("contact list through the server interface: %.1f us, door list through the "
                    "JSON-RPC client (baseline): %.1f us (medians of the runs' medians)\n",
                    f.at("ours_us"), f.at("baseline_us"));
        std::printf("the hops cost %.1f us (median of the paired differences) = %.1f %% of the "
                    "round trip (target <= 5 %%): %s\n",
                    f.at("hops_us"), share, share <= 5.0 ? "met" : "NOT met");
        std::printf("  one hand-off to an executor and back: %.1f us\n",
                    f.at("handoff_us"));
        if (!pooled.ours.empty())
            std::printf("  every iteration of every run (%zu pairs), median [quartiles]: server "
                        "interface %s, JSON-RPC client %s, the hops %s = %.1f %% of the round "
                        "trip\n",
                        pooled.ours.size(), spread(pooled.ours).c_str(),
                        spread(pooled.baseline).c_str(), spread(pooled.differences).c_str(),
                        100.0 * medianOf(pooled.differences) / medianOf(pooled.baseline));
        const auto runs = reporter.repetitions.find(name);
        if (runs != reporter.repetitions.end() && runs->second.size() > 1) {
            const auto range = std::minmax_element(runs->second.begin(), runs->second.end());
            std::printf("  %zu runs; the server interface's side per run %.1f..%.1f us\n",
                        runs->second.size(), *range.first * 1e6, *range.second * 1e6);
        }
    }
    benchmark::Shutdown();
    return 0;
}
