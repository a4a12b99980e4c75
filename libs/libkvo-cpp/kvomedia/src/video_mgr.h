#pragma once
// The video manager: door streams into the client's renderers, streams to an address, and
// snapshots for SIP calls; run on the executer thread, one pipeline per stream and at most
// one snapshot pipeline.

#include "kvomedia_mgr.h"

#include <kvomedia/kvomedia_types.h>

#include <nukmedia/video.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvoMedia {

class VideoPipeline;

class VideoMgr : public KvoMediaMgr
{
public:
    VideoMgr(nukMedia::CSystem* system, nukMedia::CVideoSnapshotCB* snapshotCallback,
             IKvoMediaCbEventQueue* eventQueue, const KvoMediaSettings& settings);
    ~VideoMgr() override;

    // `renderer` is the client's GstElement.
    kvoRet recVideoStream(const std::string& address, std::uint16_t port, std::int32_t codecType,
                          void* renderer);
    kvoRet sendVideoStream(const std::string& address, std::uint16_t port, std::int32_t codecType,
                           std::int32_t width, std::int32_t height, std::uint32_t frameRate,
                           bool testSource);
    kvoRet stopVideoStream(const std::string& address, std::uint16_t port);
    void stopVideoStreams();
    kvoRet takeSnapshot(const std::string& sipCallId);
    void snapshotReady(nukMedia::CVideoSnapshot* snapshot, std::uint32_t value,
                       const std::string& path);
    void applyVideoStandard(const KvoMediaSettings& settings);

    // The folder snapshot files are written to (under the data root).
    static std::string snapshotFolder();

private:
    struct StreamStatus
    {
        std::string address;
        std::uint16_t port;
        void* renderer;
    };

    VideoPipeline* findPipeline(const std::string& address, std::uint16_t port) const;
    VideoPipeline* findRunningSnapshotPipeline() const;
    void cleanupSnapshotPipeline();

    nukMedia::CVideoSnapshotCB* pSnapshotCallback_;
    KvoMediaSettings settings_;
    nukMedia::CVideoDevice* pVideoDevice_ = nullptr;
    nukMedia::CCodecH264Settings h264Settings_;
    nukMedia::CCodecMJPEGSettings mjpegSettings_;
    std::vector<std::unique_ptr<VideoPipeline>> pipelines_;
    std::vector<std::string> waitingSnapshotRequests_;
    // When the snapshot the waiting requests wait for was triggered.
    std::chrono::steady_clock::time_point snapshotTriggeredAt_;
    std::vector<StreamStatus> streamStatuses_;
};

} // namespace kvoMedia
