/*
 * Runs media commands one at a time on its own executor thread against a KvoMediaCore that it
 * owns. Synchronous API calls wrap each operation in a SynchCommand, enqueue it and block the
 * caller in runSynch until the command reports done or the StopWaits gives up. Media-library
 * callbacks instead post notification commands stamped with the media object generations and
 * return at once. Audio operations skip the queue and call the audio manager directly while
 * holding a pass through gate_. Destruction shuts the gate first, then stops and joins the thread,
 * and only then frees the core.
 */
#include <kvomedia/command_executer.h>

#include "account_mgr.h"
#include "audio_mgr.h"
#include "command.h"
#include "kvomedia_core.h"
#include "media_generations.h"
#include "stop_waits.h"

#include <log/log.h>

#include <nukmedia/system.h>

namespace kvoMedia {

CommandExecuter::CommandExecuter(IkvoMediaCbEventForwarder* forwarder,
                                 const KvoMediaSettings& settings)
    : AsyncExecutor("kvoMedia::CommandExecuter", execution::StandardWaitPolicy(), false)
    , waits_(std::make_unique<StopWaits>("kvoMedia::CommandExecuter"))
{
    // An initFailed leaves here; the executor never started, so its destructor accepts it.
    core_ = std::make_unique<KvoMediaCore>(forwarder, settings, this, &gate_);
    // core_ is built before this point, and if its construction throws, start() is never reached.
    KVO_LOG(getLogChannel(), logging::TRACE, "create command executer object");
    // start() comes last so that the executor thread, whose execute() dereferences core_, only
    // begins once core_ exists.
    start();
}

CommandExecuter::~CommandExecuter()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy command executer object");
    // Late callbacks and audio operations go away from here on; queued commands still run.
    gate_.shut();
    // The thread is stopped and joined before core_.reset(), because a command still running on
    // the executor thread uses core_; swapping these steps would free the core under it.
    requestStop(false);
    join(false);
    core_.reset();
    pNukSystemThread_.reset();
}

// --- executor hooks ---

void CommandExecuter::onThreadStarted()
{
    // Runs on the executor thread before any command, so every command runs on a thread registered
    // with the media library. A failed registration throws initFailed carrying the library's last
    // error code.
    pNukSystemThread_ = std::make_shared<nukMedia::CThreadExternal>("ExternalThread");
    if (!pNukSystemThread_->registerThread()) {
        const std::int32_t code = nukMedia::CErrors::getLastError();
        throw initFailed(code, basic::sprintf("Failed to register sip library thread (errCode: %)",
                                              code));
    }
    KVO_CHECK(pNukSystemThread_ != nullptr, "No nuk system thread object created!");
}

bool CommandExecuter::execute(std::shared_ptr<Command> command)
{
    // Only SynchCommand carries an operation name; any other posted command is recorded under the
    // generic notification label.
    const auto* synch = dynamic_cast<const SynchCommand*>(command.get());
    // The Work object covers the command's whole run, and its scope ends when execute returns.
    // This is the progress that StopWaits, and through it StopWaits::lastWork() in the release
    // code, measures. The method always returns true.
    StopWaits::Work work(*waits_, synch ? synch->operation() : "a media-library notification");
    command->execute(*core_);
    return true;
}

void CommandExecuter::onExecutionFailed(std::shared_ptr<Command> command,
                                        const std::string& message)
{
    // The command's own onError() runs before the base class handles the failure message.
    command->onError();
    AsyncExecutor::onExecutionFailed(std::move(command), message);
}

void CommandExecuter::onStopping()
{
    // Drops the thread registration on the executor thread, the same thread on which
    // onThreadStarted made it.
    pNukSystemThread_.reset();
}

kvoRet CommandExecuter::runSynch(const char* operation, const std::shared_ptr<SynchCommand>& command)
{
    // Convenience overload for callers that ignore whether the command finished. The result is
    // still kvoRet{1} when it did not finish.
    bool finished = false;
    return runSynch(operation, command, finished);
}

kvoRet CommandExecuter::runSynch(const char* operation, const std::shared_ptr<SynchCommand>& command,
                                 bool& finished)
{
    // The order is: name the operation on the command, refuse at once if StopWaits holds that
    // operation at stop, enqueue, then wait. The queueing time is passed to the wait so the wait
    // is measured from it. Every early exit returns kvoRet{1}, and callers treat only code 0 as
    // success.
    finished = false;
    command->setOperation(operation);
    if (waits_->heldAtStop(operation))
        return kvoRet{1};
    const auto queued = StopWaits::Clock::now();
    if (!enqueue(command))
        return kvoRet{1};
    kvoRet result{1};
    // The predicate copies the command's result into result once isDone reports it. finished is
    // true only in that case, and callers read output fields from the command only when it is
    // true.
    finished = waits_->wait(operation, queued,
                            [&command, &result] { return command->isDone(result); });
    if (!finished) {
        // When the wait ends without completion, the command is told through giveUp(), and 1 is
        // returned even if the command completes later.
        command->giveUp();
        return kvoRet{1};
    }
    return result;
}

bool CommandExecuter::heldAtStop()
{
    // A held command wait alone is enough. The audio manager is asked only while the gate still
    // passes and the core has its managers, so a shut gate counts as not held for the audio part.
    if (waits_->held())
        return true;
    CallbackGatePass pass(gate_);
    return pass && core_->hasManagers() && core_->getAudioMgr().held();
}

void CommandExecuter::beginStop(std::chrono::milliseconds stall)
{
    // The same stall limit goes to the command waits and, when the gate passes and the managers
    // exist, to the audio manager's waits.
    waits_->limit(stall);
    CallbackGatePass pass(gate_);
    if (pass && core_->hasManagers())
        core_->getAudioMgr().limitWaits(stall);
}

void CommandExecuter::post(std::shared_ptr<Command> command)
{
    // The result of enqueue is ignored, so a posted command that the executor refuses is dropped
    // without notice.
    enqueue(std::move(command));
}

// --- synchronous operations ---

void CommandExecuter::noOperation() {}

bool CommandExecuter::createAccount(const KvoAccountSettings& settings, KvoAccount& account)
{
    auto command = std::make_shared<CmdCreateAccount>(settings, account);
    bool finished = false;
    // account is overwritten from the command only when it finished. Otherwise it keeps the
    // caller's value, which is what the log line then shows.
    const kvoRet result = runSynch(__func__, command, finished);
    if (finished)
        account = command->getAccount();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Created account with ID %", account.id);
    return result.code == 0;
}

bool CommandExecuter::createLocalAccount(const std::string& sipUser, KvoAccount& account)
{
    auto command = std::make_shared<CmdLocalCreateAccount>(sipUser, account);
    bool finished = false;
    // Same pattern as createAccount: account is replaced only by a finished command, and success
    // means code 0.
    const kvoRet result = runSynch(__func__, command, finished);
    if (finished)
        account = command->getAccount();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Created locale account with ID %", account.id);
    return result.code == 0;
}

kvoRet CommandExecuter::registerAccount(std::int32_t accountId, std::int32_t waitSeconds)
{
    auto command = std::make_shared<CmdRegisterAccount>(accountId, waitSeconds);
    bool finished = false;
    // Phase one sends the registration through the executor. If the command did not finish,
    // returned a nonzero code or produced no answer object, that send result is returned as it is.
    const kvoRet sent = runSynch(__func__, command, finished);
    if (!finished)
        return sent;
    const std::shared_ptr<RegistrationAnswer> answer = command->answer();
    if (sent.code != 0 || !answer)
        return sent;
    // The registrar's answer is waited for here, on the caller's thread: the executer runs
    // other commands meanwhile (a ringing door call's accept among them).
    kvoRet result;
    // Phase two waits for the answer for waitSeconds on this thread. For example, with waitSeconds
    // 10 and no answer within 10 s, phase three runs.
    if (answer->waitFor(std::chrono::seconds(waitSeconds), result))
        return result;
    // Phase three runs CmdRegistrationUnanswered synchronously with the same answer object, and
    // its result becomes the registration result.
    return runSynch(__func__, std::make_shared<CmdRegistrationUnanswered>(accountId, answer, waitSeconds));
}

kvoRet CommandExecuter::unregisterAccount(std::int32_t accountId, std::int32_t parameter)
{
    return runSynch(__func__, std::make_shared<CmdUnregisterAccount>(accountId, parameter));
}

void CommandExecuter::removeAccount(std::int32_t accountId)
{
    // The result is discarded; the call returns after the command finishes or after the wait gives
    // up.
    runSynch(__func__, std::make_shared<CmdRemoveAccount>(accountId));
}

bool CommandExecuter::startCallWithLocalUri(const KvoAccount& account, const KvoSipUri& remoteUri,
                                            const KvoSipUri& localUri, std::int32_t callType,
                                            bool intercom, KvoCall& call)
{
    auto command = std::make_shared<CmdStartCallWithLocalUri>(account, remoteUri, localUri,
                                                              callType, intercom, call);
    bool finished = false;
    const kvoRet result = runSynch(__func__, command, finished);
    // call is replaced by the command's call only when it finished; success means code 0.
    if (finished)
        call = command->getCall();
    return result.code == 0;
}

bool CommandExecuter::startCall(const KvoAccount& account, const KvoSipUri& remoteUri,
                                std::int32_t callType, bool intercom, KvoCall& call)
{
    auto command = std::make_shared<CmdStartCall>(account, remoteUri, callType, intercom, call);
    bool finished = false;
    const kvoRet result = runSynch(__func__, command, finished);
    if (finished)
        call = command->getCall();
    return result.code == 0;
}

kvoRet CommandExecuter::acceptCall(const std::string& sipCallId)
{
    return runSynch(__func__, std::make_shared<CmdAcceptCall>(sipCallId));
}

kvoRet CommandExecuter::disconnectCall(const std::string& sipCallId)
{
    return runSynch(__func__, std::make_shared<CmdDisconnectCall>(sipCallId));
}

kvoRet CommandExecuter::redirectCall(const std::string& sipCallId, const KvoSipUri& target)
{
    return runSynch(__func__, std::make_shared<CmdRedirectCall>(sipCallId, target));
}

kvoRet CommandExecuter::holdCall(const std::string& sipCallId)
{
    return runSynch(__func__, std::make_shared<CmdHoldCall>(sipCallId));
}

kvoRet CommandExecuter::resumeCall(const std::string& sipCallId)
{
    return runSynch(__func__, std::make_shared<CmdResumeCall>(sipCallId));
}

kvoRet CommandExecuter::sendDtmfInCall(const std::string& sipCallId, char digit)
{
    return runSynch(__func__, std::make_shared<CmdSendDtmfInCall>(sipCallId, digit));
}

kvoRet CommandExecuter::recVideoStream(const std::string& address, std::uint16_t port,
                                       std::int32_t codecType, void* renderer)
{
    return runSynch(__func__, std::make_shared<CmdRecVideoStream>(address, port, codecType, renderer));
}

kvoRet CommandExecuter::sendVideoStream(const std::string& address, std::uint16_t port,
                                        std::int32_t codecType, std::int32_t width,
                                        std::int32_t height, float frameRate, bool testSource)
{
    return runSynch(__func__, std::make_shared<CmdSendVideoStream>(address, port, codecType, width, height,
                                                         frameRate, testSource));
}

kvoRet CommandExecuter::stopVideoStream(const std::string& address, std::uint16_t port)
{
    return runSynch(__func__, std::make_shared<CmdStopVideoStream>(address, port));
}

void CommandExecuter::stopVideoStreams()
{
    // As with removeAccount, the outcome is dropped.
    runSynch(__func__, std::make_shared<CmdStopVideoStreams>());
}

kvoRet CommandExecuter::takeSnapshot(const std::string& sipCallId)
{
    return runSynch(__func__, std::make_shared<CmdTakeSnapshot>(sipCallId));
}

kvoRet CommandExecuter::sendMessage(const KvoAccount& account, const KvoSipUri& destination,
                                    const std::string& content, const std::string& contentType)
{
    return runSynch(__func__, std::make_shared<CmdSendMessage>(account, destination, content, contentType));
}

kvoRet CommandExecuter::getSystemSettings(KvoMediaSettings& settings)
{
    auto command = std::make_shared<CmdGetSystemSettings>();
    bool finished = false;
    const kvoRet result = runSynch(__func__, command, finished);
    // settings is filled only by a finished command; on any failure the caller's settings are left
    // untouched and the kvoRet says why.
    if (finished)
        settings = command->settings();
    return result;
}

kvoRet CommandExecuter::setSystemSettings(const KvoMediaSettings& settings)
{
    return runSynch(__func__, std::make_shared<CmdSetSystemSettings>(settings));
}

CommandExecuter::Holdings CommandExecuter::getHoldings()
{
    // The call count comes from a queued command, while the audio figures are read directly
    // through the gate. Each part keeps the Holdings default when its step did not finish or the
    // gate is shut.
    Holdings holdings;
    auto count = std::make_shared<CmdCountCalls>();
    bool finished = false;
    runSynch(__func__, count, finished);
    if (finished)
        holdings.calls = count->count();
    CallbackGatePass pass(gate_);
    if (pass) {
        holdings.callAudio = core_->getAudioMgr().isCallAudioActive();
        holdings.devicePairs = core_->getAudioMgr().openDevicePairCount();
    }
    return holdings;
}

// --- audio operations: on the audio manager's thread, through the gate ---

#define KVO_AUDIO_CALL(fallback, call)                                                       \
    do {                                                                                     \
        CallbackGatePass pass(gate_);                                                        \
        if (!pass)                                                                           \
            return fallback;                                                                 \
        return core_->getAudioMgr().call;                                                    \
    } while (false)

// Every audio operation below expands KVO_AUDIO_CALL. With the gate shut, it returns the first
// argument: kvoRet{1}, 0, false, or nothing for void methods. Otherwise it calls the same-named
// audio manager method while the pass is held, without going through the command queue.
kvoRet CommandExecuter::playRingtone(const std::string& file, std::uint32_t playCount,
                                     bool notifyEndOfFile, std::string& playerId, bool ignoreMute)
{
    KVO_AUDIO_CALL(kvoRet{1}, playRingtone(file, playCount, notifyEndOfFile, playerId, ignoreMute));
}

kvoRet CommandExecuter::playRingtone(const std::string& file, std::uint32_t playCount,
                                     bool notifyEndOfFile, bool ignoreMute)
{
    KVO_AUDIO_CALL(kvoRet{1}, playRingtone(file, playCount, notifyEndOfFile, ignoreMute));
}

kvoRet CommandExecuter::playDialtone(const std::string& file, std::uint32_t playCount,
                                     bool notifyEndOfFile, std::string& playerId, bool useAec,
                                     bool reselectable)
{
    KVO_AUDIO_CALL(kvoRet{1},
                   playDialtone(file, playCount, notifyEndOfFile, playerId, useAec, reselectable));
}

kvoRet CommandExecuter::playDialtone(const std::string& file, std::uint32_t playCount,
                                     bool notifyEndOfFile, bool useAec, bool reselectable)
{
    KVO_AUDIO_CALL(kvoRet{1}, playDialtone(file, playCount, notifyEndOfFile, useAec, reselectable));
}

void CommandExecuter::stopPlayer(const std::string& playerId)
{
    // The empty first macro argument makes the shut-gate path a bare return for this void method.
    KVO_AUDIO_CALL(, stopPlayer(playerId));
}

void CommandExecuter::stopPlayer()
{
    KVO_AUDIO_CALL(, stopPlayer());
}

std::int32_t CommandExecuter::getCallVolume()
{
    KVO_AUDIO_CALL(0, getCallVolume());
}

kvoRet CommandExecuter::setCallVolume(std::int32_t volume)
{
    KVO_AUDIO_CALL(kvoRet{1}, setCallVolume(volume));
}

kvoRet CommandExecuter::setNextCallVolume(std::int32_t volume)
{
    KVO_AUDIO_CALL(kvoRet{1}, setNextCallVolume(volume));
}

kvoRet CommandExecuter::setCallMute(bool mute)
{
    KVO_AUDIO_CALL(kvoRet{1}, setCallMute(mute));
}

bool CommandExecuter::getCallMute()
{
    KVO_AUDIO_CALL(false, getCallMute());
}

bool CommandExecuter::isCallMuted()
{
    KVO_AUDIO_CALL(false, isCallMuted());
}

std::int32_t CommandExecuter::getMicVolume()
{
    KVO_AUDIO_CALL(0, getMicVolume());
}

kvoRet CommandExecuter::setMicVolume(std::int32_t volume)
{
    KVO_AUDIO_CALL(kvoRet{1}, setMicVolume(volume));
}

kvoRet CommandExecuter::setMicMute(bool mute)
{
    KVO_AUDIO_CALL(kvoRet{1}, setMicMute(mute));
}

bool CommandExecuter::getMicMute()
{
    KVO_AUDIO_CALL(false, getMicMute());
}

bool CommandExecuter::isMicMuted()
{
    KVO_AUDIO_CALL(false, isMicMuted());
}

std::int32_t CommandExecuter::getRingtoneVolume()
{
    KVO_AUDIO_CALL(0, getRingtoneVolume());
}

kvoRet CommandExecuter::setRingtoneVolume(std::int32_t volume)
{
    KVO_AUDIO_CALL(kvoRet{1}, setRingtoneVolume(volume));
}

kvoRet CommandExecuter::setRingtoneMute(bool mute)
{
    KVO_AUDIO_CALL(kvoRet{1}, setRingtoneMute(mute));
}

bool CommandExecuter::getRingtoneMute()
{
    KVO_AUDIO_CALL(false, getRingtoneMute());
}

bool CommandExecuter::isRingtoneMuted()
{
    KVO_AUDIO_CALL(false, isRingtoneMuted());
}

kvoRet CommandExecuter::setMicMuteForCall(const std::string& sipCallId, bool mute)
{
    KVO_AUDIO_CALL(kvoRet{1}, setMicMuteForCall(sipCallId, mute));
}

kvoRet CommandExecuter::getMicMuteForCall(const std::string& sipCallId, bool& mute)
{
    // With the gate shut, mute is left unwritten and kvoRet{1} is returned.
    KVO_AUDIO_CALL(kvoRet{1}, getMicMuteForCall(sipCallId, mute));
}

kvoRet CommandExecuter::selectAudioDevice(const std::string& inputName,
                                          const std::string& outputName, const bool& handsfree)
{
    KVO_AUDIO_CALL(kvoRet{1}, selectAudioDevice(inputName, outputName, handsfree));
}

kvoRet CommandExecuter::selectAudioDeviceForNextCall(const std::string& inputName,
                                                     const std::string& outputName,
                                                     const bool& handsfree)
{
    KVO_AUDIO_CALL(kvoRet{1}, selectAudioDeviceForNextCall(inputName, outputName, handsfree));
}

void CommandExecuter::loadAecConfigForCall(const std::string& path)
{
    KVO_AUDIO_CALL(, loadAecConfigForCall(path));
}

void CommandExecuter::releaseCallAudioDevices()
{
    KVO_AUDIO_CALL(, releaseCallAudioDevices());
}

#undef KVO_AUDIO_CALL

// --- media-library callbacks: commands for the executer thread ---

void CommandExecuter::onRegistrationState(nukMedia::CSipAccount* account, int state, int code)
{
    // Every media-library callback takes a gate pass first, so once the destructor has shut the
    // gate, the event is dropped. Otherwise a notification command is posted, stamped with the
    // current object generations. The deleter detaches an object from those generations when it is
    // destroyed, so a late notification about an object already destroyed is dropped.
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    post(std::make_shared<CmdNotifyRegisterStatus>(account, state, code,
                                                   mediaObjectGenerations().stamp()));
}

void CommandExecuter::onIncomingCall(nukMedia::CSipAccount* account, int callId,
                                     std::uint64_t callSerial, const std::string& localInfo,
                                     const std::string& remoteInfo)
{
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    // The callback thread only queues the command; the incoming call is handled later on the
    // executer thread, in order with the other commands.
    post(std::make_shared<CmdNotifyIncomingCall>(account, callId, callSerial, localInfo,
                                                 remoteInfo, mediaObjectGenerations().stamp()));
}

void CommandExecuter::onMessage(nukMedia::CSipAccount* account, const char* body,
                                std::uint32_t length, const std::string& contentType)
{
    // The body is copied into a std::string of exactly length bytes before posting, so the
    // library's buffer is not needed after this callback returns.
    KVO_CHECK_VALID_POINTER(body, "pointer not set!");
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    post(std::make_shared<CmdNotifyIncomingMessage>(account, std::string(body, length),
                                                    contentType,
                                                    mediaObjectGenerations().stamp()));
}

void CommandExecuter::onRinging(nukMedia::CSipCall* call)
{
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    post(std::make_shared<CmdNotifyCallRinging>(call, mediaObjectGenerations().stamp()));
}

void CommandExecuter::onConfirmed(nukMedia::CSipCall* call)
{
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    post(std::make_shared<CmdNotifyCallAccepted>(call, mediaObjectGenerations().stamp()));
}

void CommandExecuter::onRejected(nukMedia::CSipCall* call, int code)
{
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    post(std::make_shared<CmdNotifyCallRejected>(call, code, mediaObjectGenerations().stamp()));
}

void CommandExecuter::onDisconnected(nukMedia::CSipCall* call, int code)
{
    CallbackGatePass pass(gate_);
    if (!pass) {
        // This is the only callback that logs what it drops, giving the call pointer since the
        // call may already be gone.
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "disconnect of call % (?) ignored: the media stack is going down",
                static_cast<const void*>(call));
        return;
    }
    // Stopping the call audio and the disconnected event are one command on the executer
    // (the call manager's end of the call): the SIP stack's thread waits for nothing here.
    post(std::make_shared<CmdNotifyCallDisconnected>(call, code, mediaObjectGenerations().stamp()));
}

void CommandExecuter::onEndOfFile(nukMedia::CAudioPlayer* player)
{
    KVO_CHECK_VALID_POINTER(player, "pointer not set!");
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    // End of file is not queued: the audio manager handles it directly on the callback's thread,
    // under the gate pass.
    core_->getAudioMgr().onPlayerEndOfFile(player);
}

void CommandExecuter::onHeld(nukMedia::CSipCall* call)
{
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    post(std::make_shared<CmdNotifyCallHeld>(call, mediaObjectGenerations().stamp()));
}

void CommandExecuter::onResumed(nukMedia::CSipCall* call)
{
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    post(std::make_shared<CmdNotifyCallResumed>(call, mediaObjectGenerations().stamp()));
}

void CommandExecuter::onMediaActive(nukMedia::CSipCall* call)
{
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    post(std::make_shared<CmdNotifyCallMediaReady>(call, mediaObjectGenerations().stamp()));
}

void CommandExecuter::onDtmf(nukMedia::CSipCall* call, char digit)
{
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    post(std::make_shared<CmdNotifyCallDtmfDigit>(call, digit, mediaObjectGenerations().stamp()));
}

void CommandExecuter::onMessageStatus(nukMedia::CSipAccount* account, int code,
                                      const std::string& reason)
{
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    post(std::make_shared<CmdNotifyMessageStatus>(account, code, reason,
                                                  mediaObjectGenerations().stamp()));
}

void CommandExecuter::onSnapshotDone(nukMedia::CVideoSnapshot* snapshot, std::uint32_t count,
                                     const std::string& fileName)
{
    KVO_CHECK_VALID_POINTER(snapshot, "pointer not set!");
    CallbackGatePass pass(gate_);
    if (!pass)
        return;
    // Unlike the other notifications, this one carries no generation stamp.
    post(std::make_shared<CmdNotifyVideoSnapshotDone>(snapshot, count, fileName));
}

// --- thread registration of client threads ---

KvoMediaThreadRegistration::KvoMediaThreadRegistration()
    : pNukSystemThread_(std::make_shared<nukMedia::CThreadExternal>("ExternalThread"))
{
    KVO_CHECK(pNukSystemThread_ != nullptr, "No nuk system thread object created!");
    // Registers the constructing thread with the media library and throws initFailed on failure,
    // so an object of this type exists only for a registered thread. The registration is released
    // with the member when the object is destroyed.
    if (!pNukSystemThread_->registerThread()) {
        const std::int32_t code = nukMedia::CErrors::getLastError();
        throw initFailed(code, basic::sprintf("Failed to register sip library thread (errCode: %)",
                                              code));
    }
}

KvoMediaThreadRegistration::~KvoMediaThreadRegistration() = default;

} // namespace kvoMedia
