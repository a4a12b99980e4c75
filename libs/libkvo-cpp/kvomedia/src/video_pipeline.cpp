/*
 * Builds and runs one nukMedia media graph for a video stream, of a kind fixed by the constructor
 * used: a received stream drawn into a GUI GStreamer element, a sent stream fed from the camera
 * through the scaler or from a test source, or a snapshot element fed from the camera or a test
 * source. start builds the kind's elements, links them in a CMediaConnections pipe, activates it
 * and connects it to the system; any failure releases everything built so far and returns 1. stop
 * disconnects the pipe and clears running_; releaseObjects, run on failure and on destruction,
 * stops a running pipe before dropping the pipe and every element.
 */
#include "video_pipeline.h"

#include "element_deleter.h"

#include <basic/sprintf.h>
#include <log/log.h>

#include <nukmedia/audio.h>
#include <nukmedia/errors.h>
#include <nukmedia/media_connections.h>
#include <nukmedia/system.h>
#include <nukmedia/video.h>

#include <gst/gst.h>

namespace kvoMedia {

namespace {

// Wraps a created element in a shared_ptr with the library's custom deleter; a failed create gives
// an empty pointer, which each setup step tests.
template <class T>
std::shared_ptr<T> own(T* object)
{
    if (object == nullptr)
        return nullptr;
    return std::shared_ptr<T>(object, NukmediaElementCustomDeleter());
}

std::int32_t lastError()
{
    // The library's last error code, logged with each failure.
    return nukMedia::CErrors::getLastError();
}

} // namespace

VideoPipeline::VideoPipeline(nukMedia::CSystem* system, IKvoMediaCbEventQueue* eventQueue,
                             const std::string& address, std::uint16_t port, std::int32_t codecType,
                             std::int32_t width, std::int32_t height, std::int64_t sinkTimeOffset,
                             bool sinkSync, GstElement* renderer)
    : KvoMediaMgr(system, eventQueue)
    , address_(address)
    , port_(port)
    , kind_(RECEIVE)
    , codecType_(codecType)
    , width_(width)
    , height_(height)
    , sinkTimeOffset_(sinkTimeOffset)
    , sinkSync_(sinkSync)
    , pRenderer_(renderer)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create video pipeline object");
    // The renderer comes from the GUI; it must outlive every use the pipeline makes of it.
    if (pRenderer_ != nullptr)
        gst_object_ref(pRenderer_);
}

VideoPipeline::VideoPipeline(nukMedia::CSystem* system, IKvoMediaCbEventQueue* eventQueue,
                             const std::string& address, std::uint16_t port, std::int32_t codecType,
                             std::uint32_t cameraPort, std::int32_t width, std::int32_t height,
                             std::uint32_t frameRate, bool useTestSource)
    : KvoMediaMgr(system, eventQueue)
    , address_(address)
    , port_(port)
    , kind_(SEND)
    , codecType_(codecType)
    , width_(width)
    , height_(height)
    , frameRate_(frameRate)
    , useTestSource_(useTestSource)
    , cameraPort_(cameraPort)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create video pipeline object");
}

VideoPipeline::VideoPipeline(nukMedia::CSystem* system, IKvoMediaCbEventQueue* eventQueue,
                             nukMedia::CVideoSnapshotCB* snapshotCallback,
                             const std::string& address, std::uint16_t port, std::int32_t codecType,
                             std::uint32_t cameraPort, std::int32_t width, std::int32_t height,
                             bool useTestSource, const std::string& snapshotLocation)
    : KvoMediaMgr(system, eventQueue)
    , pSnapshotCallback_(snapshotCallback)
    , address_(address)
    , port_(port)
    , kind_(SNAPSHOT)
    , codecType_(codecType)
    , width_(width)
    , height_(height)
    , useTestSource_(useTestSource)
    , cameraPort_(cameraPort)
    , snapshotLocation_(snapshotLocation)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "create video pipeline object");
}

VideoPipeline::~VideoPipeline()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "destroy video pipeline object");
    releaseObjects();
    // The reference taken in the receive constructor is dropped only after the elements using the
    // renderer were released.
    if (pRenderer_ != nullptr)
        gst_object_unref(pRenderer_);
}

std::string VideoPipeline::getCodecName() const
{
    // Codec type 0 is JPEG and 1 is H264; any other is logged and gives the name "invalid codec",
    // which is still handed to stream creation.
    switch (codecType_) {
    case 0:
        return "JPEG";
    case 1:
        return "H264";
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "invalid codec type: %", codecType_);
        return "invalid codec";
    }
}

std::int32_t VideoPipeline::start()
{
    const std::string id = address_ + ":" + std::to_string(port_);
    bool ready = false;
    switch (kind_) {
    case RECEIVE:
        ready = setupReceive(id);
        break;
    case SEND:
        ready = setupSend(id);
        break;
    case SNAPSHOT:
        ready = setupSnapshot(id);
        break;
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "invalid direction (%) for video stream!", kind_);
        return 1;
    }
    // A partly built graph is released, so the pipeline holds no elements when start fails.
    if (!ready) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to setup video pipe for direction %)!",
                kind_);
        releaseObjects();
        return 1;
    }
    pPipe_->setActive(true);
    KVO_LOG(getLogChannel(), logging::DEBUG, "connect video pipe");
    if (pSystem_->connect(pPipe_.get())) {
        // running_ is set only after a successful connect; stop, triggerSnapshot and
        // releaseObjects test it.
        running_ = 1;
        return 0;
    }
    KVO_LOG(getLogChannel(), logging::ERROR, "failed to connect video pipe: %", lastError());
    releaseObjects();
    return 1;
}

bool VideoPipeline::setupReceive(const std::string& id)
{
    // Checked again here, since the receive constructor accepts a null renderer.
    if (pRenderer_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "no renderer set for incoming video stream");
        return false;
    }
    nukMedia::CVideoSinkSettings sinkSettings;
    sinkSettings.tsOffset = sinkTimeOffset_;
    sinkSettings.sync = sinkSync_;
    // The renderer is given to the sink at creation and again through setExternalElement below;
    // either failing aborts the setup.
    pExternalSink_ = own(nukMedia::CVideoSinkExternalGst::create("renderer_" + id, pSystem_,
                                                                 sinkSettings, pRenderer_));
    if (!pExternalSink_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to create video render object: %",
                lastError());
        return false;
    }
    // The ports stand the other way round from setupSend: 0 first and port_ after the empty
    // string.
    pStream_ = own(nukMedia::CStream::create("stream_" + id, pSystem_, address_, 0, "", port_,
                                             getCodecName(), nukMedia::VIDEO_RECEIVE, 1));
    if (!pStream_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to create stream: %", lastError());
        return false;
    }
    if (!pExternalSink_->setExternalElement(pRenderer_)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to set external gstreamer element: %",
                lastError());
        return false;
    }
    // The receive graph has one link: the stream's video port into the sink's port.
    pPipe_ = std::make_shared<nukMedia::CMediaConnections>("pipe_" + id, false);
    if (!pPipe_->addConnection(pStream_->getVideoPortId(), pExternalSink_->getPortId())) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to configure video pipe (stream -> sink ): %", lastError());
        return false;
    }
    return true;
}

bool VideoPipeline::makeTestSource(const std::string& id)
{
    KVO_LOG(getLogChannel(), logging::WARN, "Creating and using test video source.");
    nukMedia::CVideoInterface* video = pSystem_->getVideo();
    // Starts from the video interface's settings when there is one, then forces the pipeline's
    // size and a rate of 25/1.
    nukMedia::CVideoSettings settings =
        video != nullptr ? video->getSettings() : nukMedia::CVideoSettings();
    settings.width = width_;
    settings.height = height_;
    settings.frameRateDenominator = 1;
    settings.frameRateNumerator = 25;
    settings.rawFormat = 3;
    pTestSource_ =
        own(nukMedia::CVideoTestSrc::create("pVideoTestSrc_" + id, pSystem_, settings, 1));
    if (!pTestSource_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to create video test source: %",
                lastError());
        return false;
    }
    return true;
}

bool VideoPipeline::setupSend(const std::string& id)
{
    pStream_ = own(nukMedia::CStream::create("stream_" + id, pSystem_, address_, port_, "", 0,
                                             getCodecName(), nukMedia::VIDEO_SEND, 1));
    if (!pStream_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to create stream: %", lastError());
        return false;
    }
    nukMedia::CVideoScalerSettings scalerSettings;
    scalerSettings.width = width_;
    scalerSettings.height = height_;
    // The scaler is created for every send, also with the test source, where it then stays
    // unlinked.
    scalerSettings.deviceName = "/dev/v4l/scaler0";
    scalerSettings.outputIoMode = 5;
    scalerSettings.captureIoMode = 4;
    pScaler_ = own(nukMedia::CVideoScaler::create("scaler_" + id, pSystem_, scalerSettings, 0));
    if (!pScaler_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to create scaler: %", lastError());
        return false;
    }
    if (useTestSource_ && !makeTestSource(id))
        return false;
    pPipe_ = std::make_shared<nukMedia::CMediaConnections>("pipe_" + id, false);
    // Camera to scaler is linked only for a camera send, from the camera port the caller passed.
    if (!useTestSource_ && !pPipe_->addConnection(cameraPort_, pScaler_->getInputPortId())) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to configure video pipe (cam -> scaler ): %", lastError());
        return false;
    }
    // With the test source the scaler stays unconnected.
    const std::uint32_t source =
        useTestSource_ ? pTestSource_->getPortId() : pScaler_->getOutputPortId();
    // The chosen source feeds the stream's video port: the test source directly, or the scaler's
    // output.
    if (!pPipe_->addConnection(source, pStream_->getVideoPortId())) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to configure video pipe (scaler -> stream ): %", lastError());
        return false;
    }
    return true;
}

bool VideoPipeline::setupSnapshot(const std::string& id)
{
    nukMedia::CVideoSnapshotSettings settings;
    settings.location = snapshotLocation_;
    KVO_LOG(getLogChannel(), logging::INFO, "snapshot path: '%'", settings.location);
    pSnapshot_ = own(
        nukMedia::CVideoSnapshot::create("snapshot_" + id, pSystem_, settings, pSnapshotCallback_));
    if (!pSnapshot_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to create snapshot element: %",
                lastError());
        return false;
    }
    if (useTestSource_ && !makeTestSource(id))
        return false;
    pPipe_ = std::make_shared<nukMedia::CMediaConnections>("snapshot_pipe_" + id, false);
    // No scaler on the snapshot path: the camera port or the test source feeds the snapshot
    // element directly.
    const std::uint32_t source = useTestSource_ ? pTestSource_->getPortId() : cameraPort_;
    if (!pPipe_->addConnection(source, pSnapshot_->getPortId())) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to configure video pipe (cam -> snapshot ): %", lastError());
        return false;
    }
    return true;
}

void VideoPipeline::stop()
{
    // A pipeline that is not running is only warned about, so a second stop does nothing more.
    if (running_ == 0) {
        KVO_LOG(getLogChannel(), logging::WARN, "try to stop not running video stream");
        return;
    }
    // Only stream pipelines are stopped through the video interface; the snapshot pipeline is only
    // disconnected.
    if (kind_ == RECEIVE || kind_ == SEND) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "stopping video pipeline %:%", address_,
                static_cast<unsigned>(port_));
        nukMedia::CVideoInterface* video = pSystem_->getVideo();
        if (video == nullptr || !video->stop(*pPipe_))
            KVO_LOG(getLogChannel(), logging::ERROR, "failed to stop video pipe: %", lastError());
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Disconnecting video pipeline %:%", address_,
            static_cast<unsigned>(port_));
    if (!pSystem_->disconnect(pPipe_.get()))
        KVO_LOG(getLogChannel(), logging::ERROR, "failed to disconnect video pipe: %", lastError());
    // Cleared even when stopping or disconnecting failed, so the pipeline counts as stopped either
    // way.
    running_ = 0;
}

std::int32_t VideoPipeline::triggerSnapshot()
{
    // Only a running pipeline can be triggered; 0 means the trigger was accepted, not that the
    // picture exists yet.
    if (running_ == 0) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "failed to trigger snapshot, cause video pipe isn't running");
        return 1;
    }
    KVO_CHECK_VALID_POINTER(pSnapshot_, "snapshot object not set!");
    KVO_LOG(getLogChannel(), logging::DEBUG, "trigger snapshot of video pipeline %:%", address_,
            static_cast<unsigned>(port_));
    if (pSnapshot_->trigger())
        return 0;
    KVO_LOG(getLogChannel(), logging::ERROR, "failed to trigger snapshot");
    return 1;
}

void VideoPipeline::releaseObjects()
{
    // The pipe is stopped before it is dropped, and both before the elements it links are
    // released.
    if (pPipe_) {
        if (running_ != 0)
            stop();
        pPipe_.reset();
    }
    // Resetting an empty pointer does nothing, so this serves every kind and any stage of a failed
    // setup.
    pStream_.reset();
    pScaler_.reset();
    pSnapshot_.reset();
    pExternalSink_.reset();
    pTestSource_.reset();
}

} // namespace kvoMedia
