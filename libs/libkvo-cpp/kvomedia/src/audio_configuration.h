#pragma once
// The audio manager's remembered volumes and mutes (ringtone, call, microphone) and the two
// sets of hands-free parameters: one for a call and one for an "outer" call, each loaded from
// its own configuration file. The getters and setters only read and write the fields.
//
// Threads: the audio manager's thread only.

#include <cstdint>
#include <memory>
#include <string>

namespace nukMedia {
struct CHandsfreeSettings;
}

namespace kvoMedia {

class IAudioConfiguration
{
public:
    virtual ~IAudioConfiguration() = default;
    virtual const nukMedia::CHandsfreeSettings& getHandsfreeSettingsForCall() = 0;
    virtual const nukMedia::CHandsfreeSettings& getHandsfreeSettingsForOuterCall() = 0;
    virtual std::int32_t getRingtoneVolume() = 0;
    virtual bool getRingtoneMute() = 0;
    virtual std::int32_t getCallVolume() = 0;
    virtual bool getCallMute() = 0;
    virtual std::int32_t getMicVolume() = 0;
    virtual bool getMicMute() = 0;
    virtual void loadAecConfigForCall(const std::string& path) = 0;
    virtual void loadAecConfigForOuterCall(const std::string& path) = 0;
    virtual void setRingtoneVolume(std::int32_t volume) = 0;
    virtual void setRingtoneMute(bool mute) = 0;
    virtual void setCallVolume(std::int32_t volume) = 0;
    virtual void setCallMute(bool mute) = 0;
    virtual void setMicVolume(std::int32_t volume) = 0;
    virtual void setMicMute(bool mute) = 0;
};

class AudioConfiguration : public IAudioConfiguration
{
public:
    AudioConfiguration(const std::string& aecConfigCall, const std::string& aecConfigOuterCall);
    ~AudioConfiguration() override;

    const nukMedia::CHandsfreeSettings& getHandsfreeSettingsForCall() override;
    const nukMedia::CHandsfreeSettings& getHandsfreeSettingsForOuterCall() override;
    std::int32_t getRingtoneVolume() override { return ringtoneVolume_; }
    bool getRingtoneMute() override { return ringtoneMute_; }
    std::int32_t getCallVolume() override { return callVolume_; }
    bool getCallMute() override { return callMute_; }
    std::int32_t getMicVolume() override { return micVolume_; }
    bool getMicMute() override { return micMute_; }
    // A path that is empty or does not exist leaves the settings as they are.
    void loadAecConfigForCall(const std::string& path) override;
    void loadAecConfigForOuterCall(const std::string& path) override;
    void setRingtoneVolume(std::int32_t volume) override { ringtoneVolume_ = volume; }
    void setRingtoneMute(bool mute) override { ringtoneMute_ = mute; }
    void setCallVolume(std::int32_t volume) override { callVolume_ = volume; }
    void setCallMute(bool mute) override { callMute_ = mute; }
    void setMicVolume(std::int32_t volume) override { micVolume_ = volume; }
    void setMicMute(bool mute) override { micMute_ = mute; }

private:
    std::int32_t ringtoneVolume_ = 100;
    bool ringtoneMute_ = false;
    std::int32_t callVolume_ = 100;
    bool callMute_ = false;
    std::int32_t micVolume_ = 100;
    bool micMute_ = false;
    std::unique_ptr<nukMedia::CHandsfreeSettings> callSettings_;
    std::unique_ptr<nukMedia::CHandsfreeSettings> outerCallSettings_;
};

} // namespace kvoMedia
