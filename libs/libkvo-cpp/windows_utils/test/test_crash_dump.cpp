// The crash writer, through a helper process that installs it and dies of a real fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the crash helper as a child process and captures its output in a new temporary directory
// for each test. For each fatal signal it checks the report left behind: its mode, its heading and
// its frames, and that the process still dies of that signal. Further cases cover replacing an
// older file, refusing a symbolic link at the dump path, and that the signal dispositions change
// only when -dump is given. The child's environment is copied from this process, and the sanitizer
// is told to leave fatal signals to the program.
extern char** environ;

namespace {

// The sanitizer runtime must leave the fatal signals to the program, as in the product.
const char* const SANITIZER_SIGNALS =
    "handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigbus=0:handle_sigill=0:"
    "allow_user_segv_handler=1";

// Reads the whole file as text; used for the dump and for the child's captured standard output and
// error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ChildRun
{
    pid_t pid = -1;
    int status = 0;
    std::string out;
    std::string err;

    // True only when the child ended by that signal, not by exiting.
    bool killedBy(int number) const { return WIFSIGNALED(status) && WTERMSIG(status) == number; }
};

class CrashDumpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own directory, so reports and captured output never mix between
        // tests.
        char pattern[] = "/tmp/kvo-crash-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        dump_ = dir_ + "/crash-dump";
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Builds the child's environment and arguments before the fork, so after it the child only
    // opens, duplicates and executes.
    ChildRun run(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> environment;
        std::string asan = "ASAN_OPTIONS=";
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // An existing ASAN_OPTIONS value is kept and the signal options are appended after a
            // ':'; without one, the options stand alone.
            if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) == 0)
                asan = std::string(*entry) + ":";
            else
                environment.emplace_back(*entry);
        }
        environment.push_back(asan + SANITIZER_SIGNALS);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{CRASH_HELPER};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string outPath = dir_ + "/stdout";
        const std::string errPath = dir_ + "/stderr";

        ChildRun result;
        result.pid = ::fork();
        if (result.pid == 0) {
            // Standard output and error go to files in the test directory, which are read back
            // once the child has ended.
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        EXPECT_GT(result.pid, 0);
        EXPECT_EQ(::waitpid(result.pid, &result.status, 0), result.pid);
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        return result;
    }

    // lstat looks at a symbolic link itself rather than its target; 0 means there is no such path.
    static unsigned mode(const std::string& path)
    {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            return 0;
        return info.st_mode & 07777;
    }

    std::string dir_;
    std::string dump_;
};

TEST_F(CrashDumpTest, FatalSignalLeavesAReportAndEndsTheProcess)
{
    struct Row
    {
        const char* action;
        int number;
        const char* heading;
    };
    const Row rows[] = {
        {"segv", SIGSEGV, "signal 11 (SIGSEGV) at address 0x10 thread "},
        {"bus", SIGBUS, "signal 7 (SIGBUS) at address "},
        {"ill", SIGILL, "signal 4 (SIGILL) at address 0x"},
        {"fpe", SIGFPE, "signal 8 (SIGFPE) at address 0x"},
        {"abort", SIGABRT, "signal 6 (SIGABRT) at address 0x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        ::unlink(dump_.c_str());
        // The dump was unlinked just above, so the report read below comes from this run alone.
        const ChildRun crash = run({"-dump", dump_, row.action});
        EXPECT_TRUE(crash.killedBy(row.number)) << "status " << crash.status << "\n" << crash.err;
        EXPECT_EQ(mode(dump_), 0600u);

        const std::string report = readFile(dump_);
        std::string heading = row.heading;
        // The helper printed "address <pointer>" before faulting. The text after "address ", up to
        // the newline, must follow "at address " in the report.
        if (row.number == SIGBUS) // where the helper faulted, as it printed it
            heading += crash.out.substr(std::strlen("address "),
                                        crash.out.find('\n') - std::strlen("address "))
                       + " thread ";
        EXPECT_EQ(report.rfind(heading, 0), 0u) << report;
        const std::string firstLine = report.substr(0, report.find('\n'));
        // The last word of the first line is the thread id, which for the main thread equals the
        // process id.
        EXPECT_EQ(firstLine.substr(firstLine.rfind(' ') + 1), std::to_string(crash.pid))
            << "the crashing thread, here the main thread";
        // Frames from the helper itself, one per line.
        EXPECT_NE(report.find("kvo-crash-helper("), std::string::npos) << report;
        // A heading line plus at least three frame lines.
        EXPECT_GT(std::count(report.begin(), report.end(), '\n'), 3) << report;
    }
}

TEST_F(CrashDumpTest, ExistingFileIsReplaced)
{
    {
        std::ofstream old(dump_);
        // Longer than the new heading, so leftover text would show if the file were not truncated.
        old << "an older report that is longer than the first line of the new one\n";
    }
    // A wider mode beforehand shows that the writer resets it to 0600.
    ASSERT_EQ(::chmod(dump_.c_str(), 0644), 0);
    const ChildRun crash = run({"-dump", dump_, "segv"});
    EXPECT_TRUE(crash.killedBy(SIGSEGV));
    const std::string report = readFile(dump_);
    EXPECT_EQ(report.rfind("signal 11 (SIGSEGV)", 0), 0u) << report;
    EXPECT_EQ(report.find("older report"), std::string::npos) << report;
    EXPECT_EQ(mode(dump_), 0600u);
}

TEST_F(CrashDumpTest, SymbolicLinkAtThePathIsRefused)
{
    const std::string target = dir_ + "/target";
    {
        std::ofstream keep(target);
        keep << "kept\n";
    }
    ASSERT_EQ(::symlink(target.c_str(), dump_.c_str()), 0);
    // O_NOFOLLOW makes the open fail, so the target keeps its text and the link stays a link.
    const ChildRun crash = run({"-dump", dump_, "segv"});
    EXPECT_TRUE(crash.killedBy(SIGSEGV)) << "the process still ends by its signal";
    EXPECT_EQ(readFile(target), "kept\n");
    struct stat info;
    ASSERT_EQ(::lstat(dump_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_NE(crash.err.find("Opening dump file failed!"), std::string::npos) << crash.err;
}

TEST_F(CrashDumpTest, DispositionsStayDefaultWithoutDump)
{
    // Without -dump, all five signals keep their default action.
    const ChildRun plain = run({"dispositions"});
    ASSERT_TRUE(WIFEXITED(plain.status) && WEXITSTATUS(plain.status) == 0) << plain.err;
    EXPECT_EQ(plain.out,
              "SIGSEGV default\nSIGBUS default\nSIGILL default\nSIGFPE default\nSIGABRT default\n");

    const ChildRun installed = run({"-dump", dump_, "dispositions"});
    ASSERT_TRUE(WIFEXITED(installed.status) && WEXITSTATUS(installed.status) == 0) << installed.err;
    // With -dump, each signal is handled on the alternate stack, reset to default on entry, and
    // given signal information.
    const std::string flags = " handled onstack resethand siginfo\n";
    EXPECT_EQ(installed.out, "SIGSEGV" + flags + "SIGBUS" + flags + "SIGILL" + flags + "SIGFPE"
                                 + flags + "SIGABRT" + flags);

    const ChildRun crash = run({"segv"});
    EXPECT_TRUE(crash.killedBy(SIGSEGV));
    // A plain crash writes no report heading to standard error and leaves no dump file.
    EXPECT_EQ(crash.err.find("signal 11"), std::string::npos);
    EXPECT_EQ(mode(dump_), 0u) << "no report without -dump";
}

} // namespace
