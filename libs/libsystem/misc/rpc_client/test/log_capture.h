/*
 * Records every message the logger hands to it, with level, component and text, for as long as the
 * object lives. The constructor registers a Sink with the logger singleton and sets the RPC_CLT
 * module to SPAM, so that module's lowest-level messages are delivered too. The destructor removes
 * the sink again. The sink appends under the owner's mutex, and lines() copies the list under the
 * same lock, so the search helpers scan a snapshot.
 */
#pragma once
// Collects every log line of the process while it lives, with all modules at SPAM.

#include <log/log.h>

#include <mutex>
#include <string>
#include <vector>

namespace rpc_client_test {

class LogCapture
{
public:
    struct Line
    {
        logging::logLvl_t level;
        std::string component;
        std::string message;
    };

    LogCapture()
    {
        auto sink = std::make_unique<Sink>(*this);
        // The raw pointer is taken before ownership moves to the logger, because removeLogger in
        // the destructor needs it.
        sink_ = sink.get();
        logging::Logger::getInstance().addLogger(std::move(sink));
        auto& logger = logging::Logger::getInstance();
        logger.logSetLvl(logger.registerModule("RPC_CLT"), logging::SPAM);
    }
    ~LogCapture() { logging::Logger::getInstance().removeLogger(sink_); }

    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    bool contains(logging::logLvl_t level, const std::string& part) const
    {
        for (const Line& line : lines()) {
            if (line.level == level && line.message.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    bool anyLineContains(const std::string& part) const
    {
        for (const Line& line : lines()) {
            if (line.message.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    class Sink : public logging::ILogger
    {
    public:
        explicit Sink(LogCapture& owner)
            : owner_(owner)
        {
        }
        void writeMessage(logging::logLvl_t level, const std::string&, int, const std::string&,
                          const std::string&, const std::string& compName,
                          const std::string& message) override
        {
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            owner_.lines_.push_back({level, compName, message});
        }
        bool isAsyncSignalSafe() const override { return false; }

    private:
        LogCapture& owner_;
    };

    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    Sink* sink_ = nullptr;
};

} // namespace rpc_client_test
