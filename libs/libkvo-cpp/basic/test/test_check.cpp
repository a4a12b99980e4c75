/*
 * Death tests for the check reporter. Each failing check runs in a child process started by
 * EXPECT_DEATH or EXPECT_EXIT. There fatalHook is replaced by a lambda that compares the captured
 * standard output or the recorded report and exits with 3 on a match and 4 otherwise, so the
 * parent reads the result as the exit code. The last test calls checkFailedAndContinue in the test
 * process itself, because nothing there reaches fatalHook.
 */
#include <basic/sprintf.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CheckReporterDeathTest, ReportsOnStandardOutputAndAborts)
{
    // This only checks that the process ends; the empty pattern accepts any standard error output.
    EXPECT_DEATH(
        {
            basic::checkFailed(true, basic::CHECK, "a", 7, "[x > 0]", std::string("Unexpected"));
        },
        "");
    // The report line itself (death-test output is stderr; stdout is checked in the child).
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            basic::fatalHook = [](const char*, basic::CheckKind, const char*, int) {
                // The hook runs after the report and before abort, so the captured output is
                // complete. std::_Exit ends the child with the code at once, without returning to
                // checkFailed.
                const std::string out = testing::internal::GetCapturedStdout();
                std::_Exit(out == "[ a:7 ] : assert: check failed (Unexpected) [x > 0]\n" ? 3 : 4);
            };
            basic::checkFailed(true, basic::CHECK, "a", 7, "[x > 0]", std::string("Unexpected"));
        },
        testing::ExitedWithCode(3), "");
}

// Runs a failed check in a child with a handler that records the report, then exits with
// a code that tells whether the report matched.
void expectReport(basic::CheckKind kind, const char* condition, const char* format,
                  const std::string& expected)
{
    // fatalHook is a plain function pointer, so its lambda cannot capture; the report and the
    // expected text are therefore static. The format has no arguments, so "100%" and "\\%" pass
    // through sprintfTail.
    EXPECT_EXIT(
        {
            static std::string report;
            static std::string wanted;
            wanted = expected;
            basic::setCheckHandler(
                [](const std::string&, unsigned int, const std::string& text) { report = text; });
            basic::fatalHook = [](const char*, basic::CheckKind, const char*, int) {
                std::_Exit(report == wanted ? 3 : 4);
            };
            basic::checkFailed(false, kind, "f", 1, condition, format);
        },
        testing::ExitedWithCode(3), "")
        << expected;
}

TEST(CheckReporterDeathTest, BuildsTheReportText)
{
    // An empty condition leaves a trailing space after the parenthesised message.
    expectReport(basic::FATAL_EXIT, "", "fatal", "assert: exit application because of fatal error (fatal) ");
    expectReport(static_cast<basic::CheckKind>(0), "[a]", "m", "assert: unknown (m) [a]");
    expectReport(static_cast<basic::CheckKind>(6), "[a]", "m", "assert: unknown (m) [a]");
    expectReport(basic::CHECK_VALID_POINTER, "[p!=nullptr]", "100%", "assert: check valid pointer failed (100[MISSING ARGUMENT]) [p!=nullptr]");
    // The "%" in the condition stays as it is, because the condition is an argument and not the
    // format.
    expectReport(basic::CHECK, "[50% > x]", "\\% left", "assert: check failed (% left) [50% > x]");
}

TEST(CheckReporterDeathTest, EmptyHandlerRestoresStandardOutput)
{
    // The empty handler reinstalls printCheckMessage, so the report reaches standard output again.
    EXPECT_EXIT(
        {
            basic::setCheckHandler([](const std::string&, unsigned int, const std::string&) {});
            basic::setCheckHandler(basic::CheckHandler());
            testing::internal::CaptureStdout();
            basic::fatalHook = [](const char*, basic::CheckKind, const char*, int) {
                const std::string out = testing::internal::GetCapturedStdout();
                std::_Exit(out.find("assert: check failed (m) [c]") != std::string::npos ? 3 : 4);
            };
            basic::checkFailed(false, basic::CHECK, "f", 2, "[c]", std::string("m"));
        },
        testing::ExitedWithCode(3), "");
}

TEST(CheckReporterDeathTest, InstalledHandlerKeepsStandardOutputQuiet)
{
    // A handler that writes nothing replaces standard output entirely, so the capture stays empty.
    EXPECT_EXIT(
        {
            basic::setCheckHandler([](const std::string&, unsigned int, const std::string&) {});
            testing::internal::CaptureStdout();
            basic::fatalHook = [](const char*, basic::CheckKind, const char*, int) {
                std::_Exit(testing::internal::GetCapturedStdout().empty() ? 3 : 4);
            };
            basic::checkFailed(false, basic::CHECK, "f", 2, "[c]", std::string("m"));
        },
        testing::ExitedWithCode(3), "");
}

// Same report text and handler as checkFailed, but the caller goes on; the fatal hook is left
// at its default, which would end this test process.
TEST(CheckReporter, ReportAndContinueWritesTheReportAndReturns)
{
    // There is no child process here, so the default fatalHook is never reached. The handler
    // captures this local vector by reference.
    std::vector<std::string> reports;
    basic::setCheckHandler([&reports](const std::string& file, unsigned int line,
                                      const std::string& text) {
        reports.push_back(basic::sprintf("%:% %", file, line, text));
    });
    basic::checkFailedAndContinue(false, basic::CHECK, "f", 3, "[ok(_parm)]",
                                  "'%' is not a valid representation for '%'!", "x", "T");
    basic::checkFailedAndContinue(false, basic::CHECK_VALID_POINTER, nullptr, 4, nullptr,
                                  std::string("m"));
    // Reset before the expectation, so no handler referring to `reports` stays installed after the
    // test.
    basic::setCheckHandler(basic::CheckHandler());
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "f:3 assert: check failed ('x' is not a valid representation for "
                           "'T'!) [ok(_parm)]",
                           ":4 assert: check valid pointer failed (m) "}));
}

} // namespace
