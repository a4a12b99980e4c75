// The cost of a log call that its level filters out, and of one line with three arguments
// written to the rotating log file, against spdlog's rotating file sink flushed on every line.
#include <log/log.h>
#include <log/log_file.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

namespace fs = boost::filesystem;

namespace {

// A function-local static, made on first use, so both benchmarks log through one channel and its
// `id` sets that channel's level.
logging::LogChannel& channel()
{
    static logging::LogChannel ch("BENCH");
    return ch;
}

fs::path freshFolder(const char* name)
{
    // `unique_path` turns each `%` into a random hex digit, so every run writes into its own new
    // folder under the temp directory.
    const fs::path dir = fs::temp_directory_path() / fs::unique_path(std::string(name) + "-%%%%%%");
    fs::create_directories(dir);
    return dir;
}

void BM_FilteredLogCall(benchmark::State& state)
{
    // ERROR as the threshold makes the DEBUG call below one the level filters out, which is the
    // cost measured.
    logging::Logger::getInstance().logSetLvl(channel().id, logging::ERROR);
    int value = 42;
    for (auto _ : state) {
        KVO_LOG(channel(), logging::DEBUG, "filtered % % %", value, "text", 3.5);
        // Keeps `value` observable so the loop body is not dropped as unused.
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_FilteredLogCall);

void BM_FileLine(benchmark::State& state)
{
    const fs::path dir = freshFolder("bench-logfile");
    auto& logger = logging::Logger::getInstance();
    // Without the other loggers, each line goes only to the rotating file, the same one-sink setup
    // the spdlog benchmark gets.
    logger.removeAllLoggers();
    logger.addLogger(std::make_unique<logging::LogFile>(dir.string(), "bench", "log", 5,
                                                        10u * 1024 * 1024));
    logger.logSetInstanceName("bench");
    logger.logSetLvl(channel().id, logging::INFO);
    int i = 0;
    for (auto _ : state) {
        KVO_LOG(channel(), logging::INFO, "call % reached state % after % ms", ++i, "CONNECTED", 12.5);
    }
    // The file logger is removed before its folder is deleted.
    logger.removeAllLoggers();
    fs::remove_all(dir);
    // Turns the report into lines per second as well as time per line.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileLine);

void BM_SpdlogRotatingFlushEveryLine(benchmark::State& state)
{
    const fs::path dir = freshFolder("bench-spdlog");
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((dir / "bench.log").string(),
                                                                        10u * 1024 * 1024, 5);
    spdlog::logger lg("bench", sink);
    lg.set_level(spdlog::level::info);
    // Flushing at info flushes each line, since every line is logged at info.
    lg.flush_on(spdlog::level::info);
    lg.set_pattern("%-5l : %Y-%m-%dT%H:%M:%S.%f bench[%n]:[%t]:[%s:%#]:%v");
    int i = 0;
    for (auto _ : state) {
        SPDLOG_LOGGER_INFO(&lg, "call {} reached state {} after {} ms", ++i, "CONNECTED", 12.5);
    }
    fs::remove_all(dir);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogRotatingFlushEveryLine);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    // `seconds` holds seconds per iteration, so 3.2e-9 s prints as 3.20 ns and counts as met.
    if (reporter.has("BM_FilteredLogCall"))
        std::printf("filtered log call: %.2f ns (target below 5 ns): %s\n",
                    reporter.seconds.at("BM_FilteredLogCall") * 1e9,
                    reporter.seconds.at("BM_FilteredLogCall") * 1e9 < 5.0 ? "met" : "MISSED");
    reporter.printSpeedRatio("file line", "BM_FileLine", "BM_SpdlogRotatingFlushEveryLine",
                             1.0 / 3.0);
    benchmark::Shutdown();
    return 0;
}
