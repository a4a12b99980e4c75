#pragma once
// The audio manager: every audio operation of the facade runs as a command on its own
// thread "KVOMEDIA_AUDIO_MGR" (registered with the SIP stack), and its callers wait for it.
//
// This is the placeholder that stands until the audio objects arrive: it has the manager's
// thread, queue and public operations; call audio only tracks which call owns it, volumes and
// mutes are stored, and tones and device selection answer failure.
//
// Threads: public operations from any registered thread (client threads, the executer, the
// SIP stack's thread for a disconnected call); the state is touched only on the manager's
// thread. The manager thread never waits for another facade thread.

#include "kvomedia_mgr.h"

#include <kvomedia/kvomedia_types.h>

#include <execution/async_executor.h>
#include <execution/wait_policy.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace nukMedia {
class CThreadExternal;
}

namespace kvoMedia {

class AudioMgrImpl;

// One queued audio operation; `wait` blocks until it ran (or was dropped unrun).
class AudioMgrCommand
{
public:
    explicit AudioMgrCommand(std::function<void(AudioMgrImpl&)> work)
        : work_(std::move(work))
    {
    }
    void execute(AudioMgrImpl& impl);
    void wait();
    // False when the limit passed first.
    bool waitFor(std::chrono::milliseconds limit);

private:
    void markDone();

    std::function<void(AudioMgrImpl&)> work_;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool done_ = false;
};

class AudioMgr
    : public KvoMediaMgr
    , public execution::AsyncExecutor<AudioMgrCommand, execution::StandardWaitPolicy,
                                      std::shared_ptr>
{
public:
    AudioMgr(const std::string& aecConfigCall, const std::string& aecConfigOuterCall,
             nukMedia::CSystem* system, IKvoMediaCbEventQueue* eventQueue, bool volumeInDb);
    ~AudioMgr() override;

    void init();
    enum KvoAudioSettings::audioMode getAudioMode();

    kvoRet startCallAudio(std::uint32_t audioSourcePortId, int callId,
                          const std::string& sipCallId);
    void stopCallAudio(int callId);
    // As stopCallAudio, but waits at most `limit`; false when the limit passed first (the
    // stop still runs on the manager's thread).
    bool stopCallAudioWithin(int callId, std::chrono::milliseconds limit);
    bool isCallAudioActive();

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

protected:
    void onThreadStarted() override;
    bool execute(std::shared_ptr<AudioMgrCommand> command) override;
    void onStopping() override;

private:
    // Queues the work and waits for it; false when the queue refused it.
    bool run(std::function<void(AudioMgrImpl&)> work);

    std::unique_ptr<AudioMgrImpl> impl_;
    std::shared_ptr<nukMedia::CThreadExternal> pThread_;
};

} // namespace kvoMedia
