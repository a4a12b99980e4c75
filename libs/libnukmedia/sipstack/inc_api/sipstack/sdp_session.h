#pragma once
// Session descriptions of calls: parsing and printing (over sofia-sip's SDP parser and
// printer) and the offer/answer rules of our audio calls. Everything here is a pure function
// of its arguments: no sockets, no stack thread.
//
// Our audio m-line: "m=audio <even port> RTP/AVP <codecs by priority> <event pt>", an rtpmap
// per codec, "telephone-event/8000" with "a=fmtp:<event pt> 0-15", a direction attribute and
// "a=ptime:20". An offer is answered with the first offered codec we support, telephone-event
// with the offerer's payload type, and every other m-line (video included) with port 0; an
// offer without a usable audio line or without a common codec is refused (488).

#include <sipstack/codec_manager.h>
#include <sipstack/stack_status.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sipstack {

// Bits: 1 we send, 2 we receive (the same bits as the SDP attribute of the describing side).
enum class MediaDirection { Inactive = 0, SendOnly = 1, RecvOnly = 2, SendRecv = 3 };

// The direction as the other side of the description sees it (sendonly <-> recvonly).
MediaDirection reverseDirection(MediaDirection direction);
MediaDirection intersectDirections(MediaDirection a, MediaDirection b);
const char* directionName(MediaDirection direction);

struct SdpFormat
{
    unsigned payloadType = 0;
    std::string encoding; // "PCMA", "telephone-event"; empty for an unknown dynamic type
    unsigned clockRate = 0;
    unsigned channels = 1;
    std::string fmtp;
};

struct SdpMediaLine
{
    std::string media = "audio"; // m= type as written
    std::string proto = "RTP/AVP";
    unsigned port = 0;
    std::vector<std::string> formats;  // as on the m= line
    std::vector<SdpFormat> rtpFormats; // the RTP formats in m= line order (RTP lines only)
    std::string address; // the effective connection address (media c=, else session c=)
    MediaDirection direction = MediaDirection::SendRecv;
    unsigned ptime = 0; // 0: not given

    bool isRtpAudio() const;
};

struct SdpDescription
{
    std::string originUser = "-";
    std::uint64_t sessionId = 0;
    std::uint64_t version = 0;
    std::string originAddress;
    std::string sessionName = "-";
    std::vector<SdpMediaLine> media;
};

// SS_SUCCESS, or SS_EINVAL with the parser's complaint in `error` when the text is not a
// session description (or lacks what a call needs: an origin, a connection address for every
// media line in use).
status_t parseSdp(const std::string& text, SdpDescription& description,
                  std::string* error = nullptr);
// The wire form (CRLF lines); empty when the description cannot be printed.
std::string printSdp(const SdpDescription& description);

// What our side puts into its descriptions.
struct SdpLocal
{
    std::string address; // c= and o=; never 0.0.0.0 (that would mean hold)
    unsigned audioPort = 0;
    std::uint64_t sessionId = 0;
    std::uint64_t version = 0;
    std::vector<CodecInfo> codecs; // offered codecs, by priority
    unsigned telephoneEventPt = 101;
    unsigned ptime = 20;
};

// The codecs to offer, by priority; at equal priority PCMA comes before PCMU.
std::vector<CodecInfo> offerOrder(const std::vector<CodecManager::Entry>& offered);

// The audio that a negotiation settled, from our side.
struct NegotiatedAudio
{
    bool active = false; // an audio line with a common codec and a port
    int mediaIndex = -1; // its m-line
    CodecInfo codec;     // payloadType is the negotiated one
    std::string remoteAddress;
    unsigned remotePort = 0;
    int eventPt = -1; // telephone-event payload type both ways, -1: none
    MediaDirection direction = MediaDirection::Inactive;       // ours
    MediaDirection remoteDirection = MediaDirection::Inactive; // as the peer wrote it
    bool remoteHoldAddress = false;                            // the peer wrote c=0.0.0.0
    unsigned ptime = 20;
};

SdpDescription buildOffer(const SdpLocal& local, MediaDirection direction);

// SS_SUCCESS with `answer` and `audio` filled; SS_ENOTSUP (488) when no audio line with a
// common codec exists. `wanted` is the direction our side wants (sendrecv, or sendonly while
// we hold).
status_t answerOffer(const SdpDescription& offer, const SdpLocal& local, MediaDirection wanted,
                     SdpDescription& answer, NegotiatedAudio& audio);

// Reads the peer's answer to our offer. SS_ENOTSUP when the answer accepts no audio codec
// we offered (or rejects the audio line); SS_EINVAL when it does not fit the offer.
status_t applyAnswer(const SdpDescription& offer, const SdpDescription& answer,
                     NegotiatedAudio& audio);

enum class MediaStatus { None, Active, LocalHold, RemoteHold, Inactive };
const char* mediaStatusName(MediaStatus status);

// The call's media status from the settled audio and whether our side holds.
MediaStatus mediaStatus(const NegotiatedAudio& audio, bool localHold);

} // namespace sipstack
