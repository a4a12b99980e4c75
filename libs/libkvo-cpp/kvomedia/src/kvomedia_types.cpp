/*
 * Shared value types of the facade and their helpers: the module's log channel, a process-wide
 * record id counter, SIP URIs with a parser and a printer, audio device, account and call records,
 * settings whose defaults are copied from the media library's own settings types, and enum-to-name
 * conversions. Each account, call and audio device record takes a fresh id from nextRecordId when
 * it is built, so two records made apart carry different ids even when their contents match. The
 * enum names come from fixed tables checked against their range, and a value outside it yields one
 * shared failure name.
 */
#include <kvomedia/kvomedia_types.h>

#include <log/log.h>

#include <nukmedia/settings.h>
#include <nukmedia/sip_account.h>

#include <atomic>
#include <limits>

namespace kvoMedia {

logging::LogChannel& getLogChannel()
{
    // A function-local static, so the channel is registered once on first use, even when the first
    // calls come from several threads.
    static logging::LogChannel channel("KVOMEDIA");
    return channel;
}

std::int32_t nextRecordId()
{
    // Ids count up from 1; after the largest int32 value the next id is 1 again, so an id is never
    // 0 or negative.
    static std::atomic<std::int32_t> last{0};
    std::int32_t current = last.load(std::memory_order_relaxed);
    std::int32_t next = 0;
    do {
        // The compare-exchange loop retries until no other thread moved the counter in between, so
        // concurrent callers each get a different value; a failed exchange reloads `current` for
        // the next attempt.
        next = current == std::numeric_limits<std::int32_t>::max() ? 1 : current + 1;
    } while (!last.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}

namespace {

// The name every toString below returns for a value outside its table or switch.
const char* const enumFailure = "_ENUM_MACRO_FAILURE_";

} // namespace

// --- KvoSipUri ---

KvoSipUri::KvoSipUri(const std::string& user, const std::string& host)
    : user(user)
    , host(host)
{
}

KvoSipUri::KvoSipUri(const std::string& scheme, const std::string& user, const std::string& host)
    : scheme(scheme)
    , user(user)
    , host(host)
{
}

KvoSipUri::KvoSipUri(const std::string& text)
{
    if (text.empty())
        return;
    std::size_t p = 0;
    if (text[0] == '"') {
        const std::size_t close = text.find('"', 1);
        if (close == std::string::npos)
            return;
        displayName = text.substr(1, close - 1);
        p = close + 1;
    }
    const std::size_t open = text.find('<', p);
    if (open == std::string::npos)
        return;
    const std::size_t colon = text.find(':', open + 1);
    if (colon == std::string::npos)
        return;
    scheme = text.substr(open + 1, colon - open - 1);
    const std::size_t at = text.find('@', colon + 1);
    if (at == std::string::npos) {
        const std::size_t end = text.find('>', colon + 1);
        if (end == std::string::npos)
            return;
        user = text.substr(colon + 1, end - colon - 1);
    } else {
        user = text.substr(colon + 1, at - colon - 1);
        const std::size_t end = text.find('>', at + 1);
        if (end == std::string::npos)
            return;
        host = text.substr(at + 1, end - at - 1);
    }
    // Only the first "%23" of the user is turned back into '#'; other escapes stay as they are.
    const std::size_t escaped = user.find("%23");
    if (escaped != std::string::npos)
        user.replace(escaped, 3, "#");
}

// Clearing the display name and scheme makes toString print a bare user@host afterwards.
void KvoSipUri::set(const std::string& newUser, const std::string& newHost)
{
    displayName.clear();
    scheme.clear();
    user = newUser;
    host = newHost;
}

std::string KvoSipUri::toString() const
{
    // Angle brackets are written only around a URI that has a display name; without one the text
    // is scheme:user@host, or just the user when scheme and host are empty.
    std::string out;
    if (!displayName.empty())
        out += "\"" + displayName + "\"<";
    if (!scheme.empty())
        out += scheme + ":";
    out += user;
    if (!host.empty())
        out += "@" + host;
    if (!displayName.empty())
        out += ">";
    return out;
}

std::ostream& operator<<(std::ostream& out, const KvoSipUri& uri)
{
    return out << uri.toString();
}

// --- KvoAudioDevice ---

KvoAudioDevice::KvoAudioDevice(const std::string& name, std::uint32_t outChannels,
                               std::uint32_t inChannels, std::uint32_t sampleRate,
                               std::uint32_t inputLatencyMs, std::uint32_t outputLatencyMs)
    : id(nextRecordId())
    , name(name)
    , outChannels(outChannels)
    , inChannels(inChannels)
    , sampleRate(sampleRate)
    , inputLatencyMs(inputLatencyMs)
    , outputLatencyMs(outputLatencyMs)
{
}

std::string KvoAudioDevice::toString() const
{
    return "'" + name + "' [ " + std::to_string(outChannels) + " " + std::to_string(inChannels) +
           " " + std::to_string(sampleRate) + "Hz " + std::to_string(inputLatencyMs) + "ms " +
           std::to_string(outputLatencyMs) + "ms ]";
}

// --- accounts ---

KvoAccountSettings::KvoAccountSettings()
{
    // The defaults are taken from a default-built library settings object, so the facade's account
    // defaults follow whatever the library uses.
    const nukMedia::CSipAccountSettings defaults;
    registrar = defaults.registrar;
    user = defaults.user;
    realm = defaults.realm;
    authUser = defaults.authUser;
    password = defaults.password;
    registrationTimeout = defaults.registrationTimeout;
    rtpPort = defaults.rtpPort;
    rtpPortRange = defaults.rtpPortRange;
    mediaAddress = defaults.mediaAddress;
}

KvoAccount::KvoAccount()
    : id(nextRecordId())
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create kvo account object");
}

KvoAccount::KvoAccount(const KvoAccountSettings& settings)
    : id(nextRecordId())
    , settings(settings)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create kvo account object");
}

KvoAccount::~KvoAccount()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy kvo account object");
}

// --- calls ---

KvoCall::KvoCall()
    : id(nextRecordId())
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create kvo call object");
}

KvoCall::KvoCall(const std::string& sipCallId, const std::string& uid, std::int32_t callType,
                 std::int32_t direction, std::int32_t intercom, const KvoAccount& account,
                 const KvoSipUri& remoteUri, const KvoSipUri& localUri)
    : id(nextRecordId())
    , sipCallId(sipCallId)
    , uid(uid)
    , callType(callType)
    , direction(direction)
    , intercom(intercom)
    , account(account)
    , remoteUri(remoteUri)
    , localUri(localUri)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create kvo call object");
}

KvoCall::~KvoCall()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy kvo call object");
}

std::string toString(CallState state)
{
    static const char* const names[] = {
        "KVO_DISCONNECTED",   "KVO_CONNECTING",       "KVO_RINGING",
        "KVO_CONNECTED",      "KVO_HELD_LOCAL",       "KVO_HELD_REMOTE",
        "KVO_HELD_LOCAL_AND_REMOTE", "KVO_RESUMED_LOCAL", "KVO_RESUMED_REMOTE",
        "KVO_RESUMED_CONNECTED"};
    const auto value = static_cast<std::int32_t>(state);
    // The table has ten names for the values 0 to 9; anything else, such as a value cast in from
    // an integer, gives the failure name rather than reading past the array.
    return value >= 0 && value <= 9 ? names[value] : enumFailure;
}

std::string toString(enum KvoCall::callType type)
{
    static const char* const names[] = {"KVO_NOT_SPECIFIED", "KVO_STANDARD_CALL",
                                        "KVO_DOOR_CALL",     "KVO_STOREY_CALL",
                                        "KVO_OBSERVATION",   "KVO_MAX"};
    const auto value = static_cast<std::int32_t>(type);
    // Six names cover 0 to 5, including the KVO_MAX marker itself.
    return value >= 0 && value <= 5 ? names[value] : enumFailure;
}

// --- settings ---

KvoSipSettings::KvoSipSettings()
{
    const nukMedia::CSipSettings defaults;
    maxAccounts = static_cast<std::int32_t>(defaults.maxAccounts);
    maxCalls = defaults.maxCalls;
    sipPort = defaults.sipPort;
    rtpPort = defaults.rtpPort;
    rtpPortRange = defaults.rtpPortRange;
    localAddress = defaults.localAddress;
    userAgent = defaults.userAgent;
    // The stack log level is a system setting in the library, not a SIP setting, so its default
    // comes from a default CSystemSettings.
    stackLogLevel = nukMedia::CSystemSettings().stackLogLevel;
    incomingCallTimeoutMs = static_cast<std::int32_t>(defaults.incomingCallTimeoutMs);
}

std::string toString(enum KvoAudioSettings::audioMode mode)
{
    static const char* const names[] = {"AM_AUDIO_ON", "AM_INPUT_ONLY", "AM_OUTPUT_ONLY",
                                        "AM_NO_AUDIO"};
    const auto value = static_cast<std::int32_t>(mode);
    // Four modes, 0 to 3; any other value gives the failure name.
    return value >= 0 && value <= 3 ? names[value] : enumFailure;
}

KvoMediaSettings::KvoMediaSettings(std::int32_t systemType)
    : systemType(systemType)
{
}

std::string toString(enum KvoMediaSettings::systemType type)
{
    // Only the two listed system types have names; any other value falls out of the switch to the
    // failure name.
    switch (type) {
    case KvoMediaSettings::KVO_MORL2:
        return "KVO_MORL2";
    case KvoMediaSettings::KVO_PELTO:
        return "KVO_PELTO";
    }
    return enumFailure;
}

// Drops spaces, slashes and hyphens and keeps every other character, digits or not: "0221 /
// 123-45" becomes "022112345".
std::string removeNumberSeparators(const std::string& number)
{
    std::string out;
    out.reserve(number.size());
    for (const char c : number) {
        if (c != ' ' && c != '/' && c != '-')
            out += c;
    }
    return out;
}

} // namespace kvoMedia
