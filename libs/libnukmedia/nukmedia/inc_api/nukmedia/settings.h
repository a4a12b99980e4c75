#pragma once
// Settings records of the media library, copied member by member; strings by value.

#include <cstdint>
#include <string>

struct hfua_params;

namespace nukMedia {

struct CAudioDeviceSettings
{
    std::uint32_t sampleRate = 16000;
    std::uint32_t frameLengthMs = 20;
    std::uint32_t inputLatencyMs = 100;
    std::uint32_t outputLatencyMs = 100;
    std::int32_t deviceMode = 0;
};

// The hands-free settings: the switch and echo tail of the library, then the hands-free
// parameter block field by field (switches as booleans, where the block has 0/1 words).
// A default-constructed record holds the hands-free layer's default block.
struct CHandsfreeSettings
{
    CHandsfreeSettings();
    bool is_enabled = true;
    std::int32_t aec_taillen = 40; // ms
    float vol_spk = 0;
    float vol_mic = 0;
    bool aec_on = false;
    bool adp_on = false;
    float aec_trackspeed = 0;
    float aec_postgain = 0;
    bool aes_on = false;
    float aes_nearechosupp = 0;
    float aes_farechosupp = 0;
    float aes_nonlinechosupp = 0;
    std::int32_t aes_reverbtime = 0;
    bool nr_on = false;
    float nr_noisesupplevel = 0;
    float nr_noiseesttime = 0;
    float nr_speechthr = 0;
    bool lc_on = false;
    float lc_feedback = 0;
    float lc_aecattn = 0;
    float lc_maxdelay = 0;
    float lc_relattn = 0;
    bool lc_fadeon = false;
    float lc_faderate = 0;
    bool eq_mic_notch_on = false;
    float eq_mic_notch_freq = 0;
    float eq_mic_notch_gain = 0;
    float eq_mic_notch_bw = 0;
    bool eq_mic_weight_on = false;
    float eq_mic_weight_freq_base = 0;
    float eq_mic_weight_freq_high = 0;
    float eq_mic_weight_gain_base = 0;
    float eq_mic_weight_gain_high = 0;
    bool eq_spk_notch_on = false;
    float eq_spk_notch_freq = 0;
    float eq_spk_notch_gain = 0;
    float eq_spk_notch_bw = 0;
    bool eq_spk_weight_on = false;
    float eq_spk_weight_freq_base = 0;
    float eq_spk_weight_freq_high = 0;
    float eq_spk_weight_gain_base = 0;
    float eq_spk_weight_gain_high = 0;
    bool lim_mic_on = false;
    float lim_mic_thr = 0;
    float lim_mic_relrate = 0;
    bool lim_spk_on = false;
    float lim_spk_thr = 0;
    float lim_spk_relrate = 0;
    bool comp_mic_on = false;
    float comp_mic_ratio = 0;
    float comp_mic_relrate = 0;
    float comp_mic_thr = 0;
    bool comp_spk_on = false;
    float comp_spk_ratio = 0;
    float comp_spk_relrate = 0;
    float comp_spk_thr = 0;
    bool ng_mic_on = false;
    float ng_mic_faderate = 0;
    float ng_mic_supplevel = 0;
    float ng_mic_thr = 0;
    bool ng_spk_on = false;
    float ng_spk_faderate = 0;
    float ng_spk_supplevel = 0;
    float ng_spk_thr = 0;
    bool dcf_on = false;
    float dcf_cutoff = 0;
};

// Field by field in order: a switch is true where the block's word is non-zero, and is
// widened to 0 or 1 the other way; every other value is copied unchanged.
void handsfreeSettingsFromBlock(const hfua_params& block, CHandsfreeSettings& settings);
void handsfreeSettingsToBlock(const CHandsfreeSettings& settings, hfua_params& block);

struct CAudioSettings
{
    CAudioDeviceSettings device;
    CHandsfreeSettings handsfree;
    std::string masterDeviceName = "USE_FIRST_DEVICE";
    std::int32_t bufferCount = 3;
};

struct CVideoSettings
{
    std::int32_t width = 640;
    std::int32_t height = 480;
    std::int32_t frameRateDenominator = 1;
    std::int32_t frameRateNumerator = 30;
    std::int32_t rawFormat = 0;
    std::int32_t level1 = 127;
    std::int32_t level2 = 127;
    std::int32_t level3 = 127;
    std::int32_t word1 = 0;
    std::int32_t word2 = 0;
    std::string text1;
    std::string text2;
    std::int32_t word3 = 0;
};

struct CSipSettings
{
    CSipSettings(); // finds the default local address
    std::uint32_t maxAccounts = 20;
    std::int32_t maxCalls = 20;
    std::int32_t sipPort = 5060;
    std::int32_t rtpPort = 4000;
    std::int32_t rtpPortRange = 1000;
    std::string localAddress;
    std::string userAgent;
    // An incoming call neither answered nor ended within this bound is answered 408.
    std::uint32_t incomingCallTimeoutMs = 180000;
};

struct CSystemSettings
{
    CAudioSettings audio;
    CVideoSettings video;
    CSipSettings sip;
    std::uint32_t maxAudioObjects = 254;
    std::int32_t stackLogLevel = 3;
};

struct CTimerHeapSettings
{
    std::uint32_t capacity = 10;
    std::uint32_t pollIntervalMs = 100; // not used: the timer thread sleeps until a timer is due
};

// The IPv4 address of the host's default interface, else of the host name, else empty.
std::string defaultLocalAddress();

} // namespace nukMedia
