#pragma once
// The audio of a call: connects the call's stream port with the speaker and microphone of its
// device pair, applies the call's volumes and mutes, stops, pauses and moves to other
// devices; records which calls use it. Audio manager thread only.

#include <nukmedia/settings.h>

#include <memory>
#include <string>
#include <vector>

namespace nukMedia {
class CSystem;
}

namespace kvoMedia {

class AudioDeviceMgr;
class IAudioDevicePair;
class IVolumeController;

class CallAudio
{
public:
    CallAudio(AudioDeviceMgr& deviceMgr, nukMedia::CSystem& system, const std::string& outputName,
              const std::string& inputName, int callPort,
              const nukMedia::CHandsfreeSettings& handsfreeSettings, bool volumeInDb);
    virtual ~CallAudio();
    CallAudio(const CallAudio&) = delete;
    CallAudio& operator=(const CallAudio&) = delete;

    // 0 done, 1 failed: inactive, with what it opened kept until it is stopped or destroyed.
    int start(bool handsfree, int outVolume, int inVolume, bool outMute, bool inMute);
    void stop();
    void pause();
    // The start's result on the new devices (0 when they are the ones in use).
    int reselectAudioDevice(const std::string& inputName, const std::string& outputName,
                            bool handsfree);

    void addCall(int callId, const std::string& sipCallId);
    void removeCall(int callId);
    bool isUsedByCalls() const;
    bool hasCall(const std::string& sipCallId) const;

    bool isActive() const { return active_ != 0; }
    bool isPaused() const { return paused_; }
    bool isMicMuted() const;
    std::string getOutputDeviceName() const { return outputName_; }
    std::string getInputDeviceName() const { return inputName_; }

    int setOutVolume(int volume);
    int setInVolume(int volume);
    int setOutMute(bool mute);
    int setInMute(bool mute);

private:
    AudioDeviceMgr& deviceMgr_;
    nukMedia::CSystem& system_;
    std::unique_ptr<IVolumeController> volumeController_;
    std::string outputName_;
    std::string inputName_;
    int callPort_;
    nukMedia::CHandsfreeSettings handsfreeSettings_;
    IAudioDevicePair* pair_ = nullptr;
    int active_ = 0;
    std::vector<int> callsUsingThisAudio_;
    std::vector<std::string> sipCallIds_;
    bool handsfree_ = true;
    bool paused_ = false;
};

} // namespace kvoMedia
