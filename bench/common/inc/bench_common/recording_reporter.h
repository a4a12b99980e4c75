#pragma once
// A console reporter that also keeps each benchmark's real and CPU time per iteration, in
// seconds, under "<function>[/<args>]"; a repeated benchmark is kept by its median. The
// closing lines of a benchmark program compare ours against the baseline with it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench_common {

class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    RecordingReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0)
                continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!single && !median)
                continue;
            std::string key = run.run_name.function_name;
            if (!run.run_name.args.empty())
                key += "/" + run.run_name.args;
            const double perSecond = unitsPerSecond(run.time_unit);
            seconds[key] = run.GetAdjustedRealTime() / perSecond;
            cpuSeconds[key] = run.GetAdjustedCPUTime() / perSecond;
        }
    }

    bool has(const std::string& name) const { return seconds.count(name) != 0; }

    // Prints "<what>: <ours> runs at R x the speed of <baseline>", with the verdict when a
    // target (a least ratio) is given; nothing when either was not run.
    void printSpeedRatio(const char* what, const std::string& ours, const std::string& baseline,
                         double target = 0.0) const
    {
        if (!has(ours) || !has(baseline))
            return;
        const double ratio = seconds.at(baseline) / seconds.at(ours);
        std::printf("%s: %s runs at %.2f x the speed of %s", what, ours.c_str(), ratio,
                    baseline.c_str());
        if (target > 0)
            std::printf(" (target at least %.2f): %s", target, ratio >= target ? "met" : "MISSED");
        std::printf("\n");
    }

    std::map<std::string, double> seconds;
    std::map<std::string, double> cpuSeconds;

private:
    static double unitsPerSecond(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1e9;
        case benchmark::kMicrosecond:
            return 1e6;
        case benchmark::kMillisecond:
            return 1e3;
        default:
            return 1.0;
        }
    }
};

} // namespace bench_common
