/*
 * Holds the audio settings: both hands-free settings objects are created with their default
 * values, and each is then overlaid from its own configuration file. A load reads the file through
 * a short-lived AecConfig and copies its keys onto the kept settings, so fields the file lacks
 * keep their earlier values. Only the call settings are also logged, at trace level.
 */
#include "audio_configuration.h"

#include "aec_config.h"

#include <kvomedia/kvomedia_types.h>

#include <log/log.h>

#include <nukmedia/settings.h>

#include <filesystem>
#include <system_error>

namespace kvoMedia {

namespace {

bool pathExists(const std::string& path)
{
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be checked counts as missing, and
    // the settings fall back to their defaults.
    return !path.empty() && std::filesystem::exists(path, error);
}

} // namespace

AudioConfiguration::AudioConfiguration(const std::string& aecConfigCall,
                                       const std::string& aecConfigOuterCall)
    : callSettings_(std::make_unique<nukMedia::CHandsfreeSettings>())
    , outerCallSettings_(std::make_unique<nukMedia::CHandsfreeSettings>())
{
    // Runs after the member initialisers, since the loads write into the settings objects created
    // there.
    loadAecConfigForCall(aecConfigCall);
    loadAecConfigForOuterCall(aecConfigOuterCall);
}

AudioConfiguration::~AudioConfiguration() = default;

const nukMedia::CHandsfreeSettings& AudioConfiguration::getHandsfreeSettingsForCall()
{
    return *callSettings_;
}

const nukMedia::CHandsfreeSettings& AudioConfiguration::getHandsfreeSettingsForOuterCall()
{
    return *outerCallSettings_;
}

void AudioConfiguration::loadAecConfigForCall(const std::string& path)
{
    if (pathExists(path)) {
        KVO_LOG(getLogChannel(), logging::INFO, "Use aec config for call '%'", path);
        AecConfig config(path, true);
        config.fillHandsfreeSettings(*callSettings_);
        config.logHandsfreeSettings(*callSettings_, logging::TRACE);
    } else {
        KVO_LOG(getLogChannel(), logging::WARN,
                "failed to load handsfree settings for call from '%', using defaults", path);
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "aec for call enabled: %",
            callSettings_->is_enabled);
}

void AudioConfiguration::loadAecConfigForOuterCall(const std::string& path)
{
    if (pathExists(path)) {
        KVO_LOG(getLogChannel(), logging::INFO, "Use aec config for outer '%'", path);
        AecConfig config(path, true);
        config.fillHandsfreeSettings(*outerCallSettings_);
    } else {
        KVO_LOG(getLogChannel(), logging::WARN,
                "failed to load handsfree settings for outer call from '%', using defaults",
                path);
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "aec for outer call enabled: %",
            outerCallSettings_->is_enabled);
}

} // namespace kvoMedia
