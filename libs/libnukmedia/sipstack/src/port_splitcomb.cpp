#include <sipstack/port_splitcomb.h>

#include "port_log.h"

#include <algorithm>
#include <cstdint>

namespace sipstack {

namespace {
constexpr const char* SENDER = "port_splitcomb";
constexpr std::uint32_t REVERSE_SIGNATURE = makePortSignature('P', 'A', 'S', 'R');

// Mono frames queued one way, dropping the oldest when full.
//
// Both sides run at the same nominal rate, so a backlog that one side left (it started
// first, or the other stalled) would stay as latency for the rest of the stream. The queue
// therefore watches its fill at every take: when for a whole window of takes it never held
// fewer than n frames, the oldest n - 1 go, which keeps one frame of slack for the side
// that takes in bursts. Frames made up (a take from an empty queue) and thrown away (full,
// trimmed) are counted.
class FrameQueue
{
public:
    static constexpr unsigned TRIM_WINDOW = 50; // takes: 1 s of 20 ms frames

    FrameQueue(std::size_t frameSamples, unsigned capacity)
        : m_frameSamples(frameSamples)
        , m_capacity(capacity)
    {
    }
    void push(const std::int16_t* samples)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_frames.size() >= m_capacity) {
            m_frames.pop_front();
            m_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        m_frames.emplace_back(samples, samples + m_frameSamples);
    }
    bool pop(std::int16_t* samples)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_leastFill = std::min(m_leastFill, m_frames.size());
        if (++m_takes >= TRIM_WINDOW) {
            for (std::size_t i = 1; i < m_leastFill; ++i)
                m_frames.pop_front();
            if (m_leastFill > 1)
                m_dropped.fetch_add(m_leastFill - 1, std::memory_order_relaxed);
            m_takes = 0;
            m_leastFill = SIZE_MAX;
        }
        if (m_frames.empty()) {
            m_inserted.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        std::copy(m_frames.front().begin(), m_frames.front().end(), samples);
        m_frames.pop_front();
        return true;
    }

    std::uint64_t inserted() const { return m_inserted.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    std::mutex m_mutex;
    std::atomic<std::uint64_t> m_inserted{0};
    std::atomic<std::uint64_t> m_dropped{0};
    const std::size_t m_frameSamples;
    const unsigned m_capacity;
    std::deque<std::vector<std::int16_t>> m_frames;
    unsigned m_takes = 0;
    std::size_t m_leastFill = SIZE_MAX;
};
} // namespace

class SplitComb::Reverse : public MediaPort
{
public:
    Reverse(const PortInfo& info, unsigned bufferFrames)
        : MediaPort(info)
        , captured(info.samplesPerFrame, bufferFrames)
        , toPlay(info.samplesPerFrame, bufferFrames)
    {
    }
    // The bridge takes the captured channel (unless it is handed over as it comes).
    status_t getFrame(Frame& frame) override
    {
        if (frame.samples && !m_handingOver.load(std::memory_order_relaxed) &&
            captured.pop(frame.samples)) {
            frame.type = FrameType::Audio;
            frame.sampleCount = m_info.samplesPerFrame;
        } else {
            frame.type = FrameType::None;
            frame.sampleCount = 0;
        }
        return SS_SUCCESS;
    }
    // The bridge gives the channel to play.
    status_t putFrame(const Frame& frame) override
    {
        if (frame.type == FrameType::Audio && frame.samples &&
            frame.sampleCount >= m_info.samplesPerFrame)
            toPlay.push(frame.samples);
        return SS_SUCCESS;
    }

    bool setFrameSink(std::shared_ptr<FrameSink> sink) override
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        m_handingOver.store(sink != nullptr, std::memory_order_relaxed);
        m_sink = std::move(sink);
        return true;
    }

    // The sound device's thread: the captured channel goes to the sink if there is one,
    // else into the queue.
    void capture(const std::int16_t* samples, std::uint64_t timestamp)
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        if (!m_sink) {
            captured.push(samples);
            return;
        }
        Frame frame;
        frame.type = FrameType::Audio;
        frame.samples = const_cast<std::int16_t*>(samples);
        frame.sampleCount = m_info.samplesPerFrame;
        frame.timestamp = timestamp;
        m_sink->takeFrame(*this, frame);
    }

    FrameQueue captured;
    FrameQueue toPlay;

private:
    std::mutex m_sinkMutex; // held while a frame is handed over
    std::shared_ptr<FrameSink> m_sink;
    std::atomic<bool> m_handingOver{false};
};

SplitComb::SplitComb(const std::string& name, unsigned clockRate, unsigned channelCount,
                     unsigned samplesPerFrame)
    : MediaPort(PortInfo{name, SIGNATURE, clockRate, channelCount, samplesPerFrame, 16})
    , m_channels(channelCount)
    , m_mono(samplesPerFrame)
{
}

SplitComb::~SplitComb() = default;

status_t SplitComb::setChannel(unsigned ch, MediaPort* port)
{
    if (ch >= m_channels.size())
        return SS_EINVAL;
    if (port && (port->info().channelCount != 1 || port->info().clockRate != m_info.clockRate ||
                 port->info().samplesPerFrame != m_info.samplesPerFrame)) {
        media::log(media::LOG_ERROR, SENDER, "Port % does not fit channel % of %",
                   port->info().name, ch, m_info.name);
        return SS_EINVAL;
    }
    m_channels[ch].port = port;
    return SS_SUCCESS;
}

MediaPort* SplitComb::createReverseChannel(unsigned ch, unsigned bufferFrames)
{
    if (ch >= m_channels.size())
        return nullptr;
    if (!m_channels[ch].reverse) {
        PortInfo info{m_info.name + "-rev" + std::to_string(ch),
                      REVERSE_SIGNATURE,
                      m_info.clockRate,
                      1,
                      m_info.samplesPerFrame,
                      16};
        m_channels[ch].reverse = std::make_unique<Reverse>(info, bufferFrames ? bufferFrames : 8);
    }
    return m_channels[ch].reverse.get();
}

MediaPort* SplitComb::reverseChannel(unsigned ch) const
{
    return ch < m_channels.size() ? m_channels[ch].reverse.get() : nullptr;
}

ReverseChannelStats SplitComb::reverseChannelStats(unsigned ch) const
{
    ReverseChannelStats stats;
    if (const Reverse* reverse = ch < m_channels.size() ? m_channels[ch].reverse.get() : nullptr) {
        stats.captureInserted = reverse->captured.inserted();
        stats.captureDropped = reverse->captured.dropped();
        stats.playInserted = reverse->toPlay.inserted();
        stats.playDropped = reverse->toPlay.dropped();
    }
    return stats;
}

status_t SplitComb::putFrame(const Frame& frame)
{
    const unsigned n = unsigned(m_channels.size());
    const unsigned spf = m_info.samplesPerFrame;
    const bool audio = frame.type == FrameType::Audio && frame.samples &&
                       frame.sampleCount >= std::size_t(spf) * n;
    for (unsigned ch = 0; ch < n; ++ch) {
        Channel& channel = m_channels[ch];
        if (!channel.port && !channel.reverse)
            continue;
        Frame mono;
        mono.timestamp = frame.timestamp;
        if (audio) {
            for (unsigned i = 0; i < spf; ++i)
                m_mono[i] = frame.samples[std::size_t(i) * n + ch];
            mono.type = FrameType::Audio;
            mono.samples = m_mono.data();
            mono.sampleCount = spf;
        }
        if (channel.port)
            channel.port->putFrame(mono);
        else if (audio)
            channel.reverse->capture(m_mono.data(), frame.timestamp);
    }
    return SS_SUCCESS;
}

status_t SplitComb::getFrame(Frame& frame)
{
    const unsigned n = unsigned(m_channels.size());
    const unsigned spf = m_info.samplesPerFrame;
    if (!frame.samples)
        return SS_EINVAL;
    for (unsigned ch = 0; ch < n; ++ch) {
        Channel& channel = m_channels[ch];
        bool have = false;
        if (channel.port) {
            Frame mono;
            mono.samples = m_mono.data();
            mono.timestamp = frame.timestamp;
            have = channel.port->getFrame(mono) == SS_SUCCESS && mono.type == FrameType::Audio &&
                   mono.sampleCount >= spf;
        } else if (channel.reverse) {
            have = channel.reverse->toPlay.pop(m_mono.data());
        }
        for (unsigned i = 0; i < spf; ++i)
            frame.samples[std::size_t(i) * n + ch] = have ? m_mono[i] : 0;
    }
    frame.type = FrameType::Audio;
    frame.sampleCount = std::size_t(spf) * n;
    return SS_SUCCESS;
}

} // namespace sipstack
