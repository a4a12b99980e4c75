// The gui_base value types and settings records.
#include <client_gui_base/gui_base_types.h>

#include <basic/sprintf.h>

#include <cstddef>
#include <tuple>

namespace morl2_client {
namespace gui_base {
namespace {

// toString returns this for any value outside its table, so no table is indexed past its end.
const char* const ENUM_FAILURE = "_ENUM_MACRO_FAILURE_";

// Each table is indexed by the enum's numeric value, so the order of names must match the order of
// values: AUDIO_TYPES[0] is the text for value 0.
const char* const AUDIO_TYPES[] = {"KVO_VOICE", "KVO_RINGTONE", "KVO_MICROPHONE",
                                   "KVO_VOICE_EARPHONE", "KVO_RINGTONE_EARPHONE"};
const char* const AUDIO_MODES[] = {"WALL", "TABLE"};
const char* const CLIENT_AUDIO_MODES[] = {"AM_AUDIO_ON", "AM_INPUT_ONLY", "AM_OUTPUT_ONLY",
                                          "AM_NO_AUDIO"};
const char* const VOLUME_RESULTS[] = {"KVO_OK", "KVO_VOLUME_OUT_OF_RANGE", "KVO_INTERNAL_ERROR"};

template <std::size_t N>
std::string toText(std::int64_t value, const char* const (&names)[N])
{
    // Negative and too-large values both fall back. With AUDIO_MODES (N is 2), value 1 gives
    // "TABLE", while 2 or -1 give ENUM_FAILURE.
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : ENUM_FAILURE;
}

std::string invalidText(const std::string& text, const char* typeName)
{
    return basic::sprintf("'%' is not a valid representation for '%'!", text, typeName);
}

template <typename Enum, std::size_t N>
Enum fromText(const std::string& text, const char* const (&names)[N], const char* typeName)
{
    // A linear, exact and case-sensitive search in which the found index becomes the value.
    // "TABLE" gives AudioMode(1), while "table" throws Enum::Exception naming the text and the
    // type.
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i])
            return Enum(static_cast<std::uint32_t>(i));
    }
    throw typename Enum::Exception(invalidText(text, typeName));
}

} // namespace

std::string AudioType::toString() const
{
    return toText(value, AUDIO_TYPES);
}

AudioType AudioType::fromString(const std::string& text)
{
    return fromText<AudioType>(text, AUDIO_TYPES, "AudioType");
}

std::string AudioMode::toString() const
{
    return toText(value, AUDIO_MODES);
}

AudioMode AudioMode::fromString(const std::string& text)
{
    return fromText<AudioMode>(text, AUDIO_MODES, "AudioMode");
}

ClientAudioMode::ClientAudioMode(std::int64_t _parm)
    : value(static_cast<Value>(_parm))
{
    // ClientAudioMode is built from a number instead of parsed from text, so its range is checked
    // here with isValidRepresentation.
    KVO_CHECK(ClientAudioMode::isValidRepresentation(_parm),
              "'%' is not a valid representation for '%'!", _parm, "ClientAudioMode");
}

std::string ClientAudioMode::toString() const
{
    return toText(value, CLIENT_AUDIO_MODES);
}

std::string SetAudioVolumeResult::toString() const
{
    return toText(value, VOLUME_RESULTS);
}

bool operator==(const IpCamera& a, const IpCamera& b)
{
    // Cameras are equal only when id, name and url all match. Two entries with the same id but a
    // different url are unequal.
    return std::tie(a.id, a.name, a.url) == std::tie(b.id, b.name, b.url);
}
bool operator!=(const IpCamera& a, const IpCamera& b)
{
    return !(a == b);
}

bool operator==(const CallForwardingSettings& a, const CallForwardingSettings& b)
{
    // Both the target and the enabled flag must match, so a changed target counts as a difference
    // even while forwarding is disabled.
    return a.targetExtension == b.targetExtension && a.enabled == b.enabled;
}
bool operator!=(const CallForwardingSettings& a, const CallForwardingSettings& b)
{
    return !(a == b);
}

bool operator==(const DndSettings& a, const DndSettings& b)
{
    // DND equality depends on the enabled flag alone.
    return a.enabled == b.enabled;
}
bool operator!=(const DndSettings& a, const DndSettings& b)
{
    return !(a == b);
}

} // namespace gui_base
} // namespace morl2_client
