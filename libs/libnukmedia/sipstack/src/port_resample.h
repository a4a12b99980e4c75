#pragma once
// Sample-rate conversion of one mono 16-bit stream, frame by frame, on speexdsp.

#include <cstdint>

struct SpeexResamplerState_;

namespace sipstack::media {

class Resampler
{
public:
    // quality 0..10 (speexdsp)
    Resampler(unsigned inRate, unsigned outRate, int quality);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool valid() const { return m_state != nullptr; }
    // Converts inCount samples into exactly outCount samples (missing ones are zero).
    void process(const std::int16_t* in, unsigned inCount, std::int16_t* out, unsigned outCount);

private:
    SpeexResamplerState_* m_state = nullptr;
};

} // namespace sipstack::media
