#pragma once
// Every start-up value of the client, filled once by the program from the settings and
// handed by reference to the environments that build the client's components. Nothing
// changes it after construction; consumers read the fields.

#include <cstdint>
#include <string>

namespace morl2_client {
namespace core {

class ClientConfiguration
{
public:
    // One parameter per field; the order differs from the field order only for `tlsEnabled`
    // and `hvxRestPort`, and the trailing four have defaults. `caFilePath` is kept only when
    // `tlsEnabled`.
    ClientConfiguration(std::int32_t clientType, const std::string& productName,
                        const std::string& clientVersion, std::int32_t clientBuild,
                        std::uint64_t videoSubscriptionRefreshInterval,
                        const std::string& aecConfig, const std::string& aecConfigTable,
                        const std::string& aecConfigWall, const std::string& ringtone,
                        const std::string& ringbackTone, const std::string& busyTone,
                        const std::string& callWaitingLongTone,
                        const std::string& callWaitingShortTone,
                        const std::string& ringback2Tone,
                        const std::string& callWaitingShortTone2, std::uint16_t ringVolume,
                        std::uint16_t voiceVolume, std::uint16_t micVolume, std::uint16_t rpcPort,
                        std::uint16_t maxCalls, std::uint16_t sipPort,
                        std::uint16_t audioPortRangeStart, std::uint16_t audioPortRangeWidth,
                        std::uint16_t videoPortRangeStart, std::uint16_t videoPortRangeWidth,
                        bool tlsEnabled, std::uint16_t hvxRestPort, bool autoAnswerEnabled,
                        std::uint64_t autoAnswerTalkTimeout, bool rpcIgnoreAccountInUse,
                        bool videoActive, std::uint16_t mqttPort, const std::wstring& caFilePath,
                        bool tlsVerifyHost = true, bool caReplacementAllowed = false,
                        std::uint16_t hvxInitPort = 8080, std::uint16_t hvxCaPort = 80);

    std::int32_t clientType;
    std::string productName;
    std::string clientVersion;
    std::int32_t clientBuild;
    // Seconds.
    std::uint64_t videoSubscriptionRefreshInterval;
    // Echo-canceller configuration files: calls, table and wall audio modes.
    std::string aecConfig;
    std::string aecConfigTable;
    std::string aecConfigWall;
    std::string ringtone;
    std::string ringbackTone;
    std::string busyTone;
    std::string callWaitingLongTone;
    std::string callWaitingShortTone;
    std::string ringback2Tone;
    std::string callWaitingShortTone2;
    std::uint16_t ringVolume;
    std::uint16_t voiceVolume;
    std::uint16_t micVolume;
    std::uint16_t rpcPort;
    // The SIP stack's most simultaneous calls.
    std::uint16_t maxCalls;
    std::uint16_t sipPort;
    std::uint16_t audioPortRangeStart;
    std::uint16_t audioPortRangeWidth;
    std::uint16_t videoPortRangeStart;
    std::uint16_t videoPortRangeWidth;
    bool autoAnswerEnabled;
    // Seconds.
    std::uint64_t autoAnswerTalkTimeout;
    bool rpcIgnoreAccountInUse;
    bool videoActive;
    std::uint16_t mqttPort;
    // The installation's CA file; empty when TLS is off.
    std::wstring caFilePath;
    bool tlsEnabled;
    std::uint16_t hvxRestPort;
    // TLS connections check the peer's host name against its certificate.
    bool tlsVerifyHost;
    // A different CA from the gateway may replace the stored one.
    bool caReplacementAllowed;
    // Ports of the gateway's init service (plain HTTP): server manifest and CA certificate.
    std::uint16_t hvxInitPort;
    std::uint16_t hvxCaPort;
};

} // namespace core
} // namespace morl2_client
