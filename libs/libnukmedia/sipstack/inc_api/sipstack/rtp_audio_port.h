#pragma once
// The RTP audio stream of a call as a media port, on oRTP.
//
// Each port has RTP and RTCP sockets of its own, on an even port of the account's range and
// the next one (ports in use are skipped; the search is bounded by the range). Frames put to
// the port are encoded with the negotiated codec and sent (when the direction sends and a
// remote address is known), a frame without audio as the codec's silence; getFrame reads oRTP's adaptive jitter buffer and decodes one
// frame (a frame lost or late is concealed with silence). RFC 2833 digits go out on the
// audio clock: marker on the first packet, one timestamp per event, three end packets;
// received events are handed to the digit handler once per event.
//
// The port's PCM rate is fixed at creation; a codec of another rate is resampled inside, so
// the codec, the direction and the remote address can change in place (`update`) while the
// port stays in its bridge slot.
//
// Threads: getFrame and putFrame run on the clocking thread; they never wait for another
// thread (when `update` holds the port, the frame is skipped) and do not log per frame. The
// digit handler runs on the clocking thread too: it must hand the digit on without waiting.
// Everything else may be called from any thread.

#include <sipstack/codec_manager.h>
#include <sipstack/port_media.h>
#include <sipstack/sdp_session.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sipstack {

struct RtpPortConfig
{
    std::string bindAddress = "0.0.0.0";
    int portStart = 4000;   // the first even port at or above it is tried first
    int portRange = 1000;   // ports portStart .. portStart + portRange - 1
    unsigned clockRate = 0; // PCM rate of the port; 0: the first codec's
    unsigned jitterNominalMs = 60;
    unsigned jitterMaxMs = 300;
    std::string name = "rtp";
    // An exact local port instead of the range search: RTP on localPort, RTCP on the next
    // port; localPort 0 takes any free pair.
    bool exactPort = false;
    unsigned localPort = 0;
    // Receiving from a multicast group: the sockets are bound to the group (not to
    // bindAddress), join it on any interface and, for this case only, reuse the address so
    // that several receivers of one host can share the group.
    std::string multicastGroup;
    // Sending to a multicast group: the TTL of the packets (-1: not multicast); the sockets'
    // multicast loop is switched off.
    int multicastTtl = -1;
};

// What the stream sends and receives; the SDP negotiation's outcome.
struct RtpStreamSettings
{
    CodecInfo codec; // payloadType is the negotiated one
    std::string remoteAddress;
    unsigned remotePort = 0; // RTCP goes to the next port
    int eventPt = -1;        // telephone-event payload type, -1: none
    MediaDirection direction = MediaDirection::SendRecv;

    static RtpStreamSettings from(const NegotiatedAudio& audio);
};

struct RtpStreamStats
{
    std::uint64_t packetsSent = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t packetsReceived = 0;
    std::uint64_t bytesReceived = 0;
    std::int64_t packetsLost = 0;
    std::uint64_t packetsLate = 0;
    std::uint64_t packetsDiscarded = 0;
    std::uint64_t packetsWrongType = 0; // RTP of a payload type not negotiated
    std::uint64_t framesDecoded = 0;
    std::uint64_t framesConcealed = 0;
    std::uint64_t framesSkipped = 0; // clock ticks that met the port busy with an update
    std::uint32_t jitter = 0;        // interarrival jitter in RTP clock units
    float jitterBufferMs = 0;        // mean jitter buffer size
    unsigned digitsSent = 0;
    unsigned digitsReceived = 0;
    std::uint32_t ssrc = 0;
};

class RtpAudioPort : public MediaPort
{
public:
    static constexpr std::uint32_t SIGNATURE = makePortSignature('R', 'T', 'P', 'A');

    // SS_ETOOMANY when no even port pair of the range is free; SS_EINVAL for a codec the
    // registry does not know or an invalid range. The registry must outlive the port.
    static status_t create(const RtpPortConfig& config, const CodecManager& codecs,
                           const RtpStreamSettings& settings, std::unique_ptr<RtpAudioPort>& port);
    ~RtpAudioPort() override;

    unsigned localPort() const;
    std::uint32_t ssrc() const;
    // Changes codec, direction and remote address in place; SS_EINVAL for an unknown codec
    // or an unusable remote address (the port keeps its settings then).
    status_t update(const RtpStreamSettings& settings);
    RtpStreamSettings settings() const;
    // Queues an RFC 2833 digit (0-9, *, #, A-D); SS_EINVAL for another character, SS_EINVALIDOP
    // when no telephone-event type was negotiated or the stream does not send, SS_EBUSY when
    // too many digits wait.
    status_t sendDtmf(char digit);
    // Called on the clocking thread once per received event; set before the port is clocked.
    void setDigitHandler(std::function<void(char)> handler);
    RtpStreamStats stats() const;

    status_t getFrame(Frame& frame) override;
    status_t putFrame(const Frame& frame) override;

    struct State; // internal

private:
    RtpAudioPort(PortInfo info, std::unique_ptr<State> state);
    static status_t finishCreate(const RtpPortConfig& config, std::unique_ptr<State> state,
                                 const RtpStreamSettings& settings,
                                 std::unique_ptr<RtpAudioPort>& port);
    std::unique_ptr<State> m_state;
};

// The digit of an RFC 2833 event number, 0 when it is none we know.
char dtmfDigitOfEvent(int event);
// The event number of a digit, -1 for a character that is no digit we send.
int dtmfEventOfDigit(char digit);

} // namespace sipstack
