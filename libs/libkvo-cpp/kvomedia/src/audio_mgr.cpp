/*
 * Runs each audio operation of the facade as a command on the manager's own executor thread.
 * Public operations copy their arguments into an OwnedCommand and queue it through ask or run,
 * then wait for it through StopWaits. The caller gets the `refused` value when the thread is held
 * at stop, when the queue refuses the command, or when the wait is given up. Reports from the
 * media library and the sound layer (a player's end of file, a device lost or back) are posted
 * without waiting. An end of file also schedules a delayed stop of that player 3000 ms later on a
 * separate delayed executor. Construction starts the delayed executor, then the thread, then
 * registers the sound-device callback; destruction undoes these in reverse.
 */
#include "audio_mgr.h"

#include <kvomedia/i_kvo_media.h>

#include <basic/sprintf.h>
#include <execution/generic_command.h>
#include <log/log.h>

#include <nukmedia/errors.h>
#include <nukmedia/system.h>

#include <functional>
#include <mutex>
#include <utility>

namespace kvoMedia {

namespace {

// Time from a player's end of file to the command that stops it. stopFinishedPlayer compares ids,
// so a newer player started in between is left alone.
constexpr auto stopFinishedPlayerDelay = std::chrono::milliseconds(3000);

// A command on IAudioMgrImpl whose callable receives arguments of the types Params. It is used for
// the posted reports, which nobody waits for.
template <typename... Params>
using AudioCommand =
    execution::GenericCommandWithBaseClass<execution::Command<IAudioMgrImpl>, IAudioMgrImpl,
                                           Params...>;

// The manager's own operations: called qualified, so that the manager's public operation of
// the same signature (which queues) is never reached from its own thread.
AudioMgrImpl& ops(IAudioMgrImpl& sink)
{
    // The cast is unchecked. Commands run only from execute, which passes *this (an AudioMgr, and
    // so an AudioMgrImpl), so every sink that reaches here has that type.
    return static_cast<AudioMgrImpl&>(sink);
}

// A command that names its operation, for the log lines of a wait given up.
class NamedAudioCommand : public execution::Command<IAudioMgrImpl>
{
public:
    // Only the pointer is kept. Callers pass __func__ or string literals, which live as long as
    // the program.
    explicit NamedAudioCommand(const char* operation)
        : operation_(operation)
    {
    }
    // Used by execute to name the StopWaits work of this command.
    const char* operation() const { return operation_; }

private:
    const char* operation_;
};

// What an operation without a result stores.
struct Nothing
{
};

// The command of a client's audio operation: its arguments are copies inside `body` and its
// result is its own, so a caller that gives up waiting (while the client stops) leaves it
// nothing of the caller's. Given up before it began, it does not run.
template <typename Result>
class OwnedCommand : public NamedAudioCommand
{
public:
    using Body = std::function<void(AudioMgrImpl&, Result&)>;

    // `initial` is what result_ holds until the body writes it. The `refused` value of ask is
    // separate and never stored here.
    OwnedCommand(const char* operation, Result initial, Body body)
        : NamedAudioCommand(operation)
        , result_(std::move(initial))
        , body_(std::move(body))
    {
    }

    // Read once the command is done.
    const Result& result() const { return result_; }

    // Taken under the same mutex as doExecute's check, so the two cannot interleave. Once the body
    // has begun, givenUp_ stays false and the body runs to the end, writing only into this
    // command's own result_.
    void giveUp()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        givenUp_ = !begun_;
    }

protected:
    // Checking givenUp_ and setting begun_ happen in one locked section, so a concurrent giveUp
    // either drops the command or finds it begun, never both. The body runs outside the lock, so a
    // long body does not block giveUp.
    void doExecute(IAudioMgrImpl& sink) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (givenUp_) {
                KVO_LOG(getLogChannel(), logging::DEBUG, "% dropped: its caller gave up waiting",
                        operation());
                return;
            }
            begun_ = true;
        }
        // The body receives the manager as AudioMgrImpl, so its calls reach the non-queuing
        // operations. result_ lives in the command, which the shared_ptr keeps alive after a
        // caller that gave up has returned.
        body_(ops(sink), result_);
    }

private:
    std::mutex mutex_;
    bool begun_ = false;
    bool givenUp_ = false;
    Result result_;
    Body body_;
};

} // namespace

AudioMgr::AudioMgr(const std::string& aecConfigCall, const std::string& aecConfigOuterCall,
                   nukMedia::CSystem* system, nukMedia::CAudioPlayerCB* playerCallback,
                   IKvoMediaCbEventQueue* eventQueue, bool volumeInDb)
    : AudioMgrImpl(aecConfigCall, aecConfigOuterCall, system, playerCallback, eventQueue,
                   volumeInDb)
    , AsyncExecutor("KVOMEDIA_AUDIO_MGR", execution::StandardWaitPolicy(), false)
    , stopPlayerExecutor_(
          std::make_unique<execution::DelayedExecutor>("Stop player delayed executor"))
{
    // Each player gets this pointer through setRegistry, so onPlayerEndOfFile can map a player's
    // address back to its id.
    playerRegistry_ = &registry_;
    KVO_LOG(getLogChannel(), logging::DEBUG, "create audio manager object");
    // The delayed executor runs before any command can schedule a delayed stop on it.
    stopPlayerExecutor_->start();
    start();
    KVO_LOG(getLogChannel(), logging::DEBUG, "started audio manager");
    // Registered last, after start(), so device reports are posted to a running thread.
    nukMedia::CAudioDevice::setSoundDeviceCallback(this);
}

AudioMgr::~AudioMgr()
{
    // Waits for a report under way; none comes after.
    nukMedia::CAudioDevice::clearSoundDeviceCallback(this);
    // The queue refuses new commands and the thread ends before the players and devices it used
    // are released below.
    requestStop(false);
    join(false);
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy audio manager object");
    // A stop still due finds the queue closed (the base logs the refusal).
    stopPlayerExecutor_.reset();
    // The player goes before the registry it is announced in.
    releaseAudio();
}

// Runs on the manager's thread before any command. It registers that thread with the media
// library, and any failure throws initFailed carrying the library's last error code.
void AudioMgr::onThreadStarted()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "audio manager init start");
    // Any earlier registration is dropped before a new one is made.
    threadRegistration_.reset();
    threadRegistration_ = std::make_shared<nukMedia::CThreadExternal>("ExternalThread");
    if (!threadRegistration_) {
        const std::int32_t code = nukMedia::CErrors::getLastError();
        throw initFailed(code, basic::sprintf(
                                   "Failed to initialize sip library thread (errCode: %)", code));
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "audio manager init 1");
    // A failed registration aborts thread start with the library's error code in both the
    // exception and its message.
    if (!threadRegistration_->registerThread()) {
        const std::int32_t code = nukMedia::CErrors::getLastError();
        throw initFailed(code, basic::sprintf("Failed to register sip library thread (errCode: %)",
                                              code));
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "audio manager init end");
}

// Every command runs inside a StopWaits::Work named after its operation. The return value is
// always true.
bool AudioMgr::execute(std::shared_ptr<AudioMgrCommand> command)
{
    // Posted reports are plain AudioCommands, not NamedAudioCommands, so the cast yields null and
    // the generic name is used.
    const auto* named = dynamic_cast<const NamedAudioCommand*>(command.get());
    StopWaits::Work work(waits_, named ? named->operation() : "a player's or a sound device's report");
    command->execute(*this);
    return true;
}

void AudioMgr::limitWaits(std::chrono::milliseconds bound)
{
    waits_.limit(bound);
}

// Steps in order: no command is queued while the thread is held at stop; the time is taken before
// enqueue so the wait is measured from queueing. A wait given up marks the command, so it drops
// itself if it has not begun, and the caller answers `refused` without reading result_. Example:
// getCallVolume during a held stop answers 0.
template <typename Result>
Result AudioMgr::ask(const char* operation, Result refused, Result initial,
                     std::function<void(AudioMgrImpl&, Result&)> body)
{
    if (waits_.heldAtStop(operation))
        return refused;
    auto command = std::make_shared<OwnedCommand<Result>>(operation, std::move(initial),
                                                          std::move(body));
    // The start of the wait, measured from before the command enters the queue.
    const auto queued = StopWaits::Clock::now();
    if (!enqueue(command))
        return refused;
    // Waits until the command reports done; a false answer means StopWaits gave up.
    if (!waits_.wait(operation, queued, [&command] { return command->isDone(); })) {
        command->giveUp();
        return refused;
    }
    return command->result();
}

// A body without a result runs as ask<Nothing>, and its empty result is discarded.
void AudioMgr::run(const char* operation, std::function<void(AudioMgrImpl&)> body)
{
    ask<Nothing>(operation, Nothing{}, Nothing{},
                 [body = std::move(body)](AudioMgrImpl& m, Nothing&) { body(m); });
}

void AudioMgr::onStopping()
{
    // The thread's media-library registration ends on the manager's thread as it stops.
    threadRegistration_.reset();
}

bool AudioMgr::post(std::shared_ptr<AudioMgrCommand> command)
{
    // The command is queued without waiting. A refusal while stopping is only reported by the
    // return value.
    return enqueue(std::move(command));
}

void AudioMgr::init()
{
    // init has no result, so it waits for completion only.
    run(__func__, [](AudioMgrImpl& m) { m.AudioMgrImpl::init(); });
}

enum KvoAudioSettings::audioMode AudioMgr::getAudioMode()
{
    using Mode = enum KvoAudioSettings::audioMode;
    // AM_AUDIO_ON is both the refused answer and the starting value.
    return ask<Mode>(__func__, KvoAudioSettings::AM_AUDIO_ON, KvoAudioSettings::AM_AUDIO_ON,
                     [](AudioMgrImpl& m, Mode& mode) { m.AudioMgrImpl::getAudioMode(mode); });
}

// --- call audio ---

kvoRet AudioMgr::startCallAudio(std::uint32_t audioSourcePortId, int callId,
                                const std::string& sipCallId)
{
    // A refusal answers code 1. The lambda holds copies, including its own copy of sipCallId, so
    // nothing refers to the caller's strings after a give-up.
    return ask<kvoRet>(__func__, kvoRet{1}, kvoRet{3},
                       [audioSourcePortId, callId, sipCallId](AudioMgrImpl& m, kvoRet& r) {
                           m.AudioMgrImpl::startCallAudio(audioSourcePortId, callId, sipCallId, r);
                       });
}

void AudioMgr::stopCallAudio(int callId)
{
    // Passing force false stops the call audio only when no other call still uses it.
    run(__func__, [callId](AudioMgrImpl& m) { m.AudioMgrImpl::stopCallAudio(callId, false); });
}

// Works like ask, with a deadline and without giveUp. Example: a limit of 200 ms queued at t waits
// until t+200 ms. If the deadline passes first, false is returned, and the stop still runs later
// in queue order.
bool AudioMgr::stopCallAudioWithin(int callId, std::chrono::milliseconds limit)
{
    // Uses the same operation name as stopCallAudio, so stop holds and log lines treat both alike.
    const char* const operation = "stopCallAudio";
    if (waits_.heldAtStop(operation))
        return false;
    auto command = std::make_shared<OwnedCommand<Nothing>>(
        operation, Nothing{},
        [callId](AudioMgrImpl& m, Nothing&) { m.AudioMgrImpl::stopCallAudio(callId, false); });
    const auto queued = StopWaits::Clock::now();
    if (!enqueue(command))
        return true; // stopping: nothing will run any more
    // Not given up: the stop still runs on the manager's thread, before what is queued after.
    return waits_.wait(operation, queued, [&command] { return command->isDone(); },
                       queued + limit);
}

bool AudioMgr::isCallAudioActive()
{
    // Answers false when the call is refused.
    return ask<bool>(__func__, false, false,
                     [](AudioMgrImpl& m, bool& a) { m.AudioMgrImpl::isCallAudioActive(a); });
}

std::size_t AudioMgr::openDevicePairCount()
{
    // The count is 0 when refused.
    return ask<std::size_t>(
        __func__, 0, 0, [](AudioMgrImpl& m, std::size_t& c) { m.AudioMgrImpl::getOpenDevicePairCount(c); });
}

void AudioMgr::releaseCallAudioDevices()
{
    // Pauses the call audio and clears the selected call devices on the manager's thread.
    run(__func__, [](AudioMgrImpl& m) { m.AudioMgrImpl::releaseCallAudioDevices(); });
}

// --- tone players ---

namespace {

// A tone's start: its answer and the id of its player.
struct Started
{
    // A default Started reports failure (code 1) with an empty id, so the `refused` value of ask
    // never carries an id.
    kvoRet result{1};
    std::string playerId;
};

} // namespace

kvoRet AudioMgr::playRingtone(const std::string& file, std::uint32_t playCount,
                              bool notifyEndOfFile, std::string& playerId, bool ignoreMute)
{
    // The starting value carries the caller's playerId. It is written back only on code 0, so a
    // failed start or a refusal leaves the caller's string as it was.
    const Started started = ask<Started>(
        __func__, Started{}, Started{kvoRet{1}, playerId},
        [file, playCount, notifyEndOfFile, ignoreMute](AudioMgrImpl& m, Started& out) {
            m.AudioMgrImpl::playRingtone(file, playCount, notifyEndOfFile, ignoreMute,
                                         out.playerId, out.result);
        });
    if (started.result.code == 0)
        playerId = started.playerId;
    return started.result;
}

kvoRet AudioMgr::playRingtone(const std::string& file, std::uint32_t playCount,
                              bool notifyEndOfFile, bool ignoreMute)
{
    // The short form answers code 1 when refused or when no player started.
    return ask<kvoRet>(__func__, kvoRet{1}, kvoRet{1},
                       [file, playCount, notifyEndOfFile, ignoreMute](AudioMgrImpl& m, kvoRet& r) {
                           m.AudioMgrImpl::playRingtone(file, playCount, notifyEndOfFile,
                                                        ignoreMute, r);
                       });
}

kvoRet AudioMgr::playDialtone(const std::string& file, std::uint32_t playCount,
                              bool notifyEndOfFile, std::string& playerId, bool useAec,
                              bool reselectable)
{
    // Same pattern as the long playRingtone: playerId is passed back only when the dialtone player
    // started.
    const Started started = ask<Started>(
        __func__, Started{}, Started{kvoRet{1}, playerId},
        [file, playCount, notifyEndOfFile, useAec, reselectable](AudioMgrImpl& m, Started& out) {
            m.AudioMgrImpl::playDialtone(file, playCount, notifyEndOfFile, out.playerId, useAec,
                                         reselectable, out.result);
        });
    if (started.result.code == 0)
        playerId = started.playerId;
    return started.result;
}

kvoRet AudioMgr::playDialtone(const std::string& file, std::uint32_t playCount,
                              bool notifyEndOfFile, bool useAec, bool reselectable)
{
    return ask<kvoRet>(
        __func__, kvoRet{1}, kvoRet{1},
        [file, playCount, notifyEndOfFile, useAec, reselectable](AudioMgrImpl& m, kvoRet& r) {
            m.AudioMgrImpl::playDialtone(file, playCount, notifyEndOfFile, useAec, reselectable, r);
        });
}

// Stops the player only if the current one has this id.
void AudioMgr::stopPlayer(const std::string& playerId)
{
    run(__func__, [playerId](AudioMgrImpl& m) { m.AudioMgrImpl::stopPlayer(playerId); });
}

void AudioMgr::stopPlayer()
{
    // Stops whatever player is current.
    run(__func__, [](AudioMgrImpl& m) { m.AudioMgrImpl::stopPlayer(); });
}

void AudioMgr::onPlayerEndOfFile(nukMedia::CAudioPlayer* player)
{
    // Resolved now: by the time the commands run, a new player may have the same address.
    const std::string id = registry_.find(player);
    // An empty id means the registry no longer knows this address, so the report is dropped
    // instead of being posted.
    if (id.empty()) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "end of file of a player that is gone (%): dropped",
                static_cast<const void*>(player));
        return;
    }
    // Not waited for: the command holds its own copy of the id.
    post(std::make_shared<AudioCommand<std::string>>(
               [](IAudioMgrImpl& s, std::string playerId) {
                   ops(s).AudioMgrImpl::handlePlayerEndOfFile(playerId);
               },
             id));
    // The delayed command captures `this`. The destructor destroys the delayed executor before the
    // manager's members, and by then the queue refuses the posted stop.
    stopPlayerExecutor_->enqueue(std::make_shared<execution::DelayedCommand>(
        [this, id] { enqueueStopFinishedPlayer(id); }, stopFinishedPlayerDelay));
}

void AudioMgr::enqueueStopFinishedPlayer(const std::string& playerId)
{
    // Queued without waiting; stopFinishedPlayer ignores the id if a newer player has replaced it.
    post(std::make_shared<AudioCommand<std::string>>(
               [](IAudioMgrImpl& s, std::string id) {
                   ops(s).AudioMgrImpl::stopFinishedPlayer(id);
               },
             playerId));
}

void AudioMgr::onSoundDeviceLost(const std::string& inputName, const std::string& outputName)
{
    // The names are copied into the command in the order input, then output.
    post(std::make_shared<AudioCommand<std::string, std::string>>(
               [](IAudioMgrImpl& s, std::string in, std::string out) {
                   ops(s).AudioMgrImpl::handleSoundDeviceLost(in, out);
               },
             inputName, outputName));
}

void AudioMgr::onSoundDeviceBack(const std::string& inputName, const std::string& outputName)
{
    // Same shape as the loss report; the handler only clears a loss it has reported.
    post(std::make_shared<AudioCommand<std::string, std::string>>(
               [](IAudioMgrImpl& s, std::string in, std::string out) {
                   ops(s).AudioMgrImpl::handleSoundDeviceBack(in, out);
               },
             inputName, outputName));
}

// --- volumes and mutes ---

#define KVO_AUDIO_GETTER(type, name, fallback)                                               \
    type AudioMgr::name()                                                                    \
    {                                                                                        \
        using Stored = std::conditional_t<std::is_same_v<type, bool>, bool, int>;            \
        return static_cast<type>(ask<Stored>(                                                \
            #name, fallback, fallback,                                                       \
            [](AudioMgrImpl& m, Stored& v) { m.AudioMgrImpl::name(v); }));                   \
    }
// Each setter answers code 1 when refused and starts from 3. The value is captured by copy.
#define KVO_AUDIO_SETTER(name, type)                                                         \
    kvoRet AudioMgr::name(type value)                                                        \
    {                                                                                        \
        return ask<kvoRet>(#name, kvoRet{1}, kvoRet{3},                                      \
                           [value](AudioMgrImpl& m, kvoRet& r) { m.AudioMgrImpl::name(value, r); }); \
    }

// Each getter macro stores a bool for bool getters and an int otherwise. The fallback is both the
// refused answer and the starting value; for example, getCallVolume answers 0 when refused.
KVO_AUDIO_GETTER(std::int32_t, getCallVolume, 0)
KVO_AUDIO_SETTER(setCallVolume, std::int32_t)
KVO_AUDIO_SETTER(setNextCallVolume, std::int32_t)
KVO_AUDIO_SETTER(setCallMute, bool)
KVO_AUDIO_GETTER(bool, getCallMute, false)
KVO_AUDIO_GETTER(bool, isCallMuted, false)
KVO_AUDIO_GETTER(std::int32_t, getMicVolume, 0)
KVO_AUDIO_SETTER(setMicVolume, std::int32_t)
KVO_AUDIO_SETTER(setMicMute, bool)
KVO_AUDIO_GETTER(bool, getMicMute, false)
KVO_AUDIO_GETTER(bool, isMicMuted, false)
KVO_AUDIO_GETTER(std::int32_t, getRingtoneVolume, 0)
KVO_AUDIO_SETTER(setRingtoneVolume, std::int32_t)
KVO_AUDIO_SETTER(setRingtoneMute, bool)
KVO_AUDIO_GETTER(bool, getRingtoneMute, false)
KVO_AUDIO_GETTER(bool, isRingtoneMuted, false)

#undef KVO_AUDIO_GETTER
#undef KVO_AUDIO_SETTER

kvoRet AudioMgr::setMicMuteForCall(const std::string& sipCallId, bool mute)
{
    // This setter answers code 3 when refused, unlike the other setters, which answer 1.
    return ask<kvoRet>(__func__, kvoRet{3}, kvoRet{3},
                       [sipCallId, mute](AudioMgrImpl& m, kvoRet& r) {
                           m.AudioMgrImpl::setMicMuteForCall(sipCallId, mute, r);
                       });
}

kvoRet AudioMgr::getMicMuteForCall(const std::string& sipCallId, bool& mute)
{
    struct Mute
    {
        kvoRet result{3};
        bool mute = false;
    };
    // Both the refused value and the starting value carry the caller's current mute, so on a
    // refusal `mute` is written back unchanged.
    const Mute answer = ask<Mute>(__func__, Mute{kvoRet{3}, mute}, Mute{kvoRet{3}, mute},
                                  [sipCallId](AudioMgrImpl& m, Mute& out) {
                                      m.AudioMgrImpl::getMicMuteForCall(sipCallId, out.mute,
                                                                        out.result);
                                  });
    // Written even when the call was not found; in that case it holds the value passed in.
    mute = answer.mute;
    return answer.result;
}

// --- devices ---

kvoRet AudioMgr::selectAudioDevice(const std::string& inputName, const std::string& outputName,
                                   const bool& handsfree)
{
    // handsfree arrives by reference but is captured by value as hf, so the command never reads
    // the caller's bool after a give-up.
    return ask<kvoRet>(__func__, kvoRet{1}, kvoRet{3},
                       [inputName, outputName, hf = handsfree](AudioMgrImpl& m, kvoRet& r) {
                           m.AudioMgrImpl::selectAudioDevice(inputName, outputName, hf, r);
                       });
}

kvoRet AudioMgr::selectAudioDeviceForNextCall(const std::string& inputName,
                                              const std::string& outputName,
                                              const bool& handsfree)
{
    // Same capture as selectAudioDevice, so the command holds its own names and bool.
    return ask<kvoRet>(__func__, kvoRet{1}, kvoRet{3},
                       [inputName, outputName, hf = handsfree](AudioMgrImpl& m, kvoRet& r) {
                           m.AudioMgrImpl::selectAudioDeviceForNextCall(inputName, outputName,
                                                                        hf, r);
                       });
}

void AudioMgr::loadAecConfigForCall(const std::string& path)
{
    // The path string is copied into the command.
    run(__func__, [path](AudioMgrImpl& m) { m.AudioMgrImpl::loadAecConfigForCall(path); });
}

} // namespace kvoMedia
