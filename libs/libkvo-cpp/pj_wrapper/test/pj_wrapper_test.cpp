/*
 * Tests that PjWrapper is one shared instance that keeps the SIP stack up, and that the stack's
 * log lines reach the program's log with mapped levels and unchanged text. CapturingOutput is
 * added to the Logger as an extra output and records each line under a mutex that the test shares.
 * This lets the test read the lines after the output is removed.
 */
#include <pj_wrapper/pj_wrapper.h>

#include <log/log.h>

#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// A log output that keeps the level, component and message of each line in a vector owned by the
// test.
class CapturingOutput : public logging::ILogger
{
public:
    struct Line
    {
        logging::logLvl_t level;
        std::string component;
        std::string message;
    };
    explicit CapturingOutput(std::vector<Line>& lines, std::mutex& mutex)
        : lines_(lines)
        , mutex_(mutex)
    {
    }
    void writeMessage(logging::logLvl_t level, const std::string&, int, const std::string&,
                      const std::string&, const std::string& component,
                      const std::string& message) override
    {
        // Lines arrive from whatever thread logs, so each append happens under the same mutex that
        // the test locks before reading.
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back({level, component, message});
    }
    bool isAsyncSignalSafe() const override { return false; }

private:
    std::vector<Line>& lines_;
    std::mutex& mutex_;
};

TEST(PjWrapperTest, OneInstanceKeepsTheStackLayerUp)
{
    // Four threads race on the first getInstance, and every slot must afterwards hold the one
    // instance.
    std::vector<PjWrapper*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &PjWrapper::getInstance(); });
    for (auto& thread : threads)
        thread.join();
    for (PjWrapper* instance : seen)
        EXPECT_EQ(instance, &PjWrapper::getInstance());
    EXPECT_TRUE(sipstack::isStackInitialised());
    // A start and stop of another user nests inside.
    sipstack::stackInit();
    sipstack::stackShutdown();
    EXPECT_TRUE(sipstack::isStackInitialised());
}

TEST(PjWrapperTest, StackLinesReachTheProgramLogByLevelAndUnchanged)
{
    std::vector<CapturingOutput::Line> lines;
    std::mutex mutex;
    auto output = std::make_unique<CapturingOutput>(lines, mutex);
    CapturingOutput* raw = output.get();
    logging::Logger::getInstance().addLogger(std::move(output));
    PjWrapper& wrapper = PjWrapper::getInstance();
    // The channel is opened to SPAM and the stack to level 6, so that no line is filtered out
    // before its mapping is checked.
    logging::Logger::getInstance().logSetLvl(pj_wrapper::getLogChannel().id, logging::SPAM);
    wrapper.setLogLevel(6);
    // Puts the wrapper's routing back in place, because another log function may have replaced it.
    sipstack::setLogFunction(&PjWrapper::logFunction);

    sipstack::stackLog(2, "t", "a warning");
    // The '%' in the formatted text must come out unchanged.
    sipstack::stackLog(3, "t", "%s", "100% done");
    sipstack::stackLog(5, "t", "detail");
    sipstack::stackLog(6, "t", "more detail");
    // Level 1 must arrive as ERROR. Level 0, a null text and a zero length must log nothing, which
    // leaves five expected lines.
    sipstack::stackLog(1, "t", "broken");
    sipstack::stackLog(0, "t", "never");
    PjWrapper::logFunction(3, nullptr, 4);
    PjWrapper::logFunction(3, "empty", 0);
    // Removed before reading, so no further line is appended while the test reads. raw serves only
    // as the key for the removal.
    logging::Logger::getInstance().removeLogger(raw);

    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::pair<logging::logLvl_t, std::string>> got;
    for (const auto& line : lines) {
        // Only PJ_WRAPPER lines count, since other channels may write through the same output.
        if (line.component == "PJ_WRAPPER")
            got.emplace_back(line.level, line.message);
    }
    const std::vector<std::pair<logging::logLvl_t, std::string>> expected = {
        {logging::WARN, "a warning"},    {logging::INFO, "100% done"}, {logging::DEBUG, "detail"},
        {logging::TRACE, "more detail"}, {logging::ERROR, "broken"},
    };
    EXPECT_EQ(got, expected);
}

} // namespace
