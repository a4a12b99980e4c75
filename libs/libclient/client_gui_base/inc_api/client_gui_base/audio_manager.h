#pragma once
// The audio manager: everything audible. Volumes of call audio, ringtone and microphone, mute,
// the audio device, the mounting mode (wall or table) with its echo-canceller configuration,
// the ringtone of each call type out of the built-in table, and the tones of calls. It drives
// the media facade, reports to the GUI through the gui_base notifications, announces changes
// on the client event bus and keeps the "audio" section of a stored configuration when it is
// given a configuration manager.
//
// Volumes are percent 0..100, or steps 1..9 with the nine-step configuration; the facade
// then gets decibels (step 1 = -24 dB ... step 9 = 0 dB, 3 dB apart).
//
// Threads: `start`, `stop` and the destructor on the owner's controlling thread. The facades
// from any thread: they queue their work on the worker "CLIENT_CORE_AUDIO_MGR" and return;
// the five tone players and stopToneAndWait wait until the worker has run them (never call
// them from the worker). Before `start` and after `stop` a facade drops its work (WARN line of
// the executor) and a waiting one returns at once, the player name as the caller left it. The
// worker is the only thread that reads or writes the manager's audio state, and the only one
// that calls the media facade; it holds a registration with the media library while it runs.

#include <client_gui_base/gui_base_types.h>
#include <client_gui_base/i_call_audio.h>
#include <client_gui_base/i_config_manager.h>

#include <client_basic/manager.h>
#include <client_core/core_types.h>
#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/wait_policy.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

namespace event_bus {
class IEventAcceptor;
}
namespace kvoMedia {
class IKvoMedia;
}

namespace morl2_client {
namespace gui_base {

class INotificationInterface;

// What runs on the audio manager's worker. The operations without a facade are not queued by
// this program.
class IAudioManagerImpl
{
public:
    virtual ~IAudioManagerImpl() = default;
    virtual void setRingtoneImpl(const std::string& filePath) = 0;
    virtual void playAudioFileImpl(const std::string& filePath, unsigned plays) = 0; // no facade
    virtual void stopAudioFileImpl() = 0;                                            // no facade
    virtual void requestAudioMuteImpl(AudioType type) = 0;
    virtual void setAudioMuteImpl(AudioType type, bool mute, const bool& save) = 0;
    virtual void requestAudioVolumeImpl(AudioType type) = 0;
    virtual void setAudioVolumeImpl(AudioType type, unsigned volume, const bool& save) = 0;
    virtual void setAudioVolumeInNineStepsImpl(AudioType type, unsigned step) = 0;
    virtual void playRingtoneForDoorCallImpl(std::string& playerName) = 0;
    virtual void playRingtoneForStandardCallImpl(std::string& playerName) = 0;
    virtual void playRingtoneForStoreyCallImpl(std::string& playerName) = 0;
    virtual void playDoorRingtoneAsToneImpl(std::string& playerName) = 0; // no facade
    virtual void playRingbackToneImpl(std::string& playerName) = 0;       // no facade
    virtual void playCallFailedToneImpl(std::string& playerName) = 0;
    virtual void playRemoteRingingToneImpl(std::string& playerName) = 0;
    virtual void playThirdWaitingToneImpl() = 0; // no facade
    virtual void playWaitingToneImpl() = 0;
    virtual void playWaitingToneForStandardCallImpl() = 0;
    virtual void stopToneImpl(const std::string& playerName) = 0;
    virtual void stopDefaultToneImpl() = 0; // no facade
    virtual void reqRingtoneListImpl() = 0;
    virtual void reqRingtoneForDoorCallImpl() = 0;
    virtual void setRingtoneForDoorCallImpl(const unsigned& index, const bool& save) = 0;
    virtual void reqRingtoneForStandardCallImpl() = 0;
    virtual void setRingtoneForStandardCallImpl(const unsigned& index, const bool& save) = 0;
    virtual void reqRingtoneForStoreyCallImpl() = 0;
    virtual void setRingtoneForStoreyCallImpl(const unsigned& index, const bool& save) = 0;
    virtual void setAudioDeviceImpl(const std::string& deviceName,
                                    const std::string& secondDeviceName) = 0;
    virtual void
    setAudioDeviceForNextCallImpl(const std::string& deviceName,
                                  const std::string& secondDeviceName) = 0; // no facade
    virtual void playRingtoneImpl(const unsigned& index, const unsigned& plays,
                                  bool ignoreRingtoneMute) = 0;
    virtual void stopRingtoneImpl() = 0;
    virtual void setMicMuteForCallImpl(const core::CallId& callId, const bool& mute) = 0;
    virtual void reqMicMuteForCallImpl(const core::CallId& callId) = 0;
    virtual void setOutputVolumeForCallImpl(const unsigned& volume) = 0;
    virtual void reqOutputVolumeForCallImpl() = 0;
    virtual void setAudioModeImpl(const AudioMode& mode, const bool& save) = 0;
    virtual void reqAudioModeImpl() = 0;
    virtual void loadConfigImpl() = 0;
    virtual void saveConfigImpl() = 0;
};

// What the environment takes from the client configuration.
struct AudioManagerSettings
{
    // Information tones (absolute paths).
    std::string ringbackTone;
    std::string longCallWaitingTone;
    std::string shortCallWaitingTone;
    std::string busyTone;
    std::string secondRingbackTone;
    std::string thirdWaitingTone;
    // The ringtone of all three call types until one is chosen.
    std::string ringtoneFile;
    unsigned ringtoneVolume = 80;
    unsigned voiceVolume = 80;
    unsigned microphoneVolume = 80;
    // Echo-canceller configuration files of the two mounting modes.
    std::string aecConfigTable;
    std::string aecConfigWall;
    // Volumes are steps 1..9 instead of percent.
    bool nineSteps = false;
};

class AudioManager
    : public bsc::IManager,
      public execution::AsyncExecutor<execution::Command<IAudioManagerImpl>,
                                      execution::StandardWaitPolicy, std::shared_ptr>,
      public IAudioManagerImpl,
      public IConfigurationConsumer,
      public ICallAudio
{
public:
    static const char* const NAME; // "CLIENT_CORE_AUDIO_MGR": the executor and its thread
    // The audio device name of the DECT handset.
    static const char* const DECT_HANDSET;
    static constexpr unsigned RINGTONE_COUNT = 8;
    // The index of each call type's ringtone until one is chosen.
    static constexpr unsigned DEFAULT_RINGTONE_INDEX = 4;

    // Registers the calling thread with the media library while the result lives.
    using ThreadRegistrar = std::function<std::shared_ptr<void>()>;

    explicit AudioManager(const AudioManagerSettings& settings);
    // Stops the manager first when it still runs.
    ~AudioManager() override;

    // The collaborators are not owned and must outlive `stop`; the configuration manager may
    // be null (nothing is stored then). `registrar` replaces the media library's thread
    // registration (tests); empty: the media library's. Starts the worker, whose first steps
    // apply the volumes, report the client audio mode and load the mounting mode from
    // "<data root>/NV/acoustic_mode"; then registers with the configuration manager.
    void start(kvoMedia::IKvoMedia* media, INotificationInterface* notifications,
               event_bus::IEventAcceptor* eventAcceptor, IConfigManager* configManager,
               ThreadRegistrar registrar = ThreadRegistrar());
    // Unregisters from the configuration manager, runs the queued commands and ends the
    // worker. Nothing on a manager that is not running.
    void stop();

    // ---- facades; each true when its command was queued
    bool setRingtone(const std::string& filePath);
    bool requestAudioMute(AudioType type);
    bool setAudioMute(AudioType type, bool mute, bool save);
    bool requestAudioVolume(AudioType type);
    bool setAudioVolume(AudioType type, unsigned volume, bool save);
    bool setAudioVolumeInNineSteps(AudioType type, unsigned step);
    bool reqRingtoneList();
    bool reqRingtoneForDoorCall();
    bool setRingtoneForDoorCall(unsigned index, bool save);
    bool reqRingtoneForStandardCall();
    bool setRingtoneForStandardCall(unsigned index, bool save);
    bool reqRingtoneForStoreyCall();
    bool setRingtoneForStoreyCall(unsigned index, bool save);
    bool setAudioDevice(const std::string& deviceName, const std::string& secondDeviceName);
    // The GUI's preview of a ringtone of the table; `plays` 0: repeated until stopped.
    bool playRingtone(unsigned index, unsigned plays, bool ignoreRingtoneMute);
    bool stopRingtone();
    bool setMicMuteForCall(const core::CallId& callId, bool mute);
    bool setOutputVolumeForCall(unsigned volume);
    bool reqOutputVolumeForCall();
    bool setAudioMode(AudioMode mode, bool save);
    bool reqAudioMode();

    // ICallAudio: the player name is empty when the tone did not start.
    void playRingtoneForDoorCall(std::string& playerName) override;
    void playRingtoneForStandardCall(std::string& playerName) override;
    void playRingtoneForStoreyCall(std::string& playerName) override;
    void playCallFailedTone(std::string& playerName) override;
    void playRemoteRingingTone(std::string& playerName) override;
    void playWaitingTone() override;
    void playWaitingToneForStandardCall() override;
    void stopTone(const std::string& playerName) override;
    void stopToneAndWait(const std::string& playerName) override;
    void reqMicMuteForCall(const core::CallId& callId) override;

    // IConfigurationConsumer
    void saveConfig() override;
    void loadConfig() override;

    // bsc::IManager
    const std::type_info& getType() const override;

protected:
    bool execute(ItemPtr item) override;
    void onThreadStarted() override;
    void onThreadStopped() override;

    void setRingtoneImpl(const std::string& filePath) override;
    void playAudioFileImpl(const std::string& filePath, unsigned plays) override;
    void stopAudioFileImpl() override;
    void requestAudioMuteImpl(AudioType type) override;
    void setAudioMuteImpl(AudioType type, bool mute, const bool& save) override;
    void requestAudioVolumeImpl(AudioType type) override;
    void setAudioVolumeImpl(AudioType type, unsigned volume, const bool& save) override;
    void setAudioVolumeInNineStepsImpl(AudioType type, unsigned step) override;
    void playRingtoneForDoorCallImpl(std::string& playerName) override;
    void playRingtoneForStandardCallImpl(std::string& playerName) override;
    void playRingtoneForStoreyCallImpl(std::string& playerName) override;
    void playDoorRingtoneAsToneImpl(std::string& playerName) override;
    void playRingbackToneImpl(std::string& playerName) override;
    void playCallFailedToneImpl(std::string& playerName) override;
    void playRemoteRingingToneImpl(std::string& playerName) override;
    void playThirdWaitingToneImpl() override;
    void playWaitingToneImpl() override;
    void playWaitingToneForStandardCallImpl() override;
    void stopToneImpl(const std::string& playerName) override;
    void stopDefaultToneImpl() override;
    void reqRingtoneListImpl() override;
    void reqRingtoneForDoorCallImpl() override;
    void setRingtoneForDoorCallImpl(const unsigned& index, const bool& save) override;
    void reqRingtoneForStandardCallImpl() override;
    void setRingtoneForStandardCallImpl(const unsigned& index, const bool& save) override;
    void reqRingtoneForStoreyCallImpl() override;
    void setRingtoneForStoreyCallImpl(const unsigned& index, const bool& save) override;
    void setAudioDeviceImpl(const std::string& deviceName,
                            const std::string& secondDeviceName) override;
    void setAudioDeviceForNextCallImpl(const std::string& deviceName,
                                       const std::string& secondDeviceName) override;
    void playRingtoneImpl(const unsigned& index, const unsigned& plays,
                          bool ignoreRingtoneMute) override;
    void stopRingtoneImpl() override;
    void setMicMuteForCallImpl(const core::CallId& callId, const bool& mute) override;
    void reqMicMuteForCallImpl(const core::CallId& callId) override;
    void setOutputVolumeForCallImpl(const unsigned& volume) override;
    void reqOutputVolumeForCallImpl() override;
    void setAudioModeImpl(const AudioMode& mode, const bool& save) override;
    void reqAudioModeImpl() override;
    void loadConfigImpl() override;
    void saveConfigImpl() override;

private:
    enum class Player { RINGTONE, DIALTONE };
    // The ringtone of one call type.
    struct CallRingtone
    {
        std::string file;
        unsigned index = DEFAULT_RINGTONE_INDEX;
    };

    // setAudioVolumeImpl with its result.
    SetAudioVolumeResult changeVolume(AudioType type, unsigned volume, bool save);
    // Starts a player for a tone; the player's name, empty when it did not start.
    std::string playTone(const std::string& file, Player player, unsigned plays, bool lastFlag);
    void setRingtoneForCallType(core::CallType callType, unsigned index, bool save);
    CallRingtone& ringtoneOf(core::CallType callType);
    bool queue(std::shared_ptr<execution::Command<IAudioManagerImpl>> command);
    void queueAndWait(std::shared_ptr<execution::Command<IAudioManagerImpl>> command);
    void readAudioModeFile();
    void publish(const char* eventName);
    void publishVolume(AudioType type, unsigned volume);
    std::int32_t toMedia(unsigned volume) const;

    kvoMedia::IKvoMedia* media_ = nullptr;
    std::shared_ptr<void> threadRegistration_;
    ThreadRegistrar registrar_;
    INotificationInterface* notifications_ = nullptr;
    event_bus::IEventAcceptor* eventAcceptor_ = nullptr;
    IConfigManager* configManager_ = nullptr;

    const AudioManagerSettings settings_;
    CallRingtone doorRingtone_;
    CallRingtone standardRingtone_;
    CallRingtone storeyRingtone_;

    std::uint16_t ringtoneVolume_;
    std::uint16_t voiceVolume_;
    std::uint16_t microphoneVolume_;
    std::uint16_t voiceEarphoneVolume_ = 4;
    std::uint16_t ringtoneEarphoneVolume_ = 4;
    // False while the DECT handset is the audio device.
    bool loudspeaker_ = true;

    // The built-in ringtones by index: file (under the data root) and display name.
    std::map<unsigned, std::string> ringtoneFiles_;
    std::map<unsigned, std::string> ringtoneNames_;

    AudioMode audioMode_ = AudioMode::WALL;
};

// Volume steps and decibels of the nine-step configuration: steps 1..9 are -24..0 dB in 3 dB
// apart, any other step 0 dB; a dB value goes to the nearest step at or above it.
std::int32_t volumeStepToDb(unsigned step);
unsigned volumeDbToStep(std::int32_t db);

} // namespace gui_base
} // namespace morl2_client
