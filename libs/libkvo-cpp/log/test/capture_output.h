/*
 * Test output that copies each delivered line, field by field, into a vector the test owns. It
 * holds the test's mutex while pushing, so lines from several threads can be recorded and read
 * back later. isAsyncSignalSafe reports the flag given at construction.
 */
#pragma once
// An output that records what the logger hands it.
#include <log/log.h>

#include <mutex>
#include <string>
#include <vector>

namespace logtest {

struct Delivered
{
    logging::logLvl_t level;
    std::string file;
    int line;
    std::string time;
    std::string procName;
    std::string compName;
    std::string message;
};

class CaptureOutput : public logging::ILogger
{
public:
    explicit CaptureOutput(std::vector<Delivered>& sink, std::mutex& mutex, bool signalSafe = true)
        : sink_(sink)
        , mutex_(mutex)
        , signalSafe_(signalSafe)
    {}
    void writeMessage(logging::logLvl_t level, const std::string& file, int line,
                      const std::string& time, const std::string& procName,
                      const std::string& compName, const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink_.push_back({level, file, line, time, procName, compName, message});
    }
    bool isAsyncSignalSafe() const override { return signalSafe_; }

private:
    // These are references, so the vector and mutex must outlive this output.
    std::vector<Delivered>& sink_;
    std::mutex& mutex_;
    bool signalSafe_;
};

} // namespace logtest
