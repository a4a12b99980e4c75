#pragma once
// The audio manager's events on the client event bus with their records, and the "audio"
// section of a stored client configuration. A record's member names are its JSON keys.

#include <dto/array.h>
#include <dto/structure.h>
#include <dto/value.h>

#include <string>

namespace morl2_client {
namespace gui_base {
namespace events {

// AudioVolumeChangedData: a volume was set or read.
inline constexpr const char* AUDIO_VOLUME_CHANGED = "audio volume changed";
// CallVolumeChangedData: the call volume changed while the DECT handset is the device.
inline constexpr const char* CALL_VOLUME_CHANGED = "call volume changed";
// RingtoneForCalltypeChangedData: the ringtone of a call type was chosen.
inline constexpr const char* RINGTONE_FOR_CALLTYPE_CHANGED = "ringtone for calltype changed";
// No record: a tone or ringtone was started, or a player stopped.
inline constexpr const char* AUDIO_PLAYING_START = "audio playing start";
inline constexpr const char* AUDIO_PLAYING_STOP = "audio playing stop";

} // namespace events
} // namespace gui_base

class AudioVolumeChangedData : public dto::Structure<AudioVolumeChangedData>
{
public:
    explicit AudioVolumeChangedData(const std::string& name = "audioVolumeChangedData",
                                    const bool& optional = false);

    // A gui_base::AudioType value.
    dto::MemberPtr<dto::Value<long long>> audioType;
    // Percent, or a step with the nine-step configuration.
    dto::MemberPtr<dto::Value<long long>> volume;
};

class CallVolumeChangedData : public dto::Structure<CallVolumeChangedData>
{
public:
    explicit CallVolumeChangedData(const std::string& name = "callVolumeChangedData",
                                   const bool& optional = false);

    dto::MemberPtr<dto::Value<long long>> volume;
};

class RingtoneForCalltypeChangedData : public dto::Structure<RingtoneForCalltypeChangedData>
{
public:
    explicit RingtoneForCalltypeChangedData(
        const std::string& name = "ringtoneForCalltypeChangedData", const bool& optional = false);

    // A core::CallType value.
    dto::MemberPtr<dto::Value<long long>> callType;
    dto::MemberPtr<dto::Value<long long>> ringtoneIndex;
};

namespace gui_base {

// The stored "audio" section. Every member may be missing from a stored section.
class Audio : public dto::Structure<Audio>
{
public:
    class VolumesElement : public dto::Structure<VolumesElement>
    {
    public:
        explicit VolumesElement(const std::string& name = "volumesElement",
                                const bool& optional = false);

        // An AudioType text.
        dto::MemberPtr<dto::Value<std::string>> type;
        // The volume as the audio manager holds it.
        dto::MemberPtr<dto::Value<long long>> value;
    };

    class TonesElement : public dto::Structure<TonesElement>
    {
    public:
        explicit TonesElement(const std::string& name = "tonesElement",
                              const bool& optional = false);

        // A core::CallType text.
        dto::MemberPtr<dto::Value<std::string>> type;
        // The ringtone index of that call type.
        dto::MemberPtr<dto::Value<long long>> value;
    };

    explicit Audio(const std::string& name = "audio", const bool& optional = false);

    // An AudioMode text: "WALL" or "TABLE".
    dto::MemberPtr<dto::Value<std::string>> mode;
    // The ringtone mute.
    dto::MemberPtr<dto::Value<bool>> mute;
    dto::MemberPtr<dto::Array<VolumesElement>> volumes;
    dto::MemberPtr<dto::Array<TonesElement>> tones;
};

} // namespace gui_base
} // namespace morl2_client
