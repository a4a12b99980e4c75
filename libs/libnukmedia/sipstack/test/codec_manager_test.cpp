/*
 * Tests the codec manager: what it offers by default (PCMU and PCMA at priority 128), the start
 * sequence that clears those and offers G.722, PCMA and PCMU at 100, lookups by id prefix and by
 * RTP payload type, and the status codes for unknown names, negative priorities and repeated G.722
 * registration. Each test builds its own CodecManager, so priorities set in one never reach
 * another. The round-trip test encodes and decodes 20 frames of a two-tone signal per codec and
 * judges the result by its signal-to-noise ratio at the best alignment.
 */
#include <sipstack/codec_manager.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace sipstack;

namespace {

// Renders each entry as "id@priority", so a whole list, order included, is checked in one
// comparison.
std::vector<std::string> ids(const std::vector<CodecManager::Entry>& entries)
{
    std::vector<std::string> v;
    for (const auto& e : entries)
        v.push_back(e.info.id() + "@" + std::to_string(e.priority));
    return v;
}

TEST(CodecManagerTest, OffersExactlyTheThreeCodecsAfterTheStartSequence)
{
    CodecManager mgr;
    EXPECT_EQ(ids(mgr.enumCodecs()),
              (std::vector<std::string>{"PCMU/8000/1@128", "PCMA/8000/1@128"}));

    // What the media library does at start: nothing of the stack's own is offered, then
    // G.722, PCMA and PCMU at 100.
    for (const auto& e : mgr.enumCodecs(32))
        ASSERT_EQ(mgr.setCodecPriority(e.info.id(), 0), SS_SUCCESS);
    EXPECT_TRUE(mgr.offeredCodecs().empty());
    ASSERT_EQ(mgr.registerG722(), SS_SUCCESS);
    for (const char* name : {"G722", "PCMA", "PCMU"})
        ASSERT_EQ(mgr.setCodecPriority(name, 100), SS_SUCCESS);
    // At equal priority the order PCMU, PCMA, G722 is what the test pins down.
    EXPECT_EQ(ids(mgr.offeredCodecs()),
              (std::vector<std::string>{"PCMU/8000/1@100", "PCMA/8000/1@100", "G722/16000/1@100"}));

    EXPECT_EQ(mgr.registerG722(), SS_EEXISTS);
    ASSERT_EQ(mgr.unregisterG722(), SS_SUCCESS);
    EXPECT_EQ(mgr.unregisterG722(), SS_ENOTFOUND);
    EXPECT_TRUE(mgr.findCodecsById("G722").empty());
}

TEST(CodecManagerTest, FindsCodecsByIdPrefixAndPayloadType)
{
    CodecManager mgr;
    mgr.registerG722();
    mgr.setCodecPriority("PCMA", 200);
    struct Case
    {
        const char* prefix;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"pcmu", {"PCMU/8000/1@128"}},
        {"G722/16000", {"G722/16000/1@128"}},
        {"PCM", {"PCMA/8000/1@200", "PCMU/8000/1@128"}}, // highest priority first
        {"PCMU/16000", {}},
        {"speex", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(mgr.findCodecsById(c.prefix)), c.found) << c.prefix;
    EXPECT_EQ(mgr.setCodecPriority("speex", 10), SS_ENOTFOUND);
    EXPECT_EQ(mgr.setCodecPriority("PCMU", -1), SS_EINVAL);

    CodecInfo info;
    ASSERT_TRUE(mgr.findByPayloadType(9, info));
    EXPECT_EQ(info.encodingName, "G722");
    EXPECT_EQ(info.clockRate, 16000u);
    // G.722 samples at 16 kHz but its RTP clock runs at 8000, so the two fields differ.
    EXPECT_EQ(info.rtpClockRate, 8000u);
    ASSERT_TRUE(mgr.findByPayloadType(8, info));
    EXPECT_EQ(info.encodingName, "PCMA");
    EXPECT_FALSE(mgr.findByPayloadType(3, info));
    EXPECT_EQ(mgr.openCodec("GSM"), nullptr);
}

// Compares ref[i] with out[i + delay] from sample 400 on, skipping the coders' start-up; noise is
// floored at 1 so identical signals give a finite ratio. Example: noise at a thousandth of the
// signal gives 10 × log10(1000) = 30 dB.
double snrDb(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& out,
             std::size_t delay)
{
    double signal = 0, noise = 0;
    for (std::size_t i = 400; i + delay < out.size(); ++i) {
        signal += double(ref[i]) * ref[i];
        const double d = double(out[i + delay]) - ref[i];
        noise += d * d;
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(CodecManagerTest, CodecsRoundTripSpeechBandAudio)
{
    CodecManager mgr;
    mgr.registerG722();
    struct Case
    {
        const char* id;
        std::size_t bytesPerFrame;
        double minSnrDb;
    };
    const Case cases[] = {{"PCMU", 160, 30}, {"PCMA", 160, 30}, {"G722", 160, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto codec = mgr.openCodec(c.id);
        ASSERT_NE(codec, nullptr);
        const CodecInfo& info = codec->info();
        const unsigned spf = info.samplesPerFrame();
        EXPECT_EQ(info.bytesPerFrame(), c.bytesPerFrame);
        std::vector<std::int16_t> ref, out;
        std::vector<std::uint8_t> bytes(info.bytesPerFrame());
        std::vector<std::int16_t> frame(spf), decoded(spf);
        for (unsigned f = 0; f < 20; ++f) {
            for (unsigned i = 0; i < spf; ++i) {
                // Time comes from the codec's own clock rate, so the 500 Hz and 1300 Hz tones keep
                // their pitch at 8 or 16 kHz; their peaks sum to at most 9000, well inside int16.
                const double t = double(f * spf + i) / info.clockRate;
                frame[i] = std::int16_t(6000 * std::sin(2 * M_PI * 500 * t) +
                                        3000 * std::sin(2 * M_PI * 1300 * t));
            }
            ASSERT_EQ(codec->encode(frame.data(), spf, bytes.data(), bytes.size()),
                      info.bytesPerFrame());
            ASSERT_EQ(codec->decode(bytes.data(), bytes.size(), decoded.data(), decoded.size()),
                      spf);
            ref.insert(ref.end(), frame.begin(), frame.end());
            out.insert(out.end(), decoded.begin(), decoded.end());
        }
        // The coders may delay the signal; take the best alignment within 64 samples.
        double best = -100;
        // Starting from -100, any measured alignment replaces it; delays 0 to 63 are tried.
        for (std::size_t d = 0; d < 64; ++d)
            best = std::max(best, snrDb(ref, out, d));
        EXPECT_GT(best, c.minSnrDb);
        // Ten bytes cannot hold a 160-byte frame, so encode must return 0 rather than write.
        EXPECT_EQ(codec->encode(frame.data(), spf, bytes.data(), 10), 0u); // no room
    }
}

} // namespace
