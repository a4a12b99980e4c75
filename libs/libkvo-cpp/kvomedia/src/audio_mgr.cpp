#include "audio_mgr.h"

#include <kvomedia/i_kvo_media.h>

#include <log/log.h>

#include <nukmedia/system.h>

#include <map>

namespace kvoMedia {

// The placeholder's audio state; touched only on the manager's thread.
class AudioMgrImpl
{
public:
    explicit AudioMgrImpl(nukMedia::CSystem* system)
        : system_(system)
    {
    }

    void init()
    {
        // Without the audio objects the mode follows the master device the system runs on.
        const bool nullPort = system_ != nullptr &&
                              system_->getSettings().audio.masterDeviceName == "USE_NULL_PORT";
        mode = nullPort ? KvoAudioSettings::AM_NO_AUDIO : KvoAudioSettings::AM_AUDIO_ON;
        KVO_LOG(getLogChannel(), logging::DEBUG, "audio manager placeholder: audio mode %",
                toString(mode));
    }

    nukMedia::CSystem* system_;
    enum KvoAudioSettings::audioMode mode = KvoAudioSettings::AM_AUDIO_ON;
    int callAudioId = -1; // the call that owns the call audio, -1 none
    std::int32_t callVolume = 100;
    std::int32_t nextCallVolume = 100;
    std::int32_t micVolume = 100;
    std::int32_t ringtoneVolume = 100;
    bool callMute = false;
    bool micMute = false;
    bool ringtoneMute = false;
    std::map<std::string, bool> micMuteForCall;
};

// --- the command ---

void AudioMgrCommand::execute(AudioMgrImpl& impl)
{
    try {
        work_(impl);
    } catch (...) {
        markDone();
        throw;
    }
    markDone();
}

void AudioMgrCommand::markDone()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    condition_.notify_all();
}

void AudioMgrCommand::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!condition_.wait_for(lock, std::chrono::seconds(2), [this] { return done_; })) {
        KVO_LOG(getLogChannel(), logging::WARN,
                "audio operation waits for more than 2 s for the audio manager's thread");
        condition_.wait(lock, [this] { return done_; });
    }
}

bool AudioMgrCommand::waitFor(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return condition_.wait_for(lock, limit, [this] { return done_; });
}

// --- the manager ---

AudioMgr::AudioMgr(const std::string& /*aecConfigCall*/,
                   const std::string& /*aecConfigOuterCall*/, nukMedia::CSystem* system,
                   IKvoMediaCbEventQueue* eventQueue, bool /*volumeInDb*/)
    : KvoMediaMgr(system, eventQueue)
    , AsyncExecutor("KVOMEDIA_AUDIO_MGR", execution::StandardWaitPolicy(), false)
    , impl_(std::make_unique<AudioMgrImpl>(system))
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "create audio manager object");
    start();
    KVO_LOG(getLogChannel(), logging::DEBUG, "started audio manager");
}

AudioMgr::~AudioMgr()
{
    requestStop(false);
    join(false);
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy audio manager object");
}

void AudioMgr::onThreadStarted()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "audio manager init start");
    pThread_ = std::make_shared<nukMedia::CThreadExternal>("ExternalThread");
    KVO_LOG(getLogChannel(), logging::DEBUG, "audio manager init 1");
    if (!pThread_->registerThread()) {
        const std::int32_t code = nukMedia::CErrors::getLastError();
        throw initFailed(code, basic::sprintf("Failed to register sip library thread (errCode: %)",
                                              code));
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "audio manager init end");
}

bool AudioMgr::execute(std::shared_ptr<AudioMgrCommand> command)
{
    command->execute(*impl_);
    return true;
}

void AudioMgr::onStopping()
{
    pThread_.reset();
}

bool AudioMgr::run(std::function<void(AudioMgrImpl&)> work)
{
    auto command = std::make_shared<AudioMgrCommand>(std::move(work));
    if (!enqueue(command))
        return false;
    command->wait();
    return true;
}

void AudioMgr::init()
{
    run([](AudioMgrImpl& impl) { impl.init(); });
}

enum KvoAudioSettings::audioMode AudioMgr::getAudioMode()
{
    auto mode = KvoAudioSettings::AM_AUDIO_ON;
    run([&mode](AudioMgrImpl& impl) { mode = impl.mode; });
    return mode;
}

kvoRet AudioMgr::startCallAudio(std::uint32_t /*audioSourcePortId*/, int callId,
                                const std::string& sipCallId)
{
    kvoRet result{3};
    if (!run([&](AudioMgrImpl& impl) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "call audio for call % (%) started", callId,
                    sipCallId);
            impl.callAudioId = callId;
            result.code = 0;
        }))
        result.code = 1;
    return result;
}

void AudioMgr::stopCallAudio(int callId)
{
    run([callId](AudioMgrImpl& impl) {
        if (impl.callAudioId == callId)
            impl.callAudioId = -1;
    });
}

bool AudioMgr::stopCallAudioWithin(int callId, std::chrono::milliseconds limit)
{
    auto command = std::make_shared<AudioMgrCommand>([callId](AudioMgrImpl& impl) {
        if (impl.callAudioId == callId)
            impl.callAudioId = -1;
    });
    if (!enqueue(command))
        return true; // stopping: nothing will run any more
    return command->waitFor(limit);
}

bool AudioMgr::isCallAudioActive()
{
    bool active = false;
    run([&active](AudioMgrImpl& impl) { active = impl.callAudioId >= 0; });
    return active;
}

// Tones and device selection need the audio objects: the placeholder refuses them.
kvoRet AudioMgr::playRingtone(const std::string&, std::uint32_t, bool, std::string&, bool)
{
    return kvoRet{1};
}

kvoRet AudioMgr::playRingtone(const std::string&, std::uint32_t, bool, bool)
{
    return kvoRet{1};
}

kvoRet AudioMgr::playDialtone(const std::string&, std::uint32_t, bool, std::string&, bool, bool)
{
    return kvoRet{1};
}

kvoRet AudioMgr::playDialtone(const std::string&, std::uint32_t, bool, bool, bool)
{
    return kvoRet{1};
}

void AudioMgr::stopPlayer(const std::string&)
{
    run([](AudioMgrImpl&) {});
}

void AudioMgr::stopPlayer()
{
    run([](AudioMgrImpl&) {});
}

#define KVO_AUDIO_GETTER(type, name, member, fallback)                                       \
    type AudioMgr::name()                                                                    \
    {                                                                                        \
        type value = fallback;                                                               \
        run([&value](AudioMgrImpl& impl) { value = impl.member; });                          \
        return value;                                                                        \
    }
#define KVO_AUDIO_SETTER(name, type, member)                                                 \
    kvoRet AudioMgr::name(type value)                                                        \
    {                                                                                        \
        kvoRet result{3};                                                                    \
        if (!run([&](AudioMgrImpl& impl) {                                                   \
                impl.member = value;                                                         \
                result.code = 0;                                                             \
            }))                                                                              \
            result.code = 1;                                                                 \
        return result;                                                                       \
    }

KVO_AUDIO_GETTER(std::int32_t, getCallVolume, callVolume, 0)
KVO_AUDIO_SETTER(setCallVolume, std::int32_t, callVolume)
KVO_AUDIO_SETTER(setNextCallVolume, std::int32_t, nextCallVolume)
KVO_AUDIO_SETTER(setCallMute, bool, callMute)
KVO_AUDIO_GETTER(bool, getCallMute, callMute, false)
KVO_AUDIO_GETTER(bool, isCallMuted, callMute, false)
KVO_AUDIO_GETTER(std::int32_t, getMicVolume, micVolume, 0)
KVO_AUDIO_SETTER(setMicVolume, std::int32_t, micVolume)
KVO_AUDIO_SETTER(setMicMute, bool, micMute)
KVO_AUDIO_GETTER(bool, getMicMute, micMute, false)
KVO_AUDIO_GETTER(bool, isMicMuted, micMute, false)
KVO_AUDIO_GETTER(std::int32_t, getRingtoneVolume, ringtoneVolume, 0)
KVO_AUDIO_SETTER(setRingtoneVolume, std::int32_t, ringtoneVolume)
KVO_AUDIO_SETTER(setRingtoneMute, bool, ringtoneMute)
KVO_AUDIO_GETTER(bool, getRingtoneMute, ringtoneMute, false)
KVO_AUDIO_GETTER(bool, isRingtoneMuted, ringtoneMute, false)

#undef KVO_AUDIO_GETTER
#undef KVO_AUDIO_SETTER

kvoRet AudioMgr::setMicMuteForCall(const std::string& sipCallId, bool mute)
{
    kvoRet result{3};
    run([&](AudioMgrImpl& impl) {
        impl.micMuteForCall[sipCallId] = mute;
        result.code = 0;
    });
    return result;
}

kvoRet AudioMgr::getMicMuteForCall(const std::string& sipCallId, bool& mute)
{
    kvoRet result{3};
    run([&](AudioMgrImpl& impl) {
        const auto found = impl.micMuteForCall.find(sipCallId);
        mute = found != impl.micMuteForCall.end() && found->second;
        result.code = 0;
    });
    return result;
}

kvoRet AudioMgr::selectAudioDevice(const std::string&, const std::string&, const bool&)
{
    return kvoRet{1};
}

kvoRet AudioMgr::selectAudioDeviceForNextCall(const std::string&, const std::string&,
                                              const bool&)
{
    return kvoRet{1};
}

void AudioMgr::loadAecConfigForCall(const std::string&)
{
    run([](AudioMgrImpl&) {});
}

void AudioMgr::releaseCallAudioDevices()
{
    run([](AudioMgrImpl& impl) { impl.callAudioId = -1; });
}

} // namespace kvoMedia
