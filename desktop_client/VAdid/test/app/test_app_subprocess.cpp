// What ends the process, and what must not: run in the helper program.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

namespace {

// What one run of the helper left: how it ended and everything it printed.
struct Outcome
{
    bool crashed;
    int exitCode;
    std::string output; // stdout and stderr
};

// Starts the helper with the mode as its only argument and waits up to 60 s for it to start and
// 120 s for it to end; a timeout fails the test but still returns an outcome.
Outcome runHelper(const char* mode)
{
    QProcess helper;
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(QStringLiteral(APP_HELPER), {QString::fromLatin1(mode)});
    EXPECT_TRUE(helper.waitForStarted(60000));
    EXPECT_TRUE(helper.waitForFinished(120000));
    // crashed is true for an abnormal end; exitCode has a meaning only for a normal exit.
    return {helper.exitStatus() == QProcess::CrashExit, helper.exitCode(),
            helper.readAll().toStdString()};
}

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(AppProcess, InitWithoutAClientInterfaceEndsTheProcess)
{
    const Outcome out = runHelper("no-client");
    EXPECT_TRUE(out.crashed) << out.output;
    EXPECT_TRUE(holds(out.output, "No client interface set!")) << out.output;
    EXPECT_TRUE(holds(out.output, "[clientInterface_]")) << out.output;
}

TEST(AppProcess, ANotificationBeforeTheClientInterfaceIsSetIsLoggedAndLeftQueued)
{
    const Outcome out = runHelper("early");
    EXPECT_FALSE(out.crashed) << out.output;
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_TRUE(holds(out.output,
                      "ERROR notification before the client interface was set: nothing popped"))
        << out.output;
    EXPECT_TRUE(holds(out.output, "queued 1")) << out.output;
}

TEST(AppProcess, AThrowingHandlerIsLoggedAtEmergAndEndsTheProcess)
{
    const Outcome out = runHelper("throwing");
    EXPECT_TRUE(out.crashed) << out.output;
    EXPECT_TRUE(holds(out.output, "EMERG a notification handler failed: the door handler broke"))
        << out.output;
    // The process ends inside the handler, before the message the event loop's end would print.
    EXPECT_FALSE(holds(out.output, "the event loop ended")) << out.output;
}

} // namespace
