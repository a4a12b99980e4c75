// The door system's header tokens and the checks of values that go into SIP text.

#include "header_tokens.h"
#include "sip_text.h"

#include <kvomedia/kvomedia_types.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvoMedia;

namespace {

// One row of the Subject table: the value given to parseSubject, then the call type and intercom
// flag expected afterwards, and the expected result (0 when every token was good, 1 when any was
// bad).
struct SubjectCase
{
    std::string value;
    std::int32_t callType;
    bool intercom;
    std::int32_t result;
};

TEST(SubjectHeader, ParsesTokensAndReportsBadOnes)
{
    // Parsing goes on past a bad token: "foo=bar;calltype=doorcall" still yields type 2 but
    // returns 1. A later calltype replaces an earlier one, giving 4 for observation. Whitespace
    // anywhere is dropped, even inside names, as the spaced row shows. Only the first '=' splits,
    // so "door=call" is an unknown name and gives 0 without an error.
    const std::vector<SubjectCase> cases = {
        {"calltype=storeycall; intercom=true", 3, true, 0},
        {"calltype=doorcall", 2, false, 0},
        {"calltype=garage", 0, false, 0},          // unknown name: no error
        {"intercom=yes", 0, false, 0},
        {"calltype", 0, false, 1},                 // no '='
        {"foo=bar;calltype=doorcall", 2, false, 1},
        {";calltype=doorcall", 2, false, 1},       // empty first token
        {"calltype=doorcall;", 2, false, 0},       // a trailing ';' adds no token
        {"calltype=door=call", 0, false, 0},       // value "door=call"
        {"invalid=x;intercom=true", 0, true, 1},   // "invalid" is no key
        {"Calltype=doorcall", 0, false, 1},        // case matters
        {"calltype=doorcall;calltype=observation", 4, false, 0},
        {" c a l l t y p e = d o o r c a l l\t\r\n", 2, false, 0},
        {"", 0, false, 1},
        {" \t\r\n\v\f", 0, false, 1},
    };
    PeltoUtils utils;
    for (const SubjectCase& c : cases) {
        // The outputs start at values that no row expects (-7 and true). Each row thus also checks
        // that parseSubject overwrites both, with 0 and false for a blank value that returns 1.
        std::int32_t callType = -7;
        bool intercom = true;
        EXPECT_EQ(utils.parseSubject(c.value, callType, intercom), c.result) << c.value;
        EXPECT_EQ(callType, c.callType) << c.value;
        EXPECT_EQ(intercom, c.intercom) << c.value;
    }
}

TEST(SubjectHeader, LogsEachBadTokenAndNothingForABlankValue)
{
    log_testing::LogCapture capture(getLogChannel());
    PeltoUtils utils;
    std::int32_t callType = 0;
    bool intercom = false;
    // A blank value is a failure (result 1 above) yet writes no line. In the next call each bad
    // token logs at ERROR, and each good token logs at DEBUG.
    utils.parseSubject(" \t", callType, intercom);
    EXPECT_TRUE(capture.lines().empty());
    utils.parseSubject("calltype;foo=bar;intercom=true", callType, intercom);
    EXPECT_TRUE(capture.contains(logging::ERROR,
                                 "invalid key value pair in subject header: 'calltype'"));
    EXPECT_TRUE(capture.contains(logging::ERROR, "invalid key in subject header: 'foo'"));
    EXPECT_TRUE(capture.contains(logging::DEBUG, "parse token 'intercom=true' of subject header"));
}

TEST(SubjectHeader, BuildsWhatItParses)
{
    PeltoUtils utils;
    std::string out = "old";
    utils.buildSubject(0, false, out);
    EXPECT_EQ(out, "");
    utils.buildSubject(2, false, out);
    EXPECT_EQ(out, "calltype=doorcall");
    utils.buildSubject(2, true, out);
    EXPECT_EQ(out, "calltype=doorcall;intercom=true");
    utils.buildSubject(0, true, out);
    EXPECT_EQ(out, "intercom=true");
    utils.buildSubject(9, false, out);
    EXPECT_EQ(out, "calltype=???");
    // Round trip over the named types 1 to 4, each with and without intercom: what buildSubject
    // writes must parse back with result 0 to the same pair.
    for (std::int32_t type = 1; type <= 4; ++type) {
        for (bool intercom : {false, true}) {
            utils.buildSubject(type, intercom, out);
            std::int32_t parsedType = 0;
            bool parsedIntercom = false;
            EXPECT_EQ(utils.parseSubject(out, parsedType, parsedIntercom), 0);
            EXPECT_EQ(parsedType, type);
            EXPECT_EQ(parsedIntercom, intercom);
        }
    }
}

TEST(HeaderTokens, LookupsGiveDefaultsForMissingEntries)
{
    PeltoUtils utils;
    EXPECT_EQ(callTypeName(0), "");
    EXPECT_EQ(callTypeName(2), "doorcall");
    EXPECT_EQ(callTypeName(5), "???");
    EXPECT_EQ(callTypeName(-1), "???");
    EXPECT_EQ(callTypeOfName("observation"), 4);
    EXPECT_EQ(callTypeOfName("DOOR"), 0);
    EXPECT_EQ(utils.subHdrFieldName(SubHdrFields::KVO_INTERCOM), "intercom");
    EXPECT_EQ(utils.subHdrFieldName(SubHdrFields::KVO_MAX), "???");
    EXPECT_EQ(utils.subHdrFieldOfName("nothing"), SubHdrFields::KVO_INVALID);
    EXPECT_EQ(utils.boolOfName("TRUE"), false);
    EXPECT_EQ(utils.boolName(false), "false");
}

TEST(HeaderTokens, DisplayNameComesFromALeadingQuote)
{
    // The name is the text between a leading quote and the next quote. Without a closing quote it
    // is the rest of the value, and without a leading quote it is "".
    EXPECT_EQ(displayNameOfFrom("\"Door 1\" <sip:door@10.0.0.1>;tag=1"), "Door 1");
    EXPECT_EQ(displayNameOfFrom("\"Door 1 <sip:door@10.0.0.1>"), "Door 1 <sip:door@10.0.0.1>");
    EXPECT_EQ(displayNameOfFrom("Door <sip:door@10.0.0.1>"), "");
    EXPECT_EQ(displayNameOfFrom(""), "");
}

TEST(SipText, UserPartsAreEscapedOutsideUserCharacters)
{
    using sipText::escapeUser;
    // Characters allowed in a SIP user part stay as they are, and each other byte becomes %XX in
    // uppercase hex, so the two UTF-8 bytes of an umlaut give two escapes. A '%' already followed
    // by two hex digits is kept; any other '%' becomes %25, as "%2G" shows.
    EXPECT_EQ(escapeUser("*12#"), "*12%23");
    EXPECT_EQ(escapeUser("0049-89/123;x=1?&$,+!~'()_."), "0049-89/123;x=1?&$,+!~'()_.");
    EXPECT_EQ(escapeUser("a>b"), "a%3Eb");
    EXPECT_EQ(escapeUser("a b@c"), "a%20b%40c");
    EXPECT_EQ(escapeUser("%23x"), "%23x");  // an escape stays
    EXPECT_EQ(escapeUser("50%"), "50%25");  // a lone '%' does not
    EXPECT_EQ(escapeUser("%2G"), "%252G");
    EXPECT_EQ(escapeUser("\xc3\xa4"), "%C3%A4");
}

TEST(SipText, HostsContentTypesAndSchemes)
{
    using namespace sipText;
    // An empty host is accepted. A port must follow its colon with digits and may not be 0 or
    // 65536, an IPv6 literal needs its closing bracket and hex digits, and '>', a space, '@', ';'
    // or a leading '.' are refused.
    for (const char* good : {"", "10.0.0.1", "10.0.0.1:5060", "door.example", "[::1]",
                             "[::1]:5062", "a-b.c"})
        EXPECT_TRUE(isValidHost(good)) << good;
    for (const char* bad : {"10.0.0.1:", "10.0.0.1:0", "10.0.0.1:65536", "h>st", "a b",
                            "x@y", "[::1", "[::g]", "host:50x", ".lead", "h;tag=1"})
        EXPECT_FALSE(isValidHost(bad)) << bad;
    EXPECT_TRUE(isValidContentType("text/plain"));
    EXPECT_TRUE(isValidContentType("application/vnd.door+xml"));
    // A content type is type/subtype with both parts present, no parameters, no spaces and no line
    // breaks.
    for (const char* bad : {"text", "text/", "/plain", "text/plain;charset=x", "te xt/plain",
                            "text/plain\r\nX-Evil: 1"})
        EXPECT_FALSE(isValidContentType(bad)) << bad;
    EXPECT_TRUE(isValidScheme("sip"));
    EXPECT_TRUE(isValidScheme("sips"));
    EXPECT_FALSE(isValidScheme("1sip"));
    EXPECT_FALSE(isValidScheme("si p"));
}

struct UriCase
{
    std::string displayName, scheme, user, host;
    std::string text;     // expected SIP text when accepted
    // Names the part that uriText reports as refused: "user", "host", "display name" or "scheme".
    std::string badField; // expected refused part, empty when accepted
};

TEST(SipText, UriTextRefusesLineBreaksAndEscapesTheRest)
{
    // Built with an explicit length, since a literal would end at the NUL.
    const std::string nul("a\0b", 3);
    // Accepted rows show the format: a display name is quoted, with its quotes and backslashes
    // escaped, and followed directly by <...>. With no scheme and no host the text is the bare
    // user. Refused rows carry a CR, LF or NUL, a '>' in the host, or a space in the scheme.
    const std::vector<UriCase> cases = {
        {"", "sip", "1234", "10.0.0.1:5060", "sip:1234@10.0.0.1:5060", ""},
        {"Door 1", "sip", "door", "10.0.0.1", "\"Door 1\"<sip:door@10.0.0.1>", ""},
        {"", "", "1234", "", "1234", ""},
        {"", "sip", "*12#", "10.0.0.1", "sip:*12%23@10.0.0.1", ""},
        {"", "sip", "a>b", "10.0.0.1", "sip:a%3Eb@10.0.0.1", ""},
        {"Say \"hi\"\\", "sip", "u", "h", "\"Say \\\"hi\\\"\\\\\"<sip:u@h>", ""},
        {"", "sip", "1234\r\nX-Forged: 1", "10.0.0.1", "", "user"},
        {"", "sip", "12\n", "h", "", "user"},
        {"", "sip", nul, "h", "", "user"},
        {"Door\r\nX-Forged: 1", "sip", "u", "h", "", "display name"},
        {"", "sip", "u", "10.0.0.1>\r\nX-Forged: 1", "", "host"},
        {"", "sip", "u", "10.0.0.1>;x", "", "host"},
        {"", "s ip", "u", "h", "", "scheme"},
    };
    for (const UriCase& c : cases) {
        // Both outputs start as "old". On acceptance badField must have been cleared to empty, and
        // on refusal only badField is checked, not text.
        std::string text = "old";
        std::string badField = "old";
        const bool accepted =
            sipText::uriText(c.displayName, c.scheme, c.user, c.host, text, badField);
        EXPECT_EQ(accepted, c.badField.empty()) << c.user;
        EXPECT_EQ(badField, c.badField) << c.user;
        if (accepted) {
            EXPECT_EQ(text, c.text);
        }
    }
}

} // namespace
