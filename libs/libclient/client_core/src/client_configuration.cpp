/*
 * Holds the client's settings as one value built by a single constructor call. Each argument is
 * copied into the member of the same name, and nothing is checked or clamped. The one derived
 * member is caFilePath, which is kept only when TLS is on. As a result, the login manager and REST
 * API that ClientEnvironment builds from it get an empty path whenever TLS is off.
 */
#include <client_core/client_configuration.h>

namespace morl2_client {
namespace core {

// The initializer for caFilePath reads the parameters tlsEnabled and caFilePath, which hide the
// members of the same name, so its result does not depend on the order in which the members are
// declared. Example: tlsEnabled false with a path given stores an empty wide string, while
// tlsEnabled true stores the path unchanged.
ClientConfiguration::ClientConfiguration(
    std::int32_t clientType, const std::string& productName, const std::string& clientVersion,
    std::int32_t clientBuild, std::uint64_t videoSubscriptionRefreshInterval,
    const std::string& aecConfig, const std::string& aecConfigTable,
    const std::string& aecConfigWall, const std::string& ringtone,
    const std::string& ringbackTone, const std::string& busyTone,
    const std::string& callWaitingLongTone, const std::string& callWaitingShortTone,
    const std::string& ringback2Tone, const std::string& callWaitingShortTone2,
    std::uint16_t ringVolume, std::uint16_t voiceVolume, std::uint16_t micVolume,
    std::uint16_t rpcPort, std::uint16_t maxCalls, std::uint16_t sipPort,
    std::uint16_t audioPortRangeStart, std::uint16_t audioPortRangeWidth,
    std::uint16_t videoPortRangeStart, std::uint16_t videoPortRangeWidth, bool tlsEnabled,
    std::uint16_t hvxRestPort, bool autoAnswerEnabled, std::uint64_t autoAnswerTalkTimeout,
    bool rpcIgnoreAccountInUse, bool videoActive, std::uint16_t mqttPort,
    const std::wstring& caFilePath, bool tlsVerifyHost, bool caReplacementAllowed,
    std::uint16_t hvxInitPort, std::uint16_t hvxCaPort)
    : clientType(clientType)
    , productName(productName)
    , clientVersion(clientVersion)
    , clientBuild(clientBuild)
    , videoSubscriptionRefreshInterval(videoSubscriptionRefreshInterval)
    , aecConfig(aecConfig)
    , aecConfigTable(aecConfigTable)
    , aecConfigWall(aecConfigWall)
    , ringtone(ringtone)
    , ringbackTone(ringbackTone)
    , busyTone(busyTone)
    , callWaitingLongTone(callWaitingLongTone)
    , callWaitingShortTone(callWaitingShortTone)
    , ringback2Tone(ringback2Tone)
    , callWaitingShortTone2(callWaitingShortTone2)
    , ringVolume(ringVolume)
    , voiceVolume(voiceVolume)
    , micVolume(micVolume)
    , rpcPort(rpcPort)
    , maxCalls(maxCalls)
    , sipPort(sipPort)
    , audioPortRangeStart(audioPortRangeStart)
    , audioPortRangeWidth(audioPortRangeWidth)
    , videoPortRangeStart(videoPortRangeStart)
    , videoPortRangeWidth(videoPortRangeWidth)
    , autoAnswerEnabled(autoAnswerEnabled)
    , autoAnswerTalkTimeout(autoAnswerTalkTimeout)
    , rpcIgnoreAccountInUse(rpcIgnoreAccountInUse)
    , videoActive(videoActive)
    , mqttPort(mqttPort)
    , caFilePath(tlsEnabled ? caFilePath : std::wstring())
    , tlsEnabled(tlsEnabled)
    , hvxRestPort(hvxRestPort)
    , tlsVerifyHost(tlsVerifyHost)
    , caReplacementAllowed(caReplacementAllowed)
    , hvxInitPort(hvxInitPort)
    , hvxCaPort(hvxCaPort)
{
}

} // namespace core
} // namespace morl2_client
