// The media library's log lines in the program's log.

#include "msg_mgr.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <nukmedia/logger.h>

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Packs the arguments into a va_list, so the bridge is called as the media library calls it, with
// the format and its arguments apart.
void logThrough(nukMedia::CLoggerInterface& logger, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logger.log(level, format, args);
    va_end(args);
}

TEST(MediaLogBridge, KeepsLevelsAndMapsUnknownOnesToError)
{
    log_testing::LogCapture capture(kvoMedia::getNukmediaLogChannel());
    kvoMedia::VLoggerToMorl2 bridge;
    // Levels 4 and 1 map to DEBUG and ERROR. Levels 0 and 6 are unknown: each is written at ERROR
    // after its own warning line, hence the count of 2.
    logThrough(bridge, 4, "call %d of %s", 7, "door");
    logThrough(bridge, 1, "failed");
    logThrough(bridge, 0, "level zero");
    logThrough(bridge, 6, "level six");
    EXPECT_TRUE(capture.contains(logging::DEBUG, "call 7 of door"));
    EXPECT_TRUE(capture.contains(logging::ERROR, "failed"));
    EXPECT_TRUE(capture.contains(logging::ERROR, "level zero"));
    EXPECT_TRUE(capture.contains(logging::ERROR, "level six"));
    EXPECT_EQ(capture.count(logging::ERROR, "Log level unknown - set LOG_LVL_ERR as default"), 2u);
}

TEST(MediaLogBridge, PeerTextInAnArgumentIsWrittenLiterally)
{
    log_testing::LogCapture capture(kvoMedia::getNukmediaLogChannel());
    kvoMedia::VLoggerToMorl2 bridge;
    // The argument holds conversion specifiers, and they must appear unchanged, so the bridge
    // formats only once with the format and its arguments.
    logThrough(bridge, 3, "message '%s'", "%s%n%x");
    EXPECT_TRUE(capture.contains(logging::INFO, "message '%s%n%x'"));
}

TEST(MediaLogBridge, DropsLinesBelowTheModuleLevel)
{
    kvoMedia::VLoggerToMorl2 bridge;
    auto& logger = logging::Logger::getInstance();
    const int id = kvoMedia::getNukmediaLogChannel().id;
    {
        log_testing::LogCapture capture(kvoMedia::getNukmediaLogChannel());
        // Level 3 maps to INFO and 2 to WARN. With the module set to WARN, only the second line
        // may reach the capture.
        logger.logSetLvl(id, logging::WARN);
        logThrough(bridge, 3, "info line");
        logThrough(bridge, 2, "warn line");
        EXPECT_FALSE(capture.contains(logging::INFO, "info line"));
        EXPECT_TRUE(capture.contains(logging::WARN, "warn line"));
    }
}

// Records where the lines of the media library's module were written.
class PositionOutput : public logging::ILogger
{
public:
    // Keeps only NUKMEDIA lines, as "file:line message". The mutex guards the vector that the test
    // reads after logging.
    void writeMessage(logging::logLvl_t, const std::string& file, int line, const std::string&,
                      const std::string&, const std::string& component,
                      const std::string& message) override
    {
        if (component != "NUKMEDIA")
            return;
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(file + ":" + std::to_string(line) + " " + message);
    }
    bool isAsyncSignalSafe() const override { return false; }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// A media-library line names the library's own source line, not the bridge's.
TEST(MediaLogBridge, LinesNameTheSourceLineThatWroteThem)
{
    log_testing::LogCapture capture(kvoMedia::getNukmediaLogChannel()); // raises the module
    auto owned = std::make_unique<PositionOutput>();
    PositionOutput* output = owned.get();
    logging::Logger::getInstance().addLogger(std::move(owned));
    kvoMedia::VLoggerToMorl2 bridge;
    // The expected position is the logInfo call on the next line, so the file and line must come
    // from that caller and not from the bridge.
    const int line = __LINE__ + 1;
    nukMedia::logInfo(&bridge, "positioned %d", 7);
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(output->mutex);
        // Copied out under the lock because removing the output destroys it.
        lines = output->lines;
    }
    logging::Logger::getInstance().removeLogger(output); // destroys it
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("libs/libkvo-cpp/kvomedia/test/log_bridge_test.cpp:") +
                            std::to_string(line) + " positioned 7");
}

} // namespace
