// The hands-free settings record and its two conversions to and from the hands-free
// parameter block.

#include <nukmedia/settings.h>

#include <handsfree/handsfree.h>

namespace nukMedia {

// A default-constructed record takes the hands-free library's own defaults rather than per-field
// values of its own.
CHandsfreeSettings::CHandsfreeSettings()
{
    // Zero-initialised, so any field the defaults call leaves alone reads as 0 and not as an
    // indeterminate value.
    hfua_params block{};
    hfua_get_default_params(&block);
    handsfreeSettingsFromBlock(block, *this);
}

// A field-by-field copy. Each on/off field becomes a bool by comparing with 0, and every other
// field is assigned as it stands.
void handsfreeSettingsFromBlock(const hfua_params& block, CHandsfreeSettings& settings)
{
    // The volumes come first, then the groups in the same order handsfreeSettingsToBlock writes
    // them, so the two functions can be compared line by line.
    settings.vol_spk = block.vol_spk;
    settings.vol_mic = block.vol_mic;
    // Any nonzero flag reads as true; a block value of 2, for instance, gives true and is written
    // back as 1.
    settings.aec_on = block.aec_on != 0;
    settings.adp_on = block.adp_on != 0;
    settings.aec_trackspeed = block.aec_trackspeed;
    settings.aec_postgain = block.aec_postgain;
    settings.aes_on = block.aes_on != 0;
    settings.aes_nearechosupp = block.aes_nearechosupp;
    settings.aes_farechosupp = block.aes_farechosupp;
    settings.aes_nonlinechosupp = block.aes_nonlinechosupp;
    settings.aes_reverbtime = block.aes_reverbtime;
    settings.nr_on = block.nr_on != 0;
    settings.nr_noisesupplevel = block.nr_noisesupplevel;
    settings.nr_noiseesttime = block.nr_noiseesttime;
    settings.nr_speechthr = block.nr_speechthr;
    settings.lc_on = block.lc_on != 0;
    settings.lc_feedback = block.lc_feedback;
    settings.lc_aecattn = block.lc_aecattn;
    settings.lc_maxdelay = block.lc_maxdelay;
    settings.lc_relattn = block.lc_relattn;
    settings.lc_fadeon = block.lc_fadeon != 0;
    settings.lc_faderate = block.lc_faderate;
    // The eq groups come in a mic half and a spk half with matching fields, and the lim, comp and
    // ng groups below do the same. A field added to one half usually has a twin in the other.
    settings.eq_mic_notch_on = block.eq_mic_notch_on != 0;
    settings.eq_mic_notch_freq = block.eq_mic_notch_freq;
    settings.eq_mic_notch_gain = block.eq_mic_notch_gain;
    settings.eq_mic_notch_bw = block.eq_mic_notch_bw;
    settings.eq_mic_weight_on = block.eq_mic_weight_on != 0;
    settings.eq_mic_weight_freq_base = block.eq_mic_weight_freq_base;
    settings.eq_mic_weight_freq_high = block.eq_mic_weight_freq_high;
    settings.eq_mic_weight_gain_base = block.eq_mic_weight_gain_base;
    settings.eq_mic_weight_gain_high = block.eq_mic_weight_gain_high;
    settings.eq_spk_notch_on = block.eq_spk_notch_on != 0;
    settings.eq_spk_notch_freq = block.eq_spk_notch_freq;
    settings.eq_spk_notch_gain = block.eq_spk_notch_gain;
    settings.eq_spk_notch_bw = block.eq_spk_notch_bw;
    settings.eq_spk_weight_on = block.eq_spk_weight_on != 0;
    settings.eq_spk_weight_freq_base = block.eq_spk_weight_freq_base;
    settings.eq_spk_weight_freq_high = block.eq_spk_weight_freq_high;
    settings.eq_spk_weight_gain_base = block.eq_spk_weight_gain_base;
    settings.eq_spk_weight_gain_high = block.eq_spk_weight_gain_high;
    // Each of these groups is an on flag followed by its values. The values are copied even while
    // the flag is off, so they survive being switched off and on again.
    settings.lim_mic_on = block.lim_mic_on != 0;
    settings.lim_mic_thr = block.lim_mic_thr;
    settings.lim_mic_relrate = block.lim_mic_relrate;
    settings.lim_spk_on = block.lim_spk_on != 0;
    settings.lim_spk_thr = block.lim_spk_thr;
    settings.lim_spk_relrate = block.lim_spk_relrate;
    settings.comp_mic_on = block.comp_mic_on != 0;
    settings.comp_mic_ratio = block.comp_mic_ratio;
    settings.comp_mic_relrate = block.comp_mic_relrate;
    settings.comp_mic_thr = block.comp_mic_thr;
    settings.comp_spk_on = block.comp_spk_on != 0;
    settings.comp_spk_ratio = block.comp_spk_ratio;
    settings.comp_spk_relrate = block.comp_spk_relrate;
    settings.comp_spk_thr = block.comp_spk_thr;
    settings.ng_mic_on = block.ng_mic_on != 0;
    settings.ng_mic_faderate = block.ng_mic_faderate;
    settings.ng_mic_supplevel = block.ng_mic_supplevel;
    settings.ng_mic_thr = block.ng_mic_thr;
    settings.ng_spk_on = block.ng_spk_on != 0;
    settings.ng_spk_faderate = block.ng_spk_faderate;
    settings.ng_spk_supplevel = block.ng_spk_supplevel;
    settings.ng_spk_thr = block.ng_spk_thr;
    settings.dcf_on = block.dcf_on != 0;
    // A settings field missing here keeps whatever the record held before, which for a new record
    // means its constructor's value.
    settings.dcf_cutoff = block.dcf_cutoff;
}

// Mirror of handsfreeSettingsFromBlock. Flags are written as exactly 1 or 0, and any block field
// not named here keeps its earlier contents.
void handsfreeSettingsToBlock(const CHandsfreeSettings& settings, hfua_params& block)
{
    // Callers usually start from a filled block, e.g. one from hfua_get_default_params, so fields
    // outside this list are still meaningful.
    block.vol_spk = settings.vol_spk;
    block.vol_mic = settings.vol_mic;
    block.aec_on = settings.aec_on ? 1u : 0u;
    block.adp_on = settings.adp_on ? 1u : 0u;
    block.aec_trackspeed = settings.aec_trackspeed;
    block.aec_postgain = settings.aec_postgain;
    block.aes_on = settings.aes_on ? 1u : 0u;
    block.aes_nearechosupp = settings.aes_nearechosupp;
    block.aes_farechosupp = settings.aes_farechosupp;
    block.aes_nonlinechosupp = settings.aes_nonlinechosupp;
    block.aes_reverbtime = settings.aes_reverbtime;
    block.nr_on = settings.nr_on ? 1u : 0u;
    block.nr_noisesupplevel = settings.nr_noisesupplevel;
    block.nr_noiseesttime = settings.nr_noiseesttime;
    block.nr_speechthr = settings.nr_speechthr;
    block.lc_on = settings.lc_on ? 1u : 0u;
    block.lc_feedback = settings.lc_feedback;
    block.lc_aecattn = settings.lc_aecattn;
    block.lc_maxdelay = settings.lc_maxdelay;
    block.lc_relattn = settings.lc_relattn;
    block.lc_fadeon = settings.lc_fadeon ? 1u : 0u;
    block.lc_faderate = settings.lc_faderate;
    block.eq_mic_notch_on = settings.eq_mic_notch_on ? 1u : 0u;
    block.eq_mic_notch_freq = settings.eq_mic_notch_freq;
    block.eq_mic_notch_gain = settings.eq_mic_notch_gain;
    block.eq_mic_notch_bw = settings.eq_mic_notch_bw;
    block.eq_mic_weight_on = settings.eq_mic_weight_on ? 1u : 0u;
    block.eq_mic_weight_freq_base = settings.eq_mic_weight_freq_base;
    block.eq_mic_weight_freq_high = settings.eq_mic_weight_freq_high;
    block.eq_mic_weight_gain_base = settings.eq_mic_weight_gain_base;
    block.eq_mic_weight_gain_high = settings.eq_mic_weight_gain_high;
    // The spk half repeats the mic half above, field for field.
    block.eq_spk_notch_on = settings.eq_spk_notch_on ? 1u : 0u;
    block.eq_spk_notch_freq = settings.eq_spk_notch_freq;
    block.eq_spk_notch_gain = settings.eq_spk_notch_gain;
    block.eq_spk_notch_bw = settings.eq_spk_notch_bw;
    block.eq_spk_weight_on = settings.eq_spk_weight_on ? 1u : 0u;
    block.eq_spk_weight_freq_base = settings.eq_spk_weight_freq_base;
    block.eq_spk_weight_freq_high = settings.eq_spk_weight_freq_high;
    block.eq_spk_weight_gain_base = settings.eq_spk_weight_gain_base;
    block.eq_spk_weight_gain_high = settings.eq_spk_weight_gain_high;
    block.lim_mic_on = settings.lim_mic_on ? 1u : 0u;
    block.lim_mic_thr = settings.lim_mic_thr;
    block.lim_mic_relrate = settings.lim_mic_relrate;
    block.lim_spk_on = settings.lim_spk_on ? 1u : 0u;
    block.lim_spk_thr = settings.lim_spk_thr;
    block.lim_spk_relrate = settings.lim_spk_relrate;
    block.comp_mic_on = settings.comp_mic_on ? 1u : 0u;
    block.comp_mic_ratio = settings.comp_mic_ratio;
    block.comp_mic_relrate = settings.comp_mic_relrate;
    block.comp_mic_thr = settings.comp_mic_thr;
    block.comp_spk_on = settings.comp_spk_on ? 1u : 0u;
    block.comp_spk_ratio = settings.comp_spk_ratio;
    block.comp_spk_relrate = settings.comp_spk_relrate;
    block.comp_spk_thr = settings.comp_spk_thr;
    block.ng_mic_on = settings.ng_mic_on ? 1u : 0u;
    block.ng_mic_faderate = settings.ng_mic_faderate;
    block.ng_mic_supplevel = settings.ng_mic_supplevel;
    block.ng_mic_thr = settings.ng_mic_thr;
    block.ng_spk_on = settings.ng_spk_on ? 1u : 0u;
    block.ng_spk_faderate = settings.ng_spk_faderate;
    block.ng_spk_supplevel = settings.ng_spk_supplevel;
    block.ng_spk_thr = settings.ng_spk_thr;
    block.dcf_on = settings.dcf_on ? 1u : 0u;
    // A field added to CHandsfreeSettings needs a line here and in handsfreeSettingsFromBlock.
    // Otherwise it never reaches the hands-free block, or never comes back from it.
    block.dcf_cutoff = settings.dcf_cutoff;
}

} // namespace nukMedia
