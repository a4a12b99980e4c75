#include "video_mgr.h"

#include <log/log.h>

namespace kvoMedia {

VideoMgr::VideoMgr(nukMedia::CSystem* system, nukMedia::CVideoSnapshotCB* snapshotCallback,
                   IKvoMediaCbEventQueue* eventQueue, const KvoMediaSettings& settings)
    : KvoMediaMgr(system, eventQueue)
    , pSnapshotCallback_(snapshotCallback)
    , settings_(settings)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create video manager object");
}

VideoMgr::~VideoMgr()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy video manager object");
}

kvoRet VideoMgr::recVideoStream(const std::string& address, std::uint16_t port, std::int32_t,
                                void*)
{
    KVO_LOG(getLogChannel(), logging::ERROR, "video stream @ %:% (recv): no video pipelines",
            address, static_cast<unsigned>(port));
    return kvoRet{1};
}

kvoRet VideoMgr::sendVideoStream(const std::string& address, std::uint16_t port, std::int32_t,
                                 std::int32_t, std::int32_t, std::uint32_t, bool)
{
    KVO_LOG(getLogChannel(), logging::ERROR, "video stream @ %:% (send): no video pipelines",
            address, static_cast<unsigned>(port));
    return kvoRet{1};
}

kvoRet VideoMgr::stopVideoStream(const std::string&, std::uint16_t)
{
    return kvoRet{2};
}

void VideoMgr::stopVideoStreams() {}

kvoRet VideoMgr::takeSnapshot(const std::string& sipCallId)
{
    KVO_LOG(getLogChannel(), logging::ERROR, "snapshot for call %: no video pipelines",
            sipCallId);
    return kvoRet{1};
}

void VideoMgr::snapshotReady(nukMedia::CVideoSnapshot*, std::uint32_t, const std::string&) {}

void VideoMgr::applyVideoStandard(const KvoMediaSettings& settings)
{
    settings_ = settings;
    KVO_LOG(getLogChannel(), logging::INFO, "video standard % stored", settings.videoStandard);
}

} // namespace kvoMedia
