#pragma once
// An output that keeps the lines logged before the log file opens, laid out as the file would
// write them, so that the file can start with them (Logger::handOver): what a program says
// while it reads its settings, before it knows where and how to log, reaches the log as well
// as the console.
//
// Bounded: the first maxLines lines, as long as their text stays within maxBytes; every line
// from the first one that does not fit on is only counted.
//
// Threads: writeMessage may be called from several threads at once.

#include <log/log.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace logging {

class KVO_LOG_EXPORT KeptLines : public LoggerBase
{
public:
    struct Kept
    {
        std::vector<std::string> lines; // in the order they came
        std::size_t leftOutLines = 0;
        std::size_t leftOutBytes = 0;
    };

    KeptLines(std::size_t maxLines, std::size_t maxBytes);
    ~KeptLines() override;

    void writeMessage(logLvl_t level, const std::string& file, int line, const std::string& time,
                      const std::string& procName, const std::string& compName,
                      const std::string& message) override;
    bool isAsyncSignalSafe() const override { return false; }

    // What was kept and counted so far; the output starts empty again.
    Kept take();

    std::size_t maxLines() const { return maxLines_; }
    std::size_t maxBytes() const { return maxBytes_; }

private:
    const std::size_t maxLines_;
    const std::size_t maxBytes_;
    std::mutex mutex_;
    Kept kept_;
    std::size_t bytes_ = 0;
};

} // namespace logging
