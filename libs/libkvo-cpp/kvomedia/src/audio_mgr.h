#pragma once
// The audio manager: every audio operation of the facade runs as a command on its own thread
// "KVOMEDIA_AUDIO_MGR" (registered with the SIP stack), in the order queued; the public
// operations wait for their command, except the two that carry a tone's end of file.
//
// Threads: public operations from any registered thread (client threads, the executer);
// onPlayerEndOfFile on the media library's clock thread (never blocks); the audio state is touched only on the manager's thread, which never
// waits for another facade thread. A finished tone is reported at once and its player stopped
// 3 s later on a delayed executor's thread, unless a newer tone has replaced it.
//
// Once the manager is stopping, operations return at once: result 1 (3 for the per-call
// microphone mute), getters 0, false and AM_AUDIO_ON. Once the client stops (limitWaits), they
// answer the same when their wait is given up (StopWaits).

#include "audio_mgr_impl.h"
#include "audio_player.h"
#include "stop_waits.h"

#include <nukmedia/audio.h>

#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/delayed_executor.h>
#include <execution/wait_policy.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nukMedia {
class CAudioPlayer;
class CAudioPlayerCB;
} // namespace nukMedia

namespace kvoMedia {

using AudioMgrCommand = execution::ICommand<IAudioMgrImpl>;

class AudioMgr
    : public AudioMgrImpl
    , public execution::AsyncExecutor<AudioMgrCommand, execution::StandardWaitPolicy,
                                      std::shared_ptr>
    , private nukMedia::CSoundDeviceCB
{
public:
    AudioMgr(const std::string& aecConfigCall, const std::string& aecConfigOuterCall,
             nukMedia::CSystem* system, nukMedia::CAudioPlayerCB* playerCallback,
             IKvoMediaCbEventQueue* eventQueue, bool volumeInDb);
    ~AudioMgr() override;

    void init();
    enum KvoAudioSettings::audioMode getAudioMode();

    kvoRet startCallAudio(std::uint32_t audioSourcePortId, int callId,
                          const std::string& sipCallId);
    void stopCallAudio(int callId);
    // As stopCallAudio, but waits at most `limit`; false when the limit passed first (the
    // stop still runs on the manager's thread, before anything queued after it).
    bool stopCallAudioWithin(int callId, std::chrono::milliseconds limit);
    bool isCallAudioActive();
    // The device pairs open now, for calls and tones (for leak checks).
    std::size_t openDevicePairCount();

    // 0 when a player started, else 1; the long forms fill playerId only then.
    kvoRet playRingtone(const std::string& file, std::uint32_t playCount, bool notifyEndOfFile,
                        std::string& playerId, bool ignoreMute);
    kvoRet playRingtone(const std::string& file, std::uint32_t playCount, bool notifyEndOfFile,
                        bool ignoreMute);
    kvoRet playDialtone(const std::string& file, std::uint32_t playCount, bool notifyEndOfFile,
                        std::string& playerId, bool useAec, bool reselectable);
    kvoRet playDialtone(const std::string& file, std::uint32_t playCount, bool notifyEndOfFile,
                        bool useAec, bool reselectable);
    void stopPlayer(const std::string& playerId);
    void stopPlayer();

    std::int32_t getCallVolume();
    kvoRet setCallVolume(std::int32_t volume);
    kvoRet setNextCallVolume(std::int32_t volume);
    kvoRet setCallMute(bool mute);
    bool getCallMute();
    bool isCallMuted();
    std::int32_t getMicVolume();
    kvoRet setMicVolume(std::int32_t volume);
    kvoRet setMicMute(bool mute);
    bool getMicMute();
    bool isMicMuted();
    std::int32_t getRingtoneVolume();
    kvoRet setRingtoneVolume(std::int32_t volume);
    kvoRet setRingtoneMute(bool mute);
    bool getRingtoneMute();
    bool isRingtoneMuted();
    kvoRet setMicMuteForCall(const std::string& sipCallId, bool mute);
    kvoRet getMicMuteForCall(const std::string& sipCallId, bool& mute);
    kvoRet selectAudioDevice(const std::string& inputName, const std::string& outputName,
                             const bool& handsfree);
    kvoRet selectAudioDeviceForNextCall(const std::string& inputName,
                                        const std::string& outputName, const bool& handsfree);
    void loadAecConfigForCall(const std::string& path);
    void releaseCallAudioDevices();

    // The client stops: the waits for this manager's thread end once it is held for `stall`
    // without progress (StopWaits).
    void limitWaits(std::chrono::milliseconds stall);
    // Once the client stops: whether the manager's thread is held so.
    bool held() const { return waits_.held(); }

    // A tone player reached the end of its list: on the media library's thread, never waits.
    void onPlayerEndOfFile(nukMedia::CAudioPlayer* player);
    // On the delayed executor's thread, never waits.
    void enqueueStopFinishedPlayer(const std::string& playerId);

    // A sound device's stream lost and back: on the sound layer's watchdog thread, never waits.
    void onSoundDeviceLost(const std::string& inputName, const std::string& outputName) override;
    void onSoundDeviceBack(const std::string& inputName, const std::string& outputName) override;

protected:
    void onThreadStarted() override;
    bool execute(std::shared_ptr<AudioMgrCommand> command) override;
    void onStopping() override;

private:
    // Queues a command that nobody waits for. False when the queue refused it.
    bool post(std::shared_ptr<AudioMgrCommand> command);
    // Runs `body` on the manager's thread and answers its result: `refused` when the queue
    // refused it or the wait was given up while the client stops.
    template <typename Result>
    Result ask(const char* operation, Result refused, Result initial,
               std::function<void(AudioMgrImpl&, Result&)> body);
    void run(const char* operation, std::function<void(AudioMgrImpl&)> body);

    StopWaits waits_{"KVOMEDIA_AUDIO_MGR"};

    PlayerIdRegistry registry_;
    std::unique_ptr<execution::DelayedExecutor> stopPlayerExecutor_;
};

} // namespace kvoMedia
