/*
 * Tests the line layout built by LoggerBase, the level name and syslog lookups, and the time text.
 * LineBuilder opens the protected builders to the tests and fixes time, process and component, so
 * whole lines can be compared. Expected lines carry the kernel id of the calling thread, which
 * matches what the builder writes because both are taken on the same thread.
 */
#include <log/log.h>

#include <gtest/gtest.h>

#include <regex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

class LineBuilder : public logging::LoggerBase
{
public:
    using LoggerBase::buildOutputString;
    using LoggerBase::buildOutputStringWithoutColor;
    using LoggerBase::logSplitMsg;
    using LoggerBase::trimMessage;
    void writeMessage(logging::logLvl_t, const std::string&, int, const std::string&,
                      const std::string&, const std::string&, const std::string&) override
    {}
    bool isAsyncSignalSafe() const override { return true; }

    // Long form with time "T", process "proc" and component "COMP".
    std::string line(logging::logLvl_t lvl, const std::string& file, int line,
                     const std::string& message)
    {
        return buildOutputString(lvl, file, line, "T", "proc", "COMP", message);
    }
};

std::string tid()
{
    return std::to_string(::syscall(SYS_gettid));
}

TEST(LineLayout, BuildsTheFixedLayout)
{
    LineBuilder b;
    // No space sits between the process and "[COMP]", because the layout writes the component
    // bracket straight after the process name.
    const std::string head = "[COMP]:[" + tid() + "]:";
    struct Case
    {
        logging::logLvl_t lvl;
        std::string file;
        int line;
        std::string message;
        std::string expected;
    };
    // Cases cover a trailing break that is not doubled, blank lines that are kept, an empty
    // message giving only the break, 7 and NOLVL named INVAL, and a negative line number printed
    // as is.
    const Case cases[] = {
        {logging::INFO, "a.cpp", 7, "abc", "INFO  : T proc" + head + "[a.cpp:7]:abc\n"},
        {logging::EMERG, "a.cpp", 0, "abc\n", "EMERG : T proc" + head + "[a.cpp:0]:abc\n"},
        {logging::WARN, "", 99, "two\n\n", "WARN  : T proc" + head + "two\n\n"},
        {logging::ERROR, "", 1, "", "ERROR : T proc" + head + "\n"},
        {static_cast<logging::logLvl_t>(7), "", 1, "x", "INVAL : T proc" + head + "x\n"},
        {logging::NOLVL, "", 1, "x", "INVAL : T proc" + head + "x\n"},
        {logging::DIAG, "f", -3, "x", "DIAG  : T proc" + head + "[f:-3]:x\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(b.line(c.lvl, c.file, c.line, c.message), c.expected);

    // Short form: one space after the bare name and no thread field.
    EXPECT_EQ(b.buildOutputStringWithoutColor(logging::WARN, "f", 2, "T", "p", "C", "m"),
              "WARN : T p[C]:[f:2]:m\n");
}

TEST(LineLayout, CutsLongMessages)
{
    LineBuilder b;
    const std::string prefix = b.line(logging::INFO, "", 0, "");
    // An empty message yields the header plus "\n", so its length minus one is where the message
    // starts.
    const std::size_t headLength = prefix.size() - 1;
    auto messagePart = [&](const std::string& m) {
        return b.line(logging::INFO, "", 0, m).substr(headLength);
    };
    EXPECT_EQ(messagePart(std::string(1023, 'a')), std::string(1023, 'a') + "\n");
    // 1023 bytes is the largest message kept whole; from 1024 on it becomes 1020 bytes plus "...".
    EXPECT_EQ(messagePart(std::string(1024, 'a')), std::string(1020, 'a') + "...\n");
    EXPECT_EQ(messagePart(std::string(5000, 'a')), std::string(1020, 'a') + "...\n");
    std::string withBreak(1024, 'a');
    // A break at 1022 inside the kept part is overwritten by the dots, so the line still ends in a
    // single added break.
    withBreak[1022] = '\n';
    EXPECT_EQ(messagePart(withBreak), std::string(1020, 'a') + "...\n");
}

TEST(LineLayout, SplitsInto220BytePieces)
{
    LineBuilder b;
    // An exact multiple of 220 ends with an empty piece.
    const std::vector<std::size_t> sizes440 = {220, 220, 0};
    std::vector<std::size_t> got;
    for (const auto& p : b.logSplitMsg(std::string(440, 'x')))
        got.push_back(p.size());
    EXPECT_EQ(got, sizes440);
    EXPECT_EQ(b.logSplitMsg(std::string(221, 'x')).size(), 2u);
    EXPECT_EQ(b.logSplitMsg(std::string(219, 'x')).size(), 1u);
    EXPECT_EQ(b.logSplitMsg("").size(), 1u);
}

TEST(LineLayout, ConsoleWritesTheSameLine)
{
    logging::StdCoutLogger console;
    LineBuilder b;
    testing::internal::CaptureStdout();
    console.writeMessage(logging::WARN, "f", 3, "T", "proc", "COMP", "hi % there");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), b.line(logging::WARN, "f", 3, "hi % there"));
}

TEST(LevelNames, NamesAndLookups)
{
    logging::Logger::getInstance(); // fills the name table
    EXPECT_EQ(logging::getLvlName(logging::DIAG), "DIAG");
    EXPECT_EQ(logging::getLvlName(static_cast<logging::logLvl_t>(7)), "INVAL");
    EXPECT_EQ(logging::getLvlName(logging::NOLVL), "INVAL");
    EXPECT_EQ(logging::getLvlNameColored(logging::WARN), "WARN ");
    EXPECT_EQ(logging::getLvlNameColored(logging::EMERG), "EMERG");
    EXPECT_EQ(logging::getLvlNameColored(logging::NOLVL), "INVAL");
    EXPECT_EQ(logging::getLogLvlByName("DIAG"), logging::DIAG);
    EXPECT_EQ(logging::getLogLvlByName("SPAM"), logging::SPAM);
    // Lookups are exact and case-sensitive, and the INVAL text is not a level name.
    for (const char* bad : {"spam", "", "INVAL", " SPAM", "SPAMS"})
        EXPECT_EQ(logging::getLogLvlByName(bad), logging::NOLVL) << bad;
    EXPECT_TRUE(logging::logIsLvlValid(logging::DIAG));
    EXPECT_TRUE(logging::logIsLvlValid(logging::SPAM));
    EXPECT_FALSE(logging::logIsLvlValid(logging::NOLVL));
    EXPECT_FALSE(logging::logIsLvlValid(static_cast<logging::logLvl_t>(7)));
    EXPECT_EQ(logging::getSyslogLvl(logging::ERROR), 3);
    EXPECT_EQ(logging::getSyslogLvl(logging::DIAG), 3);
    // An out-of-range value takes the default branch, syslog error.
    EXPECT_EQ(logging::getSyslogLvl(static_cast<logging::logLvl_t>(42)), 3);
    EXPECT_EQ(logging::getSyslogLvl(logging::INFO), 7);
    EXPECT_EQ(logging::getSyslogLvl(logging::EMERG), 0);
    EXPECT_EQ(logging::getSyslogLvl(logging::WARN), 4);
}

TEST(LevelNames, TimeTextIsIsoExtendedWithOptionalMicroseconds)
{
    const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?)");
    for (int i = 0; i < 20; ++i) {
        const std::string t = logging::getCurrentDateTime();
        EXPECT_TRUE(std::regex_match(t, form)) << t;
        // Longer than the 19-character seconds form means a fraction is present; a zero fraction
        // is never written, so it cannot read "000000".
        if (t.size() > 19) {
            EXPECT_NE(t.substr(20), "000000");
        }
    }
}

} // namespace
