#pragma once
// Media ports: the unit of audio in the stack layer.
//
// A port produces frames (`getFrame`) and consumes frames (`putFrame`) of 16-bit linear PCM,
// interleaved when it has more than one channel, one frame per clock tick. The conference
// bridge, the master port (clock), the splitter/combiner, the sound ports and the RTP
// streams and play lists of the media library all meet in this one interface.
//
// Threads: a port's getFrame and putFrame run on the thread that clocks it (a master port's
// thread or a sound device's callback thread), never on two threads at once for one port.
// Everything else (creation, settings) runs on its owner's thread; a port that shares state
// between the two guards it itself.

#include <sipstack/stack_status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sipstack {

// Status numbers of the media half beyond the layer's common ones.
constexpr status_t SS_ENAMETOOLONG = 70005;
constexpr status_t SS_MEDIA_ERROR = 220001;
constexpr status_t SS_MEDIA_ESOUNDDEVICE = 420001; // the sound-device back end refused

enum class FrameType { None, Audio };

// A frame views memory it does not own. getFrame fills `samples` (room for the port's
// samplesPerFrame x channelCount) and sets `type`; type None carries no audio.
struct Frame
{
    FrameType type = FrameType::None;
    std::int16_t* samples = nullptr;
    std::size_t sampleCount = 0; // samples of all channels together
    std::uint64_t timestamp = 0; // in samples per channel
};

// Port signatures: what kind of port a pointer is, checked before a downcast.
constexpr std::uint32_t makePortSignature(char a, char b, char c, char d)
{
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

struct PortInfo
{
    std::string name;
    std::uint32_t signature = 0;
    unsigned clockRate = 16000;
    unsigned channelCount = 1;
    unsigned samplesPerFrame = 320; // per channel
    unsigned bitsPerSample = 16;

    unsigned frameMs() const { return clockRate ? samplesPerFrame * 1000 / clockRate : 0; }
    std::size_t frameSamples() const { return std::size_t(samplesPerFrame) * channelCount; }
};

class MediaPort;

// Takes the frames a port hands over as they come (see MediaPort::setFrameSink).
class FrameSink
{
public:
    virtual void takeFrame(MediaPort& from, const Frame& frame) = 0;

protected:
    ~FrameSink() = default;
};

class MediaPort
{
public:
    explicit MediaPort(PortInfo info)
        : m_info(std::move(info))
    {
    }
    virtual ~MediaPort() = default;
    MediaPort(const MediaPort&) = delete;
    MediaPort& operator=(const MediaPort&) = delete;

    const PortInfo& info() const { return m_info; }
    void setName(const std::string& name) { m_info.name = name; }

    // Default: a frame of type None.
    virtual status_t getFrame(Frame& frame);
    // Default: the frame is dropped.
    virtual status_t putFrame(const Frame& frame);
    // A port whose frames come on a clock of its own (a sound device's capture) may hand
    // each one to a sink as it comes, on its own thread, instead of keeping it for a
    // getFrame; its getFrame then gives nothing. Returns whether the port does so (default:
    // no). The port keeps the sink until it is given another. Null ends the handing over and
    // returns once no frame is being handed over: call it without holding a lock that the
    // sink takes.
    virtual bool setFrameSink(std::shared_ptr<FrameSink> sink);

protected:
    PortInfo m_info;
};

// samples per frame for one channel = clock rate x frame length / 1000
inline unsigned samplesPerFrame(unsigned frameMs, unsigned clockRate, unsigned channels = 1)
{
    return clockRate * frameMs * channels / 1000;
}

} // namespace sipstack
