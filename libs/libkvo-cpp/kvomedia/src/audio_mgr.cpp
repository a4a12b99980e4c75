#include "audio_mgr.h"

#include <kvomedia/i_kvo_media.h>

#include <basic/sprintf.h>
#include <execution/generic_command.h>
#include <log/log.h>

#include <nukmedia/errors.h>
#include <nukmedia/system.h>

#include <condition_variable>
#include <mutex>

namespace kvoMedia {

namespace {

constexpr auto stopFinishedPlayerDelay = std::chrono::milliseconds(3000);

template <typename... Params>
using AudioCommand =
    execution::GenericCommandWithBaseClass<execution::Command<IAudioMgrImpl>, IAudioMgrImpl,
                                           Params...>;

// The manager's own operations: called qualified, so that the manager's public operation of
// the same signature (which queues) is never reached from its own thread.
AudioMgrImpl& ops(IAudioMgrImpl& sink)
{
    return static_cast<AudioMgrImpl&>(sink);
}

// The stop of a disconnected call's audio, which its caller waits for with a time limit.
class TimedStopCommand : public execution::Command<IAudioMgrImpl>
{
public:
    explicit TimedStopCommand(int callId)
        : callId_(callId)
    {
    }

    bool waitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return condition_.wait_for(lock, limit, [this] { return finished_; });
    }

protected:
    void doExecute(IAudioMgrImpl& sink) override { ops(sink).AudioMgrImpl::stopCallAudio(callId_, false); }

    void markDone() override
    {
        execution::Command<IAudioMgrImpl>::markDone();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        condition_.notify_all();
    }

private:
    int callId_;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool finished_ = false;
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
    playerRegistry_ = &registry_;
    KVO_LOG(getLogChannel(), logging::DEBUG, "create audio manager object");
    stopPlayerExecutor_->start();
    start();
    KVO_LOG(getLogChannel(), logging::DEBUG, "started audio manager");
    nukMedia::CAudioDevice::setSoundDeviceCallback(this);
}

AudioMgr::~AudioMgr()
{
    // Waits for a report under way; none comes after.
    nukMedia::CAudioDevice::clearSoundDeviceCallback(this);
    requestStop(false);
    join(false);
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy audio manager object");
    // A stop still due finds the queue closed (the base logs the refusal).
    stopPlayerExecutor_.reset();
    // The player goes before the registry it is announced in.
    releaseAudio();
}

void AudioMgr::onThreadStarted()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "audio manager init start");
    threadRegistration_.reset();
    threadRegistration_ = std::make_shared<nukMedia::CThreadExternal>("ExternalThread");
    if (!threadRegistration_) {
        const std::int32_t code = nukMedia::CErrors::getLastError();
        throw initFailed(code, basic::sprintf(
                                   "Failed to initialize sip library thread (errCode: %)", code));
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "audio manager init 1");
    if (!threadRegistration_->registerThread()) {
        const std::int32_t code = nukMedia::CErrors::getLastError();
        throw initFailed(code, basic::sprintf("Failed to register sip library thread (errCode: %)",
                                              code));
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "audio manager init end");
}

bool AudioMgr::execute(std::shared_ptr<AudioMgrCommand> command)
{
    command->execute(*this);
    return true;
}

void AudioMgr::onStopping()
{
    threadRegistration_.reset();
}

bool AudioMgr::submit(std::shared_ptr<AudioMgrCommand> command, bool wait)
{
    if (!enqueue(command))
        return false;
    if (wait)
        command->wait();
    return true;
}

void AudioMgr::init()
{
    submit(std::make_shared<AudioCommand<>>([](IAudioMgrImpl& s) { ops(s).AudioMgrImpl::init(); }));
}

enum KvoAudioSettings::audioMode AudioMgr::getAudioMode()
{
    auto mode = KvoAudioSettings::AM_AUDIO_ON;
    submit(std::make_shared<AudioCommand<enum KvoAudioSettings::audioMode&>>(
        [](IAudioMgrImpl& s, enum KvoAudioSettings::audioMode& m) {
            ops(s).AudioMgrImpl::getAudioMode(m);
        },
        mode));
    return mode;
}

// --- call audio ---

kvoRet AudioMgr::startCallAudio(std::uint32_t audioSourcePortId, int callId,
                                const std::string& sipCallId)
{
    kvoRet result{3};
    if (!submit(std::make_shared<AudioCommand<unsigned, int, std::string, kvoRet&>>(
            [](IAudioMgrImpl& s, unsigned port, int id, std::string sipId, kvoRet& r) {
                ops(s).AudioMgrImpl::startCallAudio(port, id, std::move(sipId), r);
            },
            audioSourcePortId, callId, sipCallId, result)))
        result.code = 1;
    return result;
}

void AudioMgr::stopCallAudio(int callId)
{
    submit(std::make_shared<AudioCommand<int>>(
        [](IAudioMgrImpl& s, int id) { ops(s).AudioMgrImpl::stopCallAudio(id, false); },
        callId));
}

bool AudioMgr::stopCallAudioWithin(int callId, std::chrono::milliseconds limit)
{
    auto command = std::make_shared<TimedStopCommand>(callId);
    if (!enqueue(command))
        return true; // stopping: nothing will run any more
    return command->waitFor(limit);
}

bool AudioMgr::isCallAudioActive()
{
    bool active = false;
    submit(std::make_shared<AudioCommand<bool&>>(
        [](IAudioMgrImpl& s, bool& a) { ops(s).AudioMgrImpl::isCallAudioActive(a); }, active));
    return active;
}

std::size_t AudioMgr::openDevicePairCount()
{
    std::size_t count = 0;
    submit(std::make_shared<AudioCommand<std::size_t&>>(
        [](IAudioMgrImpl& s, std::size_t& c) { ops(s).AudioMgrImpl::getOpenDevicePairCount(c); },
        count));
    return count;
}

void AudioMgr::releaseCallAudioDevices()
{
    submit(std::make_shared<AudioCommand<>>(
        [](IAudioMgrImpl& s) { ops(s).AudioMgrImpl::releaseCallAudioDevices(); }));
}

// --- tone players ---

kvoRet AudioMgr::playRingtone(const std::string& file, std::uint32_t playCount,
                              bool notifyEndOfFile, std::string& playerId, bool ignoreMute)
{
    kvoRet result{1};
    submit(std::make_shared<
           AudioCommand<const std::string&, unsigned, bool, bool, std::string&, kvoRet&>>(
        [](IAudioMgrImpl& s, const std::string& f, unsigned count, bool notify, bool ignore,
           std::string& id, kvoRet& r) {
            ops(s).AudioMgrImpl::playRingtone(f, count, notify, ignore, id, r);
        },
        file, playCount, notifyEndOfFile, ignoreMute, playerId, result));
    return result;
}

kvoRet AudioMgr::playRingtone(const std::string& file, std::uint32_t playCount,
                              bool notifyEndOfFile, bool ignoreMute)
{
    kvoRet result{1};
    submit(std::make_shared<AudioCommand<const std::string&, unsigned, bool, bool, kvoRet&>>(
        [](IAudioMgrImpl& s, const std::string& f, unsigned count, bool notify, bool ignore,
           kvoRet& r) { ops(s).AudioMgrImpl::playRingtone(f, count, notify, ignore, r); },
        file, playCount, notifyEndOfFile, ignoreMute, result));
    return result;
}

kvoRet AudioMgr::playDialtone(const std::string& file, std::uint32_t playCount,
                              bool notifyEndOfFile, std::string& playerId, bool useAec,
                              bool reselectable)
{
    kvoRet result{1};
    submit(std::make_shared<
           AudioCommand<const std::string&, unsigned, bool, std::string&, bool, bool, kvoRet&>>(
        [](IAudioMgrImpl& s, const std::string& f, unsigned count, bool notify, std::string& id,
           bool aec, bool reselect, kvoRet& r) {
            ops(s).AudioMgrImpl::playDialtone(f, count, notify, id, aec, reselect, r);
        },
        file, playCount, notifyEndOfFile, playerId, useAec, reselectable, result));
    return result;
}

kvoRet AudioMgr::playDialtone(const std::string& file, std::uint32_t playCount,
                              bool notifyEndOfFile, bool useAec, bool reselectable)
{
    kvoRet result{1};
    submit(std::make_shared<AudioCommand<const std::string&, unsigned, bool, bool, bool, kvoRet&>>(
        [](IAudioMgrImpl& s, const std::string& f, unsigned count, bool notify, bool aec,
           bool reselect, kvoRet& r) {
            ops(s).AudioMgrImpl::playDialtone(f, count, notify, aec, reselect, r);
        },
        file, playCount, notifyEndOfFile, useAec, reselectable, result));
    return result;
}

void AudioMgr::stopPlayer(const std::string& playerId)
{
    submit(std::make_shared<AudioCommand<const std::string&>>(
        [](IAudioMgrImpl& s, const std::string& id) { ops(s).AudioMgrImpl::stopPlayer(id); },
        playerId));
}

void AudioMgr::stopPlayer()
{
    submit(std::make_shared<AudioCommand<>>(
        [](IAudioMgrImpl& s) { ops(s).AudioMgrImpl::stopPlayer(); }));
}

void AudioMgr::onPlayerEndOfFile(nukMedia::CAudioPlayer* player)
{
    // Resolved now: by the time the commands run, a new player may have the same address.
    const std::string id = registry_.find(player);
    if (id.empty()) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "end of file of a player that is gone (%): dropped",
                static_cast<const void*>(player));
        return;
    }
    // Not waited for: the command holds its own copy of the id.
    submit(std::make_shared<AudioCommand<std::string>>(
               [](IAudioMgrImpl& s, std::string playerId) {
                   ops(s).AudioMgrImpl::handlePlayerEndOfFile(playerId);
               },
               id),
           false);
    stopPlayerExecutor_->enqueue(std::make_shared<execution::DelayedCommand>(
        [this, id] { enqueueStopFinishedPlayer(id); }, stopFinishedPlayerDelay));
}

void AudioMgr::enqueueStopFinishedPlayer(const std::string& playerId)
{
    submit(std::make_shared<AudioCommand<std::string>>(
               [](IAudioMgrImpl& s, std::string id) {
                   ops(s).AudioMgrImpl::stopFinishedPlayer(id);
               },
               playerId),
           false);
}

void AudioMgr::onSoundDeviceLost(const std::string& inputName, const std::string& outputName)
{
    submit(std::make_shared<AudioCommand<std::string, std::string>>(
               [](IAudioMgrImpl& s, std::string in, std::string out) {
                   ops(s).AudioMgrImpl::handleSoundDeviceLost(in, out);
               },
               inputName, outputName),
           false);
}

void AudioMgr::onSoundDeviceBack(const std::string& inputName, const std::string& outputName)
{
    submit(std::make_shared<AudioCommand<std::string, std::string>>(
               [](IAudioMgrImpl& s, std::string in, std::string out) {
                   ops(s).AudioMgrImpl::handleSoundDeviceBack(in, out);
               },
               inputName, outputName),
           false);
}

// --- volumes and mutes ---

#define KVO_AUDIO_GETTER(type, name, fallback)                                               \
    type AudioMgr::name()                                                                    \
    {                                                                                        \
        type value = fallback;                                                               \
        using Stored = std::conditional_t<std::is_same_v<type, bool>, bool, int>;            \
        Stored stored = value;                                                               \
        submit(std::make_shared<AudioCommand<Stored&>>(                                      \
            [](IAudioMgrImpl& s, Stored& v) { ops(s).AudioMgrImpl::name(v); }, stored));     \
        value = stored;                                                                      \
        return value;                                                                        \
    }
#define KVO_AUDIO_SETTER(name, type)                                                         \
    kvoRet AudioMgr::name(type value)                                                        \
    {                                                                                        \
        kvoRet result{3};                                                                    \
        if (!submit(std::make_shared<AudioCommand<type, kvoRet&>>(                           \
                [](IAudioMgrImpl& s, type v, kvoRet& r) { ops(s).AudioMgrImpl::name(v, r); }, \
                value, result)))                                                             \
            result.code = 1;                                                                 \
        return result;                                                                       \
    }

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
    kvoRet result{3};
    submit(std::make_shared<AudioCommand<const std::string&, bool, kvoRet&>>(
        [](IAudioMgrImpl& s, const std::string& id, bool m, kvoRet& r) {
            ops(s).AudioMgrImpl::setMicMuteForCall(id, m, r);
        },
        sipCallId, mute, result));
    return result;
}

kvoRet AudioMgr::getMicMuteForCall(const std::string& sipCallId, bool& mute)
{
    kvoRet result{3};
    submit(std::make_shared<AudioCommand<const std::string&, bool&, kvoRet&>>(
        [](IAudioMgrImpl& s, const std::string& id, bool& m, kvoRet& r) {
            ops(s).AudioMgrImpl::getMicMuteForCall(id, m, r);
        },
        sipCallId, mute, result));
    return result;
}

// --- devices ---

kvoRet AudioMgr::selectAudioDevice(const std::string& inputName, const std::string& outputName,
                                   const bool& handsfree)
{
    kvoRet result{3};
    if (!submit(std::make_shared<
                AudioCommand<const std::string&, const std::string&, const bool&, kvoRet&>>(
            [](IAudioMgrImpl& s, const std::string& in, const std::string& out, const bool& hf,
               kvoRet& r) { ops(s).AudioMgrImpl::selectAudioDevice(in, out, hf, r); },
            inputName, outputName, handsfree, result)))
        result.code = 1;
    return result;
}

kvoRet AudioMgr::selectAudioDeviceForNextCall(const std::string& inputName,
                                              const std::string& outputName,
                                              const bool& handsfree)
{
    kvoRet result{3};
    if (!submit(std::make_shared<
                AudioCommand<const std::string&, const std::string&, const bool&, kvoRet&>>(
            [](IAudioMgrImpl& s, const std::string& in, const std::string& out, const bool& hf,
               kvoRet& r) { ops(s).AudioMgrImpl::selectAudioDeviceForNextCall(in, out, hf, r); },
            inputName, outputName, handsfree, result)))
        result.code = 1;
    return result;
}

void AudioMgr::loadAecConfigForCall(const std::string& path)
{
    submit(std::make_shared<AudioCommand<const std::string&>>(
        [](IAudioMgrImpl& s, const std::string& p) {
            ops(s).AudioMgrImpl::loadAecConfigForCall(p);
        },
        path));
}

} // namespace kvoMedia
