#pragma once
// Test support: a log output that records lines while the capture lives, and the set-up that
// makes log lines and check reports of a death-test child visible on its standard error.

#include <log/log.h>

#include <basic/sprintf.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace log_testing {

class LogCapture
{
public:
    enum class Scope { Module, AllModules };

    struct Line
    {
        logging::logLvl_t level;
        std::string component;
        std::string message;
    };

    // Records the lines of the module (or of every module), with the module raised to SPAM
    // while the capture lives. Pass the library's channel where the library may not have
    // logged yet: a library's first registration of its module sets the module's level anew.
    explicit LogCapture(logging::LogChannel& channel, Scope scope = Scope::Module)
        : LogCapture(logging::Logger::getInstance().getCompName(channel.id), scope)
    {}
    explicit LogCapture(const std::string& moduleName, Scope scope = Scope::Module)
        : moduleName_(moduleName)
        , allModules_(scope == Scope::AllModules)
    {
        auto& logger = logging::Logger::getInstance();
        moduleId_ = logger.registerModule(moduleName);
        previousLevel_ = logger.logGetLvl(moduleId_);
        logger.logSetLvl(moduleId_, logging::SPAM);
        auto output = std::make_unique<Output>(*this);
        output_ = output.get();
        logger.addLogger(std::move(output));
    }
    ~LogCapture()
    {
        auto& logger = logging::Logger::getInstance();
        logger.removeLogger(output_);
        logger.logSetLvl(moduleId_, previousLevel_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const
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
    std::size_t count(logging::logLvl_t level, const std::string& message) const
    {
        const auto found = messages(level);
        return static_cast<std::size_t>(std::count(found.begin(), found.end(), message));
    }
    // A line of that level that is exactly the message.
    bool contains(logging::logLvl_t level, const std::string& message) const
    {
        return count(level, message) > 0;
    }
    // A line of that level that holds the text somewhere, among the lines from number `from`
    // on (a count of lines() taken earlier, to leave out what came before it).
    bool containsPart(logging::logLvl_t level, const std::string& part,
                      std::size_t from = 0) const
    {
        const auto all = lines();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].level == level && all[i].message.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Any line of any level that holds the text somewhere.
    bool anyLineContains(const std::string& part) const
    {
        for (const auto& line : lines())
            if (line.message.find(part) != std::string::npos)
                return true;
        return false;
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
        explicit Output(LogCapture& owner)
            : owner_(owner)
        {}
        void writeMessage(logging::logLvl_t level, const std::string&, int, const std::string&,
                          const std::string&, const std::string& compName,
                          const std::string& message) override
        {
            if (!owner_.allModules_ && compName != owner_.moduleName_)
                return;
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            owner_.lines_.push_back({level, compName, message});
        }
        bool isAsyncSignalSafe() const override { return false; }

    private:
        LogCapture& owner_;
    };

    std::string moduleName_;
    bool allModules_;
    int moduleId_ = -1;
    logging::logLvl_t previousLevel_ = logging::ERROR;
    Output* output_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// For the child of a death test: log lines ("LEVEL message") and check reports go to stderr,
// where the death test's pattern looks for them.
inline void reportToStderr()
{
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
    logging::Logger::getInstance().addLogger(std::make_unique<StderrLog>());
    basic::setCheckHandler([](const std::string&, unsigned int, const std::string& text) {
        std::cerr << text << std::endl;
    });
}

} // namespace log_testing
