#pragma once
// A port that produces silence and swallows whatever it is given. Clocked by a master port
// it drives the conference bridge when no sound device does.

#include <sipstack/port_media.h>

namespace sipstack {

class NullPort : public MediaPort
{
public:
    static constexpr std::uint32_t SIGNATURE = makePortSignature('P', 'A', 'N', 'U');

    NullPort(unsigned clockRate, unsigned channelCount, unsigned samplesPerFrame,
             unsigned bitsPerSample = 16);

    status_t getFrame(Frame& frame) override;
    status_t putFrame(const Frame& frame) override;
};

} // namespace sipstack
