#pragma once
// What the facade's commands reach the managers and the settings through (the media core).
// Runs on the executer thread.

#include <kvomedia/kvomedia_types.h>

namespace kvoMedia {

class AccountMgr;
class CallMgr;
class VideoMgr;
class MsgMgr;
class IKvoMediaCbEventQueue;

class IKvoMgrProvider
{
public:
    virtual ~IKvoMgrProvider() = default;
    virtual AccountMgr& getAccountMgr() = 0;
    virtual CallMgr& getCallMgr() = 0;
    virtual VideoMgr& getVideoMgr() = 0;
    virtual MsgMgr& getMsgMgr() = 0;
    virtual KvoMediaSettings& getSettings() = 0;
    // Takes the settings, rebuilding the media stack when they ask for it. 0, or the media
    // library's code when the rebuild failed (the stack is then down: see hasManagers).
    virtual std::int32_t setSettings(const KvoMediaSettings& settings) = 0;
    // False while the media stack is down (a rebuild failed): commands that need a manager
    // then answer 1 without running.
    virtual bool hasManagers() const = 0;
    // The queue of events to the client.
    virtual IKvoMediaCbEventQueue& getEventQueue() = 0;
};

} // namespace kvoMedia
