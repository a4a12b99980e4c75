#pragma once
// RTP audio streams of the audio layer ("pj_stream.c" in its log lines): an RTP audio port of
// the stack layer on its own RTP and RTCP sockets, unicast or multicast, with an exact local
// port (0 = any). Multicast receive binds to the group and joins it; multicast send sets the
// TTL and switches the multicast loop off; both directions at once to a group are refused.
//
// Threads: creation, start, pause, resume and destruction run on the caller's thread; the
// port's frames run on the bridge's clock (see sipstack/rtp_audio_port.h).

#include <sipstack/rtp_audio_port.h>

#include <memory>
#include <string>

namespace sipstack {
class CodecManager;
class Pool;
} // namespace sipstack

namespace nukMedia {

struct AudioStream
{
    std::unique_ptr<sipstack::RtpAudioPort> port;
    sipstack::RtpStreamSettings settings; // as created; the direction is the configured one
    unsigned direction = 0;               // 1 send, 2 receive, 3 both
    unsigned paused = 0;                  // directions paused
    bool started = false;
};

// The record lives in the pool (destroy it with DestroyAudioStream before the pool goes).
// direction 1 send, 2 receive, 3 both; remoteAddress empty: 127.0.0.1; localAddress empty:
// any; localPort 0: any free pair. The stream is created stopped.
sipstack::status_t CreateAudioStream(sipstack::Pool* pool, const sipstack::CodecManager* codecs,
                                     const std::string& codecName, unsigned direction,
                                     unsigned remotePort, const std::string& remoteAddress,
                                     unsigned localPort, const std::string& localAddress,
                                     unsigned multicastTtl, AudioStream** out);
// Closes the stream and its sockets; null is ignored.
sipstack::status_t DestroyAudioStream(AudioStream* stream);
sipstack::status_t StartAudioStream(AudioStream* stream);
// direction: 1 sending, 2 receiving, 3 both.
sipstack::status_t PauseAudioStream(AudioStream* stream, unsigned direction);
sipstack::status_t ResumeAudioStream(AudioStream* stream, unsigned direction);
sipstack::MediaPort* GetAudioStreamPort(AudioStream* stream);

} // namespace nukMedia
