// A parameter block as a user's file may produce it, applied to a running hands-free state,
// then frames through the DSP: the first 256 bytes overlay the default block, the rest is
// microphone and loudspeaker PCM.
#include <handsfree/handsfree.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static hfua_state* state = [] {
        auto* s = new hfua_state;
        hfua_init(hfs_config{16000, 320, 0, 0, 20, 10}, nullptr, s);
        return s;
    }();
    if (!state->hfs)
        return 0;
    hfua_params block;
    hfua_get_default_params(&block);
    if (size)
        std::memcpy(&block, data, std::min(size, sizeof block));
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        hfua_set_params(state, &block);
    }
    std::vector<std::int16_t> playback(320), capture(320);
    std::vector<float> work(4 * 320);
    const std::size_t rest = size > sizeof block ? size - sizeof block : 0;
    for (int frame = 0; frame < 3; ++frame) {
        for (unsigned i = 0; i < 320; ++i) {
            const std::size_t at = rest ? sizeof block + (2 * (frame * 320 + i)) % rest : 0;
            const std::int16_t v =
                rest ? std::int16_t(data[at] << 8 | data[at + (at + 1 < size)]) : 0;
            capture[i] = v;
            playback[i] = std::int16_t(-v);
        }
        hfua_process_frame(playback.data(), &work[0], &work[320], capture.data(), &work[640],
                           &work[960], state, 320, 1);
    }
    // back to the defaults for the next input
    hfua_params d;
    hfua_get_default_params(&d);
    std::lock_guard<std::mutex> lock(state->mutex);
    hfua_set_params(state, &d);
    hfs_Reset(state->hfs);
    return 0;
}
