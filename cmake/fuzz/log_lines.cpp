// Part of every fuzz target (see fuzz_log.h): all modules at SPAM, and an output that aborts
// on a log line that is not clean.
#include <fuzz_log.h>

#include <log/log.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

class LineCheck : public logging::ILogger
{
public:
    void writeMessage(logging::logLvl_t level, const std::string& file, int line,
                      const std::string&, const std::string&, const std::string& compName,
                      const std::string& message) override
    {
        if (fuzz::cleanLogMessage(message))
            return;
        std::fprintf(stderr,
                     "%s:%d: fuzz check failed: log line of %zu bytes (at most %zu, well-formed "
                     "UTF-8, no control character, a backslash only in an escape) from %s at "
                     "%s: %s\n",
                     file.c_str(), line, message.size(), fuzz::MAX_LOG_MESSAGE, compName.c_str(),
                     logging::getLvlName(level).c_str(),
                     basic::printable(message, 2 * fuzz::MAX_LOG_MESSAGE).c_str());
        std::abort();
    }
    // Nothing but a scan of the message: it may stay in a forked child.
    bool isAsyncSignalSafe() const override { return true; }
};

// Before main, so that lines of the target's own start are checked too; a library that
// registers its module later gets the global level, SPAM.
[[maybe_unused]] const bool installed = [] {
    auto& logger = logging::Logger::getInstance();
    logger.logSetLvl(logging::SPAM);
    logger.addLogger(std::make_unique<LineCheck>());
    return true;
}();

} // namespace
