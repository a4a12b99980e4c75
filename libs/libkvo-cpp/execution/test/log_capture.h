#pragma once
// Test helpers: a log output that keeps the lines of one test, and the set-up that makes
// log lines and check reports of a death-test child visible on its standard error.

#include <log/log.h>

#include <basic/sprintf.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class CapturedLog : public logging::ILogger
{
public:
    void writeMessage(logging::logLvl_t level, const std::string&, int, const std::string&,
                      const std::string&, const std::string&, const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(level, message);
    }
    bool isAsyncSignalSafe() const override { return false; }

    bool contains(logging::logLvl_t level, const std::string& message) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), std::make_pair(level, message)) !=
               lines_.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<logging::logLvl_t, std::string>> lines_;
};

// Adds a capturing output for the lifetime of the object and opens the channel's module down
// to DEBUG.
class LogCapture
{
public:
    explicit LogCapture(logging::LogChannel& channel)
    {
        logging::Logger::getInstance().logSetLvl(channel.id, logging::DEBUG);
        auto output = std::make_unique<CapturedLog>();
        log_ = output.get();
        logging::Logger::getInstance().addLogger(std::move(output));
    }
    ~LogCapture() { logging::Logger::getInstance().removeLogger(log_); }

    bool contains(logging::logLvl_t level, const std::string& message) const
    {
        return log_->contains(level, message);
    }

private:
    CapturedLog* log_ = nullptr;
};

class StderrLog : public logging::ILogger
{
public:
    void writeMessage(logging::logLvl_t level, const std::string&, int, const std::string&,
                      const std::string&, const std::string&, const std::string& message) override
    {
        std::cerr << logging::getLvlName(level) << ' ' << message << std::endl;
    }
    bool isAsyncSignalSafe() const override { return false; }
};

// For the child of a death test: log lines ("LEVEL message") and check reports go to stderr.
inline void reportToStderr()
{
    logging::Logger::getInstance().addLogger(std::make_unique<StderrLog>());
    basic::setCheckHandler([](const std::string&, unsigned int, const std::string& text) {
        std::cerr << text << std::endl;
    });
}

} // namespace test_support
