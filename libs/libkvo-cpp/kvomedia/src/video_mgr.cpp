/*
 * Keeps the video pipelines for received and sent streams, plus one snapshot pipeline that the
 * first send creates and that is torn down once it is the only pipeline left. Received streams are
 * also recorded with their renderer in streamStatuses_, so a renderer shows one stream at a time:
 * a new stream for the same renderer stops the old one first. Snapshot requests are queued by SIP
 * call id; the first request of a batch triggers the snapshot pipeline, later ones wait for that
 * same picture, and snapshotReady hands the one file to all of them and empties the queue. Stream
 * pipelines are found by address and port, passing over the snapshot pipeline.
 */
#include "video_mgr.h"

#include "video_pipeline.h"

#include <kvomedia/i_kvo_media_cb.h>

#include <basic/sprintf.h>
#include <log/log.h>

#include <nukmedia/system.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kvoMedia {

namespace {

// A snapshot that has not arrived after this long is taken as lost: the next request
// triggers a new one.
constexpr std::chrono::seconds kSnapshotWaitLimit{5};

} // namespace

VideoMgr::VideoMgr(nukMedia::CSystem* system, nukMedia::CVideoSnapshotCB* snapshotCallback,
                   IKvoMediaCbEventQueue* eventQueue, const KvoMediaSettings& settings)
    : KvoMediaMgr(system, eventQueue)
    , pSnapshotCallback_(snapshotCallback)
    , settings_(settings)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create video manager object");
    KVO_LOG(getLogChannel(), logging::DEBUG, "Init video control");
    KVO_LOG(getLogChannel(), logging::DEBUG, "init software video codecs");
    // The MJPEG software codec is required: without it the process exits; it is added to the codec
    // manager with the value 100.
    nukMedia::CCodecMJPEG* codec = nukMedia::CCodecMJPEG::create("JPEG", mjpegSettings_);
    if (codec == nullptr)
        KVO_FATAL_EXIT("No MJEPG SW video codec found!");
    pSystem_->getCodecManager()->addCodec(codec, 100);
    KVO_LOG(getLogChannel(), logging::INFO, "Added MJPEG SW video codec");

    nukMedia::CVideoInterface* video = pSystem_->getVideo();
    // A missing video interface is treated like an empty device list.
    const std::list<nukMedia::CVideoDevice*> devices =
        video != nullptr ? video->getDevices() : std::list<nukMedia::CVideoDevice*>();
    if (devices.empty()) {
        KVO_LOG(getLogChannel(), logging::INFO, "no video device found!");
    } else {
        // Only the first device listed is used; pVideoDevice_ stays null when there is none, which
        // later limits sends to the test source.
        pVideoDevice_ = devices.front();
        KVO_LOG(getLogChannel(), logging::INFO, "use video device % (%)", pVideoDevice_->getName(),
                pVideoDevice_->getDescription());
    }
}

VideoMgr::~VideoMgr()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy video manager object");
    // Stops and releases every pipeline, the snapshot one included, and drops queued snapshot
    // requests and renderer entries.
    stopVideoStreams();
}

std::string VideoMgr::snapshotFolder()
{
    return logging::dataPath("/snapshots");
}

VideoPipeline* VideoMgr::findPipeline(const std::string& address, std::uint16_t port) const
{
    // The snapshot pipeline is made with the first send's address and port, so it is skipped here;
    // otherwise the duplicate check in sendVideoStream would refuse that very send.
    for (const auto& pipeline : pipelines_)
        if (pipeline->getKind() != VideoPipeline::SNAPSHOT && pipeline->getAddress() == address &&
            pipeline->getPort() == port)
            return pipeline.get();
    return nullptr;
}

VideoPipeline* VideoMgr::findRunningSnapshotPipeline() const
{
    // A snapshot pipeline that is not running is passed over, so takeSnapshot fails rather than
    // triggering it.
    for (const auto& pipeline : pipelines_)
        if (pipeline->getKind() == VideoPipeline::SNAPSHOT && pipeline->isRunning())
            return pipeline.get();
    return nullptr;
}

kvoRet VideoMgr::recVideoStream(const std::string& address, std::uint16_t port,
                                std::int32_t codecType, void* renderer)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "recv video stream");
    if (renderer == nullptr) {
        // The GUI may not have made its video element yet when a door call rings.
        KVO_LOG(getLogChannel(), logging::ERROR, "no renderer set for incoming video stream @ %:%",
                address, static_cast<unsigned>(port));
        return kvoRet{1};
    }
    const auto shown = std::find_if(streamStatuses_.begin(), streamStatuses_.end(),
                                    [&](const StreamStatus& s) { return s.renderer == renderer; });
    // Stops the stream this renderer already shows; the entry is copied because stopVideoStream
    // erases the element the iterator points at.
    if (shown != streamStatuses_.end()) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Stopping old video stream before starting new one...");
        const StreamStatus old = *shown;
        stopVideoStream(old.address, old.port);
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Try starting video stream @ %:% (recv)", address,
            static_cast<unsigned>(port));
    // Checked after the old stream was stopped, so the same address and port on the same renderer
    // are stopped and then started again.
    if (findPipeline(address, port) != nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "video stream already exists!");
        return kvoRet{1};
    }
    // System type 1 gets 352x288, any other 720x576.
    const bool small = settings_.systemType == 1;
    const std::int32_t width = small ? 352 : 720;
    const std::int32_t height = small ? 288 : 576;
    KVO_LOG(getLogChannel(), logging::INFO, "Starting video stream @ %:% (recv), res: %x%", address,
            static_cast<unsigned>(port), width, height);
    auto pipeline = std::make_unique<VideoPipeline>(
        pSystem_, pEventQueue_, address, port, codecType, width, height, settings_.sinkTimeOffset,
        settings_.sinkSync != 0, static_cast<GstElement*>(renderer));
    const std::int32_t result = pipeline->start();
    // A pipeline that did not start is not kept: the same address and port may be tried again.
    if (result != 0)
        return kvoRet{result};
    // Recorded in both lists only after a successful start, so stopVideoStream finds it by address
    // and port.
    pipelines_.push_back(std::move(pipeline));
    streamStatuses_.push_back({address, port, renderer});
    return kvoRet{0};
}

kvoRet VideoMgr::sendVideoStream(const std::string& address, std::uint16_t port,
                                 std::int32_t codecType, std::int32_t width, std::int32_t height,
                                 std::uint32_t frameRate, bool testSource)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "send video stream");
    // Without a device only the test source can feed a send.
    if (pVideoDevice_ == nullptr && !testSource) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "no video device: video stream %:% can only be sent from the test source", address,
                static_cast<unsigned>(port));
        return kvoRet{1};
    }
    // A video device's source port; no device of this system has one.
    const std::uint32_t cameraPort = 0;
    // The first send creates the snapshot pipeline with the same address, port, camera port and
    // size, before the stream itself; a folder that cannot be created is logged but does not stop
    // it.
    if (pipelines_.empty()) {
        std::error_code error;
        std::filesystem::create_directories(snapshotFolder(), error);
        if (error)
            KVO_LOG(getLogChannel(), logging::ERROR, "cannot create snapshot folder '%': %",
                    snapshotFolder(), error.message());
        auto snapshot = std::make_unique<VideoPipeline>(
            pSystem_, pEventQueue_, pSnapshotCallback_, address, port, codecType, cameraPort, width,
            height, testSource, snapshotFolder() + "/SNAPSHOT%05d.jpg");
        const std::int32_t result = snapshot->start();
        if (result != 0) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "Creating and starting of snapshot pipeline failed!");
            // The send is refused when the snapshot pipeline does not start, and nothing is kept.
            return kvoRet{result};
        }
        pipelines_.push_back(std::move(snapshot));
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Try starting video stream %:% @%fps (send)", address,
            static_cast<unsigned>(port), frameRate);
    // Checked after the snapshot pipeline exists; findPipeline skips that one, so its address and
    // port stay free for the stream.
    if (findPipeline(address, port) != nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "video stream already exists!");
        return kvoRet{1};
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Starting video stream %:% @%fps", address,
            static_cast<unsigned>(port), frameRate);
    auto pipeline =
        std::make_unique<VideoPipeline>(pSystem_, pEventQueue_, address, port, codecType,
                                        cameraPort, width, height, frameRate, testSource);
    const std::int32_t result = pipeline->start();
    // On failure the snapshot pipeline made for this send is torn down again if it is now the only
    // pipeline.
    if (result == 0)
        pipelines_.push_back(std::move(pipeline));
    else
        cleanupSnapshotPipeline();
    return kvoRet{result};
}

kvoRet VideoMgr::stopVideoStream(const std::string& address, std::uint16_t port)
{
    // The renderer entry is dropped first, whether or not a pipeline is found.
    const auto status =
        std::find_if(streamStatuses_.begin(), streamStatuses_.end(),
                     [&](const StreamStatus& s) { return s.address == address && s.port == port; });
    if (status != streamStatuses_.end())
        streamStatuses_.erase(status);
    else
        KVO_LOG(getLogChannel(), logging::DEBUG, "Didnt find video status for port % gstElement %.",
                static_cast<unsigned>(port), "-");
    KVO_LOG(getLogChannel(), logging::INFO, "Try stopping video stream @ %:%.", address,
            static_cast<unsigned>(port));
    kvoRet result{0};
    VideoPipeline* pipeline = findPipeline(address, port);
    if (pipeline == nullptr) {
        KVO_LOG(getLogChannel(), logging::WARN, "stream %:% not found!", address,
                static_cast<unsigned>(port));
        // 2 tells that no stream pipeline has this address and port; the snapshot cleanup below
        // still runs.
        result = kvoRet{2};
    } else {
        KVO_LOG(getLogChannel(), logging::INFO, "Stopping video stream @ %:%.", address,
                static_cast<unsigned>(port));
        pipeline->stop();
        KVO_LOG(getLogChannel(), logging::INFO, "Stopped video stream @ %:%.", address,
                static_cast<unsigned>(port));
        // Erasing the unique_ptr destroys the pipeline, so pipeline must not be used after this
        // line.
        pipelines_.erase(std::find_if(pipelines_.begin(), pipelines_.end(),
                                      [&](const auto& p) { return p.get() == pipeline; }));
        KVO_LOG(getLogChannel(), logging::INFO, "Erased pipeline @ %:%.", address,
                static_cast<unsigned>(port));
    }
    // When the last stream is gone, the snapshot pipeline follows.
    cleanupSnapshotPipeline();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Video pipelines left: %", pipelines_.size());
    return result;
}

void VideoMgr::cleanupSnapshotPipeline()
{
    // Acts only when exactly one pipeline is left and it is the snapshot one; e.g. a send and the
    // snapshot pipeline left after a receive stops: nothing happens.
    if (pipelines_.size() != 1 || pipelines_.front()->getKind() != VideoPipeline::SNAPSHOT)
        return;
    KVO_LOG(getLogChannel(), logging::DEBUG, "cleanup snapshot requests");
    // Waiting requests are dropped without an answer; a snapshot that still arrives afterwards is
    // discarded by snapshotReady.
    waitingSnapshotRequests_.clear();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Stopping video pipeline for snapshots...");
    pipelines_.front()->stop();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Stopped video pipeline for snapshots.");
    pipelines_.clear();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Erased video pipeline for snapshots.");
}

void VideoMgr::stopVideoStreams()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "stop video stream");
    KVO_LOG(getLogChannel(), logging::INFO, "Stopping all video streams.");
    // Only running pipelines are stopped, since stop warns on one that is not; clearing then
    // destroys all of them.
    for (const auto& pipeline : pipelines_)
        if (pipeline->isRunning())
            pipeline->stop();
    pipelines_.clear();
    waitingSnapshotRequests_.clear();
    streamStatuses_.clear();
}

kvoRet VideoMgr::takeSnapshot(const std::string& sipCallId)
{
    // Any pipeline counts here; whether a running snapshot pipeline exists is checked only when a
    // trigger is due.
    if (pipelines_.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "no running video pipeline, failed to trigger snapshot");
        return kvoRet{1};
    }
    const auto now = std::chrono::steady_clock::now();
    // A trigger is due when no request waits, or when the last trigger is more than 5 s old; e.g.
    // triggered at 0 s, a request at 6 s triggers again and joins the requests still waiting.
    bool trigger = waitingSnapshotRequests_.empty();
    if (trigger) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "trigger new snapshot");
    } else if (now - snapshotTriggeredAt_ > kSnapshotWaitLimit) {
        // The snapshot the others wait for never came; they get the next one.
        KVO_LOG(
            getLogChannel(), logging::WARN,
            "snapshot requested % s ago is still missing, triggering a new one",
            std::chrono::duration_cast<std::chrono::seconds>(now - snapshotTriggeredAt_).count());
        trigger = true;
    } else {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "snapshot creation is already running, adding request to queue");
    }
    if (trigger) {
        VideoPipeline* snapshot = findRunningSnapshotPipeline();
        if (snapshot == nullptr) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "no running snapshot pipeline, failed to trigger snapshot");
            return kvoRet{1};
        }
        // On a failed trigger the request is not queued and snapshotTriggeredAt_ keeps its old
        // value.
        if (snapshot->triggerSnapshot() != 0)
            return kvoRet{1};
        // Stamped only after a successful trigger, so the 5 s limit counts from the last trigger
        // that was accepted.
        snapshotTriggeredAt_ = now;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "create snapshot request (SIP call id '%')", sipCallId);
    // Queued also when it joins a pending snapshot, so one file answers every request of the
    // batch.
    waitingSnapshotRequests_.push_back(sipCallId);
    return kvoRet{0};
}

void VideoMgr::snapshotReady(nukMedia::CVideoSnapshot*, std::uint32_t, const std::string& path)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "snapshot ready ('%')", path);
    // A snapshot nobody waits for, e.g. after cleanupSnapshotPipeline dropped the queue, has its
    // file deleted.
    if (waitingSnapshotRequests_.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "no waiting snapshot request. Discard snapshot.");
        std::remove(path.c_str());
        return;
    }
    // Every waiting call id gets the same path; the last argument is true only on the final event,
    // e.g. three requests give false, false, true.
    for (std::size_t i = 0; i < waitingSnapshotRequests_.size(); ++i)
        pEventQueue_->onSnapshotReady(path, waitingSnapshotRequests_[i],
                                      i + 1 == waitingSnapshotRequests_.size());
    // Emptied after the loop, so the next request triggers a new snapshot.
    waitingSnapshotRequests_.clear();
}

void VideoMgr::applyVideoStandard(const KvoMediaSettings& settings)
{
    // Only a change of videoStandard is taken: with the same standard the other settings are
    // ignored too, and on a change all of settings_ is replaced; the device itself is only logged,
    // not changed.
    if (settings.videoStandard == settings_.videoStandard)
        return;
    settings_ = settings;
    // Standard 1 is 720x480 at 30000/1001 fps, any other 720x576 at 25 fps.
    if (pVideoDevice_ == nullptr)
        KVO_LOG(getLogChannel(), logging::INFO,
                "video standard % stored; no video device to reconfigure", settings.videoStandard);
    else
        KVO_LOG(getLogChannel(), logging::INFO, "video standard % stored for video device %",
                settings.videoStandard, pVideoDevice_->getName());
}

} // namespace kvoMedia
