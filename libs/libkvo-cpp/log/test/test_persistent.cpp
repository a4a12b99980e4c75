// The persistent level is read by the logger's constructor, so each case runs in a child
// process of its own (death-test style "threadsafe" re-runs the binary for it).
#include <log/log.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace {

// Each test gets a fresh directory under the system temp path with an empty NV subdirectory, and
// ORVY_DATA_ROOT points at it, so the level file is root_/NV/log_lvls.ini.
class PersistentLevelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // In this style the child re-runs the test from the start, SetUp and the steps before
        // EXPECT_EXIT included. It therefore makes its own root and level file, and its logger
        // singleton is built fresh from them.
        testing::FLAGS_gtest_death_test_style = "threadsafe";
        // unique_path replaces each % with a random hexadecimal digit, so runs and re-run children
        // do not share a directory.
        root_ = fs::temp_directory_path() / fs::unique_path("kvo-log-%%%%-%%%%");
        fs::create_directories(root_ / "NV");
        // Overwrite flag 1 replaces any inherited value, so the logger never reads a data root
        // from outside the test.
        setenv("ORVY_DATA_ROOT", root_.c_str(), 1);
    }
    void TearDown() override { removeRoot(); }
    // Also called by the children of the death tests, which end without a TearDown.
    void removeRoot()
    {
        // The error_code overloads keep cleanup from throwing when the root is already gone or
        // only partly there.
        boost::system::error_code ignored;
        // Owner rights on NV are restored first so that remove_all can enter it even if its mode
        // was narrowed.
        fs::permissions(root_ / "NV", fs::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    void writeFile(const std::string& content)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the next line reads it. trunc drops earlier content, and empty content
        // leaves an empty file.
        std::ofstream(levelFile().string(), std::ios::trunc) << content;
    }
    fs::path levelFile() const { return root_ / "NV" / "log_lvls.ini"; }

    fs::path root_;
};

// Exit code 0 when the fresh logger's global default is `expected` and "LOG" stayed ERROR.
#define EXPECT_FRESH_GLOBAL_LEVEL(expected)                                                    \
    EXPECT_EXIT(                                                                               \
        {                                                                                      \
            auto& lg = logging::Logger::getInstance();                                         \
            const bool ok = lg.logGetLvl() == (expected) && lg.logGetLvl(0) == logging::ERROR && \
                            lg.logGetLvl(lg.registerModule("NEXT")) == (expected);             \
            removeRoot();                                                                      \
            std::_Exit(ok ? 0 : 1);                                                            \
        },                                                                                     \
        testing::ExitedWithCode(0), "")

TEST_F(PersistentLevelTest, NoFileMeansError)
{
    EXPECT_FRESH_GLOBAL_LEVEL(logging::ERROR);
}

TEST_F(PersistentLevelTest, MissingDataRootDoesNotFailTheFirstInstance)
{
    setenv("ORVY_DATA_ROOT", (root_ / "does" / "not" / "exist").c_str(), 1);
    EXPECT_FRESH_GLOBAL_LEVEL(logging::ERROR);
}

// A level file that exists but cannot be read gives ERROR, and a path whose status cannot be
// asked (a loop of symbolic links) counts as no file; neither fails the first instance. Both
// hold for every user, root included.
TEST_F(PersistentLevelTest, UnreadableFileOrPathDoesNotFailTheFirstInstance)
{
    // Creating directories at the file's own path makes log_lvls.ini a directory: it exists but
    // cannot be read as a file.
    fs::create_directories(levelFile());
    EXPECT_FRESH_GLOBAL_LEVEL(logging::ERROR);

    fs::remove_all(root_ / "NV");
    // NV becomes a link to itself, so asking for the status of NV/log_lvls.ini fails with a link
    // loop.
    fs::create_symlink(root_ / "NV", root_ / "NV");
    EXPECT_FRESH_GLOBAL_LEVEL(logging::ERROR);
}

TEST_F(PersistentLevelTest, FileLevelBecomesTheDefault)
{
    writeFile("global=DEBUG\n");
    EXPECT_FRESH_GLOBAL_LEVEL(logging::DEBUG);
}

TEST_F(PersistentLevelTest, ReadOnlyFileIsStillRead)
{
    writeFile("global=INFO\n");
    // Mode 0444 removes every write bit but leaves reading possible.
    chmod(levelFile().c_str(), 0444);
    EXPECT_FRESH_GLOBAL_LEVEL(logging::INFO);
}

TEST_F(PersistentLevelTest, ReadsOnlyTheFirstLineAfterTheFirstEquals)
{
    struct Case
    {
        const char* content;
        logging::logLvl_t level;
    };
    // The value is matched exactly, so "debug" or a trailing space gives ERROR, as do an empty
    // value and an empty file. The key is ignored, so "level=TRACE" works, and a line without "="
    // is read whole. Only the first line counts, and "a=b=SPAM" yields "b=SPAM", which is no
    // level.
    const Case cases[] = {
        {"global=debug\n", logging::ERROR},  {"global=DEBUG \n", logging::ERROR},
        {"global=\n", logging::ERROR},       {"", logging::ERROR},
        {"level=TRACE\n", logging::TRACE},   {"TRACE", logging::TRACE},
        {"global=WARN\nglobal=SPAM\n", logging::WARN}, {"a=b=SPAM\n", logging::ERROR},
    };
    auto& logger = logging::Logger::getInstance();
    for (const auto& c : cases) {
        writeFile(c.content);
        // This reads the file afresh on each call, so one shared logger in this process serves
        // every case.
        EXPECT_EQ(logger.getPersistentLogLvlFromFile(), c.level) << c.content;
    }
}

TEST_F(PersistentLevelTest, PersistedLevelsReadBack)
{
    auto& logger = logging::Logger::getInstance();
    // The loop counts from DIAG to SPAM through the integer values of the enum, and each level
    // written reads back unchanged.
    for (int lvl = logging::DIAG; lvl <= logging::SPAM; ++lvl) {
        logger.persistLogLvl(static_cast<logging::logLvl_t>(lvl));
        EXPECT_EQ(logger.getPersistentLogLvlFromFile(), lvl);
    }
    logger.persistLogLvl(logging::DIAG);
    std::ifstream in(levelFile().string());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The exact content shows that persisting replaces the file rather than adding a line.
    EXPECT_EQ(all, "global=DIAG\n");

    logger.persistLogLvl(static_cast<logging::logLvl_t>(9));
    // After the raw value 9 the earlier DIAG no longer comes back; the result is ERROR.
    EXPECT_EQ(logger.getPersistentLogLvlFromFile(), logging::ERROR);
}

TEST_F(PersistentLevelTest, PersistFailureThrows)
{
    // Without NV the file cannot be opened, and the message names the full path.
    fs::remove_all(root_ / "NV");
    auto& logger = logging::Logger::getInstance();
    try {
        logger.persistLogLvl(logging::INFO);
        FAIL() << "no exception";
    } catch (const logging::Logger::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write file '" + levelFile().string() + "'!");
    }
    fs::create_directories(root_ / "NV");
}

TEST_F(PersistentLevelTest, SetPersistentLevelIfExistsChangesOnlyTheDefault)
{
    auto& logger = logging::Logger::getInstance();
    const int before = logger.registerModule("BEFORE");
    const logging::logLvl_t beforeLevel = logger.logGetLvl(before);
    logger.logSetLvl(logging::WARN);
    // BEFORE's own level is applied again after the default changed, so it holds beforeLevel
    // whatever logSetLvl(WARN) did to modules that already exist.
    logger.logSetLvl(before, beforeLevel);
    logger.setPersistentLogLvlIfExists(); // no file: unchanged
    EXPECT_EQ(logger.logGetLvl(), logging::WARN);
    writeFile("global=TRACE\n");
    logger.setPersistentLogLvlIfExists();
    EXPECT_EQ(logger.logGetLvl(), logging::TRACE);
    EXPECT_EQ(logger.logGetLvl(before), beforeLevel);
    // Only the default follows the file: BEFORE keeps its level, while a module registered
    // afterwards takes TRACE.
    EXPECT_EQ(logger.logGetLvl(logger.registerModule("AFTER")), logging::TRACE);
    writeFile("global=bogus\n");
    logger.setPersistentLogLvlIfExists();
    // With a file present but an unreadable value, the default becomes ERROR instead of staying
    // TRACE.
    EXPECT_EQ(logger.logGetLvl(), logging::ERROR);
}

} // namespace
