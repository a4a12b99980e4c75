#pragma once
// The media library's sound devices for one output/input pair of device names and, when both
// directions are present, the hands-free (echo-cancelling) object between microphone and
// speaker. The device manager shares pairs through ReferenceCountedAudioDevicePair. Audio
// manager thread only.

#include <nukmedia/settings.h>

#include <memory>
#include <string>

namespace nukMedia {
class CAudioDevice;
class CHandsfree;
class CSystem;
} // namespace nukMedia

namespace kvoMedia {

class IAudioConfiguration;

class IAudioDevicePair
{
public:
    virtual ~IAudioDevicePair() = default;
    virtual void setActiveAecParams(nukMedia::CHandsfreeSettings settings) = 0;
    virtual void setInactiveAecParams() = 0;
    virtual nukMedia::CHandsfree* getHandsfree() = 0;
    virtual nukMedia::CAudioDevice* getOutputDevice() = 0;
    // The output device when one device serves both directions.
    virtual nukMedia::CAudioDevice* getInputDevice() = 0;
    virtual std::string getOutputDeviceName() const = 0;
    virtual std::string getInputDeviceName() const = 0;
    // The output device or the hands-free object could not be made.
    virtual bool hasFailed() const = 0;
};

class AudioDevicePair : public IAudioDevicePair
{
public:
    AudioDevicePair(nukMedia::CSystem& system, const std::string& outputName,
                    const std::string& inputName, IAudioConfiguration& configuration);
    ~AudioDevicePair() override;
    AudioDevicePair(const AudioDevicePair&) = delete;
    AudioDevicePair& operator=(const AudioDevicePair&) = delete;

    void setActiveAecParams(nukMedia::CHandsfreeSettings settings) override;
    void setInactiveAecParams() override;
    nukMedia::CHandsfree* getHandsfree() override;
    nukMedia::CAudioDevice* getOutputDevice() override;
    nukMedia::CAudioDevice* getInputDevice() override;
    std::string getOutputDeviceName() const override;
    std::string getInputDeviceName() const override;
    bool hasFailed() const override;

private:
    std::string inputName_;
    std::string outputName_;
    nukMedia::CSystem& system_;
    IAudioConfiguration& configuration_;
    bool sameDevice_ = false;
    std::shared_ptr<nukMedia::CAudioDevice> outputDevice_;
    std::shared_ptr<nukMedia::CAudioDevice> inputDevice_;
    std::shared_ptr<nukMedia::CHandsfree> handsfree_;
    bool failed_ = false;
};

class ReferenceCountedAudioDevicePair
{
public:
    ReferenceCountedAudioDevicePair(nukMedia::CSystem& system, const std::string& outputName,
                                    const std::string& inputName,
                                    IAudioConfiguration& configuration);
    virtual ~ReferenceCountedAudioDevicePair();

    void incrementUsage() { ++usage_; }
    void decrementUsage() { --usage_; }
    bool isStillInUse() const { return usage_ > 1; }
    int getUsage() const { return usage_; }
    AudioDevicePair* getAudioDevicePair() { return pair_.get(); }

private:
    int usage_ = 1;
    std::unique_ptr<AudioDevicePair> pair_;
};

} // namespace kvoMedia
