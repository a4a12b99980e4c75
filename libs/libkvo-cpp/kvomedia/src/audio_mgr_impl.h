#pragma once
// The facade's audio state and operations: devices for calls and for the ringtone, the one
// tone player, the one call audio, volumes and mutes, the end of a tone. Every operation runs
// on the audio manager's thread; nothing here locks.
//
// Volumes are accepted in percent 0..1000 or, with volumeInDb, in dB -100..+20; other values
// are refused (result 1, nothing stored). In-range values are stored even when applying them
// to what plays fails, so the next call or tone uses them.

#include "audio_configuration.h"
#include "audio_device_mgr.h"
#include "i_audio_mgr_impl.h"
#include "kvomedia_mgr.h"

#include <memory>
#include <optional>
#include <string>

namespace nukMedia {
class CAudioPlayerCB;
class CThreadExternal;
} // namespace nukMedia

namespace kvoMedia {

class AudioPlayer;
class CallAudio;
class PlayerIdRegistry;

class AudioMgrImpl
    : public KvoMediaMgr
    , public IAudioMgrImpl
{
public:
    AudioMgrImpl(const std::string& aecConfigCall, const std::string& aecConfigOuterCall,
                 nukMedia::CSystem* system, nukMedia::CAudioPlayerCB* playerCallback,
                 IKvoMediaCbEventQueue* eventQueue, bool volumeInDb);
    ~AudioMgrImpl() override;

    void init() override;

    void startCallAudio(unsigned audioSourcePortId, int callId, std::string sipCallId,
                        kvoRet& result) override;
    void stopCallAudio(int callId, bool force) override;
    void isCallAudioActive(bool& active) override;
    void getCallAudioState(bool& active, bool& paused) override;

    void playRingtone(const std::string& file, unsigned playCount, bool notifyEndOfFile,
                      bool ignoreMute, kvoRet& result) override;
    void playDialtone(const std::string& file, unsigned playCount, bool notifyEndOfFile,
                      bool useAec, bool reselectable, kvoRet& result) override;
    void stopPlayer() override;
    void playRingtone(const std::string& file, unsigned playCount, bool notifyEndOfFile,
                      bool ignoreMute, std::string& playerId, kvoRet& result) override;
    void playDialtone(const std::string& file, unsigned playCount, bool notifyEndOfFile,
                      std::string& playerId, bool useAec, bool reselectable,
                      kvoRet& result) override;
    void stopPlayer(const std::string& playerId) override;

    void setRingtoneVolume(int volume, kvoRet& result) override;
    void getRingtoneVolume(int& volume) const override;
    void setRingtoneMute(bool mute, kvoRet& result) override;
    void getRingtoneMute(bool& mute) const override;
    void isRingtoneMuted(bool& mute) const override;
    void setCallVolume(int volume, kvoRet& result) override;
    void setNextCallVolume(int volume, kvoRet& result) override;
    void getCallVolume(int& volume) const override;
    void setCallMute(bool mute, kvoRet& result) override;
    void getCallMute(bool& mute) const override;
    void isCallMuted(bool& mute) const override;
    void setMicVolume(int volume, kvoRet& result) override;
    void getMicVolume(int& volume) const override;
    void setMicMute(bool mute, kvoRet& result) override;
    void getMicMute(bool& mute) const override;
    void isMicMuted(bool& mute) const override;
    void setMicMuteForCall(const std::string& sipCallId, bool mute, kvoRet& result) override;
    void getMicMuteForCall(const std::string& sipCallId, bool& mute, kvoRet& result) override;

    void getAudioMode(enum KvoAudioSettings::audioMode& mode) override;
    void getAudioDevices(std::vector<KvoAudioDevice>& devices) override;
    void selectAudioDevice(const std::string& inputName, const std::string& outputName,
                           const bool& handsfree, kvoRet& result) override;
    void selectAudioDeviceForNextCall(const std::string& inputName,
                                      const std::string& outputName, const bool& handsfree,
                                      kvoRet& result) override;
    void loadAecConfigForCall(const std::string& path) override;
    void setCallInputAudioDevice(const KvoAudioDevice& device, kvoRet& result) override;
    void setCallOutputAudioDevice(const KvoAudioDevice& device, kvoRet& result) override;
    void setRingtoneOutputAudioDevice(const KvoAudioDevice& device, kvoRet& result) override;

    void handlePlayerEndOfFile(const std::string& playerId) override;
    void stopFinishedPlayer(const std::string& playerId) override;
    void handleSoundDeviceLost(const std::string& inputName,
                               const std::string& outputName) override;
    void handleSoundDeviceBack(const std::string& inputName,
                               const std::string& outputName) override;

    void releaseCallAudioDevices() override;
    // The device pairs open now, for calls and tones (for leak checks).
    void getOpenDevicePairCount(std::size_t& count) const { count = deviceMgr_.openPairCount(); }

protected:
    // Releases the registration, the devices, the call audio and the player (again harmless).
    // The manager calls it once its thread has ended, while what the players use still lives.
    void releaseAudio();

    // Where tone players announce their media-library player (the manager's); may be null.
    PlayerIdRegistry* playerRegistry_ = nullptr;
    // The worker's registration with the SIP stack.
    std::shared_ptr<nukMedia::CThreadExternal> threadRegistration_;

private:
    // False (with an ERROR line) when the volume is outside the accepted range.
    bool volumeInRange(int volume, const char* what) const;
    // Drops a call audio whose start failed, with what it opened.
    void dropFailedCallAudio();

    nukMedia::CAudioPlayerCB* playerCallback_;
    // Held by pointer: its getters are not const, the manager's are.
    std::unique_ptr<AudioConfiguration> configuration_;
    AudioDeviceMgr deviceMgr_;
    std::unique_ptr<AudioPlayer> player_;
    std::unique_ptr<CallAudio> callAudio_;
    std::optional<KvoAudioDevice> callOutputDevice_;
    std::optional<KvoAudioDevice> callInputDevice_;
    std::optional<KvoAudioDevice> ringtoneOutputDevice_;
    enum KvoAudioSettings::audioMode audioMode_ = KvoAudioSettings::AM_AUDIO_ON;
    bool handsfree_ = true;
    bool volumeInDb_;
    // The call audio's device was reported lost and has not come back yet.
    bool deviceLossReported_ = false;
};

} // namespace kvoMedia
