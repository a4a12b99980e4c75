/*
 * Defines the dto record structures for audio: each constructor passes its name and optional flag
 * to Structure, then registers its members by key with addMember, binding each field to the value
 * it registers. The three ...ChangedData records register their number members without the
 * MAY_BE_MISSING flag. The gui_base::Audio section and its two element kinds pass MAY_BE_MISSING
 * for every member, so an absent key reads as unset.
 */
#include <client_gui_base/audio_records.h>

namespace morl2_client {
namespace {

using Text = dto::Value<std::string>;
using Number = dto::Value<long long>;
using Flag = dto::Value<bool>;

// Members of the stored section may be missing: they read as unset.
constexpr bool MAY_BE_MISSING = true;

} // namespace

// Two numbers, audioType and volume, stored under those keys and read as integers; neither is
// registered with MAY_BE_MISSING.
AudioVolumeChangedData::AudioVolumeChangedData(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , audioType(addMember<Number>("audioType"))
    , volume(addMember<Number>("volume"))
{
}

CallVolumeChangedData::CallVolumeChangedData(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , volume(addMember<Number>("volume"))
{
}

RingtoneForCalltypeChangedData::RingtoneForCalltypeChangedData(const std::string& name,
                                                               const bool& optional)
    : Structure(name, optional)
    , callType(addMember<Number>("callType"))
    , ringtoneIndex(addMember<Number>("ringtoneIndex"))
{
}

namespace gui_base {

Audio::VolumesElement::VolumesElement(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , type(addMember<Text>("type", MAY_BE_MISSING))
    , value(addMember<Number>("value", MAY_BE_MISSING))
{
}

Audio::TonesElement::TonesElement(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , type(addMember<Text>("type", MAY_BE_MISSING))
    , value(addMember<Number>("value", MAY_BE_MISSING))
{
}

// The volumes and tones arrays hold elements that each pair a text type with a number value; an
// array itself may be absent, as may each member of an element.
Audio::Audio(const std::string& name, const bool& optional)
    : Structure(name, optional)
    , mode(addMember<Text>("mode", MAY_BE_MISSING))
    , mute(addMember<Flag>("mute", MAY_BE_MISSING))
    , volumes(addMember<dto::Array<VolumesElement>>("volumes", MAY_BE_MISSING))
    , tones(addMember<dto::Array<TonesElement>>("tones", MAY_BE_MISSING))
{
}

} // namespace gui_base
} // namespace morl2_client
