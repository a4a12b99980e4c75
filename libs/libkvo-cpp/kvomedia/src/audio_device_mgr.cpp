/*
 * Keeps a cached list of the machine's sound devices and a list of open device pairs that callers
 * share. An open request first looks for a pair with matching names and counts one more use on it;
 * otherwise makePair builds a new pair, which joins pairs_ only when its devices opened. Closing
 * goes through release, which either takes one use off or erases the pair, destroying it and its
 * devices. The pointers handed out point into pairs owned by pairs_, so they stay valid until that
 * pair is erased or the manager is destroyed.
 */
#include "audio_device_mgr.h"

#include "audio_device_pair.h"

#include <basic/sprintf.h>
#include <log/log.h>

#include <nukmedia/audio.h>

#include <algorithm>

namespace kvoMedia {

AudioDeviceMgr::AudioDeviceMgr(nukMedia::CSystem& system, IAudioConfiguration& configuration)
    : system_(system)
    , configuration_(configuration)
{
}

AudioDeviceMgr::~AudioDeviceMgr()
{
    // Pairs still in use are destroyed anyway, so callers holding their pointers must be finished
    // with them before the manager goes.
    if (!pairs_.empty())
        KVO_LOG(getLogChannel(), logging::WARN, "there are still opened audio devices, force close!");
    pairs_.clear();
    devices_.clear();
}

std::vector<KvoAudioDevice> AudioDeviceMgr::getAudioDevices()
{
    KVO_LOG(getLogChannel(), logging::INFO,
            "Before nukMedia::CAudioDevice::getAudioDeviceDescriptions()");
    const std::vector<nukMedia::CAudioDeviceDescription> descriptions =
        nukMedia::CAudioDevice::getAudioDeviceDescriptions();
    KVO_LOG(getLogChannel(), logging::INFO,
            "After nukMedia::CAudioDevice::getAudioDeviceDescriptions()");
    KVO_LOG(getLogChannel(), logging::INFO, "found % (==%?) audio devices", descriptions.size(),
            descriptions.size());
    // The cache is replaced, not merged, so a device unplugged since the last read disappears from
    // it.
    devices_.clear();
    for (const nukMedia::CAudioDeviceDescription& description : descriptions) {
        devices_.emplace_back(description.name, description.outputChannels,
                              description.inputChannels, description.defaultSampleRate,
                              description.reserved1, description.reserved2);
        KVO_LOG(getLogChannel(), logging::DEBUG, "%. %", devices_.size(),
                devices_.back().toString());
    }
    // Returns a copy; the cache stays for findAudioDevice.
    return devices_;
}

std::optional<KvoAudioDevice> AudioDeviceMgr::findAudioDevice(const std::string& name)
{
    const auto inList = [&]() -> std::optional<KvoAudioDevice> {
        for (const KvoAudioDevice& device : devices_) {
            if (device.name == name)
                return device;
        }
        return std::nullopt;
    };
    // Example: a headset plugged in after the last read misses the first pass; the table is then
    // read again and the second pass finds it.
    if (auto known = inList())
        return known;
    KVO_LOG(getLogChannel(), logging::DEBUG, "audio device '%' is not in the list: reading it again",
            name);
    getAudioDevices();
    return inList();
}

std::unique_ptr<ReferenceCountedAudioDevicePair>
AudioDeviceMgr::makePair(const std::string& output, const std::string& input)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Open audio device. Opened devices: '%'.",
            pairs_.size());
    auto pair = std::make_unique<ReferenceCountedAudioDevicePair>(system_, output, input,
                                                                  configuration_);
    AudioDevicePair* devices = pair->getAudioDevicePair();
    if (devices == nullptr || devices->hasFailed()) {
        // The failed pair is destroyed before logging, which releases any device it did manage to
        // open.
        pair.reset();
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to open audio device. Opened devices: '%'.",
                pairs_.size());
        return nullptr;
    }
    return pair;
}

IAudioDevicePair* AudioDeviceMgr::openAudioDevice(const std::string& output,
                                                  const std::string& input)
{
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "process open audio device request out: %, in: %. Opened devices: '%'.", output, input,
            pairs_.size());
    // The search uses both names, so the same output with another input opens a second pair.
    for (auto& pair : pairs_) {
        AudioDevicePair* devices = pair->getAudioDevicePair();
        if (devices->getOutputDeviceName() == output && devices->getInputDeviceName() == input) {
            pair->incrementUsage();
            KVO_LOG(getLogChannel(), logging::DEBUG, "audio device is already opened (usage: %)",
                    pair->getUsage());
            return devices;
        }
    }
    auto pair = makePair(output, input);
    if (!pair)
        return nullptr;
    AudioDevicePair* devices = pair->getAudioDevicePair();
    // The pair lives on the heap behind its unique_ptr, so devices stays valid after the move into
    // the list.
    pairs_.push_back(std::move(pair));
    KVO_LOG(getLogChannel(), logging::DEBUG, "Opened audio device. Opened devices: %",
            pairs_.size());
    return devices;
}

nukMedia::CAudioDevice* AudioDeviceMgr::openAudioDevice(const std::string& output)
{
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "process open audio device request (%). Opened devices: '%'.", output, pairs_.size());
    for (auto& pair : pairs_) {
        AudioDevicePair* devices = pair->getAudioDevicePair();
        // Matches on the output name only, so a pair opened with a microphone can be shared by a
        // user that needs just the speaker.
        if (devices->getOutputDeviceName() == output) {
            pair->incrementUsage();
            KVO_LOG(getLogChannel(), logging::DEBUG, "audio device is already opened (usage: %)",
                    pair->getUsage());
            return devices->getOutputDevice();
        }
    }
    // With an empty input name the new pair opens no microphone device and makes no handsfree
    // object.
    auto pair = makePair(output, std::string());
    if (!pair)
        return nullptr;
    AudioDevicePair* devices = pair->getAudioDevicePair();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Opened audio device. Opened devices: '%'.",
            pairs_.size());
    pairs_.push_back(std::move(pair));
    KVO_LOG(getLogChannel(), logging::DEBUG, "Opened audio device. Opened devices: '%'.",
            pairs_.size());
    return devices->getOutputDevice();
}

void AudioDeviceMgr::release(
    std::list<std::unique_ptr<ReferenceCountedAudioDevicePair>>::iterator pair)
{
    // While the pair reports more users, one use is taken off; the last close erases it, and the
    // unique_ptr destroys the pair and closes its devices.
    if ((*pair)->isStillInUse()) {
        (*pair)->decrementUsage();
        KVO_LOG(getLogChannel(), logging::DEBUG, "audio device still in use (usage: %)",
                (*pair)->getUsage());
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "close audio device (%)",
            (*pair)->getAudioDevicePair()->getOutputDeviceName());
    pairs_.erase(pair);
}

void AudioDeviceMgr::closeAudioDevice(const std::string& output, const std::string& input)
{
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Close audio device request out: %, in: %. Opened devices: '%'.", output, input,
            pairs_.size());
    const auto found = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& pair) {
        AudioDevicePair* devices = pair->getAudioDevicePair();
        return devices->getOutputDeviceName() == output && devices->getInputDeviceName() == input;
    });
    // Closing a pair that is not open is ignored; only the first matching pair loses a use.
    if (found == pairs_.end())
        return;
    release(found);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Opened devices: '%'.", pairs_.size());
}

void AudioDeviceMgr::closeAudioDevice(nukMedia::CAudioDevice* device)
{
    KVO_CHECK_VALID_POINTER(device, "audio device pointer not set!");
    KVO_LOG(getLogChannel(), logging::DEBUG, "Close audio device request. Opened devices: '%'.",
            pairs_.size());
    // The pair is found by comparing this name with each pair's output name; when none matches,
    // only the count is logged.
    const std::string name = device->getInputDeviceName();
    const auto found = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& pair) {
        return pair->getAudioDevicePair()->getOutputDeviceName() == name;
    });
    if (found != pairs_.end())
        release(found);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Opened devices: '%'.", pairs_.size());
}

} // namespace kvoMedia
