#pragma once
// The codec registry of the stack layer.
//
// It knows the audio codecs the layer can speak: G.711 mu-law ("PCMU") and A-law ("PCMA"),
// built in, and G.722, present only while registered (`registerG722`). Each codec has a
// priority: 0 means the codec is not offered, higher numbers are offered first; a codec
// starts at DEFAULT_PRIORITY. Codec ids read "PCMU/8000/1" (encoding name, sampling rate,
// channels); a lookup by id matches a prefix of it without regard to case, so "pcmu" and
// "G722/16000" both find their codec.
//
// Codecs convert 16-bit mono PCM at the codec's sampling rate; G.722 samples at 16000 Hz
// and, as RTP has it, states 8000 Hz as its RTP clock.
//
// Threads: the registry locks itself. An opened `Codec` keeps state and is used by one
// thread at a time.

#include <sipstack/stack_status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sipstack {

struct CodecInfo
{
    std::string encodingName; // "PCMU", "PCMA", "G722"
    unsigned payloadType = 0;
    unsigned clockRate = 8000;    // PCM sampling rate
    unsigned rtpClockRate = 8000; // clock rate in RTP and SDP
    unsigned channelCount = 1;
    unsigned frameMs = 20;
    unsigned bitRate = 64000;

    std::string id() const; // "PCMU/8000/1"
    unsigned samplesPerFrame() const { return clockRate * frameMs / 1000; }
    // Encoded bytes of one frame.
    std::size_t bytesPerFrame() const { return std::size_t(bitRate) * frameMs / 8000; }
};

class Codec
{
public:
    virtual ~Codec() = default;
    const CodecInfo& info() const { return m_info; }
    // Encodes `count` samples; answers the bytes written (0 when out is too small).
    virtual std::size_t encode(const std::int16_t* pcm, std::size_t count, std::uint8_t* out,
                               std::size_t outSize) = 0;
    // Decodes `size` bytes; answers the samples written (0 when out is too small).
    virtual std::size_t decode(const std::uint8_t* data, std::size_t size, std::int16_t* out,
                               std::size_t outSize) = 0;

protected:
    explicit Codec(CodecInfo info)
        : m_info(std::move(info))
    {
    }
    CodecInfo m_info;
};

class CodecManager
{
public:
    static constexpr int DEFAULT_PRIORITY = 128;
    static constexpr int DISABLED = 0;

    struct Entry
    {
        CodecInfo info;
        int priority = DEFAULT_PRIORITY;
    };

    CodecManager(); // with PCMU and PCMA
    ~CodecManager();
    CodecManager(const CodecManager&) = delete;
    CodecManager& operator=(const CodecManager&) = delete;

    // SS_EEXISTS when G.722 is registered already.
    status_t registerG722();
    // SS_ENOTFOUND when it is not registered.
    status_t unregisterG722();

    // All codecs, highest priority first (ties in registration order), at most maxCount.
    std::vector<Entry> enumCodecs(std::size_t maxCount = 32) const;
    // The codecs offered (priority above 0), highest priority first.
    std::vector<Entry> offeredCodecs() const;
    // The codecs whose id begins with the text, highest priority first.
    std::vector<Entry> findCodecsById(const std::string& idPrefix) const;
    // Sets the priority of every codec whose id begins with the text; SS_ENOTFOUND when none
    // does, SS_EINVAL for a negative priority.
    status_t setCodecPriority(const std::string& idPrefix, int priority);
    // A codec for the first (highest priority) match of the id; null when none matches.
    std::unique_ptr<Codec> openCodec(const std::string& idPrefix) const;
    // The codec with this RTP payload type, for an incoming stream; false when unknown.
    bool findByPayloadType(unsigned payloadType, CodecInfo& info) const;

private:
    std::vector<Entry> sortedMatches(const std::string& idPrefix) const;

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries; // registration order
};

} // namespace sipstack
