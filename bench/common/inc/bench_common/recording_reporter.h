#pragma once
// A console reporter that also keeps each benchmark's real and CPU time per iteration, in
// seconds, under "<function>[/<args>]", for the closing comparison against the baseline.
//
// A benchmark run with --benchmark_repetitions is kept by its median, and the time of every
// repetition is kept too, so that the comparison shows the spread of the runs and not only
// one figure (also with --benchmark_report_aggregates_only, which reports the median alone:
// the spread is then the one of the runs' medians, which is all there is).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench_common {

inline double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The command line with --benchmark_repetitions=<count> added when it names no count itself
// (a figure is the median of several runs, with their spread), and with the runs of all
// benchmarks interleaved in a random order unless it says otherwise, so that a change of the
// machine's load reaches a side and its baseline alike. Pass the result's argc and data() to
// benchmark::Initialize; it must live as long as they are used.
class Repeated
{
public:
    Repeated(int argc, char** argv, int count)
        : args_(argv, argv + argc)
    {
        const auto named = [argc, argv](const char* flag) {
            for (int i = 1; i < argc; ++i)
                if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
                    return true;
            return false;
        };
        if (!named("--benchmark_repetitions")) {
            repetitions_ = "--benchmark_repetitions=" + std::to_string(count);
            args_.push_back(&repetitions_[0]);
        }
        if (!named("--benchmark_enable_random_interleaving"))
            args_.push_back(&interleaving_[0]);
        argc_ = static_cast<int>(args_.size());
        args_.push_back(nullptr);
    }
    int& argc() { return argc_; }
    char** argv() { return args_.data(); }

private:
    std::vector<char*> args_;
    std::string repetitions_;
    std::string interleaving_ = "--benchmark_enable_random_interleaving=true";
    int argc_ = 0;
};

// Initializes Google Benchmark with `count` repetitions unless the command line asks for
// some, the runs of a side and of its baseline in random interleaving; false on an argument
// it does not know.
inline bool initializeInterleaved(int argc, char** argv, int count)
{
    Repeated args(argc, argv, count);
    benchmark::Initialize(&args.argc(), args.argv());
    return !benchmark::ReportUnrecognizedArguments(args.argc(), args.argv());
}

// The whole of a main that needs no closing lines: the benchmarks run repeated and randomly
// interleaved as initializeInterleaved sets them up, reported on the console; the exit status.
inline int runInterleaved(int argc, char** argv, int count)
{
    if (!initializeInterleaved(argc, argv, count))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Skips a run before its loop has begun, with `message`. The run still reports the iteration
// count of the others: Google Benchmark stops the program when the runs of one benchmark
// differ in it, as a run left before its loop (none) does beside runs that ran; with the runs
// interleaved, a skipped run may come between runs that ran. Return after it.
inline void skipRun(benchmark::State& state, const char* message)
{
    state.SkipWithError(message);
    for (auto _ : state) {
    }
}

class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    RecordingReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        record(runs);
    }

    // Keeps the runs without printing them.
    void record(const std::vector<Run>& runs)
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0)
                continue;
            const bool iteration = run.run_type == Run::RT_Iteration;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            const bool median = aggregate && run.aggregate_name == "median";
            std::string key = run.run_name.function_name;
            if (!run.run_name.args.empty())
                key += "/" + run.run_name.args;
            if (aggregate && run.aggregate_name == "cv")
                variation[key] = run.real_accumulated_time; // a fraction, not a time
            if (aggregate && run.aggregate_name == "stddev")
                spread[key] = run.GetAdjustedRealTime() / unitsPerSecond(run.time_unit);
            if (!iteration && !median)
                continue;
            const double perSecond = unitsPerSecond(run.time_unit);
            const double real = run.GetAdjustedRealTime() / perSecond;
            const double cpu = run.GetAdjustedCPUTime() / perSecond;
            if (iteration) {
                repetitions[key].push_back(real);
                // Stands until a median comes.
                if (!hasMedian_.count(key)) {
                    seconds[key] = medianOf(repetitions[key]);
                    cpuSeconds[key] = cpu;
                }
            } else {
                hasMedian_.insert({key, true});
                seconds[key] = real;
                cpuSeconds[key] = cpu;
                if (run.repetitions > 0)
                    runCount[key] = static_cast<int>(run.repetitions);
            }
            for (const auto& counter : run.counters) {
                if (!iteration || !hasMedian_.count(key))
                    counters[key][counter.first] = counter.second.value;
            }
        }
    }

    bool has(const std::string& name) const { return seconds.count(name) != 0; }

    // The standard deviation of the runs' real times, in seconds; 0 when not reported.
    double spreadOf(const std::string& name) const
    {
        const auto found = spread.find(name);
        return found != spread.end() ? found->second : 0.0;
    }

    // The number of runs behind a figure.
    int runsOf(const std::string& name) const
    {
        const auto reps = repetitions.find(name);
        if (reps != repetitions.end() && reps->second.size() > 1)
            return static_cast<int>(reps->second.size());
        const auto count = runCount.find(name);
        return count != runCount.end() ? count->second : 1;
    }

    // Prints "<what>: <ours> runs at R x the speed of <baseline>" from the medians, with the
    // verdict when a target (a least ratio) is given, followed by the medians and the spread:
    // the range of the ratios of the i-th runs of both when they ran several times. Nothing
    // when either was not run.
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
        std::printf("\n  %s\n", spreadText(ours, baseline).c_str());
    }

    // "median of N runs: ours T [min..max], baseline T [min..max]; ratio of the runs a..b", or
    // "one run ..." when there was only one.
    std::string spreadText(const std::string& ours, const std::string& baseline) const
    {
        std::ostringstream text;
        const int runs = std::min(runsOf(ours), runsOf(baseline));
        if (runs > 1 && (!repetitions.count(ours) || repetitions.at(ours).size() < 2)) {
            // Only the aggregates were reported: the variation of the runs stands for them.
            text << "median of " << runs << " runs: " << ours << " " << timeText(seconds.at(ours))
                 << variationText(ours) << ", " << baseline << " " << timeText(seconds.at(baseline))
                 << variationText(baseline);
            return text.str();
        }
        if (runs <= 1) {
            text << "one run: " << ours << " " << timeText(seconds.at(ours)) << ", " << baseline
                 << " " << timeText(seconds.at(baseline))
                 << " (--benchmark_repetitions=N gives the median and spread of N runs)";
            return text.str();
        }
        text << "median of " << runs << " runs: " << ours << " " << timeText(seconds.at(ours))
             << rangeText(ours) << ", " << baseline << " " << timeText(seconds.at(baseline))
             << rangeText(baseline);
        const auto a = repetitions.find(ours);
        const auto b = repetitions.find(baseline);
        if (a != repetitions.end() && b != repetitions.end() && a->second.size() > 1 &&
            b->second.size() > 1) {
            std::vector<double> ratios;
            for (std::size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i)
                ratios.push_back(b->second[i] / a->second[i]);
            const auto range = std::minmax_element(ratios.begin(), ratios.end());
            char buffer[64];
            std::snprintf(buffer, sizeof(buffer), "; ratio of the runs %.2f..%.2f", *range.first,
                          *range.second);
            text << buffer;
        }
        return text.str();
    }

    // What a child process hands back to its parent: one line per figure.
    std::string serialize() const
    {
        std::ostringstream out;
        out.precision(17);
        for (const auto& entry : seconds)
            out << "M " << entry.first << ' ' << entry.second << ' ' << runsOf(entry.first) << '\n';
        for (const auto& entry : repetitions)
            for (const double time : entry.second)
                out << "R " << entry.first << ' ' << time << '\n';
        for (const auto& entry : variation)
            out << "V " << entry.first << ' ' << entry.second << '\n';
        for (const auto& entry : counters)
            for (const auto& counter : entry.second)
                out << "C " << entry.first << ' ' << counter.first << ' ' << counter.second << '\n';
        return out.str();
    }
    void merge(const std::string& serialized)
    {
        std::istringstream in(serialized);
        std::string kind, name;
        while (in >> kind >> name) {
            if (kind == "M") {
                int runs = 1;
                in >> seconds[name] >> runs;
                runCount[name] = runs;
            } else if (kind == "R") {
                double time = 0;
                in >> time;
                repetitions[name].push_back(time);
            } else if (kind == "V") {
                in >> variation[name];
            } else if (kind == "C") {
                std::string counter;
                in >> counter >> counters[name][counter];
            }
        }
    }

    static std::string timeText(double seconds)
    {
        char buffer[32];
        if (seconds >= 1.0)
            std::snprintf(buffer, sizeof(buffer), "%.3g s", seconds);
        else if (seconds >= 1e-3)
            std::snprintf(buffer, sizeof(buffer), "%.3g ms", seconds * 1e3);
        else if (seconds >= 1e-6)
            std::snprintf(buffer, sizeof(buffer), "%.3g us", seconds * 1e6);
        else
            std::snprintf(buffer, sizeof(buffer), "%.3g ns", seconds * 1e9);
        return buffer;
    }

    std::map<std::string, double> seconds; // the median, or the one run
    std::map<std::string, double> cpuSeconds;
    std::map<std::string, std::vector<double>> repetitions; // every run, in order
    std::map<std::string, int> runCount;
    std::map<std::string, double> variation; // coefficient of variation of the runs' times
    std::map<std::string, double> spread;    // standard deviation of the runs' times, seconds
    std::map<std::string, std::map<std::string, double>> counters; // of the median run

private:
    std::string variationText(const std::string& name) const
    {
        const auto found = variation.find(name);
        if (found == variation.end())
            return std::string();
        char buffer[48];
        std::snprintf(buffer, sizeof(buffer), " (variation %.1f %%)", found->second * 100);
        return buffer;
    }

    std::string rangeText(const std::string& name) const
    {
        const auto reps = repetitions.find(name);
        if (reps == repetitions.end() || reps->second.size() < 2)
            return std::string();
        const auto range = std::minmax_element(reps->second.begin(), reps->second.end());
        return " [" + timeText(*range.first) + ".." + timeText(*range.second) + "]";
    }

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

    std::map<std::string, bool> hasMedian_;
};

// Keeps each repetition's counters besides the reporter's own record.
class CounterReporter : public bench_common::RecordingReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        RecordingReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            std::string key = run.run_name.function_name;
            if (!run.run_name.args.empty())
                key += "/" + run.run_name.args;
            for (const auto& counter : run.counters)
                perRun[key][counter.first].push_back(counter.second.value);
        }
    }
    // "median [min..max]" of a counter over the runs; false when it was not reported.
    bool median(const std::string& bench, const std::string& counter, double& value,
                std::string& text) const
    {
        const auto b = perRun.find(bench);
        if (b == perRun.end())
            return false;
        const auto c = b->second.find(counter);
        if (c == b->second.end() || c->second.empty())
            return false;
        std::vector<double> v = c->second;
        std::sort(v.begin(), v.end());
        value = medianOf(v);
        const bool ms = counter.size() > 2 && counter.compare(counter.size() - 2, 2, "Ms") == 0;
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%.1f%s [%.1f..%.1f]", value, ms ? " ms" : "",
                      v.front(), v.back());
        text = buffer;
        return true;
    }
    // "<counter> median [min..max]", or "<counter> -" when it was not reported.
    std::string counterText(const std::string& bench, const std::string& counter) const
    {
        double value = 0;
        std::string text;
        return counter + " " + (median(bench, counter, value, text) ? text : std::string("-"));
    }
    std::map<std::string, std::map<std::string, std::vector<double>>> perRun;
};

} // namespace bench_common
