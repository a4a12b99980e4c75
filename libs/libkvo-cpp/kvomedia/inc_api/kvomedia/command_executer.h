#pragma once
// The media facade: IKvoMedia on one executer thread "kvoMedia::CommandExecuter".
//
// Threads and order:
// - The executer runs commands. Synchronous operations (accounts, calls, messages, video,
//   settings) and every media-library notification except a tone's end of file become
//   commands that run one at a time on "kvoMedia::CommandExecuter", in the order they were
//   queued; so each producer's order (a client thread, a media-library thread) is kept.
// - The caller of a synchronous operation waits until its command has run (a WARN line after
//   2 s, no time limit while the client runs). A command that the executer refuses because it
//   is stopping answers 1 at once. Once the client stops (beginStop), the waits for the
//   executer and for the audio manager's thread are bounded (StopWaits): a command given up
//   before it ran does not run, one that runs goes on alone. Commands hold copies of their
//   arguments and results, so a caller that left them leaves them nothing of its own.
// - Audio operations bypass this queue: they run on the audio manager's thread
//   "KVOMEDIA_AUDIO_MGR", and may overtake commands queued earlier.
// - Events reach the client one at a time on "kvoMediaCbEventQueue", in push order. Per SIP
//   call the incoming-call event precedes every state change and the disconnected event is
//   the one and last end event (a second disconnectCall answers 2 and sends nothing).
// - Media-library callbacks never block and never wait for a facade thread: each queues its
//   command and returns, so the SIP stack's thread waits for nothing above it. Call-event
//   handling that needs the audio thread is queued here: a disconnect is one command that
//   stops the call's audio (waiting for the audio thread at most 5 s, then a WARN line) and
//   then sends the disconnected event. The executer may wait for the audio thread; the audio
//   thread never waits for the executer, the SIP stack's thread or the event queue, so no
//   wait cycle exists.
// - A gate (CallbackGate) keeps media-library callbacks and client audio operations out of
//   the media stack once its teardown or a rebuild has begun; they return at once.
// - Notifications carry a generation stamp of their media-library object, taken on the
//   library's thread; a notification whose object has gone (or whose address now belongs to a
//   newer object) is dropped with a DEBUG line.
//
// Creation throws initFailed (code 1005 no sound device, 1006 SIP transport, ...).

#include <kvomedia/callback_gate.h>
#include <kvomedia/i_kvo_media.h>
#include <kvomedia/i_kvo_media_cb.h>

#include <execution/async_executor.h>
#include <execution/wait_policy.h>

#include <nukmedia/audio.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/video.h>

#include <cstddef>
#include <memory>

namespace kvoMedia {

class Command;
class KvoMediaCore;
class StopWaits;
class SynchCommand;

// The media library's callback interfaces, implemented by the executer.
class INekmediaCbsImpl
    : public nukMedia::CSipAccountCB
    , public nukMedia::CSipCallCB
    , public nukMedia::CSipMessageCB
    , public nukMedia::CVideoSnapshotCB
    , public nukMedia::CAudioPlayerCB
{
};

class CommandExecuter
    : public IKvoMedia
    , public INekmediaCbsImpl
    , public execution::AsyncExecutor<Command, execution::StandardWaitPolicy, std::shared_ptr>
{
public:
    // `forwarder` is not owned and must outlive the facade.
    CommandExecuter(IkvoMediaCbEventForwarder* forwarder, const KvoMediaSettings& settings);
    ~CommandExecuter() override;

    void noOperation() override;
    [[nodiscard]] bool createAccount(const KvoAccountSettings& settings,
                                     KvoAccount& account) override;
    [[nodiscard]] bool createLocalAccount(const std::string& sipUser, KvoAccount& account) override;
    [[nodiscard]] kvoRet registerAccount(std::int32_t accountId, std::int32_t waitSeconds) override;
    [[nodiscard]] kvoRet unregisterAccount(std::int32_t accountId, std::int32_t parameter) override;
    void removeAccount(std::int32_t accountId) override;
    [[nodiscard]] bool startCallWithLocalUri(const KvoAccount& account, const KvoSipUri& remoteUri,
                                             const KvoSipUri& localUri, std::int32_t callType,
                                             bool intercom, KvoCall& call) override;
    [[nodiscard]] bool startCall(const KvoAccount& account, const KvoSipUri& remoteUri,
                                 std::int32_t callType, bool intercom, KvoCall& call) override;
    [[nodiscard]] kvoRet acceptCall(const std::string& sipCallId) override;
    [[nodiscard]] kvoRet disconnectCall(const std::string& sipCallId) override;
    [[nodiscard]] kvoRet redirectCall(const std::string& sipCallId,
                                      const KvoSipUri& target) override;
    [[nodiscard]] kvoRet holdCall(const std::string& sipCallId) override;
    [[nodiscard]] kvoRet resumeCall(const std::string& sipCallId) override;
    [[nodiscard]] kvoRet sendDtmfInCall(const std::string& sipCallId, char digit) override;
    [[nodiscard]] kvoRet playRingtone(const std::string& file, std::uint32_t playCount,
                                      bool notifyEndOfFile, std::string& playerId,
                                      bool ignoreMute) override;
    [[nodiscard]] kvoRet playRingtone(const std::string& file, std::uint32_t playCount,
                                      bool notifyEndOfFile, bool ignoreMute) override;
    [[nodiscard]] kvoRet playDialtone(const std::string& file, std::uint32_t playCount,
                                      bool notifyEndOfFile, std::string& playerId, bool useAec,
                                      bool reselectable) override;
    [[nodiscard]] kvoRet playDialtone(const std::string& file, std::uint32_t playCount,
                                      bool notifyEndOfFile, bool useAec,
                                      bool reselectable) override;
    void stopPlayer(const std::string& playerId) override;
    void stopPlayer() override;
    [[nodiscard]] std::int32_t getCallVolume() override;
    [[nodiscard]] kvoRet setCallVolume(std::int32_t volume) override;
    [[nodiscard]] kvoRet setNextCallVolume(std::int32_t volume) override;
    [[nodiscard]] kvoRet setCallMute(bool mute) override;
    [[nodiscard]] bool getCallMute() override;
    [[nodiscard]] bool isCallMuted() override;
    [[nodiscard]] std::int32_t getMicVolume() override;
    [[nodiscard]] kvoRet setMicVolume(std::int32_t volume) override;
    [[nodiscard]] kvoRet setMicMute(bool mute) override;
    [[nodiscard]] bool getMicMute() override;
    [[nodiscard]] bool isMicMuted() override;
    [[nodiscard]] std::int32_t getRingtoneVolume() override;
    [[nodiscard]] kvoRet setRingtoneVolume(std::int32_t volume) override;
    [[nodiscard]] kvoRet setRingtoneMute(bool mute) override;
    [[nodiscard]] bool getRingtoneMute() override;
    [[nodiscard]] bool isRingtoneMuted() override;
    [[nodiscard]] kvoRet setMicMuteForCall(const std::string& sipCallId, bool mute) override;
    [[nodiscard]] kvoRet getMicMuteForCall(const std::string& sipCallId, bool& mute) override;
    [[nodiscard]] kvoRet selectAudioDevice(const std::string& inputName,
                                           const std::string& outputName,
                                           const bool& handsfree) override;
    [[nodiscard]] kvoRet selectAudioDeviceForNextCall(const std::string& inputName,
                                                      const std::string& outputName,
                                                      const bool& handsfree) override;
    void loadAecConfigForCall(const std::string& path) override;
    void releaseCallAudioDevices() override;
    [[nodiscard]] kvoRet recVideoStream(const std::string& address, std::uint16_t port,
                                        std::int32_t codecType, void* renderer) override;
    [[nodiscard]] kvoRet sendVideoStream(const std::string& address, std::uint16_t port,
                                         std::int32_t codecType, std::int32_t width,
                                         std::int32_t height, float frameRate,
                                         bool testSource) override;
    [[nodiscard]] kvoRet stopVideoStream(const std::string& address, std::uint16_t port) override;
    void stopVideoStreams() override;
    [[nodiscard]] kvoRet takeSnapshot(const std::string& sipCallId) override;
    [[nodiscard]] kvoRet sendMessage(const KvoAccount& account, const KvoSipUri& destination,
                                     const std::string& content,
                                     const std::string& contentType) override;
    [[nodiscard]] kvoRet getSystemSettings(KvoMediaSettings& settings) override;
    [[nodiscard]] kvoRet setSystemSettings(const KvoMediaSettings& settings) override;
    void beginStop(std::chrono::milliseconds bound) override;
    [[nodiscard]] bool heldAtStop() override;

    // What the facade holds now, for leak checks: the calls in its call map, whether call
    // audio runs, and the audio device pairs open (for calls and tones). Waits for the
    // executer and the audio manager's thread; all zero once the facade is stopping.
    struct Holdings
    {
        std::size_t calls = 0;
        bool callAudio = false;
        std::size_t devicePairs = 0;
    };
    Holdings getHoldings();

    // Media-library callbacks (library threads).
    void onRegistrationState(nukMedia::CSipAccount* account, int state, int code) override;
    void onIncomingCall(nukMedia::CSipAccount* account, int callId, std::uint64_t callSerial,
                        const std::string& localInfo, const std::string& remoteInfo) override;
    void onMessage(nukMedia::CSipAccount* account, const char* body, std::uint32_t length,
                   const std::string& contentType) override;
    void onRinging(nukMedia::CSipCall* call) override;
    void onConfirmed(nukMedia::CSipCall* call) override;
    void onRejected(nukMedia::CSipCall* call, int code) override;
    void onDisconnected(nukMedia::CSipCall* call, int code) override;
    void onHeld(nukMedia::CSipCall* call) override;
    void onResumed(nukMedia::CSipCall* call) override;
    void onMediaActive(nukMedia::CSipCall* call) override;
    void onDtmf(nukMedia::CSipCall* call, char digit) override;
    void onMessageStatus(nukMedia::CSipAccount* account, int code,
                         const std::string& reason) override;
    void onSnapshotDone(nukMedia::CVideoSnapshot* snapshot, std::uint32_t count,
                        const std::string& fileName) override;
    // A tone player's end of file goes straight to the audio manager (never waits).
    void onEndOfFile(nukMedia::CAudioPlayer* player) override;

protected:
    void onThreadStarted() override;
    bool execute(std::shared_ptr<Command> command) override;
    void onExecutionFailed(std::shared_ptr<Command> command, const std::string& message) override;
    void onStopping() override;

private:
    // Queues a synchronous command of `operation` (its name, for log lines) and waits for it;
    // 1 at once when the queue refused it, 1 when the wait was given up while the client stops
    // (`finished` false: the command's outputs are not to be read).
    kvoRet runSynch(const char* operation, const std::shared_ptr<SynchCommand>& command);
    kvoRet runSynch(const char* operation, const std::shared_ptr<SynchCommand>& command,
                    bool& finished);
    // Queues a notification without waiting.
    void post(std::shared_ptr<Command> command);

    // The callers' waits for the executer thread.
    std::unique_ptr<StopWaits> waits_;
    CallbackGate gate_;
    std::shared_ptr<nukMedia::CThreadExternal> pNukSystemThread_;
    std::unique_ptr<KvoMediaCore> core_;
};

} // namespace kvoMedia
