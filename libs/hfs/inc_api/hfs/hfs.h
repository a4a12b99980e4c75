#pragma once
// Hands-free DSP for a loudspeaking telephone.
//
// One instance processes one frame of the far-end (loudspeaker) signal and one frame of the
// near-end (microphone) signal per call, float samples with full scale 1.0, at 8000 or
// 16000 Hz. Per frame it runs DC filters, a line echo canceller on the loudspeaker path, an
// acoustic echo canceller with residual echo suppression and noise reduction on the
// microphone path, a switched-loss control between the two paths, two equalisers and two
// dynamics stages (volume, noise gate, compressor, limiter).
//
// All memory comes from the allocation callback given to hfs_Init; nothing is allocated
// after it. The library has no global state, no threads and no logging. An instance is not
// thread-safe: the caller serialises hfs_Process and the parameter operations of one
// instance.
//
// Results: hfs_Init answers 0, 1 (configuration not supported) or 2 (out of memory). Every
// setter answers 0 when the value was taken and 1 when it was refused (nothing changes
// then); values that are not finite are always refused. A switch setter treats any non-zero
// value as on. The equaliser getters answer 0, or 1 for a band that does not exist.

#include <cstddef>
#include <cstdint>

struct hfs_config
{
    std::uint16_t sampleRate;  // Hz
    std::uint16_t frameLength; // samples
    std::uint16_t audioDelay;  // ms, extra delay of the acoustic echo path beyond one frame
    std::uint16_t lineDelay;   // ms, the same for the line echo path
    std::uint16_t aecTail;     // ms
    std::uint16_t lecTail;     // ms
};

// Rows of the two configuration tables; each table ends with a row whose hop is 0.
struct hfs_aec_config
{
    std::uint16_t sampleRate;
    std::uint16_t hop;
    std::uint16_t window;
    std::uint16_t tail; // samples
    std::uint32_t postFilterLength;
    float stepSize;
    float smoothing;
    float averagingTime; // s
    float postFilterGain;
};

struct hfs_lec_config
{
    std::uint16_t sampleRate;
    std::uint16_t hop;
    std::uint16_t window;
    std::uint16_t tail; // samples
    float stepSize;
    float smoothing;
};

extern const hfs_aec_config hfs_aec_config_table[];
extern const hfs_lec_config hfs_lec_config_table[];
extern const char hfs_aecnr_version[];
extern const char hfs_lossctrl_version[];

enum hfs_eEqBand {
    hfs_eEqBandBase = 0, // low shelf
    hfs_eEqBandHigh = 1, // high shelf
};

using hfs_alloc_fn = void* (*)(std::size_t size, void* user);
using hfs_free_fn = void (*)(void* block, void* user);

struct hfs_instance;

// Instance
int hfs_Init(const hfs_config* config, hfs_alloc_fn allocate, hfs_free_fn release, void* user,
             hfs_instance** instance);
int hfs_Free(hfs_instance* h);
// Each buffer holds one frame; the two inputs are used as work space and overwritten.
void hfs_Process(hfs_instance* h, float* spkIn, float* micIn, float* spkOut, float* micOut);
int hfs_Reset(hfs_instance* h);

// The rows selected at hfs_Init and the hops per frame of the two echo engines.
const hfs_aec_config* hfs_AecConfigGet(const hfs_instance* h);
const hfs_lec_config* hfs_LecConfigGet(const hfs_instance* h);
unsigned hfs_AecHopsPerFrameGet(const hfs_instance* h);
unsigned hfs_LecHopsPerFrameGet(const hfs_instance* h);

// Volume, dB
int hfs_VolSpkSet(hfs_instance* h, float dB);
float hfs_VolSpkGet(const hfs_instance* h);
int hfs_VolMicSet(hfs_instance* h, float dB);
float hfs_VolMicGet(const hfs_instance* h);

// Noise gate, limiter, compressor
#define HFS_DYN_DECL(P)                                                                            \
    int hfs_Ng##P##SwitchSet(hfs_instance* h, std::uint16_t on);                                   \
    std::uint16_t hfs_Ng##P##SwitchGet(const hfs_instance* h);                                     \
    int hfs_Ng##P##ParamThrsSet(hfs_instance* h, float dB);                                        \
    float hfs_Ng##P##ParamThrsGet(const hfs_instance* h);                                          \
    int hfs_Ng##P##ParamSuppLevelSet(hfs_instance* h, float dB);                                   \
    float hfs_Ng##P##ParamSuppLevelGet(const hfs_instance* h);                                     \
    int hfs_Ng##P##ParamFadeRateSet(hfs_instance* h, float dBps);                                  \
    float hfs_Ng##P##ParamFadeRateGet(const hfs_instance* h);                                      \
    int hfs_Lim##P##SwitchSet(hfs_instance* h, std::uint16_t on);                                  \
    std::uint16_t hfs_Lim##P##SwitchGet(const hfs_instance* h);                                    \
    int hfs_Lim##P##ParamThrsSet(hfs_instance* h, float dB);                                       \
    float hfs_Lim##P##ParamThrsGet(const hfs_instance* h);                                         \
    int hfs_Lim##P##ParamReleaseRateSet(hfs_instance* h, float dBps);                              \
    float hfs_Lim##P##ParamReleaseRateGet(const hfs_instance* h);                                  \
    int hfs_Comp##P##SwitchSet(hfs_instance* h, std::uint16_t on);                                 \
    std::uint16_t hfs_Comp##P##SwitchGet(const hfs_instance* h);                                   \
    int hfs_Comp##P##ParamThrsSet(hfs_instance* h, float dB);                                      \
    float hfs_Comp##P##ParamThrsGet(const hfs_instance* h);                                        \
    int hfs_Comp##P##ParamRatioSet(hfs_instance* h, float ratio);                                  \
    float hfs_Comp##P##ParamRatioGet(const hfs_instance* h);                                       \
    int hfs_Comp##P##ParamReleaseRateSet(hfs_instance* h, float dBps);                             \
    float hfs_Comp##P##ParamReleaseRateGet(const hfs_instance* h);
HFS_DYN_DECL(Spk)
HFS_DYN_DECL(Mic)
#undef HFS_DYN_DECL

// Acoustic echo canceller, residual echo suppressor, noise reduction
int hfs_AecSwitchCancelSet(hfs_instance* h, std::uint16_t on);
std::uint16_t hfs_AecSwitchCancelGet(const hfs_instance* h);
int hfs_AecSwitchAdaptSet(hfs_instance* h, std::uint16_t on);
std::uint16_t hfs_AecSwitchAdaptGet(const hfs_instance* h);
int hfs_AecParamTrackSpeedSet(hfs_instance* h, float v);
float hfs_AecParamTrackSpeedGet(const hfs_instance* h);
int hfs_AecParamPostGainSet(hfs_instance* h, float dB);
float hfs_AecParamPostGainGet(const hfs_instance* h);
int hfs_AesSwitchSet(hfs_instance* h, std::uint16_t on);
std::uint16_t hfs_AesSwitchGet(const hfs_instance* h);
int hfs_AesParamNearEchoSuppSet(hfs_instance* h, float v);
float hfs_AesParamNearEchoSuppGet(const hfs_instance* h);
int hfs_AesParamFarEchoSuppSet(hfs_instance* h, float v);
float hfs_AesParamFarEchoSuppGet(const hfs_instance* h);
int hfs_AesParamNonlinEchoSuppSet(hfs_instance* h, float v);
float hfs_AesParamNonlinEchoSuppGet(const hfs_instance* h);
int hfs_AesParamReverbTimeSet(hfs_instance* h, std::uint16_t ms);
std::uint16_t hfs_AesParamReverbTimeGet(const hfs_instance* h);
int hfs_NrSwitchSet(hfs_instance* h, std::uint16_t on);
std::uint16_t hfs_NrSwitchGet(const hfs_instance* h);
int hfs_NrParamNoiseSuppLevelSet(hfs_instance* h, float dB);
float hfs_NrParamNoiseSuppLevelGet(const hfs_instance* h);
int hfs_NrParamNoiseEstTimeSet(hfs_instance* h, float s);
float hfs_NrParamNoiseEstTimeGet(const hfs_instance* h);
int hfs_NrParamSpeechThrSet(hfs_instance* h, float v);
float hfs_NrParamSpeechThrGet(const hfs_instance* h);
// Copies the first n taps of the acoustic canceller's filter, zeros beyond its length.
int hfs_AecImpulseResponseGet(const hfs_instance* h, float* taps, unsigned n);

// Line echo canceller
int hfs_LecSwitchCancelSet(hfs_instance* h, std::uint16_t on);
std::uint16_t hfs_LecSwitchCancelGet(const hfs_instance* h);
int hfs_LecSwitchAdaptSet(hfs_instance* h, std::uint16_t on);
std::uint16_t hfs_LecSwitchAdaptGet(const hfs_instance* h);

// Loss control
int hfs_LcSwitchSet(hfs_instance* h, std::uint16_t on);
std::uint16_t hfs_LcSwitchGet(const hfs_instance* h);
int hfs_LcSwitchNoiseFadeSet(hfs_instance* h, std::uint16_t on);
std::uint16_t hfs_LcSwitchNoiseFadeGet(const hfs_instance* h);
int hfs_LcParamAudioFeedbackSet(hfs_instance* h, float dB);
float hfs_LcParamAudioFeedbackGet(const hfs_instance* h);
int hfs_LcParamAcousticEchoAttnSet(hfs_instance* h, float dB);
float hfs_LcParamAcousticEchoAttnGet(const hfs_instance* h);
int hfs_LcParamLineFeedbackSet(hfs_instance* h, float dB);
float hfs_LcParamLineFeedbackGet(const hfs_instance* h);
int hfs_LcParamLineEchoAttnSet(hfs_instance* h, float dB);
float hfs_LcParamLineEchoAttnGet(const hfs_instance* h);
int hfs_LcParamRelAttnSet(hfs_instance* h, float dB);
float hfs_LcParamRelAttnGet(const hfs_instance* h);
int hfs_LcParamAudioDelaySet(hfs_instance* h, std::uint16_t ms);
std::uint16_t hfs_LcParamAudioDelayGet(const hfs_instance* h);
int hfs_LcParamLineDelaySet(hfs_instance* h, std::uint16_t ms);
std::uint16_t hfs_LcParamLineDelayGet(const hfs_instance* h);
int hfs_LcParamNoiseFadeRateSet(hfs_instance* h, float dBps);
float hfs_LcParamNoiseFadeRateGet(const hfs_instance* h);
float hfs_LcParamAbsAttnGet(const hfs_instance* h);
float hfs_LcParamLoopAttnGet(const hfs_instance* h);

// Equalisers: notch operations address bands from 1 (peaking bands, then the shelves);
// weighting operations address the two shelves.
#define HFS_EQ_DECL(P)                                                                             \
    int hfs_Eq##P##SwitchNotchSet(hfs_instance* h, int band, std::uint16_t on);                    \
    int hfs_Eq##P##SwitchNotchGet(const hfs_instance* h, int band, std::uint16_t* on);             \
    int hfs_Eq##P##ParamNotchFreqSet(hfs_instance* h, int band, float hz);                         \
    int hfs_Eq##P##ParamNotchFreqGet(const hfs_instance* h, int band, float* hz);                  \
    int hfs_Eq##P##ParamNotchGainSet(hfs_instance* h, int band, float dB);                         \
    int hfs_Eq##P##ParamNotchGainGet(const hfs_instance* h, int band, float* dB);                  \
    int hfs_Eq##P##ParamNotchBwSet(hfs_instance* h, int band, float hz);                           \
    int hfs_Eq##P##ParamNotchBwGet(const hfs_instance* h, int band, float* hz);                    \
    int hfs_Eq##P##SwitchWeightSet(hfs_instance* h, std::uint16_t on);                             \
    int hfs_Eq##P##SwitchWeightGet(const hfs_instance* h, std::uint16_t* on);                      \
    int hfs_Eq##P##ParamWeightFreqSet(hfs_instance* h, hfs_eEqBand band, float hz);                \
    int hfs_Eq##P##ParamWeightFreqGet(const hfs_instance* h, hfs_eEqBand band, float* hz);         \
    int hfs_Eq##P##ParamWeightGainSet(hfs_instance* h, hfs_eEqBand band, float dB);                \
    int hfs_Eq##P##ParamWeightGainGet(const hfs_instance* h, hfs_eEqBand band, float* dB);
HFS_EQ_DECL(Spk)
HFS_EQ_DECL(Mic)
#undef HFS_EQ_DECL

// DC filters
int hfs_DcfMicSwitchSet(hfs_instance* h, std::uint16_t on);
std::uint16_t hfs_DcfMicSwitchGet(const hfs_instance* h);
int hfs_DcfMicParamCutoffSet(hfs_instance* h, float hz);
float hfs_DcfMicParamCutoffGet(const hfs_instance* h);
int hfs_DcfSpkSwitchSet(hfs_instance* h, std::uint16_t on);
std::uint16_t hfs_DcfSpkSwitchGet(const hfs_instance* h);
int hfs_DcfSpkParamCutoffSet(hfs_instance* h, float hz);
float hfs_DcfSpkParamCutoffGet(const hfs_instance* h);
float hfs_DcfMicDcLevelGet(const hfs_instance* h);
float hfs_DcfSpkDcLevelGet(const hfs_instance* h);
