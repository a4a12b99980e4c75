// openDoor("100") through the I/O manager, from the call to the GUI's door notification,
// against the two RpcClient::openDoor2 requests that open a door (the first without nonce,
// the second with the nonce of its reply), made directly on the calling thread against the
// same simulator in the same run. The target is at most 1.25 times the baseline. Each
// iteration times both sides, in alternating order; a run's figures are the medians of its
// iterations, and the closing lines give the median of the runs with their range.
#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/io_manager.h>
#include <client_gui_base/notification_interface.h>

#include <client_core/idle_notification_sink.h>
#include <client_core/notification_interface.h>

#include <bench_common/recording_reporter.h>
#include <bench_common/server_sides.h>
#include <benchmark/benchmark.h>
#include <json/value.h>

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
using morl2_client::core::NotificationStatus;

namespace {

const char* const DOOR = "100";
constexpr int OPENINGS = 300;
constexpr double TARGET = 1.25;

// The core's notifications are not part of the door's path: dropped.
class DroppingEnqueuer
    : public morl2_client::bsc::INotificationEnqueuer<morl2_client::core::IdleNotificationSink>
{
public:
    void push(NotificationPtr) override {}
};

// The GUI's side: hands each door answer to the waiting benchmark at once.
class DoorSink : public morl2_client::gui_base::IdleNotificationSink
{
public:
    void notifyDoorOpenImpl(const NotificationStatus& status) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            status_ = status;
            ready_ = true;
        }
        changed_.notify_one();
    }

    // The next door answer is KVO_OK; false for a failure or after 20 s without one.
    bool next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return ready_; }))
            return false;
        ready_ = false;
        return status_ == NotificationStatus::KVO_OK;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    NotificationStatus status_;
};

class DirectEnqueuer : public morl2_client::bsc::INotificationEnqueuer<DoorSink>
{
public:
    void push(NotificationPtr notification) override { notification->execute(sink); }

    DoorSink sink;
};

// Each run's medians, in seconds, and the ratio of the two.
struct RunFigures
{
    double ours;
    double baseline;
};
std::vector<RunFigures> runs;

// The two sides log in as different users, since a new login replaces the previous session of
// its user (and with it the door nonce).
void BM_OpenDoorAgainstTwoOpenDoor2(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    DroppingEnqueuer dropping;
    morl2_client::core::NotificationInterface<morl2_client::core::IdleNotificationSink>
        coreNotifications(&dropping);
    bench_common::ServerSides sides(simulator().url(), coreNotifications);
    DirectEnqueuer enqueuer;
    morl2_client::gui_base::NotificationInterface<DoorSink> notifications(&enqueuer);
    morl2_client::gui_base::IoManager manager;
    manager.start(&sides.server, &sides.bus, &notifications);

    rpc_client::RpcClient& client = sides.client;
    const bool loggedIn = sides.loggedIn();
    if (!loggedIn)
        state.SkipWithError("login failed");

    std::vector<double> ours;
    std::vector<double> baseline;
    const auto throughManager = [&] {
        const auto start = Clock::now();
        const bool ok = manager.openDoor(phone_data_types::Extension(std::string(DOOR))) &&
                        enqueuer.sink.next();
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        return ok;
    };
    const auto throughClient = [&] {
        const auto start = Clock::now();
        std::string nonce;
        std::string next;
        client.openDoor2(DOOR, std::string(), nonce);
        const bool ok = client.openDoor2(DOOR, nonce, next) == Statuscode::OK;
        baseline.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        return ok;
    };
    bool first = true;
    for (auto _ : state) {
        if (!loggedIn)
            break;
        const bool ok =
            first ? throughManager() && throughClient() : throughClient() && throughManager();
        first = !first;
        if (!ok) {
            state.SkipWithError("a door opening failed");
            break;
        }
        state.SetIterationTime(ours.back());
    }
    if (!ours.empty() && ours.size() == baseline.size()) {
        const RunFigures figures{medianOf(ours), medianOf(baseline)};
        runs.push_back(figures);
        state.counters["ours_us"] = figures.ours * 1e6;
        state.counters["baseline_us"] = figures.baseline * 1e6;
        state.counters["ratio"] = figures.ours / figures.baseline;
    }
    manager.stop();
}
BENCHMARK(BM_OpenDoorAgainstTwoOpenDoor2)
    ->Iterations(OPENINGS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 7))
        return 1;
    try {
        Json::Value doors(Json::arrayValue);
        Json::Value door;
        door["id"] = 1;
        door["hasVideo"] = true;
        door["name"] = "Door 1";
        door["number"] = DOOR;
        doors.append(door);
        simulator().setData("doors", doors);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    if (!runs.empty()) {
        std::vector<double> ours, baseline, ratios;
        for (const auto& run : runs) {
            ours.push_back(run.ours);
            baseline.push_back(run.baseline);
            ratios.push_back(run.ours / run.baseline);
        }
        const auto range = [](const std::vector<double>& v, double scale) {
            const auto mm = std::minmax_element(v.begin(), v.end());
            char text[64];
            std::snprintf(text, sizeof(text), "%.1f..%.1f", *mm.first * scale, *mm.second * scale);
            return std::string(text);
        };
        const double ratio = medianOf(ratios);
        std::printf("door opening through the I/O manager: %.1f us [%s], two openDoor2 through "
                    "the JSON-RPC client (baseline): %.1f us [%s] (medians of %zu runs [range])\n",
                    medianOf(ours) * 1e6, range(ours, 1e6).c_str(), medianOf(baseline) * 1e6,
                    range(baseline, 1e6).c_str(), runs.size());
        const auto ratioRange = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("ratio %.3f x the baseline (runs %.3f..%.3f; target at most %.2f): %s\n", ratio,
                    *ratioRange.first, *ratioRange.second, TARGET,
                    ratio <= TARGET ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
