/*
 * A LogCapture installs its own Output logger with the global Logger for as long as it lives.
 * Output keeps only lines of the captured module and appends them to the owner's lines_ under the
 * owner's mutex. The queries copy the lines under that mutex before filtering them. The destructor
 * removes the logger and resets the module's level, and the Output keeps a reference to its owner
 * only until then.
 */
#pragma once
// Collects the lines that one module writes while the object lives, with the module raised to
// SPAM so that every line is written.

#include <log/log.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

struct CapturedLine
{
    logging::logLvl_t level;
    std::string message;
};

class LogCapture
{
public:
    explicit LogCapture(logging::LogChannel& channel)
        : moduleId_(channel.id)
    {
        // After addLogger, the Logger owns the Output; output_ keeps only the raw pointer needed
        // to remove it later.
        auto output = std::make_unique<Output>(moduleId_, *this);
        output_ = output.get();
        logging::Logger::getInstance().addLogger(std::move(output));
        // SPAM lets every level of this module through; the destructor restores its level.
        logging::Logger::getInstance().logSetLvl(moduleId_, logging::SPAM);
    }
    ~LogCapture()
    {
        logging::Logger::getInstance().removeLogger(output_);
        logging::Logger::getInstance().logResetLvl(moduleId_);
    }

    // Returns a copy taken under the lock, so callers can read it while other threads keep
    // logging.
    std::vector<CapturedLine> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<std::string> messages(logging::logLvl_t level) const
    {
        std::vector<std::string> out;
        for (const auto& line : lines())
            if (line.level == level)
                out.push_back(line.message);
        return out;
    }
    // Counts exact matches of the whole message at one level.
    std::size_t count(logging::logLvl_t level, const std::string& message) const
    {
        const auto found = messages(level);
        return static_cast<std::size_t>(std::count(found.begin(), found.end(), message));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    class Output : public logging::ILogger
    {
    public:
        Output(int moduleId, LogCapture& owner)
            : moduleId_(moduleId)
            , owner_(owner)
        {}
        void writeMessage(logging::logLvl_t level, const std::string&, int, const std::string&,
                          const std::string&, const std::string& compName,
                          const std::string& message) override
        {
            // Keeps only lines whose component name is this module's; lines of other modules can
            // reach this logger too.
            if (compName != logging::Logger::getInstance().getCompName(moduleId_))
                return;
            // Locks the owner's mutex, which lines() and clear() also take, because messages can
            // arrive from any thread.
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            owner_.lines_.push_back({level, message});
        }
        // Writing locks a mutex and allocates, so it is reported as not async-signal-safe.
        bool isAsyncSignalSafe() const override { return false; }

    private:
        int moduleId_;
        LogCapture& owner_;
    };

    int moduleId_;
    Output* output_ = nullptr;
    // Mutable so that the const queries can lock it.
    mutable std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

} // namespace test_support
