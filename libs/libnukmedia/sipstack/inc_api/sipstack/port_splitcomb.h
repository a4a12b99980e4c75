#pragma once
// The splitter/combiner: a port of N interleaved channels (a sound device's stream) seen as
// N mono channels.
//
// A frame put to the splitter is split: channel c goes to the port set for c, or, for a
// reverse channel, is queued for the reverse channel's getFrame. A frame taken from the
// combiner is built channel by channel: from the port set for c (its getFrame), or from what
// was put to c's reverse channel. Channels without either stay silent.
//
// A reverse channel is a mono port to hang into the conference bridge: the bridge gets the
// device's captured channel from it and puts the channel to be played into it. Each
// direction queues up to `bufferFrames` frames (0 means 8), so the bridge and the sound
// device may run on different clocks; on overflow the oldest frame is dropped. A backlog
// that stays for a second (more frames waiting at every take than one spare) is dropped
// too, so the queue adds no more latency than the two clocks' bursts need. Each direction
// counts what it made up and what it threw away (reverseChannelStats). A reverse channel
// hands its captured frames over as they come once a sink is set (setFrameSink: the bridge
// does so), on the sound device's thread; the capture queue is then not used.
//
// Threads: the sound device's thread calls the splitter/combiner, the bridge's clock thread
// calls the reverse channels; each queue has its own lock and no lock is held while a
// channel's port runs, but for a reverse channel's sink, which takes captured frames under
// the channel's own lock (so setting the sink to null waits for it). Ports and reverse
// channels are set up before the stream starts and are not owned: reverse channels are owned
// by the splitter/combiner.

#include <sipstack/port_media.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace sipstack {

// Frames a reverse channel made up (a take found its queue empty and gave silence) and threw
// away (the queue was full, or a standing backlog was trimmed), per direction, since the
// channel was made.
struct ReverseChannelStats
{
    std::uint64_t captureInserted = 0; // the bridge took a captured frame that was not there
    std::uint64_t captureDropped = 0;
    std::uint64_t playInserted = 0; // the device played silence for want of a frame
    std::uint64_t playDropped = 0;
};

class SplitComb : public MediaPort
{
public:
    static constexpr std::uint32_t SIGNATURE = makePortSignature('P', 'A', 'S', 'P');

    // samplesPerFrame per channel.
    SplitComb(const std::string& name, unsigned clockRate, unsigned channelCount,
              unsigned samplesPerFrame);
    ~SplitComb() override;

    // A mono port for channel ch, or null: SS_EINVAL for a channel out of range or a port of
    // another format.
    status_t setChannel(unsigned ch, MediaPort* port);
    // The reverse channel of ch, made on first call; null for a channel out of range.
    MediaPort* createReverseChannel(unsigned ch, unsigned bufferFrames);
    MediaPort* reverseChannel(unsigned ch) const;
    // The counters of ch's reverse channel; all zero when ch has none. Cheap, from any thread.
    ReverseChannelStats reverseChannelStats(unsigned ch) const;

    status_t getFrame(Frame& frame) override;
    status_t putFrame(const Frame& frame) override;

private:
    class Reverse;
    struct Channel
    {
        MediaPort* port = nullptr;
        std::unique_ptr<Reverse> reverse;
    };

    std::vector<Channel> m_channels;
    std::vector<std::int16_t> m_mono;
};

} // namespace sipstack
