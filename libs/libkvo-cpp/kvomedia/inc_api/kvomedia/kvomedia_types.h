#pragma once
// The media facade's value records: accounts, calls, SIP URIs, sound devices, settings and
// the result of an operation. Every record is a plain value: commands, managers and events
// hold copies, so a record crosses threads only inside a queued command or event.
//
// Record ids (KvoAccount, KvoCall, KvoAudioDevice) come from one process-wide counter: unique
// while the process runs, never reused, copied unchanged into copies.

#include <cstdint>
#include <ostream>
#include <string>

namespace logging {
class LogChannel;
}
namespace nukMedia {
struct CSipAccountSettings;
}

namespace kvoMedia {

// The facade's log channel, module "KVOMEDIA".
logging::LogChannel& getLogChannel();

// The result code that means success.
constexpr std::int32_t KVO_OK = 0;

// The next record id of the process (thread-safe; starts at 1, wraps past INT32_MAX to 1).
std::int32_t nextRecordId();

class KvoSipUri
{
public:
    KvoSipUri() = default;
    KvoSipUri(const std::string& user, const std::string& host);
    KvoSipUri(const std::string& scheme, const std::string& user, const std::string& host);
    // Parses `"display" <scheme:user@host>`; fields the text does not yield stay empty.
    explicit KvoSipUri(const std::string& text);
    KvoSipUri(const KvoSipUri&) = default;
    KvoSipUri& operator=(const KvoSipUri&) = default;
    virtual ~KvoSipUri() = default;

    void set(const std::string& user, const std::string& host);
    std::string toString() const;

    std::string displayName;
    std::string scheme;
    std::string user;
    std::string host;
};
std::ostream& operator<<(std::ostream& out, const KvoSipUri& uri);

struct KvoAudioDevice
{
    KvoAudioDevice(const std::string& name, std::uint32_t outChannels, std::uint32_t inChannels,
                   std::uint32_t sampleRate, std::uint32_t inputLatencyMs,
                   std::uint32_t outputLatencyMs);
    KvoAudioDevice(const KvoAudioDevice&) = default;
    KvoAudioDevice& operator=(const KvoAudioDevice&) = default;
    virtual ~KvoAudioDevice() = default;

    std::string toString() const;

    std::int32_t id;
    std::string name;
    std::uint32_t outChannels = 0;
    std::uint32_t inChannels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t inputLatencyMs = 0;
    std::uint32_t outputLatencyMs = 0;
};

struct KvoAccountSettings
{
    KvoAccountSettings();
    KvoAccountSettings(const KvoAccountSettings&) = default;
    KvoAccountSettings& operator=(const KvoAccountSettings&) = default;
    virtual ~KvoAccountSettings() = default;

    std::string registrar;
    std::string user;
    std::string realm;
    std::string authUser;
    std::string password;
    std::int32_t registrationTimeout;
    std::int32_t rtpPort;
    std::int32_t rtpPortRange;
    std::string mediaAddress;
};

struct KvoAccount
{
    KvoAccount();
    explicit KvoAccount(const KvoAccountSettings& settings);
    KvoAccount(const KvoAccount&) = default;
    KvoAccount& operator=(const KvoAccount&) = default;
    virtual ~KvoAccount();

    std::int32_t id;
    std::int32_t regState = 0;
    std::int32_t regCode = 0;
    KvoAccountSettings settings;
};

enum CallState : std::int32_t {
    KVO_DISCONNECTED = 0,
    KVO_CONNECTING = 1,
    KVO_RINGING = 2,
    KVO_CONNECTED = 3,
    KVO_HELD_LOCAL = 4,
    KVO_HELD_REMOTE = 5,
    KVO_HELD_LOCAL_AND_REMOTE = 6,
    KVO_RESUMED_LOCAL = 7,
    KVO_RESUMED_REMOTE = 8,
    KVO_RESUMED_CONNECTED = 9,
};
std::string toString(CallState state);

struct KvoCall
{
    enum callType : std::int32_t {
        KVO_NOT_SPECIFIED = 0,
        KVO_STANDARD_CALL = 1,
        KVO_DOOR_CALL = 2,
        KVO_STOREY_CALL = 3,
        KVO_OBSERVATION = 4,
        KVO_MAX = 5,
    };

    KvoCall();
    KvoCall(const std::string& sipCallId, const std::string& uid, std::int32_t callType,
            std::int32_t direction, std::int32_t intercom, const KvoAccount& account,
            const KvoSipUri& remoteUri, const KvoSipUri& localUri);
    KvoCall(const KvoCall&) = default;
    KvoCall& operator=(const KvoCall&) = default;
    virtual ~KvoCall();

    std::int32_t id;
    std::string sipCallId;
    std::string uid;
    std::int32_t callType = KVO_NOT_SPECIFIED;
    std::int32_t direction = 0;
    std::int32_t intercom = 0;
    KvoAccount account;
    KvoSipUri remoteUri;
    KvoSipUri localUri;
    std::int32_t reason = 0;
    std::int32_t state = KVO_DISCONNECTED;
    std::string displayName;
};
std::string toString(enum KvoCall::callType type);

struct kvoRet
{
    std::int32_t code = 1;
};

struct KvoSipSettings
{
    KvoSipSettings();

    std::int32_t maxAccounts;
    std::int32_t maxCalls;
    std::int32_t sipPort;
    std::int32_t rtpPort;
    std::int32_t rtpPortRange;
    std::string localAddress;
    std::string userAgent;
    // The SIP/RTP stack's log level (1 error, 2 warning, 3 info, 4 debug, 5 trace); lines
    // above it are not even formatted.
    std::int32_t stackLogLevel;
    // How long an incoming call may ring unanswered: then the stack answers it 408 and the
    // call is reported disconnected. Taken when the media stack is built; a value below 1
    // keeps the default (180000, with a WARN line).
    std::int32_t incomingCallTimeoutMs;
};

struct KvoAudioSettings
{
    enum audioMode : std::int32_t {
        AM_AUDIO_ON = 0,
        AM_INPUT_ONLY = 1,
        AM_OUTPUT_ONLY = 2,
        AM_NO_AUDIO = 3,
    };

    std::string aecConfigCall;
    std::string aecConfigOuterCall;
    std::int32_t audioMode = AM_AUDIO_ON;
    bool volumeInDb = false;
};
std::string toString(enum KvoAudioSettings::audioMode mode);

struct KvoMediaSettings
{
    enum systemType : std::int32_t {
        KVO_MORL2 = 0,
        KVO_PELTO = 1,
    };

    explicit KvoMediaSettings(std::int32_t systemType = KVO_MORL2);

    std::int32_t systemType;
    KvoSipSettings sip;
    KvoAudioSettings audio;
    std::int64_t sinkTimeOffset = 0;
    std::int32_t sinkSync = 1;
    std::int32_t videoStandard = 0;
};
std::string toString(enum KvoMediaSettings::systemType type);

// The number without its separators ' ', '/' and '-'.
std::string removeNumberSeparators(const std::string& number);

} // namespace kvoMedia
