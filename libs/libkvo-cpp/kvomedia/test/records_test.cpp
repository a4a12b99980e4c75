// The records: URI text in and out, number separators, defaults, ids, the generation stamps
// and the frame-rate conversion of send streams.

#include <kvomedia/kvomedia_types.h>

#include "command.h"
#include "media_generations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace kvoMedia;

namespace {

struct UriCase
{
    const char* text;
    const char* displayName;
    const char* scheme;
    const char* user;
    const char* host;
};

TEST(KvoSipUriTest, ParsesUpToTheFirstMissingDelimiter)
{
    const UriCase cases[] = {
        {"\"Door 1\" <sip:1001@10.0.0.5:5060>", "Door 1", "sip", "1001", "10.0.0.5:5060"},
        {"<sip:1001>", "", "sip", "1001", ""},
        {"sip:1001@10.0.0.5", "", "", "", ""},
        {"\"never closed <sip:1@h>", "", "", "", ""},
        {"<sip:%2312%23@h>", "", "sip", "#12%23", "h"},
        {"<sip:1001@host", "", "sip", "1001", ""},
        {"<sip:%231@host", "", "sip", "%231", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const KvoSipUri uri{std::string(c.text)};
        // Streaming the input text names the failing case in each assertion's message.
        EXPECT_EQ(uri.displayName, c.displayName) << c.text;
        EXPECT_EQ(uri.scheme, c.scheme) << c.text;
        EXPECT_EQ(uri.user, c.user) << c.text;
        EXPECT_EQ(uri.host, c.host) << c.text;
    }
}

TEST(KvoSipUriTest, TextFormRoundTrips)
{
    KvoSipUri uri("sip", "1001", "10.0.0.5");
    EXPECT_EQ(uri.toString(), "sip:1001@10.0.0.5");
    uri.displayName = "Door";
    // With a display name, the text form quotes it and puts the address in angle brackets, with no
    // space between them.
    EXPECT_EQ(uri.toString(), "\"Door\"<sip:1001@10.0.0.5>");
    // Parsing the text form and printing it again must give the same text.
    EXPECT_EQ(KvoSipUri(uri.toString()).toString(), uri.toString());
    uri.set("12", "");
    // After set("12", ""), the text form is the bare "12", with no scheme or '@'.
    EXPECT_EQ(uri.toString(), "12");
}

TEST(RecordsTest, RemoveNumberSeparatorsKeepsEverythingElse)
{
    // Only spaces, slashes and hyphens are removed: the parentheses and '+' stay.
    EXPECT_EQ(removeNumberSeparators("+49 (30) 123/45-6"), "+49(30)123456");
    EXPECT_EQ(removeNumberSeparators(" /-"), "");
    // Dots and tabs are not separators, so the text comes back unchanged.
    EXPECT_EQ(removeNumberSeparators("1.2\t3"), "1.2\t3");
}

TEST(RecordsTest, DefaultsAndTextForms)
{
    const KvoAccountSettings account;
    EXPECT_EQ(account.realm, "*");
    EXPECT_EQ(account.registrationTimeout, 3600);
    EXPECT_TRUE(account.registrar.empty() && account.password.empty());
    EXPECT_EQ(account.rtpPort, 0);

    const KvoMediaSettings media;
    EXPECT_EQ(media.sip.maxAccounts, 20);
    EXPECT_EQ(media.sip.sipPort, 5060);
    EXPECT_EQ(media.sip.rtpPort, 4000);
    EXPECT_EQ(media.sip.rtpPortRange, 1000);
    EXPECT_EQ(media.audio.audioMode, KvoAudioSettings::AM_AUDIO_ON);
    EXPECT_EQ(media.sinkSync, 1);
    EXPECT_EQ(media.videoStandard, 0);

    EXPECT_EQ(KvoAudioDevice("mic", 0, 2, 16000, 0, 0).toString(), "'mic' [ 0 2 16000Hz 0ms 0ms ]");
    EXPECT_EQ(toString(KvoCall::KVO_DOOR_CALL), "KVO_DOOR_CALL");
    // A value outside an enum's named constants gives the fallback text instead of failing.
    EXPECT_EQ(toString(static_cast<CallState>(10)), "_ENUM_MACRO_FAILURE_");
    EXPECT_EQ(toString(KvoAudioSettings::AM_NO_AUDIO), "AM_NO_AUDIO");
    EXPECT_EQ(toString(static_cast<enum KvoMediaSettings::systemType>(2)), "_ENUM_MACRO_FAILURE_");
}

TEST(RecordsTest, IdsAreUniqueAndCopiesKeepThem)
{
    std::set<std::int32_t> ids;
    // A thousand records are made in turn. Each must get a distinct id, and its copy must keep
    // that id rather than draw a new one.
    for (int i = 0; i < 1000; ++i) {
        // Records made and freed in turn land on the same address: their ids still differ.
        const KvoCall call;
        ids.insert(call.id);
        const KvoCall copy(call);
        EXPECT_EQ(copy.id, call.id);
    }
    EXPECT_EQ(ids.size(), 1000U);
}

TEST(MediaObjectGenerationsTest, StaleReportsOfAReusedAddressAreRefused)
{
    MediaObjectGenerations generations;
    int object = 0;
    const void* address = &object;

    // Before attach, no stamp counts as current for the address.
    EXPECT_FALSE(generations.isCurrent(address, generations.stamp()));
    generations.attach(address);
    const std::uint64_t oldReport = generations.stamp();
    EXPECT_TRUE(generations.isCurrent(address, oldReport));

    // The object goes and a new one gets the same address before the old report is handled.
    generations.detach(address);
    EXPECT_FALSE(generations.isCurrent(address, oldReport));
    generations.attach(address);
    // Attaching the same address again starts a new generation, so the report stamped before the
    // detach stays refused.
    EXPECT_FALSE(generations.isCurrent(address, oldReport));
    EXPECT_TRUE(generations.isCurrent(address, generations.stamp()));
}

TEST(CommandsTest, SendStreamFrameRateIsTruncatedAndBounded)
{
    const struct
    {
        float rate;
        bool accepted;
        std::uint32_t out;
    } cases[] = {
        {12.9F, true, 12},
        {0.0F, true, 0},
        {-5.0F, true, 0},
        {std::numeric_limits<float>::quiet_NaN(), true, 0},
        {1000.0F, true, 1000},
        {1000.5F, false, 0},
        {std::numeric_limits<float>::infinity(), false, 0},
    };
    for (const auto& c : cases) {
        // `out` starts at 77 so that an accepted case proves it was written; for refused cases
        // `out` is not checked.
        std::uint32_t out = 77;
        EXPECT_EQ(CmdSendVideoStream::frameRateToUnsigned(c.rate, out), c.accepted) << c.rate;
        if (c.accepted) {
            EXPECT_EQ(out, c.out) << c.rate;
        }
    }
}

} // namespace
