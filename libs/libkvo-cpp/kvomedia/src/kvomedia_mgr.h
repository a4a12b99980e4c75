#pragma once
// The common base of the facade's managers: the media library's system object and the
// callback-event queue, neither owned.

namespace nukMedia {
class CSystem;
}

namespace kvoMedia {

class IKvoMediaCbEventQueue;

class KvoMediaMgr
{
public:
    KvoMediaMgr(nukMedia::CSystem* system, IKvoMediaCbEventQueue* eventQueue)
        : pSystem_(system)
        , pEventQueue_(eventQueue)
    {
    }
    virtual ~KvoMediaMgr() = default;
    KvoMediaMgr(const KvoMediaMgr&) = delete;
    KvoMediaMgr& operator=(const KvoMediaMgr&) = delete;

protected:
    nukMedia::CSystem* pSystem_;
    IKvoMediaCbEventQueue* pEventQueue_;
};

} // namespace kvoMedia
