#pragma once
// The media core: the media library's system object, the five managers and the callback-event
// queue. Built on the thread that creates the facade, used by the commands on the executer
// thread, destroyed after the executer's worker has ended.
//
// Build order: queue (started), thread registration, media library, managers account, audio,
// call, message, video. Teardown in reverse: managers video .. account, queue (delivers what is
// queued), media library.
//
// A rebuild (new audio mode) shuts the callback gate first, tells the client that calls and
// accounts go, and reopens the gate only when the new stack is up. A rebuild that fails leaves
// the core degraded: no managers, every command answers 1, and the next settings change tries
// the rebuild again. The settings command that ran it answers the media library's code, as a
// failed start reports it (1006 when the SIP transport cannot be made).

#include "i_kvo_mgr_provider.h"
#include "msg_mgr.h"

#include <kvomedia/callback_gate.h>
#include <kvomedia/kvomedia_types.h>

#include <nukmedia/settings.h>

#include <memory>

namespace nukMedia {
class CSystem;
class CThreadExternal;
} // namespace nukMedia

namespace kvoMedia {

class AccountMgr;
class AudioMgr;
class CallMgr;
class IkvoMediaCbEventForwarder;
class INekmediaCbsImpl;
class KvoMediaCbEventQueue;
class MsgMgr;
class VideoMgr;

template <typename T>
struct NukmediaCustomDeleter
{
    void operator()(T* object) const { T::destroy(object); }
};

class KvoMediaCore : public IKvoMgrProvider
{
public:
    // `gate` is opened once the managers exist; it outlives the core.
    KvoMediaCore(IkvoMediaCbEventForwarder* forwarder, const KvoMediaSettings& settings,
                 INekmediaCbsImpl* callbacks, CallbackGate* gate);
    ~KvoMediaCore() override;
    KvoMediaCore(const KvoMediaCore&) = delete;
    KvoMediaCore& operator=(const KvoMediaCore&) = delete;

    AccountMgr& getAccountMgr() override;
    CallMgr& getCallMgr() override;
    VideoMgr& getVideoMgr() override;
    MsgMgr& getMsgMgr() override;
    AudioMgr& getAudioMgr();
    KvoMediaSettings& getSettings() override;
    std::int32_t setSettings(const KvoMediaSettings& settings) override;
    bool hasManagers() const override;
    IKvoMediaCbEventQueue& getEventQueue() override;

private:
    void createNukmedia();
    void createManagers();
    void destroyManagers();
    void destroyNukmedia();
    nukMedia::CSystemSettings buildSystemSettings() const;

    std::unique_ptr<AccountMgr> pAccMgr_;
    std::unique_ptr<CallMgr> pCallMgr_;
    std::unique_ptr<AudioMgr> pAudioMgr_;
    std::unique_ptr<VideoMgr> pVideoMgr_;
    std::unique_ptr<MsgMgr> pMsgMgr_;
    INekmediaCbsImpl* pCallbacks_;
    CallbackGate* pGate_;
    std::unique_ptr<KvoMediaCbEventQueue> pKvoMediaCbEventQueue_;
    KvoMediaSettings settings_;
    std::shared_ptr<nukMedia::CThreadExternal> pNukSystemThread_;
    std::unique_ptr<VLoggerToMorl2> pLogger_;
    std::shared_ptr<nukMedia::CSystem> pSystem_;
};

} // namespace kvoMedia
