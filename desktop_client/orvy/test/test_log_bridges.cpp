// Qt's messages and failed checks reach the log with their level and source position.

#include <orvy/log_bridges.h>
#include <orvy/orvy_log.h>

#include <log/log.h>

#include <basic/sprintf.h>

#include <QMessageLogContext>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One log line as the recorder keeps it; the function and the other context arguments are dropped.
struct Record
{
    logging::logLvl_t level;
    std::string file;
    int line;
    std::string message;
};

// Records the lines of module "Orvy" with their source positions, at every level.
class Recorder
{
public:
    // Lowers the Orvy channel's threshold to SPAM so no line is filtered out before it reaches the
    // output, and keeps the old level for the destructor to restore.
    Recorder()
    {
        auto& logger = logging::Logger::getInstance();
        const int id = orvy::getLogChannel().id;
        previous_ = logger.logGetLvl(id);
        logger.logSetLvl(id, logging::SPAM);
        auto output = std::make_unique<Output>(*this);
        // The logger owns the output from here on; the raw pointer is kept only so the output can
        // be removed again.
        output_ = output.get();
        logger.addLogger(std::move(output));
    }
    // Removes the output before the recorder it refers to goes away, then restores the level.
    ~Recorder()
    {
        auto& logger = logging::Logger::getInstance();
        logger.removeLogger(output_);
        logger.logSetLvl(orvy::getLogChannel().id, previous_);
    }
    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

private:
    class Output : public logging::ILogger
    {
    public:
        explicit Output(Recorder& owner)
            : owner_(owner)
        {}
        void writeMessage(logging::logLvl_t level, const std::string& file, int line,
                          const std::string&, const std::string&, const std::string& component,
                          const std::string& message) override
        {
            // Lines from other modules are ignored, so unrelated logging during a test does not
            // change the counts.
            if (component != "Orvy")
                return;
            // Takes the same lock as records(), which copies the list under it.
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            owner_.records_.push_back({level, file, line, message});
        }
        bool isAsyncSignalSafe() const override { return false; }

    private:
        Recorder& owner_;
    };

    logging::logLvl_t previous_ = logging::ERROR;
    Output* output_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

TEST(LogBridgesTest, QtMessageTypesMapToLevels)
{
    struct Row
    {
        QtMsgType type;
        logging::logLvl_t level;
    };
    // A value outside Qt's named message types, such as 7, falls to EMERG like a fatal message.
    const Row rows[] = {
        {QtDebugMsg, logging::DEBUG},   {QtWarningMsg, logging::WARN},
        {QtCriticalMsg, logging::ERROR}, {QtFatalMsg, logging::EMERG},
        {QtInfoMsg, logging::INFO},     {static_cast<QtMsgType>(7), logging::EMERG},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.type));
        // A fresh recorder for each row, so each row sees exactly its own one line.
        Recorder recorder;
        const QMessageLogContext context("qml/Main.qml", 12, "void Window::show()", "default");
        orvy::qtMessageHandler(row.type, context, QStringLiteral("window shown"));
        const auto records = recorder.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, row.level);
        // The handler puts a space before the text and the function name in brackets after it.
        EXPECT_EQ(records[0].message, " window shown [void Window::show()]");
        EXPECT_EQ(records[0].file, "qml/Main.qml");
        EXPECT_EQ(records[0].line, 12);
    }
}

TEST(LogBridgesTest, QtMessageWithoutContextAndWithPercentSigns)
{
    Recorder recorder;
    orvy::qtMessageHandler(QtWarningMsg, QMessageLogContext(),
                           QStringLiteral("100% of %1 and %"));
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::WARN);
    EXPECT_EQ(records[0].message, " 100% of %1 and % []");
    EXPECT_EQ(records[0].file, "Qt");
    EXPECT_EQ(records[0].line, 0);
}

TEST(LogBridgesTest, InstalledHandlersCarryQtWarningsAndFailedChecks)
{
    Recorder recorder;
    orvy::installLogBridges();
    qWarning("a warning of Qt");
    orvy::checkFailedHandler("libs/some/file.cpp", 42, "check failed [x] y");
    // Both handlers are reset before the checks, so later tests run without the bridges.
    qInstallMessageHandler(nullptr);
    basic::setCheckHandler({});

    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, logging::WARN);
    // Only the prefix is checked, since the bracketed function part comes from qWarning's context.
    EXPECT_EQ(records[0].message.rfind(" a warning of Qt [", 0), 0u) << records[0].message;
    // A failed check is logged at EMERG with the file and position handed to the handler.
    EXPECT_EQ(records[1].level, logging::EMERG);
    EXPECT_EQ(records[1].file, "libs/some/file.cpp");
    EXPECT_EQ(records[1].line, 42);
    EXPECT_EQ(records[1].message, "check failed [x] y");
}

// Must stay directly above failACheck so that it equals the source line of the check.
constexpr int FAILING_CHECK_LINE = __LINE__ + 1;
// The % in the text takes the argument, so the report reads "the door is 7 open".
void failACheck() { KVO_CHECK(false, "the door is % open", 7); }

// A failed check ends the process, its report logged first at the check's own position.
TEST(LogBridgesDeathTest, FailedCheckIsLoggedBeforeTheProcessEnds)
{
    // The child logs to stderr, where EXPECT_DEATH looks. The pattern requires EMERG, this file's
    // name and the check's own source line, showing that the report carries the check's position.
    EXPECT_DEATH(
        {
            class ToStderr : public logging::ILogger
            {
            public:
                void writeMessage(logging::logLvl_t level, const std::string& file, int line,
                                  const std::string&, const std::string&, const std::string&,
                                  const std::string& message) override
                {
                    // Prints the level name, file:line and the message, the layout the death
                    // pattern matches.
                    std::cerr << logging::getLvlName(level) << ' ' << file << ':' << line << ' '
                              << message << std::endl;
                }
                bool isAsyncSignalSafe() const override { return false; }
            };
            logging::Logger::getInstance().addLogger(std::make_unique<ToStderr>());
            orvy::installLogBridges();
            failACheck();
        },
        "EMERG [^ ]*test_log_bridges.cpp:" + std::to_string(FAILING_CHECK_LINE)
            + " .*the door is 7 open");
}

} // namespace
