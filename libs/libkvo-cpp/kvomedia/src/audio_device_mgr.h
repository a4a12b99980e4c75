#pragma once
// The machine's sound devices and the open device pairs, shared among their users (call
// audio, tone players): opening a pair that is open counts one more use; the last close
// destroys it. Audio manager thread only.

#include <kvomedia/kvomedia_types.h>

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nukMedia {
class CAudioDevice;
class CSystem;
} // namespace nukMedia

namespace kvoMedia {

class IAudioConfiguration;
class IAudioDevicePair;
class ReferenceCountedAudioDevicePair;

class AudioDeviceMgr
{
public:
    AudioDeviceMgr(nukMedia::CSystem& system, IAudioConfiguration& configuration);
    virtual ~AudioDeviceMgr();
    AudioDeviceMgr(const AudioDeviceMgr&) = delete;
    AudioDeviceMgr& operator=(const AudioDeviceMgr&) = delete;

    // Asks the media library anew on every call (its table is read again).
    std::vector<KvoAudioDevice> getAudioDevices();
    // The device of that name in the list read last; the list is read again only when it
    // has no device of that name (one plugged in since), and empty when it still has none.
    std::optional<KvoAudioDevice> findAudioDevice(const std::string& name);

    // Null when the pair cannot be opened.
    IAudioDevicePair* openAudioDevice(const std::string& output, const std::string& input);
    // Shares any open pair with this output device, whatever its input; null on failure.
    nukMedia::CAudioDevice* openAudioDevice(const std::string& output);
    void closeAudioDevice(const std::string& output, const std::string& input);
    void closeAudioDevice(nukMedia::CAudioDevice* device);

    std::size_t openPairCount() const { return pairs_.size(); }

private:
    // A new pair for output/input, or null (logged) when its devices could not be opened.
    std::unique_ptr<ReferenceCountedAudioDevicePair> makePair(const std::string& output,
                                                              const std::string& input);
    void release(std::list<std::unique_ptr<ReferenceCountedAudioDevicePair>>::iterator pair);

    nukMedia::CSystem& system_;
    IAudioConfiguration& configuration_;
    std::list<std::unique_ptr<ReferenceCountedAudioDevicePair>> pairs_;
    std::vector<KvoAudioDevice> devices_;
};

} // namespace kvoMedia
