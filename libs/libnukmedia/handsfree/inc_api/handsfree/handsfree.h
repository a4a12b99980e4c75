#pragma once
// The hands-free layer of the sound-device stack: the parameter block through which the
// rest of the system tunes the hands-free DSP, a DSP instance per sound stream, and the
// per-frame run inside the sound port's duplex callback.
//
// A sound port opened with echo cancelling (hfua_sound_port_open) carries an `hfua_state`:
// the DSP instance, the values in force (`params`), the processed channels and the channel
// mode. Every captured frame is processed together with the playback frame of the same
// period, on the sound port's callback thread; the application's threads change parameters
// and channels with the hfua_stream_* operations.
//
// Threads: the channels and parameters of a state, and its DSP, are read and written only
// under the state's mutex, so a parameter block is applied between two frames, never during
// one. The layer's operations write their log lines once they have released that mutex (the
// callback waits for it every frame). The driver hook table is filled once per driver and
// then only read.
//
// Results are status numbers of the stack layer: 0 success, 70004 invalid argument, 70007
// no memory, and the audio-device errors below. Log lines go to the stack layer's log with
// the sender "handsfree.c".

#include <hfs/hfs.h>
#include <sipstack/sound_device.h>
#include <sipstack/stack_status.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace sipstack {
class Pool;
}

constexpr sipstack::status_t HFUA_EAUD_ERR = 420001;    // unspecified audio-device error
constexpr sipstack::status_t HFUA_EAUD_SYSERR = 420002; // no hands-free state for the stream
constexpr sipstack::status_t HFUA_EAUD_INVCAP = 420008; // stream without echo cancelling
constexpr sipstack::status_t HFUA_EAUD_INVOP = 420009;  // refused operation or value

// The hands-free parameter block: 64 slots of 4 bytes. A switch slot holds 0 or 1 of which
// only the low 16 bits are read.
struct hfua_params
{
    float vol_spk;
    float vol_mic;
    std::uint32_t aec_on;
    std::uint32_t adp_on;
    float aec_trackspeed;
    float aec_postgain;
    std::uint32_t aes_on;
    float aes_nearechosupp;
    float aes_farechosupp;
    float aes_nonlinechosupp;
    std::int32_t aes_reverbtime;
    std::uint32_t nr_on;
    float nr_noisesupplevel;
    float nr_noiseesttime;
    float nr_speechthr;
    std::uint32_t lc_on;
    float lc_feedback;
    float lc_aecattn;
    float lc_maxdelay;
    float lc_relattn;
    std::uint32_t lc_fadeon;
    float lc_faderate;
    std::uint32_t eq_mic_notch_on;
    float eq_mic_notch_freq;
    float eq_mic_notch_gain;
    float eq_mic_notch_bw;
    std::uint32_t eq_mic_weight_on;
    float eq_mic_weight_freq_base;
    float eq_mic_weight_freq_high;
    float eq_mic_weight_gain_base;
    float eq_mic_weight_gain_high;
    std::uint32_t eq_spk_notch_on;
    float eq_spk_notch_freq;
    float eq_spk_notch_gain;
    float eq_spk_notch_bw;
    std::uint32_t eq_spk_weight_on;
    float eq_spk_weight_freq_base;
    float eq_spk_weight_freq_high;
    float eq_spk_weight_gain_base;
    float eq_spk_weight_gain_high;
    std::uint32_t lim_mic_on;
    float lim_mic_thr;
    float lim_mic_relrate;
    std::uint32_t lim_spk_on;
    float lim_spk_thr;
    float lim_spk_relrate;
    std::uint32_t comp_mic_on;
    float comp_mic_ratio;
    float comp_mic_relrate;
    float comp_mic_thr;
    std::uint32_t comp_spk_on;
    float comp_spk_ratio;
    float comp_spk_relrate;
    float comp_spk_thr;
    std::uint32_t ng_mic_on;
    float ng_mic_faderate;
    float ng_mic_supplevel;
    float ng_mic_thr;
    std::uint32_t ng_spk_on;
    float ng_spk_faderate;
    float ng_spk_supplevel;
    float ng_spk_thr;
    std::uint32_t dcf_on;
    float dcf_cutoff;
};
static_assert(sizeof(hfua_params) == 64 * 4, "the parameter block has 64 slots of 4 bytes");

struct hfua_state
{
    hfs_instance* hfs = nullptr;
    int status = 0; // 4 once applying a parameter failed
    std::mutex mutex;
    unsigned pb_channel = 0;
    unsigned ca_channel = 0;
    hfua_params params{};
    unsigned channelmode = 0; // 1: processed speaker to every playback channel, other
                              // capture channels silent
};

using hfua_state_getter = hfua_state* (*)(sipstack::SoundPort* stream);

int hfua_get_default_params(hfua_params* params);
// Creates the DSP instance (memory from the pool, or the heap without one), pins the fixed
// configuration, reads the DSP's own values into state->params and applies the default block.
sipstack::status_t hfua_init(hfs_config config, sipstack::Pool* pool, hfua_state* state);
// Releases the state's DSP instance.
void hfua_close(hfua_state* state);
// Applies every field that differs from state->params; the caller holds state->mutex.
sipstack::status_t hfua_set_params(hfua_state* state, const hfua_params* params);
// Fields 1, 2 and 12 to 64 from the DSP; fields 3 to 11 are left as they are.
void hfua_read_params(hfua_params* params, const hfs_instance* hfs);

void hfua_register_driver(const char* name, int index, hfua_state_getter getter);
sipstack::status_t hfua_find_state(sipstack::SoundPort* stream, hfua_state** state);
sipstack::status_t hfua_stream_get_params(sipstack::SoundPort* stream, hfua_params* params);
sipstack::status_t hfua_stream_set_channels(sipstack::SoundPort* stream, unsigned pbChannel,
                                            unsigned caChannel, unsigned channelMode);
sipstack::status_t hfua_stream_set_params(sipstack::SoundPort* stream, const hfua_params* params);

// One period: the pb_channel of the interleaved playback frame and the ca_channel of the
// capture frame through the DSP, in place.
void hfua_process_frame(std::int16_t* playback, float* spkIn, float* spkOut, std::int16_t* capture,
                        float* micIn, float* micOut, hfua_state* state, unsigned samplesPerFrame,
                        unsigned channelCount);

void hfua_pcm_to_float(const std::int16_t* frame, float* out, unsigned stride,
                       unsigned samplesPerFrame, unsigned channel);
void hfua_float_to_pcm(const float* in, std::int16_t* frame, unsigned stride,
                       unsigned samplesPerFrame, unsigned channel);
void hfua_copy_channel(std::int16_t* frame, unsigned stride, unsigned samplesPerFrame,
                       unsigned from, unsigned to);
void hfua_zero_channel(std::int16_t* frame, unsigned stride, unsigned samplesPerFrame,
                       unsigned channel);

void* hfua_alloc(std::size_t size, void* pool);
void hfua_free(void* block, void* pool);

// A full-duplex sound port whose frames run through the hands-free DSP. The stream opens at
// exactly the DSP's rate (8000 or 16000 Hz); a stream that is not full duplex is refused
// with HFUA_EAUD_INVOP. Opening applies `hfParams` (channels 0 and 0, channel mode 1) and
// fails with that status when the block is refused.
class hfua_sound_port
{
public:
    static sipstack::status_t open(const sipstack::SoundPortParams& params,
                                   const hfua_params& hfParams,
                                   std::unique_ptr<hfua_sound_port>& out);
    // The same processing put on a port that runs already (its frames go on meanwhile);
    // `port` is taken only on success and stays the caller's otherwise.
    static sipstack::status_t adopt(std::unique_ptr<sipstack::SoundPort>& port,
                                    const hfua_params& hfParams,
                                    std::unique_ptr<hfua_sound_port>& out);
    // The port without the processing, running on; this object is left empty.
    std::unique_ptr<sipstack::SoundPort> release();
    ~hfua_sound_port();
    hfua_sound_port(const hfua_sound_port&) = delete;
    hfua_sound_port& operator=(const hfua_sound_port&) = delete;

    sipstack::SoundPort* port() const { return m_port.get(); }

    class Hook; // the port's SoundStreamHook, holding the stream's hfua_state

private:
    hfua_sound_port() = default;
    std::unique_ptr<Hook> m_hook;
    std::unique_ptr<sipstack::SoundPort> m_port;
};
