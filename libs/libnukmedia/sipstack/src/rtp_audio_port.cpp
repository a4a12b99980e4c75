// The RTP audio stream of a call on oRTP: sockets, codec, jitter buffer, RFC 2833 digits.

#include <sipstack/rtp_audio_port.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_random.h>

#include "port_resample.h"

#include <ortp/ortp.h>
#include <ortp/telephonyevents.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace sipstack {

namespace {

const char* const SENDER = "rtp_audio";
constexpr unsigned MAX_PENDING_DIGITS = 32;
constexpr unsigned DIGIT_FRAMES = 5; // 100 ms of tone at 20 ms frames
constexpr unsigned END_PACKETS = 3;
constexpr std::size_t RING_SAMPLES = 8192;
constexpr int MAX_PORT_ATTEMPTS = 1000;
constexpr int NEW_STREAM_PACKETS = 4; // of a new SSRC in a row, after its first, to follow it
// How long the sender that holds the port must have been quiet before a sender whose address
// speaks no more for the peer takes the port.
constexpr std::int64_t HOLDER_QUIET_US = 500000;
// Packets of other senders dropped in one read before the rest waits for the next frame.
constexpr int MAX_DROPPED_PER_READ = 256;

void ortpLog(const char* domain, BctbxLogLevel level, const char* format, va_list args)
{
    (void)domain;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    stackLog(level >= BCTBX_LOG_ERROR ? 1 : 2, "ortp", "%s", text);
}

void initOrtp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ortp_init();
        // oRTP's errors come per packet (a peer's stray packets); our own lines tell what
        // failed.
        ortp_set_log_level_mask(ORTP_LOG_DOMAIN, ORTP_FATAL);
        ortp_set_log_handler(&ortpLog);
    });
}

// A sender's address, IPv4 as an IPv4-mapped IPv6 address.
struct SourceAddress
{
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;
};

bool sourceOf(const sockaddr* address, socklen_t length, SourceAddress& source)
{
    source = SourceAddress{};
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        source.ip[10] = 0xff;
        source.ip[11] = 0xff;
        std::memcpy(&source.ip[12], &v4->sin_addr, 4);
        source.port = ntohs(v4->sin_port);
        return true;
    }
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::memcpy(source.ip.data(), &v6->sin6_addr, 16);
        source.port = ntohs(v6->sin6_port);
        return true;
    }
    return false;
}

// The address that the SDP names, when it is a numeric one.
bool sourceOf(const std::string& ip, unsigned port, SourceAddress& source)
{
    source = SourceAddress{};
    source.port = static_cast<std::uint16_t>(port);
    in_addr v4{};
    if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
        source.ip[10] = 0xff;
        source.ip[11] = 0xff;
        std::memcpy(&source.ip[12], &v4, 4);
        return true;
    }
    return ::inet_pton(AF_INET6, ip.c_str(), source.ip.data()) == 1;
}

PayloadType* payloadTypeFor(const CodecInfo& codec)
{
    PayloadType const* base = nullptr;
    if (codec.encodingName == "PCMU")
        base = &payload_type_pcmu8000;
    else if (codec.encodingName == "PCMA")
        base = &payload_type_pcma8000;
    else if (codec.encodingName == "G722")
        base = &payload_type_g722;
    return base != nullptr ? payload_type_clone(base) : nullptr;
}

} // namespace

char dtmfDigitOfEvent(int event)
{
    static const char digits[] = "0123456789*#ABCD";
    return event >= 0 && event < 16 ? digits[event] : '\0';
}

int dtmfEventOfDigit(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    switch (digit) {
    case '*':
        return 10;
    case '#':
        return 11;
    case 'A':
    case 'a':
        return 12;
    case 'B':
    case 'b':
        return 13;
    case 'C':
    case 'c':
        return 14;
    case 'D':
    case 'd':
        return 15;
    default:
        return -1;
    }
}

RtpStreamSettings RtpStreamSettings::from(const NegotiatedAudio& audio)
{
    RtpStreamSettings settings;
    settings.codec = audio.codec;
    settings.remoteAddress = audio.remoteAddress;
    settings.remotePort = audio.remotePort;
    settings.eventPt = audio.eventPt;
    settings.direction = audio.direction;
    return settings;
}

// Everything of the stream. `mutex` guards it between the clocking thread (which only
// tries it) and the others.
struct RtpAudioPort::State
{
    std::mutex mutex;
    const CodecManager* codecs = nullptr;
    RtpSession* session = nullptr;
    RtpProfile* profile = nullptr;
    RtpStreamSettings settings;
    std::unique_ptr<Codec> codec;
    unsigned portRate = 0;
    unsigned localPort = 0;
    std::uint32_t ssrc = 0;
    int rtpSocket = -1;
    bool sending = false;   // direction sends and a remote is known
    bool receiving = false; // direction receives

    // conversion between the port's rate and the codec's
    std::unique_ptr<media::Resampler> toCodec;
    std::unique_ptr<media::Resampler> fromCodec;
    std::vector<std::int16_t> codecPcm; // one frame at the codec's rate
    std::vector<std::uint8_t> payload;

    // decoded samples at the codec's rate, waiting for the next frames
    std::array<std::int16_t, RING_SAMPLES> ring{};
    std::size_t ringStart = 0;
    std::size_t ringCount = 0;
    std::vector<std::int16_t> packetPcm;

    std::uint32_t sendTs = 0;
    std::uint32_t recvTs = 0;

    // digits to send, and the event on the way
    std::array<int, MAX_PENDING_DIGITS> pending{};
    unsigned pendingStart = 0;
    unsigned pendingCount = 0;
    int eventCode = -1;
    unsigned eventFrame = 0;
    std::uint32_t eventTs = 0;

    // The sender whose packets go on to oRTP (see `admit`), and the address the SDP names.
    bool sdpKnown = false;
    SourceAddress sdpSource;
    bool holding = false;
    SourceAddress holder;
    std::int64_t holderLastUs = 0; // arrival of its last packet

    std::function<void(char)> digitHandler;
    std::atomic<std::uint64_t> framesDecoded{0};
    std::atomic<std::uint64_t> framesConcealed{0};
    std::atomic<std::uint64_t> framesSkipped{0};
    std::atomic<std::uint64_t> wrongType{0};
    std::atomic<unsigned> digitsSent{0};
    std::atomic<unsigned> digitsReceived{0};

    ~State()
    {
        if (session != nullptr)
            rtp_session_destroy(session);
        if (profile != nullptr)
            rtp_profile_destroy(profile);
    }

    unsigned rtpSamplesPerFrame() const { return settings.codec.rtpClockRate * 20 / 1000; }

    // Applies settings; called with the mutex held (or before the port is shared).
    status_t apply(const RtpStreamSettings& next)
    {
        const bool remoteChanged =
            next.remoteAddress != settings.remoteAddress || next.remotePort != settings.remotePort;
        if (remoteChanged && !next.remoteAddress.empty() && next.remotePort != 0 &&
            next.remoteAddress != "0.0.0.0") {
            if (rtp_session_set_remote_addr_and_port(session, next.remoteAddress.c_str(),
                                                     static_cast<int>(next.remotePort),
                                                     static_cast<int>(next.remotePort + 1)) != 0) {
                stackLog(1, SENDER, "Invalid remote RTP address %s:%u", next.remoteAddress.c_str(),
                         next.remotePort);
                return SS_EINVAL;
            }
        }
        const bool codecChanged = !codec ||
                                  next.codec.encodingName != settings.codec.encodingName ||
                                  next.codec.payloadType != settings.codec.payloadType ||
                                  next.eventPt != settings.eventPt;
        if (codecChanged) {
            // By name: the codec's PCM rate is the registry's (G.722 samples at 16 kHz).
            std::unique_ptr<Codec> opened = codecs->openCodec(next.codec.encodingName + "/");
            if (!opened)
                return SS_EINVAL;
            RtpProfile* nextProfile = rtp_profile_new("call");
            PayloadType* audio = payloadTypeFor(opened->info());
            if (nextProfile == nullptr || audio == nullptr) {
                if (nextProfile != nullptr)
                    rtp_profile_destroy(nextProfile);
                return SS_ENOMEM;
            }
            rtp_profile_set_payload(nextProfile, static_cast<int>(next.codec.payloadType), audio);
            if (next.eventPt >= 0 && next.eventPt < 128 &&
                static_cast<unsigned>(next.eventPt) != next.codec.payloadType)
                rtp_profile_set_payload(nextProfile, next.eventPt,
                                        payload_type_clone(&payload_type_telephone_event));
            rtp_session_set_profile(session, nextProfile);
            rtp_session_set_payload_type(session, static_cast<int>(next.codec.payloadType));
            if (profile != nullptr)
                rtp_profile_destroy(profile);
            profile = nextProfile;
            const unsigned codecRate = opened->info().clockRate;
            toCodec.reset();
            fromCodec.reset();
            if (codecRate != portRate) {
                toCodec = std::make_unique<media::Resampler>(portRate, codecRate, 5);
                fromCodec = std::make_unique<media::Resampler>(codecRate, portRate, 5);
            }
            const std::size_t samples = opened->info().samplesPerFrame();
            codecPcm.assign(samples, 0);
            payload.assign(samples * 2 + 16, 0);
            // A packet may hold up to 120 ms.
            packetPcm.assign(std::size_t(codecRate) * 120 / 1000 * 2, 0);
            ringStart = 0;
            ringCount = 0;
            codec = std::move(opened);
            rtp_session_resync(session);
        }
        // A stream that starts receiving again (a resume) or comes from elsewhere may start
        // over with new numbers: the jitter buffer begins afresh.
        const bool receiveAgain = (static_cast<unsigned>(next.direction) & 2u) != 0 &&
                                  (static_cast<unsigned>(settings.direction) & 2u) == 0;
        if (!codecChanged && (receiveAgain || remoteChanged))
            rtp_session_resync(session);
        settings = next;
        sdpKnown = sourceOf(next.remoteAddress, next.remotePort, sdpSource);
        settings.codec.clockRate = codec->info().clockRate;
        settings.codec.rtpClockRate = codec->info().rtpClockRate;
        if (settings.eventPt < 0)
            eventCode = -1;
        receiving = (static_cast<unsigned>(settings.direction) & 2u) != 0;
        sending = (static_cast<unsigned>(settings.direction) & 1u) != 0 &&
                  !settings.remoteAddress.empty() && settings.remoteAddress != "0.0.0.0" &&
                  settings.remotePort != 0;
        return SS_SUCCESS;
    }

    // How strongly a sender's address speaks for the peer: 2 the address and port that the
    // SDP names, 1 that host from another port, 0 any other (or no SDP address known).
    int rankOf(const SourceAddress& source) const
    {
        if (!sdpKnown || source.ip != sdpSource.ip)
            return 0;
        return source.port == sdpSource.port ? 2 : 1;
    }

    // Whether a packet that arrived from `source` at `arrivalUs` goes on to oRTP; `taken`
    // tells that its sender has just taken the port. The sender that holds the port keeps
    // it while it sends; another sender takes it at once when its address speaks more for
    // the peer, else only when the holder has been quiet for HOLDER_QUIET_US. A packet that
    // cannot be this call's audio (no RTP, or a payload type neither the codec's nor the
    // digits') takes nothing. So a stray that comes first yields to the peer's SDP address,
    // and one that sends in bursts never takes the port from a peer that is sending; a peer
    // whose packets come from elsewhere (NAT, a relay, another port) takes a free port, or
    // one whose holder has gone quiet.
    bool admit(const SourceAddress& source, const std::uint8_t* data, int size,
               std::int64_t arrivalUs, bool& taken)
    {
        taken = false;
        if (holding && source.ip == holder.ip && source.port == holder.port) {
            holderLastUs = arrivalUs;
            return true;
        }
        if (size < 12 || (data[0] >> 6) != 2)
            return false;
        const unsigned pt = data[1] & 0x7fu;
        if (pt != settings.codec.payloadType && static_cast<int>(pt) != settings.eventPt)
            return false;
        if (holding && rankOf(source) <= rankOf(holder) &&
            arrivalUs - holderLastUs < HOLDER_QUIET_US)
            return false;
        holding = true;
        holder = source;
        holderLastUs = arrivalUs;
        taken = true;
        return true;
    }

    void sendEventPacket(bool end, bool first)
    {
        mblk_t* packet = rtp_session_create_telephone_event_packet(session, first ? 1 : 0);
        if (packet == nullptr)
            return;
        const unsigned frames = std::min(eventFrame + 1, DIGIT_FRAMES);
        const auto duration = static_cast<std::uint16_t>(frames * rtpSamplesPerFrame());
        rtp_session_add_telephone_event(session, packet, static_cast<std::uint8_t>(eventCode),
                                        end ? 1 : 0, 10, duration);
        rtp_session_sendm_with_ts(session, packet, eventTs);
    }

    // One clock tick of digit sending; true while an event uses the tick.
    bool runDigits()
    {
        if (eventCode < 0) {
            if (pendingCount == 0)
                return false;
            eventCode = pending[pendingStart];
            pendingStart = (pendingStart + 1) % MAX_PENDING_DIGITS;
            --pendingCount;
            eventFrame = 0;
            eventTs = sendTs;
        }
        if (eventFrame + 1 < DIGIT_FRAMES) {
            sendEventPacket(false, eventFrame == 0);
        } else {
            for (unsigned i = 0; i < END_PACKETS; ++i)
                sendEventPacket(true, eventFrame == 0 && i == 0);
            eventCode = -1;
            digitsSent.fetch_add(1, std::memory_order_relaxed);
        }
        ++eventFrame;
        return true;
    }

    void pushDecoded(const std::int16_t* samples, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (ringCount == RING_SAMPLES) { // overrun: the oldest goes
                ringStart = (ringStart + 1) % RING_SAMPLES;
                --ringCount;
            }
            ring[(ringStart + ringCount) % RING_SAMPLES] = samples[i];
            ++ringCount;
        }
    }

    void popDecoded(std::int16_t* out, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = ring[ringStart];
            ringStart = (ringStart + 1) % RING_SAMPLES;
        }
        ringCount -= count;
    }
};

namespace {

void telephoneEventReceived(RtpSession*, void* event, void* user, void*)
{
    auto* state = static_cast<RtpAudioPort::State*>(user);
    const char digit = dtmfDigitOfEvent(static_cast<int>(reinterpret_cast<long>(event)));
    if (digit == '\0')
        return;
    state->digitsReceived.fetch_add(1, std::memory_order_relaxed);
    if (state->digitHandler)
        state->digitHandler(digit);
}

// oRTP follows a new SSRC (on the clocking thread, inside getFrame): the new stream's
// timestamps have nothing to do with the old one's, so the jitter buffer starts over, and
// what is left of the old stream, in the jitter buffer or decoded, goes.
void receivedStreamChanged(RtpSession* session, void* user, void*, void*)
{
    auto* state = static_cast<RtpAudioPort::State*>(user);
    rtp_session_resync(session);
    state->ringStart = 0;
    state->ringCount = 0;
}

// The RTP socket's end of oRTP's transport: it reads the packets and hands on only those of
// the sender that holds the port (State::admit); oRTP's own sending is kept.
int transportSocket(RtpTransport* transport)
{
    return static_cast<RtpAudioPort::State*>(transport->data)->rtpSocket;
}

int transportSend(RtpTransport* transport, mblk_t* packet, int flags, const sockaddr* to,
                  socklen_t toLength)
{
    auto* state = static_cast<RtpAudioPort::State*>(transport->data);
    return rtp_session_sendto(state->session, TRUE, packet, flags, to, toLength);
}

int transportReceive(RtpTransport* transport, mblk_t* packet, int flags, sockaddr* from,
                     socklen_t* fromLength)
{
    auto* state = static_cast<RtpAudioPort::State*>(transport->data);
    RtpSession* session = state->session;
    if (from == nullptr || fromLength == nullptr)
        return rtp_session_recvfrom(session, TRUE, packet, flags, from, fromLength);
    // A new SSRC of the holder's is followed after a few packets in a row (its next prompt);
    // a sender that has just taken the port is followed at once (oRTP parses each packet
    // before it reads the next).
    rtp_session_set_ssrc_changed_threshold(session, NEW_STREAM_PACKETS);
    const socklen_t capacity = *fromLength;
    for (int dropped = 0; dropped < MAX_DROPPED_PER_READ; ++dropped) {
        *fromLength = capacity;
        packet->timestamp = timeval{};
        const int size = rtp_session_recvfrom(session, TRUE, packet, flags, from, fromLength);
        if (size <= 0)
            return size;
        SourceAddress source;
        if (!sourceOf(from, *fromLength, source))
            continue;
        // The kernel's arrival time (oRTP asks for it), so that packets read late together
        // keep their order in time.
        timeval arrival = packet->timestamp;
        if (arrival.tv_sec == 0 && arrival.tv_usec == 0)
            ::gettimeofday(&arrival, nullptr);
        const std::int64_t arrivalUs = std::int64_t(arrival.tv_sec) * 1000000 + arrival.tv_usec;
        bool taken = false;
        if (state->admit(source, packet->b_wptr, size, arrivalUs, taken)) {
            if (taken)
                rtp_session_set_ssrc_changed_threshold(session, 0);
            return size;
        }
    }
    errno = EWOULDBLOCK;
    return -1;
}

void transportClose(RtpTransport*)
{
    // The socket is the session's: oRTP closes it.
}

void transportDestroy(RtpTransport* transport)
{
    delete transport;
}

} // namespace

status_t RtpAudioPort::create(const RtpPortConfig& config, const CodecManager& codecs,
                              const RtpStreamSettings& settings,
                              std::unique_ptr<RtpAudioPort>& port)
{
    port.reset();
    const bool fixedPort = config.exactPort || !config.multicastGroup.empty();
    if (!fixedPort && (config.portStart <= 0 || config.portStart > 65534 || config.portRange < 2))
        return SS_EINVAL;
    std::unique_ptr<Codec> probe = codecs.openCodec(settings.codec.encodingName + "/");
    if (!probe) {
        stackLog(1, SENDER, "No codec %s for an RTP stream", settings.codec.encodingName.c_str());
        return SS_EINVAL;
    }
    initOrtp();
    auto state = std::make_unique<State>();
    state->codecs = &codecs;
    state->portRate = config.clockRate != 0 ? config.clockRate : probe->info().clockRate;
    state->session = rtp_session_new(RTP_SESSION_SENDRECV);
    if (state->session == nullptr)
        return SS_ENOMEM;
    RtpSession* session = state->session;
    rtp_session_set_scheduling_mode(session, 0);
    rtp_session_set_blocking_mode(session, 0);
    // Address reuse would let two streams share a port; only multicast receive needs it.
    const bool multicastReceive = !config.multicastGroup.empty();
    rtp_session_set_reuseaddr(session, multicastReceive ? TRUE : FALSE);
    rtp_session_enable_rtcp(session, TRUE);
    // The stream is sent to the SDP's address: symmetric RTP would send the call's audio to
    // whichever sender reached the port, and connected mode would hear only the SDP's
    // address (never a peer behind NAT or a relay). Which sender is heard is chosen before
    // oRTP sees the packets (State::admit): other senders' packets (a stream sent to an
    // earlier holder of the port, a camera's video) never reach the jitter buffer, which
    // they would flood with timestamps of their own and silence the peer. A new stream of
    // the sender heard (a door station playing its next prompt) is followed after a few
    // packets in a row.
    rtp_session_set_symmetric_rtp(session, FALSE);
    rtp_session_set_ssrc_changed_threshold(session, NEW_STREAM_PACKETS);
    state->ssrc = randomU32();
    rtp_session_set_ssrc(session, state->ssrc);
    state->sendTs = randomU32();
    JBParameters jb;
    rtp_session_get_jitter_buffer_params(session, &jb);
    jb.enabled = TRUE;
    jb.adaptive = TRUE;
    jb.nom_size = static_cast<int>(config.jitterNominalMs);
    jb.min_size = std::min<int>(jb.nom_size, 20);
    jb.max_size = static_cast<int>(std::max(config.jitterMaxMs, config.jitterNominalMs));
    jb.max_packets = 100;
    rtp_session_set_jitter_buffer_params(session, &jb);

    if (fixedPort) {
        // The given port pair (any free one for port 0); a group is bound and joined.
        const int rtpPort = config.localPort != 0 ? static_cast<int>(config.localPort) : -1;
        const int rtcpPort = config.localPort != 0 ? rtpPort + 1 : -1;
        const std::string& address = multicastReceive ? config.multicastGroup : config.bindAddress;
        if (config.localPort > 65534 ||
            rtp_session_set_local_addr(session, address.c_str(), rtpPort, rtcpPort) != 0) {
            stackLog(1, SENDER, "Cannot bind RTP sockets to %s:%u", address.c_str(),
                     config.localPort);
            return SS_EBUSY;
        }
        state->localPort = static_cast<unsigned>(rtp_session_get_local_port(session));
        // Such a stream may also be sent to a broadcast address.
        const int on = 1;
        for (const int fd :
             {rtp_session_get_rtp_socket(session), rtp_session_get_rtcp_socket(session)})
            if (fd >= 0)
                ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        return finishCreate(config, std::move(state), settings, port);
    }
    // The first free even pair of the range.
    const int first = config.portStart + (config.portStart & 1);
    const int last = std::min(65534, config.portStart + config.portRange - 2);
    int attempts = 0;
    for (int rtpPort = first; rtpPort <= last && attempts < MAX_PORT_ATTEMPTS;
         rtpPort += 2, ++attempts) {
        if (rtp_session_set_local_addr(session, config.bindAddress.c_str(), rtpPort, rtpPort + 1) ==
            0) {
            state->localPort = static_cast<unsigned>(rtpPort);
            break;
        }
    }
    if (state->localPort == 0) {
        stackLog(1, SENDER, "No free RTP port pair on %s in %d..%d", config.bindAddress.c_str(),
                 first, last + 1);
        return SS_ETOOMANY;
    }
    return finishCreate(config, std::move(state), settings, port);
}

status_t RtpAudioPort::finishCreate(const RtpPortConfig& config, std::unique_ptr<State> state,
                                    const RtpStreamSettings& settings,
                                    std::unique_ptr<RtpAudioPort>& port)
{
    RtpSession* session = state->session;
    if (config.multicastTtl >= 0) {
        rtp_session_set_multicast_ttl(session, config.multicastTtl);
        rtp_session_set_multicast_loopback(session, 0);
    }
    rtp_session_signal_connect(session, "telephone-event",
                               reinterpret_cast<RtpCallback>(&telephoneEventReceived), state.get());
    rtp_session_signal_connect(session, "ssrc_changed", &receivedStreamChanged, state.get());
    RtpTransport* rtpTransport = nullptr;
    RtpTransport* rtcpTransport = nullptr;
    rtp_session_get_transports(session, &rtpTransport, &rtcpTransport);
    state->rtpSocket = rtp_session_get_rtp_socket(session);
    if (rtpTransport == nullptr || meta_rtp_transport_get_endpoint(rtpTransport) != nullptr) {
        stackLog(1, SENDER, "No RTP transport to read the stream through");
        return SS_EUNKNOWN;
    }
    auto* endpoint = new RtpTransport{};
    endpoint->data = state.get();
    endpoint->session = session;
    endpoint->t_getsocket = &transportSocket;
    endpoint->t_sendto = &transportSend;
    endpoint->t_recvfrom = &transportReceive;
    endpoint->t_close = &transportClose;
    endpoint->t_destroy = &transportDestroy;
    meta_rtp_transport_set_endpoint(rtpTransport, endpoint);
    const status_t status = state->apply(settings);
    if (status != SS_SUCCESS)
        return status;

    PortInfo info;
    info.name = config.name;
    info.signature = SIGNATURE;
    info.clockRate = state->portRate;
    info.channelCount = 1;
    info.samplesPerFrame = state->portRate * 20 / 1000;
    port.reset(new RtpAudioPort(info, std::move(state)));
    stackLog(4, SENDER, "RTP stream on %s:%u, SSRC %08x, %s", config.bindAddress.c_str(),
             port->localPort(), port->ssrc(), settings.codec.encodingName.c_str());
    return SS_SUCCESS;
}

RtpAudioPort::RtpAudioPort(PortInfo info, std::unique_ptr<State> state)
    : MediaPort(std::move(info))
    , m_state(std::move(state))
{
}

RtpAudioPort::~RtpAudioPort() = default;

unsigned RtpAudioPort::localPort() const
{
    return m_state->localPort;
}

std::uint32_t RtpAudioPort::ssrc() const
{
    return m_state->ssrc;
}

status_t RtpAudioPort::update(const RtpStreamSettings& settings)
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->apply(settings);
}

RtpStreamSettings RtpAudioPort::settings() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->settings;
}

status_t RtpAudioPort::sendDtmf(char digit)
{
    const int event = dtmfEventOfDigit(digit);
    if (event < 0)
        return SS_EINVAL;
    std::lock_guard<std::mutex> guard(m_state->mutex);
    State& s = *m_state;
    if (s.settings.eventPt < 0 || !s.sending)
        return SS_EINVALIDOP;
    if (s.pendingCount == MAX_PENDING_DIGITS)
        return SS_EBUSY;
    s.pending[(s.pendingStart + s.pendingCount) % MAX_PENDING_DIGITS] = event;
    ++s.pendingCount;
    return SS_SUCCESS;
}

void RtpAudioPort::setDigitHandler(std::function<void(char)> handler)
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->digitHandler = std::move(handler);
}

RtpStreamStats RtpAudioPort::stats() const
{
    RtpStreamStats result;
    std::lock_guard<std::mutex> guard(m_state->mutex);
    const State& s = *m_state;
    if (rtp_stats_t const* stats = rtp_session_get_stats(s.session)) {
        result.packetsSent = stats->packet_sent;
        result.bytesSent = stats->sent;
        result.packetsReceived = stats->packet_recv;
        result.bytesReceived = stats->hw_recv;
        result.packetsLost = stats->cum_packet_loss;
        result.packetsLate = stats->outoftime;
        result.packetsDiscarded = stats->discarded;
    }
    if (jitter_stats_t const* jitter = rtp_session_get_jitter_stats(s.session)) {
        result.jitter = jitter->jitter;
        result.jitterBufferMs = jitter->jitter_buffer_size_ms;
    }
    result.packetsWrongType = s.wrongType.load();
    result.framesDecoded = s.framesDecoded.load();
    result.framesConcealed = s.framesConcealed.load();
    result.framesSkipped = s.framesSkipped.load();
    result.digitsSent = s.digitsSent.load();
    result.digitsReceived = s.digitsReceived.load();
    result.ssrc = s.ssrc;
    return result;
}

status_t RtpAudioPort::getFrame(Frame& frame)
{
    State& s = *m_state;
    frame.type = FrameType::None;
    frame.sampleCount = 0;
    std::unique_lock<std::mutex> guard(s.mutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        s.framesSkipped.fetch_add(1, std::memory_order_relaxed);
        return SS_SUCCESS;
    }
    const std::size_t need = s.codecPcm.size();
    const std::uint32_t frameEnd = s.recvTs + s.rtpSamplesPerFrame() - 1;
    s.recvTs += s.rtpSamplesPerFrame();
    // Every packet due by the end of this frame (a packet may hold less or more than one).
    for (int round = 0; round < 8; ++round) {
        mblk_t* packet = rtp_session_recvm_with_ts(s.session, frameEnd);
        if (packet == nullptr)
            break;
        unsigned char* data = nullptr;
        const int size = rtp_get_payload(packet, &data);
        if (rtp_get_payload_type(packet) != s.settings.codec.payloadType) {
            s.wrongType.fetch_add(1, std::memory_order_relaxed);
        } else if (s.receiving && size > 0) {
            const std::size_t samples = s.codec->decode(data, static_cast<std::size_t>(size),
                                                        s.packetPcm.data(), s.packetPcm.size());
            s.pushDecoded(s.packetPcm.data(), samples);
        }
        freemsg(packet);
    }
    if (!s.receiving)
        return SS_SUCCESS;
    if (s.ringCount < need) {
        s.framesConcealed.fetch_add(1, std::memory_order_relaxed);
        return SS_SUCCESS; // a lost or late frame is heard as silence
    }
    const std::size_t out = m_info.samplesPerFrame;
    if (s.fromCodec) {
        s.popDecoded(s.codecPcm.data(), need);
        s.fromCodec->process(s.codecPcm.data(), unsigned(need), frame.samples, unsigned(out));
    } else {
        s.popDecoded(frame.samples, need);
    }
    frame.type = FrameType::Audio;
    frame.sampleCount = out;
    s.framesDecoded.fetch_add(1, std::memory_order_relaxed);
    return SS_SUCCESS;
}

status_t RtpAudioPort::putFrame(const Frame& frame)
{
    State& s = *m_state;
    std::unique_lock<std::mutex> guard(s.mutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        s.framesSkipped.fetch_add(1, std::memory_order_relaxed);
        return SS_SUCCESS;
    }
    const std::uint32_t ts = s.sendTs;
    s.sendTs += s.rtpSamplesPerFrame();
    if (!s.sending) {
        s.eventCode = -1;
        return SS_SUCCESS;
    }
    // The digit's packets take the place of audio; the timestamp runs on.
    const std::uint32_t saved = s.sendTs;
    s.sendTs = ts;
    const bool digit = s.runDigits();
    s.sendTs = saved;
    if (digit)
        return SS_SUCCESS;
    const std::size_t need = s.codecPcm.size();
    const bool audio = frame.type == FrameType::Audio && frame.samples != nullptr &&
                       frame.sampleCount >= m_info.samplesPerFrame;
    if (!audio)
        std::fill(s.codecPcm.begin(), s.codecPcm.end(), 0); // silence keeps the stream going
    else if (s.toCodec)
        s.toCodec->process(frame.samples, m_info.samplesPerFrame, s.codecPcm.data(),
                           unsigned(need));
    else
        std::copy_n(frame.samples, need, s.codecPcm.begin());
    const std::size_t bytes =
        s.codec->encode(s.codecPcm.data(), need, s.payload.data(), s.payload.size());
    if (bytes > 0)
        rtp_session_send_with_ts(s.session, s.payload.data(), static_cast<int>(bytes), ts);
    return SS_SUCCESS;
}

} // namespace sipstack
