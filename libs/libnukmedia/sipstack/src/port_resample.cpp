/*
 * Wraps a one-channel speexdsp resampler. A failed init leaves m_state null, which valid() reports
 * and which makes process() write all-zero output.
 */
#include "port_resample.h"

#include <speex/speex_resampler.h>

#include <algorithm>

namespace sipstack::media {

Resampler::Resampler(unsigned inRate, unsigned outRate, int quality)
{
    int err = 0;
    m_state = speex_resampler_init(1, inRate, outRate, quality, &err);
    // The state is destroyed only when init returned one despite reporting an error.
    if (err != RESAMPLER_ERR_SUCCESS && m_state) {
        speex_resampler_destroy(m_state);
        m_state = nullptr;
    }
}

Resampler::~Resampler()
{
    if (m_state)
        speex_resampler_destroy(m_state);
}

void Resampler::process(const std::int16_t* in, unsigned inCount, std::int16_t* out,
                        unsigned outCount)
{
    spx_uint32_t inLen = inCount;
    spx_uint32_t outLen = outCount;
    if (m_state)
        speex_resampler_process_int(m_state, 0, in, &inLen, out, &outLen);
    else
        outLen = 0;
    // Zero-fills whatever speex did not write: with outCount 320 and outLen 318, the last 2
    // samples become 0.
    std::fill(out + outLen, out + outCount, std::int16_t(0));
}

} // namespace sipstack::media
