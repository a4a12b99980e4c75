#pragma once
// The audio manager's remembered volumes and mutes (ringtone, call, microphone; 100 and
// unmuted at start) and the hands-free parameters for a call and for an outer call, each
// loaded from its own file. Only the audio manager's thread uses it.

#include <nukmedia/settings.h>

#include <memory>
#include <string>

namespace kvoMedia {

class IAudioConfiguration
{
public:
    virtual ~IAudioConfiguration() = default;
    virtual const nukMedia::CHandsfreeSettings& getHandsfreeSettingsForCall() const = 0;
    virtual const nukMedia::CHandsfreeSettings& getHandsfreeSettingsForOuterCall() const = 0;
    virtual int getRingtoneVolume() const = 0;
    virtual bool getRingtoneMute() const = 0;
    virtual int getCallVolume() const = 0;
    virtual bool getCallMute() const = 0;
    virtual int getMicVolume() const = 0;
    virtual bool getMicMute() const = 0;
    virtual void loadAecConfigForCall(const std::string& path) = 0;
    virtual void loadAecConfigForOuterCall(const std::string& path) = 0;
    virtual void setRingtoneVolume(int volume) = 0;
    virtual void setRingtoneMute(bool mute) = 0;
    virtual void setCallVolume(int volume) = 0;
    virtual void setCallMute(bool mute) = 0;
    virtual void setMicVolume(int volume) = 0;
    virtual void setMicMute(bool mute) = 0;
};

class AudioConfiguration : public IAudioConfiguration
{
public:
    // Loads the call file, then the outer-call file.
    AudioConfiguration(const std::string& aecConfigCall, const std::string& aecConfigOuterCall);
    ~AudioConfiguration() override;
    AudioConfiguration(const AudioConfiguration&) = delete;
    AudioConfiguration& operator=(const AudioConfiguration&) = delete;

    const nukMedia::CHandsfreeSettings& getHandsfreeSettingsForCall() const override;
    const nukMedia::CHandsfreeSettings& getHandsfreeSettingsForOuterCall() const override;
    int getRingtoneVolume() const override;
    bool getRingtoneMute() const override;
    int getCallVolume() const override;
    bool getCallMute() const override;
    int getMicVolume() const override;
    bool getMicMute() const override;
    void loadAecConfigForCall(const std::string& path) override;
    void loadAecConfigForOuterCall(const std::string& path) override;
    void setRingtoneVolume(int volume) override;
    void setRingtoneMute(bool mute) override;
    void setCallVolume(int volume) override;
    void setCallMute(bool mute) override;
    void setMicVolume(int volume) override;
    void setMicMute(bool mute) override;

private:
    int ringtoneVolume_ = 100;
    bool ringtoneMute_ = false;
    int callVolume_ = 100;
    bool callMute_ = false;
    int micVolume_ = 100;
    bool micMute_ = false;
    std::unique_ptr<nukMedia::CHandsfreeSettings> handsfreeForCall_;
    std::unique_ptr<nukMedia::CHandsfreeSettings> handsfreeForOuterCall_;
};

} // namespace kvoMedia
