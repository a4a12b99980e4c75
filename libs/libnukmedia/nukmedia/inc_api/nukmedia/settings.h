#pragma once
// Settings records of the media library, copied member by member; strings by value.

#include <cstdint>
#include <string>

namespace nukMedia {

struct CAudioDeviceSettings
{
    std::uint32_t sampleRate = 16000;
    std::uint32_t frameLengthMs = 20;
    std::uint32_t inputLatencyMs = 100;
    std::uint32_t outputLatencyMs = 100;
    std::int32_t deviceMode = 0;
};

// The hands-free settings of the master device; filled in by the hands-free layer.
struct CHandsfreeSettings
{
};

struct CAudioSettings
{
    CAudioDeviceSettings device;
    CHandsfreeSettings handsfree;
    std::string masterDeviceName = "USE_FIRST_DEVICE";
    std::int32_t bufferCount = 3;
};

struct CVideoSettings
{
    std::int32_t width = 640;
    std::int32_t height = 480;
    std::int32_t frameRateDenominator = 1;
    std::int32_t frameRateNumerator = 30;
    std::int32_t rawFormat = 0;
    std::int32_t level1 = 127;
    std::int32_t level2 = 127;
    std::int32_t level3 = 127;
    std::int32_t word1 = 0;
    std::int32_t word2 = 0;
    std::string text1;
    std::string text2;
    std::int32_t word3 = 0;
};

struct CSipSettings
{
    CSipSettings(); // finds the default local address
    std::uint32_t maxAccounts = 20;
    std::int32_t maxCalls = 20;
    std::int32_t sipPort = 5060;
    std::int32_t rtpPort = 4000;
    std::int32_t rtpPortRange = 1000;
    std::string localAddress;
    std::string userAgent;
};

struct CSystemSettings
{
    CAudioSettings audio;
    CVideoSettings video;
    CSipSettings sip;
    std::uint32_t maxAudioObjects = 254;
    std::int32_t stackLogLevel = 3;
};

struct CTimerHeapSettings
{
    std::uint32_t capacity = 10;
    std::uint32_t pollIntervalMs = 100;
};

// The IPv4 address of the host's default interface, else of the host name, else empty.
std::string defaultLocalAddress();

} // namespace nukMedia
