/*
 * Turns the settings into the core client configuration in a single constructor call. The client
 * type, product name, call limit and video flag are fixed. The version and build come from the
 * caller, and the rest is read from the settings.
 */
#include <orvy/configuration_from_settings.h>

#include <DCsettings/settings.h>

namespace morl2_client {
namespace desktop {

namespace {

constexpr std::int32_t CLIENT_TYPE = 2;
const char* const PRODUCT_NAME = "Orvy";
const char* const PRE_RELEASE_VERSION = "0.0.0";
constexpr std::uint16_t MAX_CALLS = 3;
constexpr bool VIDEO_ACTIVE = true;

std::string text(const QString& value)
{
    // Qt's toStdString encodes the text as UTF-8.
    return value.toStdString();
}

std::uint16_t volume(const dc_settings::Settings& settings, VolumeType type)
{
    return static_cast<std::uint16_t>(settings.volume(type));
}

} // namespace

core::ClientConfiguration clientConfigurationFromSettings(const dc_settings::Settings& s,
                                                          const std::wstring& caFile,
                                                          const std::string& version,
                                                          std::int32_t build)
{
    // With the version check disabled, the client reports "0.0.0" and build 0, whatever version
    // and build were passed in.
    const bool preRelease = s.disableVersionCheck();
    // Two settings are negated on the way in: disableTls and disableHostCheck are passed as their
    // opposites.
    return core::ClientConfiguration(
        CLIENT_TYPE, PRODUCT_NAME, preRelease ? PRE_RELEASE_VERSION : version,
        preRelease ? 0 : build, s.videoSubscriptionRefreshInterval(), text(s.aecConfig()),
        std::string(), std::string(), text(s.ringtone()), text(s.infotone(InfoToneRingback)),
        text(s.infotone(InfoToneBusy)), text(s.infotone(InfoToneCallWaitingLong)),
        text(s.infotone(InfoToneCallWaitingShort)), text(s.infotone(InfoToneRingback2)),
        text(s.infotone(InfoToneCallWaitingShort)), volume(s, VolumeRing),
        volume(s, VolumeVoice), volume(s, VolumeMicrophone), s.rpcPort(), MAX_CALLS, s.sipPort(),
        s.audioPortRangeStart(), s.audioPortRangeWidth(), s.videoPortRangeStart(),
        s.videoPortRangeWidth(), !s.disableTls(), s.hvxRestPort(), s.autoAnswerEnabled(),
        s.autoAnswerTalkTimeout(), s.rpcIgnoreAccountInUse(), VIDEO_ACTIVE, s.mqttPort(), caFile, !s.disableHostCheck(),
        s.allowCaReplacement(), s.hvxInitPort(), s.hvxCaPort());
}

} // namespace desktop
} // namespace morl2_client
