/*
 * Tests the process-wide Logger singleton: module registration, level setting and rejection,
 * presets given through init, fan-out to outputs, the printf and hex-dump entry points, concurrent
 * use and forked mode. The fixture clears every output and installs one CaptureOutput that appends
 * each delivered message's pieces to lines_ under mutex_, so tests inspect exactly what an output
 * received. Because the singleton outlives each test, every test uses its own module names and
 * restores any global level, instance name or presets it changed. Death tests run their bodies in
 * a child process, so setForked never reaches the other tests.
 */
#include "capture_output.h"

#include <log/log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <unordered_map>
#include <thread>
#include <unistd.h>

namespace {

using logging::Logger;

class LoggerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Outputs left by an earlier test are dropped first, so only this fixture's capture
        // receives lines.
        logger().removeAllLoggers();
        auto out = std::make_unique<logtest::CaptureOutput>(lines_, mutex_);
        // The raw pointer is taken before ownership moves into the logger; RemovingOutputs uses it
        // to remove this output by address.
        capture_ = out.get();
        logger().addLogger(std::move(out));
    }
    // The capture refers to this fixture's lines_ and mutex_, so it must leave the logger before
    // the fixture is destroyed.
    void TearDown() override { logger().removeAllLoggers(); }

    static Logger& logger() { return Logger::getInstance(); }

    std::vector<logtest::Delivered> lines_;
    std::mutex mutex_;
    logtest::CaptureOutput* capture_ = nullptr;
};

// The first test of the process sees the logger exactly as its constructor left it.
TEST(LoggerFreshTest, StartsWithItsOwnModuleOnly)
{
    auto& logger = Logger::getInstance();
    // The logger registers itself as module 0, named LOG, at ERROR, so the first client
    // registration gets id 1.
    EXPECT_EQ(logger.getModuleId(), 0);
    EXPECT_EQ(logger.getCompName(0), "LOG");
    EXPECT_EQ(logger.logGetLvl(0), logging::ERROR);
    EXPECT_EQ(logger.getProcName(), "NO-NAME");
    // stdout is captured around dumpModules and discarded; only the returned text, one id, tab and
    // name per module, is checked.
    testing::internal::CaptureStdout();
    EXPECT_EQ(logger.dumpModules(), "0\tLOG\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(logger.registerModule("FIRST_CLIENT"), 1);
}

TEST_F(LoggerTest, RegistrationKeepsIdsAndResetsLevel)
{
    const int id = logger().registerModule("REG_X");
    // Registering a name that already exists returns its existing id rather than a new one.
    EXPECT_EQ(logger().registerModule("REG_X"), id);
    ASSERT_EQ(logger().logSetLvl(id, logging::TRACE), 0);
    EXPECT_EQ(logger().logGetLvl(id), logging::TRACE);
    // Re-registration rewrites the level with the global default.
    EXPECT_EQ(logger().registerModule("REG_X"), id);
    EXPECT_EQ(logger().logGetLvl(id), logger().logGetLvl());

    // Names are case-sensitive.
    EXPECT_NE(logger().registerModule("reg_x"), id);
    // isModuleRegistered returns -1 for a known name and, for an unknown name, the highest id in
    // use, here that of REG_HIGHEST.
    EXPECT_EQ(logger().isModuleRegistered("REG_X"), -1);
    const int highest = logger().registerModule("REG_HIGHEST");
    EXPECT_EQ(logger().isModuleRegistered("REG_UNKNOWN"), highest);
    // Unknown names give id -1, and an out-of-range id gives the component name INVAL.
    EXPECT_EQ(logger().getModuleId("REG_UNKNOWN"), -1);
    EXPECT_EQ(logger().getCompName(9999), "INVAL");
    EXPECT_EQ(logger().getModules().at(id).name, "REG_X");
}

TEST_F(LoggerTest, PresetsGiveLevelsToKnownAndNewModules)
{
    const int known = logger().registerModule("PRESET_KNOWN");
    // The highest id in use lets the test predict that init registers PRESET_NEW as the next id.
    const int highest = logger().isModuleRegistered("PRESET_NEW");
    // A known module keeps its id and takes the preset level; an unknown preset name is registered
    // as a new module.
    logger().init({{"PRESET_KNOWN", logging::INFO}, {"PRESET_NEW", logging::SPAM}});
    EXPECT_EQ(logger().getModuleId("PRESET_KNOWN"), known);
    EXPECT_EQ(logger().getModuleId("PRESET_NEW"), highest + 1);
    EXPECT_EQ(logger().logGetLvl(known), logging::INFO);
    EXPECT_EQ(logger().logGetLvl(highest + 1), logging::SPAM);
    // A later registration under a preset name takes the preset again.
    logger().logSetLvl(known, logging::WARN);
    logger().registerModule("PRESET_KNOWN");
    EXPECT_EQ(logger().logGetLvl(known), logging::INFO);
    // An empty preset map ends the test, so these presets do not reach modules registered by later
    // tests.
    logger().init({});
}

TEST_F(LoggerTest, RejectsInvalidLevelsAndIds)
{
    const int id = logger().registerModule("INVALID_LVL");
    logger().logSetLvl(id, logging::WARN);
    // Each case pairs a call with its expected return value and the exact error line it prints to
    // stdout.
    struct Case
    {
        std::function<int()> call;
        int result;
        std::string line;
    };
    // Level 7 and NOLVL (-2) are both out of range, an unknown name resolves to id -1, logGetLvl
    // reports a bad id as -2, and the global setter with level 9 returns nothing, so its lambda
    // supplies 0.
    const Case cases[] = {
        {[&] { return logger().logSetLvl(id, static_cast<logging::logLvl_t>(7)); }, -1,
         "[LOG MODULE] LOG_LVL_ERR logSetLvl - LogLvl 7 or Id " + std::to_string(id) +
             " is not valid\n"},
        {[&] { return logger().logSetLvl(id, logging::NOLVL); }, -1,
         "[LOG MODULE] LOG_LVL_ERR logSetLvl - LogLvl -2 or Id " + std::to_string(id) +
             " is not valid\n"},
        {[&] { return logger().logSetLvl(std::string("NOPE"), logging::INFO); }, -1,
         "[LOG MODULE] LOG_LVL_ERR logSetLvl - Module name NOPE(-1) is not valid\n"},
        {[&] { return static_cast<int>(logger().logGetLvl(7777)); }, -2,
         "[LOG MODULE] LOG_LVL_ERR logGetLvl - Id 7777 is not valid\n"},
        {[&] { return logger().logResetLvl(7777); }, -1,
         "[LOG MODULE] LOG_LVL_ERR logResetLvl - Id 7777 is not valid\n"},
        {[&] {
             logger().logSetLvl(static_cast<logging::logLvl_t>(9));
             return 0;
         },
         0, "[LOG MODULE] LOG_LVL_ERR logSetLvl - LogLvl 9 is not valid\n"},
    };
    // The global level is recorded so the test can show that no rejected call changed it.
    const logging::logLvl_t global = logger().logGetLvl();
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    // The module still has WARN, so every rejected call left its level untouched.
    EXPECT_EQ(logger().logGetLvl(id), logging::WARN);
    EXPECT_EQ(logger().logGetLvl(), global);
    EXPECT_EQ(logger().logSetLvl(id, logging::DIAG), 0);
    EXPECT_EQ(logger().logGetLvl(id), logging::DIAG);
    logger().logSetLvl(id, logging::TRACE);
    // Resetting returns 0 and sets the module back to ERROR.
    EXPECT_EQ(logger().logResetLvl(id), 0);
    EXPECT_EQ(logger().logGetLvl(id), logging::ERROR);
}

TEST_F(LoggerTest, GlobalLevelChangesEveryModuleAndLaterRegistrations)
{
    const int a = logger().registerModule("GLOBAL_A");
    // The global setter overwrites every registered module's level, module 0 included, and later
    // registrations take the new level.
    logger().logSetLvl(logging::DEBUG);
    EXPECT_EQ(logger().logGetLvl(0), logging::DEBUG);
    EXPECT_EQ(logger().logGetLvl(a), logging::DEBUG);
    EXPECT_EQ(logger().logGetLvl(logger().registerModule("GLOBAL_B")), logging::DEBUG);
    // ERROR is restored because the other tests expect it as the global level.
    logger().logSetLvl(logging::ERROR);
}

TEST_F(LoggerTest, ChannelFiltersBeforeFormattingAndDelivers)
{
    // A channel registers its name as a module and keeps the resulting id.
    logging::LogChannel channel("CHANNEL_T");
    logger().logSetInstanceName("unit");
    logger().logSetLvl(channel.id, logging::INFO);

    // Each toString call increments the counter, which shows whether arguments were formatted at
    // all.
    struct Counted
    {
        int* count;
        std::string toString() const
        {
            ++*count;
            return "C";
        }
    };
    int formatted = 0;
    // TRACE is below the channel's INFO level, so the argument is never formatted and nothing is
    // delivered.
    KVO_LOG(channel, logging::TRACE, "hidden %", Counted{&formatted});
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(lines_.empty());

    // Two placeholders but one argument: the first becomes C and the second becomes the
    // missing-argument marker.
    KVO_LOG(channel, logging::INFO, "shown % %", Counted{&formatted});
    KVO_LOG(channel, logging::DIAG, "diag");
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(lines_[0].message, "shown C [MISSING ARGUMENT]");
    EXPECT_EQ(lines_[0].compName, "CHANNEL_T");
    EXPECT_EQ(lines_[0].procName, "unit");
    // The file piece is this source's path as it appears in the expectation.
    EXPECT_EQ(lines_[0].file, "libs/libkvo-cpp/log/test/test_logger.cpp");
    EXPECT_EQ(lines_[1].level, logging::DIAG);

    // No channel caches the level; a second channel of the same name shares the module.
    logging::LogChannel again("CHANNEL_T");
    EXPECT_EQ(again.id, channel.id);
    // The level is changed through the first channel's id, and the second channel sees it at once
    // because neither caches it.
    logger().logSetLvl(channel.id, logging::TRACE);
    KVO_LOG(again, logging::TRACE, "now");
    EXPECT_EQ(lines_.size(), 3u);
    logger().logSetInstanceName("NO-NAME");
}

TEST_F(LoggerTest, LogCallOnUnknownIdDeliversNothing)
{
    testing::internal::CaptureStdout();
    // An unknown id may print an error to stdout, which is captured and discarded; no output
    // receives anything.
    logger().log(4242, logging::EMERG, "f", 1, "x");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(lines_.empty());
}

TEST_F(LoggerTest, OutputsReceiveTheSamePiecesAndAFailingOneDoesNotStopTheOthers)
{
    // This output always throws, so the test can check that the logger reports the failure and
    // still reaches the other outputs.
    class Throwing : public logging::ILogger
    {
    public:
        void writeMessage(logging::logLvl_t, const std::string&, int, const std::string&,
                          const std::string&, const std::string&, const std::string&) override
        {
            throw std::runtime_error("disk on fire");
        }
        bool isAsyncSignalSafe() const override { return true; }
    };
    std::vector<logtest::Delivered> second;
    // The second capture shares mutex_ with the fixture's capture.
    logger().addLogger(std::make_unique<logtest::CaptureOutput>(second, mutex_));
    // Several throwing outputs, so that one sorts before a capture whatever the addresses.
    for (int i = 0; i < 3; ++i)
        logger().addLogger(std::make_unique<Throwing>());
    const int id = logger().registerModule("OUTPUTS");
    testing::internal::CaptureStdout();
    logger().logSetLvl(id, logging::SPAM);
    // WARN passes the SPAM threshold. Each throwing output's error is printed as "output failed:
    // ..." and both captures still receive identical pieces.
    logger().log(id, logging::WARN, "src.cpp", 12, "hello %", 1);
    const std::string errors = testing::internal::GetCapturedStdout();
    EXPECT_NE(errors.find("output failed: disk on fire"), std::string::npos);
    ASSERT_EQ(lines_.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(lines_[0].message, second[0].message);
    EXPECT_EQ(lines_[0].line, 12);
    EXPECT_EQ(second[0].compName, "OUTPUTS");
}

TEST_F(LoggerTest, RemovingOutputs)
{
    const int id = logger().registerModule("REMOVE");
    logger().logSetLvl(id, logging::INFO);
    // This output is not owned by the logger, so removing it by address matches nothing and leaves
    // the set unchanged.
    logtest::CaptureOutput stranger(lines_, mutex_);
    logger().removeLogger(&stranger); // not in the set: nothing changes
    logger().log(id, logging::INFO, "", 0, "one");
    EXPECT_EQ(lines_.size(), 1u);

    std::vector<logtest::Delivered> unsafeLines;
    // This capture is built with false, and the empty unsafeLines shows that
    // removeAsyncSignalUnsafeLoggers drops it while keeping the fixture's capture.
    logger().addLogger(std::make_unique<logtest::CaptureOutput>(unsafeLines, mutex_, false));
    logger().removeAsyncSignalUnsafeLoggers();
    logger().log(id, logging::INFO, "", 0, "two");
    EXPECT_EQ(lines_.size(), 2u);
    EXPECT_TRUE(unsafeLines.empty());

    // After removal no output is left, so "three" is delivered nowhere and lines_ stays at two.
    logger().removeLogger(capture_);
    logger().log(id, logging::INFO, "", 0, "three");
    EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(LoggerTest, PrintfEntryCutsAt1023Characters)
{
    const int id = logger().registerModule("PRINTF");
    logger().logSetLvl(id, logging::INFO);
    // A variadic lambda builds the va_list that logMsg consumes in vprintf style.
    auto call = [&](const char* format, ...) {
        va_list args;
        va_start(args, format);
        logger().logMsg(id, logging::INFO, "m.c", 3, format, args);
        va_end(args);
    };
    call("%s=%d", "n", 5);
    // A 2000-character field is cut to 1023 characters in the delivered message.
    call("%2000d", 1);
    call("%s", "filtered-out?");
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[0].message, "n=5");
    EXPECT_EQ(lines_[1].message.size(), 1023u);
    // Raising the module to ERROR filters the next INFO call out before any formatting.
    logger().logSetLvl(id, logging::ERROR);
    call("%s", "below level");
    EXPECT_EQ(lines_.size(), 3u);
}

TEST_F(LoggerTest, HexDumps)
{
    const int id = logger().registerModule("HEX");
    // With hex dumps off, logHexMsg delivers nothing and prints nothing to stdout.
    logger().logHexDumps(false);
    testing::internal::CaptureStdout();
    logger().logHexMsg(id, logging::INFO, "abc", "off", "", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(lines_.empty());

    logger().logHexDumps(true);
    testing::internal::CaptureStdout();
    // Empty data is reported on stdout rather than delivered.
    logger().logHexMsg(id, logging::INFO, "", "empty", "", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[LOG MODULE] LOG_LVL_ERR logHexMsg- msg content is NULL\n");

    std::string data = "@ABCDEFGHIJKLMNOPQRS";
    // The first byte is set to 0x01 so the ASCII column shows a non-printable byte as '.'.
    data[0] = '\x01';
    // The 100-character title is delivered first, cut to 78 characters. Then come 16 bytes per
    // line: 2 spaces, a 6-digit offset, 2 spaces, two groups of 8 hex bytes (23 characters each)
    // with 2 spaces between, then " |", 16 ASCII characters and "|", giving 10+23+2+23+2+16+1 =
    // 77.
    logger().logHexMsg(id, logging::INFO, data, std::string(100, 't'), "", 0);
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[0].message, std::string(78, 't'));
    EXPECT_EQ(lines_[1].message,
              "  000000  01 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F |.ABCDEFGHIJKLMNO|");
    EXPECT_EQ(lines_[1].message.size(), 77u);
    // The last line holds 4 bytes, so 12 missing bytes of 3 characters each plus the one-space
    // group gap are padded, and the ASCII column is padded to 16 with spaces.
    EXPECT_EQ(lines_[2].message, "  000010  50 51 52 53" + std::string(12 * 3 + 1, ' ') +
                                     " |PQRS            |");

    // A bad id reaches no output; the message path reports it once per line of the dump.
    testing::internal::CaptureStdout();
    // Two bytes yield a title line and one data line, and each is rejected separately by the
    // message path, so the error appears twice.
    logger().logHexMsg(9999, logging::INFO, "ab", "title", "", 0);
    const std::string badId = "[LOG MODULE] LOG_LVL_ERR logMessage - LogLvl 3or Id 9999 is not valid\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), badId + badId);
    testing::internal::CaptureStdout();
    // An invalid level is rejected once, up front, with the title in the error, and nothing is
    // delivered.
    logger().logHexMsg(id, static_cast<logging::logLvl_t>(9), "ab", "title", "", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[LOG MODULE] LOG_LVL_ERR logHexMsg - msgLvl 9not valid, hexMsg title: title\n");
    EXPECT_EQ(lines_.size(), 3u);
    logger().logHexDumps(false);
}

TEST_F(LoggerTest, ConcurrentLoggingAndRegistration)
{
    const int id = logger().registerModule("CONCURRENT");
    logger().logSetLvl(id, logging::INFO);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread spins on go so all four start together; each logs 200 lines and re-registers
        // ten names over and over.
        threads.emplace_back([&, t] {
            while (!go) {
            }
            for (int i = 0; i < 200; ++i) {
                logger().log(id, logging::INFO, "", 0, "t% i%", t, i);
                logger().registerModule("CONCURRENT_" + std::to_string(t) + "_" + std::to_string(i % 10));
            }
        });
    }
    go = true;
    for (auto& th : threads)
        th.join();
    // 4 threads × 200 lines = 800, so registering in parallel lost no line.
    EXPECT_EQ(lines_.size(), 800u);
}

// Every output of one message shows the same time, even when an output before it is slow.
TEST_F(LoggerTest, OneTimeTextPerLineForAllOutputs)
{
    class SlowOutput : public logtest::CaptureOutput
    {
    public:
        using CaptureOutput::CaptureOutput;
        void writeMessage(logging::logLvl_t level, const std::string& file, int line,
                          const std::string& time, const std::string& procName,
                          const std::string& compName, const std::string& message) override
        {
            CaptureOutput::writeMessage(level, file, line, time, procName, compName, message);
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the clock moves on
        }
    };
    // The fixture's capture is replaced by two slow outputs, so each message goes through two 2 ms
    // delays.
    logger().removeAllLoggers();
    std::vector<logtest::Delivered> first;
    std::vector<logtest::Delivered> second;
    logger().addLogger(std::make_unique<SlowOutput>(first, mutex_));
    logger().addLogger(std::make_unique<SlowOutput>(second, mutex_));
    const int id = logger().registerModule("ONE_TIME");
    logger().logSetLvl(id, logging::INFO);
    for (int i = 0; i < 3; ++i)
        logger().log(id, logging::INFO, "", 0, "line %", i);
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    // Had each output taken its own time text, the pause after the first would make the second's
    // differ.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(first[i].time, second[i].time) << i;
}

// The instance name and the presets change while other threads log and register: each line
// carries one whole name, and no reader sees a table in the middle of a change (the sanitizer
// builds catch a torn read as a use of freed memory).
TEST_F(LoggerTest, InstanceNameAndPresetsChangeSafelyWhileOthersLog)
{
    const int id = logger().registerModule("NAME_RACE");
    logger().logSetLvl(id, logging::INFO);
    // The two names differ in length, so a torn read would show up as a procName of some other
    // size, which the assertion prints.
    const std::string names[] = {std::string(40, 'a'), std::string(300, 'b')};
    std::unordered_map<std::string, logging::logLvl_t> small{{"RACE_PRESET_0", logging::INFO}};
    std::unordered_map<std::string, logging::logLvl_t> large;
    for (int i = 0; i < 40; ++i)
        large.emplace("RACE_PRESET_" + std::to_string(i), logging::INFO);

    std::atomic<bool> done{false};
    // The writer alternates both the instance name and a one-entry or forty-entry preset table 300
    // times.
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            logger().logSetInstanceName(names[i % 2]);
            logger().init(i % 2 ? large : small);
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // Readers log, register a name (which consults the presets) and read the process name
        // until the writer finishes.
        readers.emplace_back([&] {
            while (!done) {
                logger().log(id, logging::INFO, "", 0, "x");
                logger().registerModule("RACE_READER");
                (void)logger().getProcName();
            }
        });
    }
    writer.join();
    for (auto& r : readers)
        r.join();
    // The presets and the default name are restored for later tests.
    logger().init({});
    logger().logSetInstanceName("NO-NAME");

    std::lock_guard<std::mutex> lock(mutex_);
    // Each line must carry one whole name; NO-NAME covers lines logged before the writer's first
    // change.
    for (const auto& line : lines_)
        ASSERT_TRUE(line.procName == names[0] || line.procName == names[1] ||
                    line.procName == "NO-NAME")
            << line.procName.size();
}

TEST(LoggerDeathTest, ForkedModeUsesPlaceholderTimeAndRefusesOutputChanges)
{
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO); // the check report, where the pattern looks
            auto& logger = Logger::getInstance();
            std::vector<logtest::Delivered> lines;
            std::mutex m;
            logger.addLogger(std::make_unique<logtest::CaptureOutput>(lines, m));
            logger.setForked();
            logger.log(0, logging::EMERG, "", 0, "forked");
            if (lines.size() != 1 || lines[0].time != "\?\?\?\?-\?\?-\?\? \?\?:\?\?:\?\?:\?\?\?\?\?\?")
                std::_Exit(4);
            logger.addLogger(std::make_unique<logtest::CaptureOutput>(lines, m));
            std::_Exit(5);
        },
        testing::KilledBySignal(SIGABRT),
        "assert: check failed \\(Logger::addLogger\\(\\) must not be called when forked!\\) "
        "\\[!forked_\\]");
}

// A process split off from another keeps only the thread that split it: the lock may be held
// by a thread that is gone. Module registration and level changes must not wait for it.
TEST(LoggerDeathTest, ForkedModeRegistersWithoutTheLock)
{
    // This output flags entry and then never returns, so the thread that calls it holds the
    // logger's lock for good.
    class Stuck : public logging::ILogger
    {
    public:
        explicit Stuck(std::atomic<bool>& entered)
            : entered_(entered)
        {}
        void writeMessage(logging::logLvl_t, const std::string&, int, const std::string&,
                          const std::string&, const std::string&, const std::string&) override
        {
            entered_ = true;
            for (;;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        bool isAsyncSignalSafe() const override { return true; }

    private:
        std::atomic<bool>& entered_;
    };
    EXPECT_EXIT(
        {
            ::alarm(10); // a deadlock ends the child with SIGALRM
            auto& logger = Logger::getInstance();
            std::atomic<bool> entered{false};
            logger.addLogger(std::make_unique<Stuck>(entered));
            std::thread gone([&] { logger.log(0, logging::EMERG, "", 0, "holds the lock"); });
            gone.detach();
            while (!entered)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            logger.setForked();
            const int id = logger.registerModule("AFTER_SPLIT");
            logger.logSetInstanceName("child");
            logger.init({{"AFTER_SPLIT_PRESET", logging::DEBUG}});
            const bool ok = id > 0 && logger.logSetLvl(id, logging::INFO) == 0 &&
                            logger.logGetLvl(id) == logging::INFO &&
                            logger.getProcName() == "child" &&
                            logger.logGetLvl(logger.getModuleId("AFTER_SPLIT_PRESET")) ==
                                logging::DEBUG;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
