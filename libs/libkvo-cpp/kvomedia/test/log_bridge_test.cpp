// The media library's log lines in the program's log.

#include "msg_mgr.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <cstdarg>

namespace {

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
        logger.logSetLvl(id, logging::WARN);
        logThrough(bridge, 3, "info line");
        logThrough(bridge, 2, "warn line");
        EXPECT_FALSE(capture.contains(logging::INFO, "info line"));
        EXPECT_TRUE(capture.contains(logging::WARN, "warn line"));
    }
}

} // namespace
