// Offer/answer of audio calls on session descriptions as peers write them.

#include <sipstack/sdp_session.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sipstack;

namespace {

// Builds our codec list from a fresh CodecManager, so the priorities are always the defaults;
// G.722 is registered only on request. offerOrder then sorts the list, which gives PCMA, PCMU,
// G722 as the priority test below checks.
std::vector<CodecInfo> ourCodecs(bool withG722 = true)
{
    CodecManager manager;
    if (withG722)
        manager.registerG722();
    return offerOrder(manager.offeredCodecs());
}

SdpLocal local(bool withG722 = true)
{
    SdpLocal l;
    l.address = "192.168.1.10";
    l.audioPort = 4002;
    l.sessionId = 1234567;
    l.version = 7;
    l.codecs = ourCodecs(withG722);
    return l;
}

// A peer's offer: one audio line with the given formats and attributes, plus extra lines.
std::string offerText(const std::string& audio, const std::string& audioAttributes,
                      const std::string& extra = std::string(),
                      const std::string& address = "10.0.0.5")
{
    return "v=0\r\no=door 42 1 IN IP4 10.0.0.5\r\ns=call\r\nc=IN IP4 " + address + "\r\nt=0 0\r\n" +
           audio + "\r\n" + audioAttributes + extra;
}

// A video line appended after the audio. An answer to an offer with it must keep the line refused
// with port 0. An answer that adds it to our audio-only offer has more lines than offered and gets
// SS_EINVAL.
const std::string DOOR_VIDEO = "m=video 9078 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n";

// Splits on CRLF only; a bare LF stays inside a line. A last piece without CRLF is still kept, and
// a trailing CRLF adds no empty line because the loop stops once start reaches the end: "a\r\nb"
// and "a\r\nb\r\n" both give {"a", "b"}.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return result;
}

// Compares whole lines, so a prefix such as "a=rtpmap:8" never matches "a=rtpmap:8 PCMA/8000". It
// checks presence only, not position or count.
bool hasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : lines(text)) {
        if (l == line)
            return true;
    }
    return false;
}

} // namespace

// The m= line lists the codecs in offer order and then telephone-event as 101. Printing and
// parsing again must give back the same origin, port, address and formats.
TEST(SdpSession, OfferHasTheWireFormAndReadsBack)
{
    const SdpDescription offer = buildOffer(local(), MediaDirection::SendRecv);
    const std::string text = printSdp(offer);
    for (const char* expected :
         {"v=0", "o=- 1234567 7 IN IP4 192.168.1.10", "c=IN IP4 192.168.1.10",
          "m=audio 4002 RTP/AVP 8 0 9 101", "a=rtpmap:8 PCMA/8000", "a=rtpmap:0 PCMU/8000",
          "a=rtpmap:9 G722/8000", "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15",
          "a=sendrecv", "a=ptime:20"})
        EXPECT_TRUE(hasLine(text, expected)) << expected << " missing in\n" << text;
    // An active offer carries our real address everywhere.
    EXPECT_EQ(text.find("0.0.0.0"), std::string::npos);

    // Holding the peer is an offer with SendOnly; everything else in it stays the same.
    const std::string hold = printSdp(buildOffer(local(), MediaDirection::SendOnly));
    EXPECT_TRUE(hasLine(hold, "a=sendonly")) << hold;

    SdpDescription back;
    ASSERT_EQ(parseSdp(text, back), SS_SUCCESS);
    ASSERT_EQ(back.media.size(), 1u);
    EXPECT_EQ(back.sessionId, 1234567u);
    EXPECT_EQ(back.version, 7u);
    EXPECT_EQ(back.media[0].port, 4002u);
    EXPECT_EQ(back.media[0].address, "192.168.1.10");
    // Four formats: PCMA, PCMU, G722 and telephone-event, in the order of the m= line.
    ASSERT_EQ(back.media[0].rtpFormats.size(), 4u);
    EXPECT_EQ(back.media[0].rtpFormats[2].encoding, "G722");
    EXPECT_EQ(back.media[0].rtpFormats[2].clockRate, 8000u);
    EXPECT_EQ(back.media[0].rtpFormats[3].fmtp, "0-15");
}

// Higher priority comes first; PCMA comes before PCMU when the priorities are equal.
TEST(SdpSession, OfferOrderFollowsPriorityWithPcmaFirstOnTies)
{
    CodecManager manager;
    manager.registerG722();
    auto names = [&manager] {
        std::string text;
        for (const CodecInfo& codec : offerOrder(manager.offeredCodecs()))
            text += codec.encodingName + " ";
        return text;
    };
    EXPECT_EQ(names(), "PCMA PCMU G722 ");
    manager.setCodecPriority("G722", 200);
    // PCMU at 150 now ranks above PCMA at its default, and G722 at 200 ranks above both.
    manager.setCodecPriority("PCMU", 150);
    EXPECT_EQ(names(), "G722 PCMU PCMA ");
    // Priority 0 removes a codec from the offer altogether.
    manager.setCodecPriority("PCMU", 0);
    EXPECT_EQ(names(), "G722 PCMA ");
}

// Each case parses a peer's offer, answers it with our fixed side and a wanted direction, and
// checks the answer's text, the negotiated audio and the resulting media status.
TEST(SdpSession, AnswersOffersOfPeers)
{
    struct Case
    {
        const char* name;
        std::string offer;
        MediaDirection wanted;
        status_t status;
        std::vector<std::string> answerLines; // lines the answer must hold
        const char* codec;
        int eventPt;
        MediaDirection direction;
        MediaStatus mediaStatus; // with our hold flag = (wanted != SendRecv)
    };
    // The first audio line with a usable codec wins; lines not chosen come back with port 0. The
    // answer mirrors the peer's direction, so sendonly becomes recvonly, and combines it with our
    // own hold, so sendonly against our SendOnly gives inactive. We pick the offerer's first
    // supported codec, e.g. 18 0 8 gives PCMU.
    const std::vector<Case> cases = {
        {"door station with video",
         offerText("m=audio 9000 RTP/AVP 8 0 101",
                   "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n", DOOR_VIDEO),
         MediaDirection::SendRecv,
         SS_SUCCESS,
         {"m=audio 4002 RTP/AVP 8 101", "a=rtpmap:8 PCMA/8000", "a=rtpmap:101 telephone-event/8000",
          "a=sendrecv", "m=video 0 RTP/AVP 26", "c=IN IP4 192.168.1.10"},
         "PCMA",
         101,
         MediaDirection::SendRecv,
         MediaStatus::Active},
        {"offerer's first supported codec and event type",
         offerText("m=audio 9000 RTP/AVP 18 0 8 96", "a=rtpmap:96 telephone-event/8000\r\n"),
         MediaDirection::SendRecv,
         SS_SUCCESS,
         {"m=audio 4002 RTP/AVP 0 96"},
         "PCMU",
         96,
         MediaDirection::SendRecv,
         MediaStatus::Active},
        {"G.722 with its 8000 Hz clock",
         offerText("m=audio 9000 RTP/AVP 9", "a=rtpmap:9 G722/8000\r\n"),
         MediaDirection::SendRecv,
         SS_SUCCESS,
         {"m=audio 4002 RTP/AVP 9", "a=rtpmap:9 G722/8000"},
         "G722",
         -1,
         MediaDirection::SendRecv,
         MediaStatus::Active},
        {"no common codec",
         offerText("m=audio 9000 RTP/AVP 18", "a=rtpmap:18 G729/8000\r\n"),
         MediaDirection::SendRecv,
         SS_ENOTSUP,
         {},
         nullptr,
         -1,
         MediaDirection::Inactive,
         MediaStatus::None},
        {"G.722 at the wrong clock",
         offerText("m=audio 9000 RTP/AVP 97", "a=rtpmap:97 G722/16000\r\n"),
         MediaDirection::SendRecv,
         SS_ENOTSUP,
         {},
         nullptr,
         -1,
         MediaDirection::Inactive,
         MediaStatus::None},
        {"secure audio only",
         offerText("m=audio 9000 RTP/SAVP 8", ""),
         MediaDirection::SendRecv,
         SS_ENOTSUP,
         {},
         nullptr,
         -1,
         MediaDirection::Inactive,
         MediaStatus::None},
        {"audio refused by the offerer itself",
         offerText("m=audio 0 RTP/AVP 8", ""),
         MediaDirection::SendRecv,
         SS_ENOTSUP,
         {},
         nullptr,
         -1,
         MediaDirection::Inactive,
         MediaStatus::None},
        {"second audio line takes over",
         offerText("m=audio 9000 RTP/AVP 18", "", "m=audio 9002 RTP/AVP 0\r\n"),
         MediaDirection::SendRecv,
         SS_SUCCESS,
         {"m=audio 0 RTP/AVP 18", "m=audio 4002 RTP/AVP 0"},
         "PCMU",
         -1,
         MediaDirection::SendRecv,
         MediaStatus::Active},
        {"remote hold by sendonly",
         offerText("m=audio 9000 RTP/AVP 8", "a=sendonly\r\n"),
         MediaDirection::SendRecv,
         SS_SUCCESS,
         {"a=recvonly"},
         "PCMA",
         -1,
         MediaDirection::RecvOnly,
         MediaStatus::RemoteHold},
        {"remote hold by c=0.0.0.0",
         offerText("m=audio 9000 RTP/AVP 8", "", "", "0.0.0.0"),
         MediaDirection::SendRecv,
         SS_SUCCESS,
         {"a=recvonly", "c=IN IP4 192.168.1.10"},
         "PCMA",
         -1,
         MediaDirection::RecvOnly,
         MediaStatus::RemoteHold},
        {"inactive",
         offerText("m=audio 9000 RTP/AVP 8", "a=inactive\r\n"),
         MediaDirection::SendRecv,
         SS_SUCCESS,
         {"a=inactive"},
         "PCMA",
         -1,
         MediaDirection::Inactive,
         MediaStatus::Inactive},
        {"we hold while the peer offers",
         offerText("m=audio 9000 RTP/AVP 8", ""),
         MediaDirection::SendOnly,
         SS_SUCCESS,
         {"a=sendonly"},
         "PCMA",
         -1,
         MediaDirection::SendOnly,
         MediaStatus::LocalHold},
        {"both hold",
         offerText("m=audio 9000 RTP/AVP 8", "a=sendonly\r\n"),
         MediaDirection::SendOnly,
         SS_SUCCESS,
         {"a=inactive"},
         "PCMA",
         -1,
         MediaDirection::Inactive,
         MediaStatus::LocalHold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdpDescription offer;
        ASSERT_EQ(parseSdp(c.offer, offer), SS_SUCCESS) << c.offer;
        SdpDescription answer;
        NegotiatedAudio audio;
        // A fresh local() each time, so no case inherits another's session version.
        ASSERT_EQ(answerOffer(offer, local(), c.wanted, answer, audio), c.status);
        // A refused offer leaves nothing to inspect but the status.
        if (c.status != SS_SUCCESS)
            continue;
        const std::string text = printSdp(answer);
        for (const std::string& line : c.answerLines)
            EXPECT_TRUE(hasLine(text, line)) << line << " missing in\n" << text;
        // One answer line for each offered line, refused ones included.
        EXPECT_EQ(answer.media.size(), offer.media.size());
        EXPECT_EQ(text.find("c=IN IP4 0.0.0.0"), std::string::npos) << text;
        EXPECT_EQ(audio.codec.encodingName, c.codec);
        EXPECT_EQ(audio.eventPt, c.eventPt);
        EXPECT_EQ(audio.direction, c.direction);
        EXPECT_EQ(audio.remotePort, offer.media[audio.mediaIndex].port);
        // Any wanted direction other than SendRecv counts as our own hold; the both-hold case then
        // reports LocalHold although the direction is Inactive.
        EXPECT_EQ(mediaStatus(audio, c.wanted != MediaDirection::SendRecv), c.mediaStatus);
        // The answer is itself a valid description.
        SdpDescription reread;
        EXPECT_EQ(parseSdp(text, reread), SS_SUCCESS) << text;
    }
}

TEST(SdpSession, AppliesAnswersToOurOffer)
{
    const SdpDescription offer = buildOffer(local(false), MediaDirection::SendRecv);
    struct Case
    {
        const char* name;
        std::string answer;
        status_t status;
        const char* codec;
        unsigned pt;
        int eventPt;
        MediaDirection direction;
    };
    // The direction we keep is the mirror of the answerer's: its sendonly leaves us RecvOnly and
    // its recvonly leaves us SendOnly. Port 0, a codec we did not offer, or an extra media line
    // all fail.
    const std::vector<Case> cases = {
        {"plain", offerText("m=audio 7000 RTP/AVP 0 101", "a=rtpmap:101 telephone-event/8000\r\n"),
         SS_SUCCESS, "PCMU", 0, 101, MediaDirection::SendRecv},
        {"answerer holds", offerText("m=audio 7000 RTP/AVP 8", "a=sendonly\r\n"), SS_SUCCESS,
         "PCMA", 8, -1, MediaDirection::RecvOnly},
        {"answerer only listens", offerText("m=audio 7000 RTP/AVP 8", "a=recvonly\r\n"), SS_SUCCESS,
         "PCMA", 8, -1, MediaDirection::SendOnly},
        {"audio refused", offerText("m=audio 0 RTP/AVP 8", ""), SS_ENOTSUP, nullptr, 0, -1,
         MediaDirection::Inactive},
        {"codec we did not offer", offerText("m=audio 7000 RTP/AVP 18", ""), SS_ENOTSUP, nullptr, 0,
         -1, MediaDirection::Inactive},
        {"more lines than offered", offerText("m=audio 7000 RTP/AVP 8", "", DOOR_VIDEO), SS_EINVAL,
         nullptr, 0, -1, MediaDirection::Inactive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdpDescription answer;
        ASSERT_EQ(parseSdp(c.answer, answer), SS_SUCCESS);
        NegotiatedAudio audio;
        // applyAnswer reads the answer against our own offer; the offer's payload numbers decide
        // what is acceptable.
        ASSERT_EQ(applyAnswer(offer, answer, audio), c.status);
        if (c.status != SS_SUCCESS)
            continue;
        EXPECT_TRUE(audio.active);
        EXPECT_EQ(audio.codec.encodingName, c.codec);
        EXPECT_EQ(audio.codec.payloadType, c.pt);
        EXPECT_EQ(audio.eventPt, c.eventPt);
        EXPECT_EQ(audio.direction, c.direction);
        // The remote address comes from the answer's session-level c= line and the port from its
        // m= line.
        EXPECT_EQ(audio.remoteAddress, "10.0.0.5");
        EXPECT_EQ(audio.remotePort, 7000u);
    }
}

// Each text must fail with SS_EINVAL and an error message, whether it lacks a required line, has a
// malformed port or format list, or holds a control character.
TEST(SdpSession, RefusesTextsThatAreNoDescription)
{
    const std::vector<std::string> bad = {
        "", "hello world",
        "v=0\r\ns=x\r\n",                                                              // no origin
        "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=x\r\nt=0 0\r\nm=audio 9000 RTP/AVP 8\r\n", // no c=
        "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=x\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\nm=audio x "
        "RTP/AVP\r\n",
        // a format list that would make the parser allocate without end
        "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=x\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\nm=audio 9 X/Y 8 "
        "(\r\n",
        "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=x\x01\r\nt=0 0\r\n", // a control character
    };
    for (const std::string& text : bad) {
        SdpDescription description;
        std::string error;
        // The optional third argument receives the reason; it must not be empty for any of these
        // inputs.
        EXPECT_EQ(parseSdp(text, description, &error), SS_EINVAL) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}
