#pragma once
// The value types that the audio and IP-camera managers exchange with the GUI, and the two
// settings records of the call manager. Plain values, copied whole wherever they cross a
// thread.
//
// Each enumeration is a record of one value; toString gives the enumerator's name and
// "_ENUM_MACRO_FAILURE_" for a value outside the table. AudioType and AudioMode also read
// their texts back (exact, case-sensitive); any other text throws the type's Exception
// "'<text>' is not a valid representation for '<type>'!".

#include <cstdint>
#include <stdexcept>
#include <string>

namespace morl2_client {
namespace gui_base {

// Which volume an audio operation concerns.
class AudioType
{
public:
    enum Value : std::uint32_t {
        KVO_VOICE = 0,
        KVO_RINGTONE = 1,
        KVO_MICROPHONE = 2,
        // Call output while the DECT handset is the audio device.
        KVO_VOICE_EARPHONE = 3,
        // Stored only.
        KVO_RINGTONE_EARPHONE = 4,
    };

    class Exception : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    constexpr AudioType(Value value = KVO_VOICE)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr AudioType(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    std::string toString() const;
    static AudioType fromString(const std::string& text);

    Value value;
};

// How the PC stands: on the wall or on the table.
class AudioMode
{
public:
    enum Value : std::uint32_t {
        WALL = 0,
        TABLE = 1,
    };

    class Exception : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    constexpr AudioMode(Value value = WALL)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr AudioMode(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    std::string toString() const;
    static AudioMode fromString(const std::string& text);

    Value value;
};

// What audio the PC can do: the media facade's audio mode.
class ClientAudioMode
{
public:
    enum Value : std::int32_t {
        AM_AUDIO_ON = 0,
        AM_INPUT_ONLY = 1,
        AM_OUTPUT_ONLY = 2,
        AM_NO_AUDIO = 3,
    };

    constexpr ClientAudioMode(Value value = AM_AUDIO_ON)
        : value(value)
    {
    }
    // A number outside 0..3 fails a contract check and ends the process.
    explicit ClientAudioMode(std::int64_t _parm);
    constexpr operator Value() const { return value; }

    static constexpr bool isValidRepresentation(std::int64_t raw) { return raw >= 0 && raw <= 3; }

    std::string toString() const;

    Value value;
};

// The result of a volume change.
class SetAudioVolumeResult
{
public:
    enum Value : std::uint32_t {
        KVO_OK = 0,
        KVO_VOLUME_OUT_OF_RANGE = 1,
        KVO_INTERNAL_ERROR = 2,
    };

    constexpr SetAudioVolumeResult(Value value = KVO_OK)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr SetAudioVolumeResult(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    std::string toString() const;

    Value value;
};

// An IP camera as the GUI shows it.
struct IpCamera
{
    // The camera's id within the IP camera manager.
    unsigned int id = 0;
    std::string name;
    // The stream URL; it may carry credentials, so it is never logged.
    std::string url;
};
bool operator==(const IpCamera& a, const IpCamera& b);
bool operator!=(const IpCamera& a, const IpCamera& b);

// Call forwarding as the call manager keeps it.
struct CallForwardingSettings
{
    std::string targetExtension;
    bool enabled = false;
};
bool operator==(const CallForwardingSettings& a, const CallForwardingSettings& b);
bool operator!=(const CallForwardingSettings& a, const CallForwardingSettings& b);

// Do-not-disturb as the call manager keeps it.
struct DndSettings
{
    bool enabled = false;
};
bool operator==(const DndSettings& a, const DndSettings& b);
bool operator!=(const DndSettings& a, const DndSettings& b);

} // namespace gui_base
} // namespace morl2_client
