#include <log/kept_lines.h>
#include <log/log_file.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

class LogFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / fs::unique_path("kvo-logfile-%%%%-%%%%");
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        fs::permissions(dir_, fs::owner_all);
        fs::remove_all(dir_);
    }

    std::string read(const std::string& name) const
    {
        std::ifstream in((dir_ / name).string(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
    static void write(logging::LogFile& file, const std::string& message)
    {
        file.writeMessage(logging::INFO, "", 0, "T", "p", "C", message);
    }
    // Lines of LINE bytes: the smallest size limit is a whole number of them.
    static constexpr std::size_t LINE = 1024;
    static_assert(logging::LogFile::MIN_FILE_SIZE % LINE == 0, "whole lines fill a file");
    // A line of LINE bytes whose message starts with `text`.
    static void writeLine(logging::LogFile& file, const std::string& text)
    {
        std::string message = text;
        message.resize(LINE - lineFrame(), '.');
        write(file, message);
    }
    // Lines that take an empty current file to exactly the smallest size limit.
    static void writeUpToTheLimit(logging::LogFile& file, const std::string& text)
    {
        for (std::size_t i = 0; i < logging::LogFile::MIN_FILE_SIZE / LINE; ++i)
            writeLine(file, text);
    }
    // A file's worth of lines: up to the smallest limit and one past it, which rotates.
    static void writeFileful(logging::LogFile& file, const std::string& text)
    {
        writeUpToTheLimit(file, text);
        writeLine(file, text);
    }
    // The bytes of a line that are not its message.
    static std::size_t lineFrame()
    {
        struct Layout : logging::LoggerBase
        {
            void writeMessage(logging::logLvl_t, const std::string&, int, const std::string&,
                              const std::string&, const std::string&, const std::string&) override
            {
            }
            bool isAsyncSignalSafe() const override { return true; }
            std::size_t frame()
            {
                return buildOutputString(logging::INFO, "", 0, "T", "p", "C", "x").size() - 1;
            }
        } layout;
        return layout.frame();
    }

    fs::path dir_;
};

TEST_F(LogFileTest, AppendsLinesExactlyAsLogged)
{
    logging::LogFile file(dir_.string(), "app", "log", 3, 1 << 20);
    EXPECT_EQ(file.currentFilePath(), (dir_ / "app.log").string());
    write(file, "first 100% %s");
    write(file, "second");
    const std::string content = read("app.log");
    EXPECT_NE(content.find("]:first 100% %s\n"), std::string::npos);
    EXPECT_NE(content.find("]:second\n"), std::string::npos);
    EXPECT_EQ(content.find('\r'), std::string::npos);
}

TEST_F(LogFileTest, SingleFileNeverRotates)
{
    logging::LogFile file(dir_.string(), "one", "log", 1, 100);
    for (int i = 0; i < 10; ++i)
        write(file, "a line that is long enough to pass the limit quickly");
    EXPECT_GT(fs::file_size(dir_ / "one.log"), 100u);
    EXPECT_FALSE(exists("one0.log"));
}

TEST_F(LogFileTest, RotatesThroughTheSetOfFiles)
{
    // Each file's worth of lines passes the limit (0 stands for the smallest one) and rotates.
    logging::LogFile file(dir_.string(), "app", "log", 5, 0);
    for (int i = 0; i < 7; ++i)
        writeFileful(file, "line " + std::to_string(i));
    EXPECT_FALSE(exists("app.log")); // created again by the next line
    // Newest first: app0 holds line 6, app3 holds line 3; line 0 to 2 are gone.
    for (int k = 0; k < 4; ++k)
        EXPECT_NE(read("app" + std::to_string(k) + ".log").find("line " + std::to_string(6 - k)),
                  std::string::npos)
            << k;
    EXPECT_FALSE(exists("app4.log"));
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4u);
}

TEST_F(LogFileTest, HugeFileCountsShiftOnlyTheFilesThatExist)
{
    // A count from the settings may be anything up to 2^32 - 1: rotation neither overflows
    // nor walks every possible older file, and still keeps the older files in order.
    for (const unsigned int count : {2147483650u, 4000000000u, 4294967295u}) {
        const std::string prefix = "big" + std::to_string(count);
        logging::LogFile file(dir_.string(), prefix, "log", count, 0);
        for (int i = 0; i < 3; ++i)
            writeFileful(file, "line " + std::to_string(i));
        EXPECT_FALSE(exists(prefix + ".log")) << count;
        for (int k = 0; k < 3; ++k)
            EXPECT_NE(
                read(prefix + std::to_string(k) + ".log").find("line " + std::to_string(2 - k)),
                std::string::npos)
                << count << " " << k;
    }
}

TEST_F(LogFileTest, FileOfExactlyTheLimitIsNotRotated)
{
    logging::LogFile file(dir_.string(), "app", "log", 2, logging::LogFile::MIN_FILE_SIZE);
    writeUpToTheLimit(file, "x");
    ASSERT_EQ(fs::file_size(dir_ / "app.log"), logging::LogFile::MIN_FILE_SIZE);
    EXPECT_FALSE(exists("app0.log"));
    write(file, "x");
    EXPECT_FALSE(exists("app.log"));
    EXPECT_TRUE(exists("app0.log"));
}

// A limit below the smallest one (0 and 1 can come from a settings file) is raised to it: the
// lines of a start go on into the current file, and the history it holds stays.
TEST_F(LogFileTest, LimitsSmallerThanALineKeepTheHistory)
{
    for (const unsigned int limit : {0u, 1u, 1000u, logging::LogFile::MIN_FILE_SIZE - 1}) {
        SCOPED_TRACE(limit);
        const std::string prefix = "small" + std::to_string(limit);
        {
            std::ofstream history((dir_ / (prefix + ".log")).string());
            history << "the history of earlier runs\n";
        }
        logging::LogFile file(dir_.string(), prefix, "log", 5, limit);
        for (int i = 0; i < 10; ++i)
            write(file, "line " + std::to_string(i));
        const std::string current = read(prefix + ".log");
        EXPECT_EQ(current.rfind("the history of earlier runs\n", 0), 0u);
        EXPECT_NE(current.find("]:line 9\n"), std::string::npos);
        EXPECT_FALSE(exists(prefix + "0.log"));
    }
}

TEST_F(LogFileTest, OlderFileNumbersAreDecimal)
{
    logging::LogFile file(dir_.string(), "app", "log", 12, 0);
    for (int i = 0; i < 12; ++i)
        writeFileful(file, "l");
    EXPECT_TRUE(exists("app10.log"));
    EXPECT_FALSE(exists("app11.log"));
}

TEST_F(LogFileTest, MissingFolderLosesLinesQuietlyAndRetries)
{
    const fs::path missing = dir_ / "later";
    logging::LogFile file(missing.string(), "app", "log", 2, 1000);
    testing::internal::CaptureStdout();
    write(file, "lost");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    fs::create_directories(missing);
    write(file, "kept");
    const std::string content = read("later/app.log");
    EXPECT_EQ(content.find("lost"), std::string::npos);
    EXPECT_NE(content.find("kept"), std::string::npos);
}

TEST_F(LogFileTest, CurrentFileThatCannotBeMovedKeepsItsLinesAndTheOlderFiles)
{
    logging::LogFile file(dir_.string(), "app", "log", 3, 0);
    writeFileful(file, "first");  // rotated into app0.log
    writeFileful(file, "second"); // app0 -> app1, this one into app0
    // A folder in the way of the move aside makes the rename fail, for root too.
    fs::create_directory(dir_ / "app.log.rotating");
    writeFileful(file, "third");
    writeFileful(file, "fourth");
    const std::string current = read("app.log");
    EXPECT_NE(current.find("third"), std::string::npos);
    EXPECT_NE(current.find("fourth"), std::string::npos);
    EXPECT_NE(read("app0.log").find("second"), std::string::npos);
    EXPECT_NE(read("app1.log").find("first"), std::string::npos);

    fs::remove(dir_ / "app.log.rotating");
    writeLine(file, "fifth"); // the next line rotates again
    EXPECT_FALSE(exists("app.log"));
    EXPECT_NE(read("app0.log").find("fifth"), std::string::npos);
    EXPECT_NE(read("app1.log").find("second"), std::string::npos);
}

TEST_F(LogFileTest, FileRemovedByAnotherProgramIsCreatedAgain)
{
    logging::LogFile file(dir_.string(), "app", "log", 2, 1 << 20);
    write(file, "before");
    fs::remove(dir_ / "app.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    write(file, "after");
    ASSERT_TRUE(exists("app.log"));
    EXPECT_NE(read("app.log").find("after"), std::string::npos);
}

TEST_F(LogFileTest, ConcurrentLinesStayWhole)
{
    // Lines of 1000 bytes: the files rotate several times meanwhile.
    logging::LogFile file(dir_.string(), "app", "log", 3, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&file, t] {
            for (int i = 0; i < 100; ++i)
                write(file, std::string(1000, static_cast<char>('a' + t)));
        });
    for (auto& th : threads)
        th.join();
    std::size_t lines = 0;
    for (const char* name : {"app.log", "app0.log", "app1.log"}) {
        std::istringstream in(read(name));
        for (std::string line; std::getline(in, line); ++lines) {
            const std::string body = line.substr(line.rfind(':') + 1);
            EXPECT_EQ(body.size(), 1000u);
            EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
        }
    }
    EXPECT_GT(lines, 0u);
}

TEST_F(LogFileTest, EmptyFolderWritesToTheWorkingDirectory)
{
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    {
        logging::LogFile file("", "cwd", "log", 2, 1000);
        write(file, "here");
    }
    fs::current_path(before);
    EXPECT_TRUE(exists("cwd.log"));
}

TEST_F(LogFileTest, RefusesAFileCountOfZero)
{
    EXPECT_THROW(logging::LogFile(dir_.string(), "app", "log", 0, 1000), std::invalid_argument);
}

TEST(LogFileDeathTest, EmptyPrefixOrExtensionIsAFailedCheck)
{
    // The report goes to standard output; the child sends it where the pattern looks.
    EXPECT_DEATH(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            logging::LogFile("/tmp", "", "log", 2, 10);
        },
        "log_file.cpp:[0-9]+ \\] : assert: check failed \\(fileNamePrefix_ must not be empty!\\) "
        "\\[!fileNamePrefix_.empty\\(\\)\\]");
    EXPECT_DEATH(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            logging::LogFile("/tmp", "app", "", 2, 10);
        },
        "assert: check failed \\(fileNameExtension_ must not be empty!\\) "
        "\\[!fileNameExtension_.empty\\(\\)\\]");
}

// The lines of a file without their line ends.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What is logged before the log file opens reaches it when it opens: each line once, in the
// order it came, laid out as it was logged (its own time and thread), before any later line;
// a line logged meanwhile by another thread is neither lost nor written twice.
TEST_F(LogFileTest, KeptLinesStartTheFileOnceAndInOrder)
{
    auto& logger = logging::Logger::getInstance();
    logger.logSetInstanceName("unit");
    logging::LogChannel channel("KEPT_T");
    logger.logSetLvl(channel.id, logging::INFO);
    auto keeper = std::make_unique<logging::KeptLines>(100000, 1 << 24);
    logging::KeptLines* kept = keeper.get();
    logger.addLogger(std::move(keeper));

    KVO_LOG(channel, logging::WARN, "early % on the main thread", 1);
    std::string otherThread;
    std::thread([&] {
        KVO_LOG(channel, logging::ERROR, "early % on another thread", 2);
        otherThread = std::to_string(::syscall(SYS_gettid));
    }).join();
    // Lines of several threads while the file takes over.
    constexpr int THREADS = 4;
    constexpr int LINES = 300;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < LINES; ++i) {
                KVO_LOG(channel, logging::INFO, "thread % line %", t, i);
                if (i == 0)
                    ++started;
            }
        });
    while (started.load() < THREADS)
        std::this_thread::yield();
    auto file = std::make_unique<logging::LogFile>(dir_.string(), "kept", "log", 2, 1 << 26);
    logging::LogFile* raw = file.get();
    logger.handOver(kept, std::move(file));
    for (auto& th : threads)
        th.join();
    KVO_LOG(channel, logging::INFO, "after the file opened");
    logger.removeLogger(raw);

    const std::vector<std::string> lines = linesOf(read("kept.log"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("WARN  : ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("]:early 1 on the main thread"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" unit[KEPT_T]:[" + std::to_string(::getpid()) + "]:"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" unit[KEPT_T]:[" + otherThread + "]:[libs/libkvo-cpp/log/test/"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find("]:early 2 on another thread"), std::string::npos) << lines[1];
    EXPECT_NE(lines.back().find("]:after the file opened"), std::string::npos) << lines.back();
    // Every thread's lines once each, in its order.
    std::map<int, int> next;
    for (const std::string& line : lines) {
        int t = -1;
        int i = -1;
        const std::size_t at = line.find("]:thread ");
        if (at == std::string::npos)
            continue;
        ASSERT_EQ(std::sscanf(line.c_str() + at, "]:thread %d line %d", &t, &i), 2) << line;
        EXPECT_EQ(i, next[t]) << line;
        next[t] = i + 1;
    }
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(next[t], LINES) << t;
}

// The keeper keeps the first lines within its bounds and counts the rest: the file gets a note
// of how many it misses. A null file removes the keeper; a keeper that is not among the outputs
// hands over nothing.
TEST_F(LogFileTest, KeptLinesAreBoundedAndTheFileSaysWhatIsLeftOut)
{
    auto& logger = logging::Logger::getInstance();
    logging::LogChannel channel("KEPT_T");
    logger.logSetLvl(channel.id, logging::INFO);
    struct Case
    {
        const char* name;
        std::size_t maxLines;
        std::size_t maxBytes;
        std::vector<std::string> messages;
        std::size_t keptCount;
    };
    const std::string big(600, 'b');
    const Case cases[] = {
        {"by lines", 2, 1 << 20, {"one", "two", "three", "four"}, 2},
        // A line that does not fit leaves out every later one, also one that would fit.
        {"by bytes", 100, 700, {"one", big, "three"}, 1},
        {"within both", 3, 1 << 20, {"one", "two", "three"}, 3},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keeper = std::make_unique<logging::KeptLines>(c.maxLines, c.maxBytes);
        logging::KeptLines* kept = keeper.get();
        logger.addLogger(std::move(keeper));
        for (const std::string& message : c.messages)
            KVO_LOG(channel, logging::INFO, "%", message);
        const std::string name = "bound" + std::to_string(++round);
        auto file = std::make_unique<logging::LogFile>(dir_.string(), name, "log", 2, 1 << 20);
        logging::LogFile* raw = file.get();
        logger.handOver(kept, std::move(file));
        logger.removeLogger(raw);

        const std::vector<std::string> lines = linesOf(read(name + ".log"));
        const std::size_t notes = c.keptCount < c.messages.size() ? 1 : 0;
        ASSERT_EQ(lines.size(), c.keptCount + notes);
        for (std::size_t i = 0; i < c.keptCount; ++i)
            EXPECT_NE(lines[i].find("]:" + c.messages[i]), std::string::npos) << lines[i];
        if (notes) {
            EXPECT_EQ(lines.back().rfind("WARN  : ", 0), 0u) << lines.back();
            EXPECT_NE(lines.back().find("]:handOver - " +
                                        std::to_string(c.messages.size() - c.keptCount) +
                                        " later lines ("),
                      std::string::npos)
                << lines.back();
            EXPECT_NE(lines.back().find(" bytes) logged before this file opened are left out of "
                                        "it: the first " +
                                        std::to_string(c.maxLines) + " lines, at most " +
                                        std::to_string(c.maxBytes) + " bytes, are kept"),
                      std::string::npos)
                << lines.back();
        }
    }

    // A null file: the keeper is gone, nothing is written anywhere.
    auto keeper = std::make_unique<logging::KeptLines>(10, 1 << 20);
    logging::KeptLines* kept = keeper.get();
    logger.addLogger(std::move(keeper));
    KVO_LOG(channel, logging::INFO, "for no file");
    logger.handOver(kept, nullptr);
    // Not among the outputs any more: the file is added and starts empty.
    logging::KeptLines stranger(10, 1 << 20);
    stranger.writeMessage(logging::INFO, "", 0, "T", "p", "C", "never an output's line");
    auto file = std::make_unique<logging::LogFile>(dir_.string(), "alone", "log", 2, 1 << 20);
    logging::LogFile* raw = file.get();
    logger.handOver(&stranger, std::move(file));
    KVO_LOG(channel, logging::INFO, "first of its own");
    logger.removeLogger(raw);
    const std::vector<std::string> lines = linesOf(read("alone.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("]:first of its own"), std::string::npos) << lines[0];
    EXPECT_EQ(stranger.take().lines.size(), 1u);
}

TEST_F(LogFileTest, ThroughTheLogger)
{
    auto& logger = logging::Logger::getInstance();
    auto output = std::make_unique<logging::LogFile>(dir_.string(), "via", "log", 2, 1 << 20);
    logging::LogFile* raw = output.get();
    logger.addLogger(std::move(output));
    logger.logSetInstanceName("unit");
    logging::LogChannel channel("LOGFILE_T");
    logger.logSetLvl(channel.id, logging::INFO);
    KVO_LOG(channel, logging::INFO, "value % of %", 3, "x");
    logger.removeLogger(raw);
    const std::string content = read("via.log");
    EXPECT_NE(content.find("INFO  : "), std::string::npos);
    EXPECT_NE(content.find(" unit[LOGFILE_T]:["), std::string::npos);
    EXPECT_NE(content.find("[libs/libkvo-cpp/log/test/test_log_file.cpp:"), std::string::npos);
    EXPECT_NE(content.find("]:value 3 of x\n"), std::string::npos);
}

} // namespace
