/*
 * Test ports that work on fixed-size mono frames. ConstantSource fills every frame with one value
 * and counts its reads; SineSource continues one sine wave across frames. RecordingSink keeps the
 * last audio frame and all audio samples, under a mutex, so a test thread can read while another
 * thread delivers frames. rms and blockRms measure the level of what was recorded.
 */
#pragma once
// Small ports for the media tests: a source of one constant value or a sine, and a sink that
// keeps what it is given.

#include <sipstack/port_media.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace sipstack::test {

inline PortInfo monoInfo(const std::string& name, unsigned rate = 16000, unsigned spf = 320)
{
    return PortInfo{name, 0, rate, 1, spf, 16};
}

class ConstantSource : public MediaPort
{
public:
    ConstantSource(std::int16_t value, unsigned rate = 16000, unsigned spf = 320)
        : MediaPort(monoInfo("constant", rate, spf))
        , m_value(value)
    {
    }
    status_t getFrame(Frame& frame) override
    {
        // Atomic, so a test thread can read how often the port was pulled while another thread
        // pulls.
        ++reads;
        std::fill_n(frame.samples, m_info.samplesPerFrame, m_value);
        frame.type = FrameType::Audio;
        frame.sampleCount = m_info.samplesPerFrame;
        return SS_SUCCESS;
    }
    std::atomic<int> reads{0};

private:
    std::int16_t m_value;
};

class SineSource : public MediaPort
{
public:
    SineSource(double hz, double amplitude, unsigned rate = 16000, unsigned spf = 320)
        : MediaPort(monoInfo("sine", rate, spf))
        , m_step(2 * M_PI * hz / rate)
        , m_amplitude(amplitude)
    {
    }
    status_t getFrame(Frame& frame) override
    {
        for (unsigned i = 0; i < m_info.samplesPerFrame; ++i)
            frame.samples[i] = std::int16_t(m_amplitude * std::sin(m_phase += m_step));
        frame.type = FrameType::Audio;
        frame.sampleCount = m_info.samplesPerFrame;
        return SS_SUCCESS;
    }

private:
    double m_step;
    double m_amplitude;
    double m_phase = 0;
};

class RecordingSink : public MediaPort
{
public:
    explicit RecordingSink(unsigned rate = 16000, unsigned spf = 320)
        : MediaPort(monoInfo("recorder", rate, spf))
    {
    }
    status_t putFrame(const Frame& frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_frames;
        if (frame.type == FrameType::Audio) {
            ++m_audioFrames;
            m_last.assign(frame.samples, frame.samples + frame.sampleCount);
            m_all.insert(m_all.end(), m_last.begin(), m_last.end());
        } else {
            // A non-audio frame empties `last` but leaves `all` as it is, so `all` is only the
            // audio samples, joined end to end.
            m_last.clear();
        }
        return SS_SUCCESS;
    }
    int frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    int audioFrames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_audioFrames;
    }
    std::vector<std::int16_t> last() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }
    std::vector<std::int16_t> all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_all;
    }

private:
    mutable std::mutex m_mutex;
    int m_frames = 0;
    int m_audioFrames = 0;
    std::vector<std::int16_t> m_last;
    std::vector<std::int16_t> m_all;
};

inline double rms(const std::vector<std::int16_t>& samples, std::size_t from = 0)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = from; i < samples.size(); ++i, ++n)
        sum += double(samples[i]) * samples[i];
    // An empty range, or `from` at or past the end, gives 0 rather than dividing by zero.
    return n ? std::sqrt(sum / n) : 0;
}

// The RMS after sample `from` as the median of blocks of `block` samples: a frame that a busy
// machine dropped or made up spoils one block, not the level. Less than two blocks are
// measured whole.
inline double blockRms(const std::vector<std::int16_t>& samples, std::size_t from,
                       std::size_t block)
{
    // `from` is checked first, so `samples.size() - from` cannot wrap around below zero.
    if (from >= samples.size() || samples.size() - from < 2 * block)
        return rms(samples, from);
    std::vector<double> levels;
    // A partial block at the end is left out. For example, 1000 samples with block 320 give blocks
    // at 0, 320 and 640, and the last 40 samples are not measured.
    for (std::size_t at = from; at + block <= samples.size(); at += block)
        levels.push_back(rms(std::vector<std::int16_t>(samples.begin() + long(at),
                                                       samples.begin() + long(at + block))));
    // With an even number of blocks this is the upper of the two middle levels; with 4 levels it
    // is index 2.
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

} // namespace sipstack::test
