// How a peer's text (the server-state payload, a server name) is shown in a log line: at most
// 200 bytes, control characters (C1 controls and the line and paragraph separators among
// them), DEL, backslashes and broken UTF-8 escaped, whole UTF-8 sequences kept, a cut marked
// with "...".
#include <client_core/login_state_machine.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct Shown : morl2_client::desktop_base::LoginStateMachine
{
    using LoginStateMachine::textForLog;
};

TEST(LoginLogText, BoundedAndEscaped)
{
    const std::string umlaut = "\xc3\xa4";
    struct Row
    {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Row rows[] = {
        {"JSON as it is", R"({"state":"ONLINE"})", R"({"state":"ONLINE"})"},
        {"control characters", "a\x1b[2J\nb\x7f", "a\\x1B[2J\\x0Ab\\x7F"},
        {"C1 controls and separators",
         "a\xc2\x85"
         "b\xc2\x9b[2J\xe2\x80\xa8\xe2\x80\xa9",
         "a\\xC2\\x85b\\xC2\\x9B[2J\\xE2\\x80\\xA8\\xE2\\x80\\xA9"},
        {"backslash", "a\\x41", "a\\\\x41"},
        {"UTF-8 kept", "T" + umlaut + "r \xe2\x82\xac", "T" + umlaut + "r \xe2\x82\xac"},
        {"broken UTF-8", "\xc3(\xff\x85\xc0\xaf", "\\xC3(\\xFF\\x85\\xC0\\xAF"},
        {"exactly 200 bytes", std::string(200, 'x'), std::string(200, 'x')},
        {"201 bytes", std::string(201, 'x'), std::string(197, 'x') + "..."},
        {"no escape cut in half", std::string(196, 'x') + "\x01" + "yyyy",
         std::string(196, 'x') + "..."},
        {"no UTF-8 sequence cut in half", std::string(196, 'x') + umlaut + umlaut + "y",
         std::string(196, 'x') + "..."},
        {"a megabyte of control characters", std::string(1 << 20, '\x01'),
         repeat("\\x01", 49) + "..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string shown = Shown::textForLog(row.text);
        EXPECT_EQ(shown, row.shown);
        EXPECT_LE(shown.size(), 200u);
    }
}

} // namespace
