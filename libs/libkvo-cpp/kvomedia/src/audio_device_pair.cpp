/*
 * Opens an output and an input sound device as one pair and, when both a speaker and a microphone
 * are available, puts a handsfree object between their first ports. The handsfree starts with the
 * outer-call settings. setActiveAecParams switches it to the settings a call passes in, and
 * setInactiveAecParams switches it back. ReferenceCountedAudioDevicePair owns one such pair for
 * the device manager, and all media elements are held in shared pointers with
 * NukmediaElementCustomDeleter.
 */
#include "audio_device_pair.h"

#include "audio_configuration.h"
#include "element_deleter.h"

#include <kvomedia/kvomedia_types.h>

#include <log/log.h>

#include <nukmedia/audio.h>
#include <nukmedia/errors.h>
#include <nukmedia/system.h>

namespace kvoMedia {

namespace {

std::shared_ptr<nukMedia::CAudioDevice> createDevice(nukMedia::CSystem& system,
                                                     const std::string& name,
                                                     const nukMedia::CAudioDeviceSettings& settings)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Creating audio device '%'", name);
    nukMedia::CAudioDevice* device =
        nukMedia::CAudioDevice::create(name, &system, name, settings);
    if (device == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to create audio device '%': '%'", name,
                nukMedia::CErrors::getLastError());
        return nullptr;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Created audio device '%'", name);
    return std::shared_ptr<nukMedia::CAudioDevice>(device, NukmediaElementCustomDeleter());
}

} // namespace

AudioDevicePair::AudioDevicePair(nukMedia::CSystem& system, const std::string& outputName,
                                 const std::string& inputName, IAudioConfiguration& configuration)
    : inputName_(inputName)
    , outputName_(outputName)
    , system_(system)
    , configuration_(configuration)
    , sameDevice_(!outputName.empty() && outputName == inputName)
{
    nukMedia::CAudioDeviceSettings settings;
    settings.deviceMode = 1; // the device as one port
    if (!outputName_.empty()) {
        outputDevice_ = createDevice(system_, outputName_, settings);
        // A failed output marks the pair failed, so the device manager drops it.
        failed_ = outputDevice_ == nullptr;
    }
    // An input device that cannot be made leaves a pair without microphone.
    if (!sameDevice_ && !inputName_.empty())
        inputDevice_ = createDevice(system_, inputName_, settings);

    nukMedia::CAudioDevice* micDevice = sameDevice_ ? outputDevice_.get() : inputDevice_.get();
    // Without a microphone, as when the input name is empty, the pair has no handsfree and is not
    // marked failed for that.
    if (outputDevice_ && micDevice != nullptr) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Creating handsfree object");
        const auto micPorts = micDevice->getInputPortIds();
        const auto speakerPorts = outputDevice_->getOutputPortIds();
        nukMedia::CHandsfree* handsfree = nullptr;
        // A device without input or output ports leaves handsfree null, which marks the pair
        // failed below.
        if (!micPorts.empty() && !speakerPorts.empty())
            handsfree = nukMedia::CHandsfree::create(
                "Handsfree", &system_, micPorts.front(), speakerPorts.front(),
                configuration_.getHandsfreeSettingsForOuterCall());
        if (handsfree == nullptr) {
            failed_ = true;
            KVO_LOG(getLogChannel(), logging::ERROR, "failed to create handsfree: %",
                    nukMedia::CErrors::getLastError());
        } else {
            handsfree_.reset(handsfree, NukmediaElementCustomDeleter());
        }
    }
}

AudioDevicePair::~AudioDevicePair()
{
    // The handsfree goes first, before the devices whose ports it was created on.
    handsfree_.reset();
    inputDevice_.reset();
    outputDevice_.reset();
}

// A pair without a handsfree ignores the settings; a refusal from the handsfree is only logged.
void AudioDevicePair::setActiveAecParams(nukMedia::CHandsfreeSettings settings)
{
    if (!handsfree_)
        return;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Set active AEC params");
    if (!handsfree_->setSettings(settings))
        KVO_LOG(getLogChannel(), logging::ERROR, "handsfree refused the call's AEC params: %",
                nukMedia::CErrors::getLastError());
}

void AudioDevicePair::setInactiveAecParams()
{
    if (!handsfree_)
        return;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Set inactive AEC params");
    if (!handsfree_->setSettings(configuration_.getHandsfreeSettingsForOuterCall()))
        KVO_LOG(getLogChannel(), logging::ERROR, "handsfree refused the idle AEC params: %",
                nukMedia::CErrors::getLastError());
}

nukMedia::CHandsfree* AudioDevicePair::getHandsfree()
{
    return handsfree_.get();
}

nukMedia::CAudioDevice* AudioDevicePair::getOutputDevice()
{
    return outputDevice_.get();
}

nukMedia::CAudioDevice* AudioDevicePair::getInputDevice()
{
    // For a single shared device the input is the output device, since inputDevice_ stays empty
    // then.
    return sameDevice_ ? outputDevice_.get() : inputDevice_.get();
}

std::string AudioDevicePair::getOutputDeviceName() const
{
    return outputName_;
}

std::string AudioDevicePair::getInputDeviceName() const
{
    return inputName_;
}

bool AudioDevicePair::hasFailed() const
{
    return failed_;
}

ReferenceCountedAudioDevicePair::ReferenceCountedAudioDevicePair(
    nukMedia::CSystem& system, const std::string& outputName, const std::string& inputName,
    IAudioConfiguration& configuration)
    : pair_(std::make_unique<AudioDevicePair>(system, outputName, inputName, configuration))
{
}

ReferenceCountedAudioDevicePair::~ReferenceCountedAudioDevicePair() = default;

} // namespace kvoMedia
