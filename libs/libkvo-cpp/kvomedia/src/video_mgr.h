#pragma once
// The video manager: video streams and snapshots, run on the executer thread.
//
// This is the placeholder that stands until the video pipelines arrive: streams and snapshots
// answer failure with an ERROR line; a changed video standard is stored.

#include "kvomedia_mgr.h"

#include <kvomedia/kvomedia_types.h>

#include <cstdint>
#include <string>

namespace nukMedia {
class CVideoSnapshot;
class CVideoSnapshotCB;
} // namespace nukMedia

namespace kvoMedia {

class VideoMgr : public KvoMediaMgr
{
public:
    VideoMgr(nukMedia::CSystem* system, nukMedia::CVideoSnapshotCB* snapshotCallback,
             IKvoMediaCbEventQueue* eventQueue, const KvoMediaSettings& settings);
    ~VideoMgr() override;

    kvoRet recVideoStream(const std::string& address, std::uint16_t port,
                          std::int32_t codecType, void* renderer);
    kvoRet sendVideoStream(const std::string& address, std::uint16_t port,
                           std::int32_t codecType, std::int32_t width, std::int32_t height,
                           std::uint32_t frameRate, bool testSource);
    kvoRet stopVideoStream(const std::string& address, std::uint16_t port);
    void stopVideoStreams();
    kvoRet takeSnapshot(const std::string& sipCallId);
    void snapshotReady(nukMedia::CVideoSnapshot* snapshot, std::uint32_t value,
                       const std::string& path);
    void applyVideoStandard(const KvoMediaSettings& settings);

private:
    nukMedia::CVideoSnapshotCB* pSnapshotCallback_;
    KvoMediaSettings settings_;
};

} // namespace kvoMedia
