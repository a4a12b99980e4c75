/*
 * Default MediaPort behaviour yields no audio, drops any frame it is given and refuses sinks.
 * NullPort instead yields full frames of silence and drops what it is given.
 */
#include <sipstack/port_null.h>

#include <algorithm>

namespace sipstack {

status_t MediaPort::getFrame(Frame& frame)
{
    frame.type = FrameType::None;
    frame.sampleCount = 0;
    return SS_SUCCESS;
}

status_t MediaPort::putFrame(const Frame&)
{
    return SS_SUCCESS;
}

bool MediaPort::setFrameSink(std::shared_ptr<FrameSink>)
{
    return false;
}

NullPort::NullPort(unsigned clockRate, unsigned channelCount, unsigned samplesPerFrame,
                   unsigned bitsPerSample)
    : MediaPort(
          PortInfo{"null-port", SIGNATURE, clockRate, channelCount, samplesPerFrame, bitsPerSample})
{
}

status_t NullPort::getFrame(Frame& frame)
{
    frame.type = FrameType::Audio;
    frame.sampleCount = m_info.frameSamples();
    // Without a buffer, only the type and sample count are filled in.
    if (frame.samples)
        std::fill_n(frame.samples, frame.sampleCount, std::int16_t(0));
    return SS_SUCCESS;
}

status_t NullPort::putFrame(const Frame&)
{
    return SS_SUCCESS;
}

} // namespace sipstack
