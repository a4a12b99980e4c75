// RTP audio streams: sockets, codec and direction of the stack layer's RTP audio port.

#include "pj_stream.h"
#include "pj_log_levels.h"

#include <sipstack/codec_manager.h>
#include <sipstack/pool_factory.h>
#include <sipstack/stack_log.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace nukMedia {

using namespace sipstack;

namespace {

const char* const SENDER = "pj_stream.c";

bool isMulticast(const std::string& address)
{
    in_addr parsed{};
    if (address.empty() || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return false;
    const std::uint32_t host = ntohl(parsed.s_addr);
    return host >= 0xE0000000u && host <= 0xEFFFFFFFu;
}

bool isIpv4(const std::string& address)
{
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

// Works out the direction the port should really use: the configured bits minus the paused bits,
// or Inactive while the stream is not started. For example, direction 3 with paused 1 gives 3 & ~1
// & 3 = 2, so the stream only receives. The cast turns that bit value straight into the enumerator
// of the same number.
MediaDirection effectiveDirection(const AudioStream& stream)
{
    if (!stream.started)
        return MediaDirection::Inactive;
    return static_cast<MediaDirection>(stream.direction & ~stream.paused & 3u);
}

status_t applyDirection(AudioStream& stream)
{
    RtpStreamSettings settings = stream.settings;
    settings.direction = effectiveDirection(stream);
    return stream.port->update(settings);
}

} // namespace

status_t CreateAudioStream(Pool* pool, const CodecManager* codecs, const std::string& codecName,
                           unsigned direction, unsigned remotePort,
                           const std::string& remoteAddress, unsigned localPort,
                           const std::string& localAddress, unsigned multicastTtl,
                           AudioStream** out)
{
    // A direction above 3 or a port number above 65535 is refused before anything is logged or
    // allocated.
    if (pool == nullptr || codecs == nullptr || out == nullptr || direction > 3 ||
        remotePort > 65535 || localPort > 65535)
        return SS_EINVAL;
    *out = nullptr;
    const bool multicast = isMulticast(remoteAddress);
    // A group address cannot be both sent to and received from, so direction 3 to a multicast
    // address fails before the codec lookup.
    if (multicast && direction == 3) {
        stackLog(LOG_ERROR, SENDER, "Duplex to multicast address not possible");
        return SS_MEDIA_ERROR;
    }
    if (multicast)
        stackLog(LOG_INFO, SENDER, "Using multicast address %s:%u for rtp socket, ttl=%u, loop=%u",
                 remoteAddress.c_str(), remotePort, multicastTtl, 0u);
    else
        stackLog(LOG_INFO, SENDER, "Using unicast address %s:%u for rtp socket",
                 remoteAddress.c_str(), remotePort);

    // The first entry found for the codec name supplies the codec info; the empty-name check also
    // rejects an empty name even if the lookup returns entries.
    const std::vector<CodecManager::Entry> found = codecs->findCodecsById(codecName);
    if (codecName.empty() || found.empty()) {
        stackLog(LOG_ERROR, SENDER, "Error finding the codec, got return %d", SS_ENOTFOUND);
        return SS_ENOTFOUND;
    }

    RtpPortConfig config;
    config.name = "audiostream";
    config.exactPort = true;
    config.localPort = localPort;
    config.bindAddress = localAddress.empty() ? "0.0.0.0" : localAddress;
    // Only a receive-only multicast stream names the group to join; a send-only one gets just the
    // TTL at the next step.
    if (multicast && direction == 2)
        config.multicastGroup = remoteAddress;
    if (multicast)
        config.multicastTtl = static_cast<int>(multicastTtl);
    const char* remoteText = remoteAddress.empty() ? "127.0.0.1" : remoteAddress.c_str();
    stackLog(LOG_DEBUG, SENDER,
             "Trying to create a socket with local addr %s:%u for connecting to %s",
             config.bindAddress.c_str(), localPort, remoteText);
    // This second line logs the RTCP socket, one port above the RTP port; a local port of 0 stays
    // 0 so the stack picks both.
    stackLog(LOG_DEBUG, SENDER,
             "Trying to create a socket with local addr %s:%u for connecting to %s",
             config.bindAddress.c_str(), localPort != 0 ? localPort + 1 : 0u, remoteText);
    if (!config.multicastGroup.empty())
        stackLog(LOG_DEBUG, SENDER, "Enabling multicast to %s", remoteAddress.c_str());

    RtpStreamSettings settings;
    settings.codec = found.front().info;
    // Any remote address that is not IPv4 text, empty included, falls back to loopback.
    settings.remoteAddress = isIpv4(remoteAddress) ? remoteAddress : "127.0.0.1";
    settings.remotePort = remotePort;
    settings.eventPt = -1;
    settings.direction = static_cast<MediaDirection>(direction);

    // The record lives in pool memory, so failure paths only run the destructor and never free the
    // bytes.
    void* memory = pool->alloc(sizeof(AudioStream));
    if (memory == nullptr)
        return SS_ENOMEM;
    auto* stream = new (memory) AudioStream();
    stream->settings = settings;
    stream->direction = direction;
    // Created stopped: nothing is sent or decoded until the stream is started.
    RtpStreamSettings stopped = settings;
    stopped.direction = MediaDirection::Inactive;
    // errno is cleared so that the bind error logged for SS_EBUSY comes from this create call and
    // not from an earlier one.
    errno = 0;
    const status_t status = RtpAudioPort::create(config, *codecs, stopped, stream->port);
    if (status != SS_SUCCESS) {
        if (status == SS_EBUSY) {
            stackLog(LOG_ERROR, SENDER, "Error while binding socket: %s\n", std::strerror(errno));
            stackLog(LOG_ERROR, SENDER, "Could not create socket for rtp");
        }
        stackLog(LOG_ERROR, SENDER, "Error creating stream: %u", static_cast<unsigned>(status));
        stream->~AudioStream();
        return status;
    }
    *out = stream;
    return SS_SUCCESS;
}

status_t DestroyAudioStream(AudioStream* stream)
{
    if (stream != nullptr)
        stream->~AudioStream(); // the port closes its sockets
    return SS_SUCCESS;
}

status_t StartAudioStream(AudioStream* stream)
{
    if (stream == nullptr || !stream->port)
        return SS_EINVAL;
    // Starting applies any pauses already recorded, so a direction paused before the start stays
    // off.
    stream->started = true;
    return applyDirection(*stream);
}

status_t PauseAudioStream(AudioStream* stream, unsigned direction)
{
    if (stream == nullptr || !stream->port)
        return SS_EINVAL;
    // Only the low two bits count; pausing a direction that is already paused changes nothing but
    // still sends the settings to the port again.
    stream->paused |= direction & 3u;
    return applyDirection(*stream);
}

status_t ResumeAudioStream(AudioStream* stream, unsigned direction)
{
    if (stream == nullptr || !stream->port)
        return SS_EINVAL;
    // Resuming before a start still leaves the port Inactive, because effectiveDirection checks
    // started first.
    stream->paused &= ~(direction & 3u);
    return applyDirection(*stream);
}

MediaPort* GetAudioStreamPort(AudioStream* stream)
{
    return stream != nullptr ? stream->port.get() : nullptr;
}

} // namespace nukMedia
