// The start-up decisions: the command line, the log levels from the settings, the start error
// kind and the start's outcome, the version override and the log file's name.

#include <orvy/startup.h>

#include <log/log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Args = std::vector<const char*>;

// Each row gives an argv and the debug flag, dump file, config file and notes that
// parseCommandLine must return; the notes are compared as a whole vector, so their order and count
// matter, and a row with a dangling option expects no note at all.
TEST(CommandLine, Options)
{
    const struct
    {
        Args args;
        bool debug;
        const char* dump;
        const char* config;
        // The notes are returned rather than logged, one per option accepted, in argument order; a
        // file name in a note is quoted, with a newline shown as \x0A, a backslash doubled and ESC
        // shown as \x1B.
        std::vector<std::string> notes;
    } rows[] = {
        {{"orvy"}, false, "", "", {}},
        // An option without its value is ignored, also the last of several.
        {{"orvy", "-config"}, false, "", "", {}},
        {{"orvy", "-dump"}, false, "", "", {}},
        {{"orvy", "-config", "a.ini", "-config"}, false, "", "a.ini",
         {"INFO: Alternative config file 'a.ini' activated!\n"}},
        {{"orvy", "-dump", "/tmp/c.txt", "-config", "/etc/site.ini"},
         false,
         "/tmp/c.txt",
         "/etc/site.ini",
         {"INFO: Mini dumps to '/tmp/c.txt' are activated!\n",
          "INFO: Alternative config file '/etc/site.ini' activated!\n"}},
        // The value is consumed: "-dbg" after "-dump" is the dump file's name.
        {{"orvy", "-dump", "-dbg"}, false, "-dbg", "",
         {"INFO: Mini dumps to '-dbg' are activated!\n"}},
        {{"orvy", "-dbg"},
         true,
         "",
         "",
         {"INFO : analyseCommandLineParameters - show windows console window\n",
          "INFO : analyseCommandLineParameters - debug mode is enabled via command line\n"}},
        // Exact and case-sensitive; everything else is ignored.
        {{"orvy", "-DBG", "--dbg", "-Config", "x", "-dumpx", "y", "-", ""}, false, "", "", {}},
        // A file name is quoted: it prints one line whatever it holds.
        {{"orvy", "-config", "a\nINFO: forged\\x0A.ini", "-dump", "d\x1b[2J"},
         false,
         "d\x1b[2J",
         "a\nINFO: forged\\x0A.ini",
         {"INFO: Alternative config file 'a\\x0AINFO: forged\\\\x0A.ini' activated!\n",
          "INFO: Mini dumps to 'd\\x1B[2J' are activated!\n"}},
        // Index 0 counts like any other argument.
        {{"-dbg"}, true, "", "",
         {"INFO : analyseCommandLineParameters - show windows console window\n",
          "INFO : analyseCommandLineParameters - debug mode is enabled via command line\n"}},
    };
    // Each argument is bracketed in the trace, so "[orvy][-dbg]" names a failing row and an empty
    // argument still shows as "[]".
    for (const auto& row : rows) {
        std::string trace;
        for (const char* a : row.args)
            trace += std::string("[") + a + "]";
        SCOPED_TRACE(trace);
        // The vector's data is passed as argv and its size as argc; the vector has no closing null
        // pointer, so the parse can rely only on argc.
        const orvy::CommandLine c =
            orvy::parseCommandLine(static_cast<int>(row.args.size()), row.args.data());
        EXPECT_EQ(c.debug, row.debug);
        EXPECT_EQ(c.dumpFile, row.dump);
        EXPECT_EQ(c.configFile, row.config);
        EXPECT_EQ(c.notes, row.notes);
    }
}

// The logger is process-wide: each case uses module names of its own and puts the global
// level back.
class LogLevels : public ::testing::Test
{
protected:
    // The logger is a singleton, so the global level is saved here and put back in TearDown;
    // otherwise a level set by one case would leak into the next.
    void SetUp() override { previousGlobal_ = logger_.logGetLvl(); }
    void TearDown() override
    {
        // The logger is initialised with an empty list before the saved global level is restored,
        // so the restored global level is the last one set.
        logger_.init({});
        logger_.logSetLvl(previousGlobal_);
    }

    // Passes the fixture's channel, so the INFO line written by applyLogLevels ends up in
    // capture_.
    void apply(bool debug, logging::logLvl_t global,
               const std::vector<std::pair<std::string, logging::logLvl_t>>& components)
    {
        orvy::applyLogLevels(logger_, channel_, debug, global, components);
    }
    // The module is looked up by name, so this reads the level of whatever LogChannel was
    // registered under that name.
    logging::logLvl_t levelOf(const std::string& name)
    {
        return logger_.logGetLvl(logger_.getModuleId(name));
    }

    logging::Logger& logger_ = logging::Logger::getInstance();
    logging::LogChannel channel_{"STARTUP_TEST"};
    // The capture is declared after channel_, so it is built after the channel it listens to.
    log_testing::LogCapture capture_{channel_};
    logging::logLvl_t previousGlobal_ = logging::ERROR;
};

// With debug on, the component list is ignored: even a module listed at EMERG ends up at TRACE,
// like the global level.
TEST_F(LogLevels, DebugModeIgnoresTheSettings)
{
    // The channel is created before apply, so the module is already registered when the levels are
    // applied.
    logging::LogChannel early("LVL_DEBUG_EARLY");
    apply(true, logging::ERROR, {{"LVL_DEBUG_EARLY", logging::EMERG}});
    EXPECT_EQ(logger_.logGetLvl(), logging::TRACE);
    EXPECT_EQ(levelOf("LVL_DEBUG_EARLY"), logging::TRACE);
    EXPECT_TRUE(capture_.contains(
        logging::INFO,
        "main - debug mode via command line, set global loglvl to TRACE, ignore ini settings"));
}

// An empty component list sets the given global level, DEBUG here, both globally and on a module
// registered earlier.
TEST_F(LogLevels, NoComponentLevelsUseTheGlobalOne)
{
    logging::LogChannel early("LVL_GLOBAL_EARLY");
    apply(false, logging::DEBUG, {});
    EXPECT_EQ(logger_.logGetLvl(), logging::DEBUG);
    EXPECT_EQ(levelOf("LVL_GLOBAL_EARLY"), logging::DEBUG);
    EXPECT_TRUE(
        capture_.contains(logging::INFO, "main - no component loglvl's, use global loglvl 'DEBUG'"));
}

// With a component list, the global level passed in (SPAM) is replaced by WARN; a listed module
// gets its own level whether it registers before or after apply, and an unlisted one gets WARN.
TEST_F(LogLevels, ComponentLevelsForceWarnAndReachModulesRegisteredBeforeOrLater)
{
    logging::LogChannel early("LVL_COMP_EARLY");
    logging::LogChannel unlisted("LVL_COMP_UNLISTED");
    apply(false, logging::SPAM,
          {{"LVL_COMP_EARLY", logging::DEBUG}, {"LVL_COMP_LATE", logging::EMERG}});
    EXPECT_TRUE(
        capture_.contains(logging::INFO, "main - use component loglvl's, ignore global loglvl"));
    EXPECT_EQ(logger_.logGetLvl(), logging::WARN);
    EXPECT_EQ(levelOf("LVL_COMP_EARLY"), logging::DEBUG);
    EXPECT_EQ(levelOf("LVL_COMP_UNLISTED"), logging::WARN);

    // A module that registers only now, and a second channel of one listed before.
    logging::LogChannel late("LVL_COMP_LATE");
    // The level is read by the new channel's id, so it checks the level that module received when
    // it registered after apply.
    EXPECT_EQ(logger_.logGetLvl(late.id), logging::EMERG);
    // A second channel with an already listed name gets the same listed level, DEBUG.
    logging::LogChannel earlyAgain("LVL_COMP_EARLY");
    EXPECT_EQ(logger_.logGetLvl(earlyAgain.id), logging::DEBUG);
    // A module that is in no list gets the forced global level.
    logging::LogChannel other("LVL_COMP_OTHER");
    EXPECT_EQ(logger_.logGetLvl(other.id), logging::WARN);
}

// Only 1005 (kind 2) and 1006 (kind 1) map to a kind; any other code, including 0 and negative
// ones, gives 0, and each call writes exactly one EMERG line.
TEST(StartError, CodeToKind)
{
    logging::LogChannel channel("Orvy");
    const struct
    {
        std::int32_t code;
        std::uint32_t kind;
        const char* line;
    } rows[] = {
        {1005, 2, "toErrorMsgType - no audio device"},
        {1006, 1, "toErrorMsgType - sip port in use"},
        {1007, 0, "toErrorMsgType - unspecified error 1007"},
        {0, 0, "toErrorMsgType - unspecified error 0"},
        {-1, 0, "toErrorMsgType - unspecified error -1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // The capture is made inside the loop, so each row sees only its own lines.
        log_testing::LogCapture capture(channel);
        EXPECT_EQ(orvy::toErrorMsgType(channel, row.code), row.kind);
        EXPECT_EQ(capture.messages(logging::EMERG), std::vector<std::string>{row.line});
    }
}

// Whatever leaves the start is a failed start, never an end of the process: the media engine's
// error (a code) maps to its kind, any other exception is unspecified; the EMERG line names
// what failed.
TEST(StartError, EveryExceptionOutOfTheStartIsAStartError)
{
    // Carries an int32 code next to the message; mediaCode below recognises it by dynamic_cast.
    struct MediaFailure : std::runtime_error
    {
        MediaFailure(std::int32_t c, const char* what)
            : std::runtime_error(what)
            , code(c)
        {
        }
        std::int32_t code;
    };
    // Returns the code only for a MediaFailure; for any other std::exception it returns nullopt,
    // which leads to kind 0 in the rows below.
    const auto mediaCode = [](const std::exception& e) -> std::optional<std::int32_t> {
        if (const auto* media = dynamic_cast<const MediaFailure*>(&e))
            return media->code;
        return std::nullopt;
    };
    logging::LogChannel channel("Orvy");
    const struct
    {
        const char* name;
        std::function<void()> start;
        bool started;
        std::uint32_t kind;
        std::string failure;
        // The first EMERG line; a message ending in a newline shows it as \x0A there, while
        // failure keeps the raw text.
        std::string line;
    } rows[] = {
        {"started", [] {}, true, 0, "", ""},
        {"SIP port", [] { throw MediaFailure(1006, "no transport"); }, false, 1, "no transport",
         "main - client interface start exception 1006 'no transport'"},
        {"port range",
         [] { throw std::invalid_argument("PortRangeManager 'video': Invalid range!\n"); },
         false, 0, "PortRangeManager 'video': Invalid range!\n",
         "main - client interface start exception 'PortRangeManager 'video': Invalid range!\\x0A'"},
        {"not a std::exception", [] { throw 42; }, false, 0, "an exception of unknown type",
         "main - client interface start exception of unknown type"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log_testing::LogCapture capture(channel);
        // startClient runs the row's start function and turns whatever it throws into the outcome,
        // including a thrown int.
        const orvy::StartOutcome outcome = orvy::startClient(channel, row.start, mediaCode);
        EXPECT_EQ(outcome.started, row.started);
        EXPECT_EQ(outcome.errorKind, row.kind);
        EXPECT_EQ(outcome.failure, row.failure);
        const auto emerg = capture.messages(logging::EMERG);
        // A start that succeeds writes only the DEBUG line "client interface started" and no EMERG
        // line.
        if (row.started) {
            EXPECT_TRUE(emerg.empty());
            EXPECT_EQ(capture.messages(logging::DEBUG),
                      std::vector<std::string>{"client interface started"});
        } else {
            // ASSERT rather than EXPECT, so that front() is never called on an empty vector.
            ASSERT_FALSE(emerg.empty());
            EXPECT_EQ(emerg.front(), row.line);
        }
    }
}

// Passing false gives the built-in version 1.14.0, build 1008; passing true gives 0.0.0, build 0.
TEST(ClientVersion, CheckDisabledReportsAPreRelease)
{
    EXPECT_EQ(orvy::clientVersion(false).version, "1.14.0");
    EXPECT_EQ(orvy::clientVersion(false).build, 1008);
    EXPECT_EQ(orvy::clientVersion(true).version, "0.0.0");
    EXPECT_EQ(orvy::clientVersion(true).build, 0);
}

// The prefix is the config file's stem: only the last extension is dropped ("site.test.ini" gives
// "site.test"), a dot file keeps its name, and dots in directories don't count. An empty config,
// debug mode, or a name with no stem falls back to "orvy", the product name "Orvy" in lower case.
TEST(LogFilePrefix, ConfigStemProductOrDebug)
{
    const struct
    {
        const char* config;
        bool debug;
        const char* prefix;
    } rows[] = {
        {"", false, "orvy"},
        {"", true, "orvy"},
        {"/etc/orvy/Site-B.ini", false, "Site-B"},
        {"/etc/orvy/Site-B.ini", true, "orvy"},
        {"relative/site.test.ini", false, "site.test"},
        {"noext", false, "noext"},
        {"/home/u/.hidden", false, ".hidden"},
        {"/dir.with.dots/plain", false, "plain"},
        // Names without a stem: no file name of their own.
        {"/etc/orvy/", false, "orvy"},
        {"x/..", false, "orvy"},
        {".", false, "orvy"},
    };
    for (const auto& row : rows) {
        // The trace adds " debug" so that rows sharing a config file can be told apart.
        SCOPED_TRACE(std::string(row.config) + (row.debug ? " debug" : ""));
        EXPECT_EQ(orvy::logFilePrefix(row.config, "Orvy", row.debug), row.prefix);
    }
}

} // namespace
