#pragma once
// The audio operations of the facade, one virtual slot each. They run only on the audio
// manager's thread "KVOMEDIA_AUDIO_MGR" and report through their reference parameters.

#include <kvomedia/kvomedia_types.h>

#include <string>
#include <vector>

namespace kvoMedia {

class IAudioMgrImpl
{
public:
    virtual ~IAudioMgrImpl() = default;

    virtual void init() = 0;

    // Call audio.
    virtual void startCallAudio(unsigned audioSourcePortId, int callId, std::string sipCallId,
                                kvoRet& result) = 0;
    // force false: the call audio ends only when no other call uses it.
    virtual void stopCallAudio(int callId, bool force) = 0;
    virtual void isCallAudioActive(bool& active) = 0;
    virtual void getCallAudioState(bool& active, bool& paused) = 0;

    // Tone players. The short forms drop the player id.
    virtual void playRingtone(const std::string& file, unsigned playCount, bool notifyEndOfFile,
                              bool ignoreMute, kvoRet& result) = 0;
    virtual void playDialtone(const std::string& file, unsigned playCount, bool notifyEndOfFile,
                              bool useAec, bool reselectable, kvoRet& result) = 0;
    virtual void stopPlayer() = 0;
    virtual void playRingtone(const std::string& file, unsigned playCount, bool notifyEndOfFile,
                              bool ignoreMute, std::string& playerId, kvoRet& result) = 0;
    virtual void playDialtone(const std::string& file, unsigned playCount, bool notifyEndOfFile,
                              std::string& playerId, bool useAec, bool reselectable,
                              kvoRet& result) = 0;
    virtual void stopPlayer(const std::string& playerId) = 0;

    // Volumes and mutes.
    virtual void setRingtoneVolume(int volume, kvoRet& result) = 0;
    virtual void getRingtoneVolume(int& volume) const = 0;
    virtual void setRingtoneMute(bool mute, kvoRet& result) = 0;
    virtual void getRingtoneMute(bool& mute) const = 0;
    virtual void isRingtoneMuted(bool& mute) const = 0;
    virtual void setCallVolume(int volume, kvoRet& result) = 0;
    virtual void setNextCallVolume(int volume, kvoRet& result) = 0;
    virtual void getCallVolume(int& volume) const = 0;
    virtual void setCallMute(bool mute, kvoRet& result) = 0;
    virtual void getCallMute(bool& mute) const = 0;
    virtual void isCallMuted(bool& mute) const = 0;
    virtual void setMicVolume(int volume, kvoRet& result) = 0;
    virtual void getMicVolume(int& volume) const = 0;
    virtual void setMicMute(bool mute, kvoRet& result) = 0;
    virtual void getMicMute(bool& mute) const = 0;
    virtual void isMicMuted(bool& mute) const = 0;
    virtual void setMicMuteForCall(const std::string& sipCallId, bool mute, kvoRet& result) = 0;
    virtual void getMicMuteForCall(const std::string& sipCallId, bool& mute,
                                   kvoRet& result) = 0;

    // Devices.
    virtual void getAudioMode(enum KvoAudioSettings::audioMode& mode) = 0;
    virtual void getAudioDevices(std::vector<KvoAudioDevice>& devices) = 0;
    virtual void selectAudioDevice(const std::string& inputName, const std::string& outputName,
                                   const bool& handsfree, kvoRet& result) = 0;
    virtual void selectAudioDeviceForNextCall(const std::string& inputName,
                                              const std::string& outputName,
                                              const bool& handsfree, kvoRet& result) = 0;
    virtual void loadAecConfigForCall(const std::string& path) = 0;
    virtual void setCallInputAudioDevice(const KvoAudioDevice& device, kvoRet& result) = 0;
    virtual void setCallOutputAudioDevice(const KvoAudioDevice& device, kvoRet& result) = 0;
    virtual void setRingtoneOutputAudioDevice(const KvoAudioDevice& device, kvoRet& result) = 0;

    // The end of a tone, by the id of the player that reported it (resolved when the media
    // library reported it, so a newer player at a reused address is never taken for it).
    virtual void handlePlayerEndOfFile(const std::string& playerId) = 0;
    virtual void stopFinishedPlayer(const std::string& playerId) = 0;

    virtual void releaseCallAudioDevices() = 0;

    // A sound device's stream stopped and could not be reopened at once (the media library
    // goes on trying), and the stream running again.
    virtual void handleSoundDeviceLost(const std::string& inputName,
                                       const std::string& outputName) = 0;
    virtual void handleSoundDeviceBack(const std::string& inputName,
                                       const std::string& outputName) = 0;
};

} // namespace kvoMedia
