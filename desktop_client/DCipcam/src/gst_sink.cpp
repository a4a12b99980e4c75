#include <DCipcam/gst_sink.h>

#include "log_channel.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QAbstractVideoSurface>
#include <QVideoFrame>

#include <atomic>
#include <mutex>

// What the appsink callback reaches. The callback holds its own reference (the box given to
// gst_app_sink_set_callbacks), so a run under way when the sink goes still finds it; `owner`
// goes null under the lock before the sink's destruction, so nothing is posted after it.
struct GSTSink::Shared
{
    std::mutex mutex;
    GSTSink* owner = nullptr;
    QVideoFrame slot; // valid while a frame waits for the GUI thread
    QVideoSurfaceFormat::YCbCrColorSpace slotColorSpace = QVideoSurfaceFormat::YCbCr_Undefined;
    std::atomic<bool> wanted{false};    // a surface is set: frames are taken at all
    std::atomic<bool> newStream{false}; // a stream started since the GUI thread last looked
};

namespace {

using SharedBox = std::shared_ptr<GSTSink::Shared>;

void deleteBox(gpointer data)
{
    delete static_cast<SharedBox*>(data);
}

// A raw video buffer as the frame's memory, without a copy: holds a reference to the buffer
// (given back to its pool when the last copy of the frame goes) and maps it read-only, plane by
// plane, when the frame is mapped. QVideoFrame serialises map and unmap.
class SampleBuffer : public QAbstractPlanarVideoBuffer
{
public:
    SampleBuffer(GstBuffer* buffer, const GstVideoInfo& info)
        : QAbstractPlanarVideoBuffer(NoHandle)
        , buffer_(gst_buffer_ref(buffer))
        , info_(info)
    {
    }
    ~SampleBuffer() override
    {
        SampleBuffer::unmap();
        gst_buffer_unref(buffer_);
    }
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    MapMode mapMode() const override { return mode_; }

    // Read-only: the buffer may be shared with the pipeline, so writing is refused.
    int map(MapMode mode, int* numBytes, int bytesPerLine[4], uchar* data[4]) override
    {
        if (mode_ != NotMapped || mode != ReadOnly ||
            !gst_video_frame_map(&frame_, &info_, buffer_, GST_MAP_READ))
            return 0;
        mode_ = mode;
        const int planes = static_cast<int>(GST_VIDEO_FRAME_N_PLANES(&frame_));
        for (int plane = 0; plane < planes; ++plane) {
            bytesPerLine[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, plane);
            data[plane] = static_cast<uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, plane));
        }
        if (numBytes != nullptr)
            *numBytes = static_cast<int>(GST_VIDEO_FRAME_SIZE(&frame_));
        return planes;
    }

    void unmap() override
    {
        if (mode_ == NotMapped)
            return;
        gst_video_frame_unmap(&frame_);
        mode_ = NotMapped;
    }

private:
    GstBuffer* buffer_;
    GstVideoInfo info_;
    GstVideoFrame frame_{};
    MapMode mode_ = NotMapped;
};

QVideoFrame::PixelFormat pixelFormatOf(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_I420:
        return QVideoFrame::Format_YUV420P;
    case GST_VIDEO_FORMAT_BGRx: // 0xffRRGGBB in a little-endian word
        return QVideoFrame::Format_RGB32;
    default:
        return QVideoFrame::Format_Invalid;
    }
}

// How the surface is to read a YUV frame's samples. A JPEG decoder gives full-range BT.601
// ("jpeg"); a surface that is not told so reads video range (16..235) and clips the picture's
// whites and blacks. The surface knows no full-range BT.709: such a stream is shown with the
// right range and BT.601's matrix.
QVideoSurfaceFormat::YCbCrColorSpace colorSpaceOf(const GstVideoInfo& info)
{
    if (!GST_VIDEO_INFO_IS_YUV(&info))
        return QVideoSurfaceFormat::YCbCr_Undefined;
    const GstVideoColorimetry& colorimetry = GST_VIDEO_INFO_COLORIMETRY(&info);
    if (colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255)
        return QVideoSurfaceFormat::YCbCr_JPEG;
    if (colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709)
        return QVideoSurfaceFormat::YCbCr_BT709;
    return QVideoSurfaceFormat::YCbCr_BT601;
}

struct WrappedFrame
{
    QVideoFrame frame; // invalid for anything but the caps filter's formats
    QVideoSurfaceFormat::YCbCrColorSpace colorSpace = QVideoSurfaceFormat::YCbCr_Undefined;
};

// One sample as a frame that holds its buffer, with the colour space of its samples.
WrappedFrame wrapFrame(GstSample* sample)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps))
        return {};
    const QVideoFrame::PixelFormat format = pixelFormatOf(GST_VIDEO_INFO_FORMAT(&info));
    if (format == QVideoFrame::Format_Invalid)
        return {};
    return {QVideoFrame(new SampleBuffer(buffer, info),
                        QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)), format),
            colorSpaceOf(info)};
}

// The formats of the caps filter for a surface's raw formats: I420 first (a door stream
// arrives as I420 and passes through unconverted), BGRx where the surface takes RGB32 or
// neither.
QList<QVideoFrame::PixelFormat> formatsFor(const QList<QVideoFrame::PixelFormat>& surface)
{
    QList<QVideoFrame::PixelFormat> formats;
    if (surface.contains(QVideoFrame::Format_YUV420P))
        formats.append(QVideoFrame::Format_YUV420P);
    if (surface.contains(QVideoFrame::Format_RGB32) || formats.isEmpty())
        formats.append(QVideoFrame::Format_RGB32);
    return formats;
}

GstCaps* capsOf(const QList<QVideoFrame::PixelFormat>& formats)
{
    GstCaps* caps = gst_caps_new_empty();
    for (const QVideoFrame::PixelFormat format : formats)
        gst_caps_append(caps, gst_caps_new_simple(
                                  "video/x-raw", "format", G_TYPE_STRING,
                                  format == QVideoFrame::Format_YUV420P ? "I420" : "BGRx", nullptr));
    return caps;
}

GstFlowReturn onSample(GstAppSink* appsink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (sample == nullptr)
        return GST_FLOW_OK;
    GSTSink::Shared& shared = **static_cast<SharedBox*>(data);
    if (!shared.wanted.load(std::memory_order_relaxed)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    WrappedFrame wrapped = wrapFrame(sample);
    gst_sample_unref(sample);
    if (!wrapped.frame.isValid())
        return GST_FLOW_OK;
    std::lock_guard<std::mutex> guard(shared.mutex);
    const bool wasEmpty = !shared.slot.isValid();
    shared.slot = wrapped.frame;
    shared.slotColorSpace = wrapped.colorSpace;
    if (wasEmpty && shared.owner != nullptr) {
        // Queued to the owner's thread; dropped with the owner if it goes first.
        QMetaObject::invokeMethod(shared.owner, "present", Qt::QueuedConnection);
    }
    return GST_FLOW_OK;
}

// Notes each new stream on the appsink's sink pad (streaming thread), so that a refusing
// surface is reported once per stream.
GstPadProbeReturn onStreamStart(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_STREAM_START)
        (*static_cast<SharedBox*>(data))->newStream = true;
    return GST_PAD_PROBE_OK;
}

GstElement* makeElement(const char* factory, const char* name)
{
    GstElement* element = gst_element_factory_make(factory, name);
    if (element == nullptr)
        KVO_LOG(dc_ipcam::getLogChannel(), logging::ERROR,
                "GSTSink: GStreamer element '%' is missing", factory);
    return element;
}

} // namespace

GSTSink::GSTSink(QObject* parent)
    : QObject(parent)
    , shared_(std::make_shared<Shared>())
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    // The module's channel is registered now rather than at the sink's first line (a warning
    // from the GUI thread, maybe much later): registering sets the module's level anew and
    // would undo a level set for the module in between.
    dc_ipcam::getLogChannel();
    shared_->owner = this;

    GstElement* convert = makeElement("videoconvert", nullptr);
    GstElement* filter = makeElement("capsfilter", nullptr);
    GstElement* appsink = makeElement("appsink", nullptr);
    if (convert == nullptr || filter == nullptr || appsink == nullptr) {
        for (GstElement* element : {convert, filter, appsink})
            if (element != nullptr)
                gst_object_unref(gst_object_ref_sink(element));
        return;
    }
    formats_ = formatsFor({});
    GstCaps* caps = capsOf(formats_);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // Without callbacks (after the sink's destruction, while a pipeline still runs the bin)
    // nobody pulls: an end of stream must not wait for the queued frame to be taken.
    g_object_set(appsink, "max-buffers", 1u, "drop", TRUE, "emit-signals", FALSE, "wait-on-eos",
                 FALSE, nullptr);

    GstElement* bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(bin), convert, filter, appsink, nullptr);
    GstPad* target = gst_element_get_static_pad(convert, "sink");
    GstPad* ghost = gst_ghost_pad_new("sink", target);
    gst_object_unref(target);
    if (!gst_element_link_many(convert, filter, appsink, nullptr) || ghost == nullptr ||
        !gst_element_add_pad(bin, ghost)) {
        KVO_LOG(dc_ipcam::getLogChannel(), logging::ERROR, "GSTSink: cannot build the video bin");
        gst_object_unref(gst_object_ref_sink(bin));
        return;
    }
    element_ = GST_ELEMENT(gst_object_ref_sink(bin));
    filter_ = filter;
    appsink_ = appsink;

    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new SharedBox(shared_),
                               &deleteBox);
    GstPad* pad = gst_element_get_static_pad(appsink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &onStreamStart,
                      new SharedBox(shared_), &deleteBox);
    gst_object_unref(pad);
}

GSTSink::~GSTSink()
{
    {
        std::lock_guard<std::mutex> guard(shared_->mutex);
        shared_->owner = nullptr;
        shared_->slot = QVideoFrame();
    }
    if (element_ != nullptr) {
        // The callbacks go first: a pipeline that still holds the bin runs it without us.
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink_), &none, nullptr, nullptr);
        if (GST_OBJECT_PARENT(element_) == nullptr)
            gst_element_set_state(element_, GST_STATE_NULL);
        gst_object_unref(element_);
    }
    stopSurface();
}

QAbstractVideoSurface* GSTSink::videoSurface() const
{
    return surface_.data();
}

void GSTSink::setVideoSurface(QAbstractVideoSurface* surface)
{
    if (surface_ == surface)
        return;
    stopSurface();
    if (surface_ != nullptr)
        disconnect(surface_, nullptr, this, nullptr);
    surface_ = surface;
    format_ = QVideoSurfaceFormat();
    refused_ = QVideoSurfaceFormat();
    if (surface != nullptr) {
        connect(surface, &QAbstractVideoSurface::supportedFormatsChanged, this,
                &GSTSink::updateCaps);
        updateCaps();
    }
    shared_->wanted = surface != nullptr;
    emit videoSurfaceChanged();
}

void GSTSink::updateCaps()
{
    if (filter_ == nullptr || surface_ == nullptr)
        return;
    refused_ = QVideoSurfaceFormat();
    const auto formats =
        formatsFor(surface_->supportedPixelFormats(QAbstractVideoBuffer::NoHandle));
    if (formats == formats_)
        return;
    formats_ = formats;
    // New caps on the filter send a reconfigure event upstream: a running stream renegotiates
    // with its next buffer (videoconvert then converts, or passes the stream through), and the
    // frames already under way in the old format are dropped in present().
    GstCaps* caps = capsOf(formats_);
    g_object_set(filter_, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

QObject* GSTSink::window() const
{
    return window_.data();
}

void GSTSink::setWindow(QObject* window)
{
    if (window_ == window)
        return;
    window_ = window;
    emit windowChanged();
}

void GSTSink::stopSurface()
{
    if (surface_ != nullptr && surface_->isActive())
        surface_->stop();
}

void GSTSink::present()
{
    QVideoFrame frame;
    QVideoSurfaceFormat::YCbCrColorSpace colorSpace;
    {
        std::lock_guard<std::mutex> guard(shared_->mutex);
        std::swap(frame, shared_->slot);
        colorSpace = shared_->slotColorSpace;
    }
    if (shared_->newStream.exchange(false))
        refused_ = QVideoSurfaceFormat();
    // A frame in a format the caps no longer allow was negotiated before they followed a new
    // surface: the stream's next frames come in the new one.
    if (!frame.isValid() || surface_ == nullptr || !formats_.contains(frame.pixelFormat()))
        return;
    QVideoSurfaceFormat format(frame.size(), frame.pixelFormat());
    format.setYCbCrColorSpace(colorSpace);
    // The surface refused this format already: its frames are dropped without asking again.
    if (refused_.isValid() && format == refused_)
        return;
    if (!surface_->isActive() || format_ != format) {
        stopSurface();
        format_ = format;
        if (!surface_->start(format_)) {
            refused_ = format_;
            KVO_LOG(dc_ipcam::getLogChannel(), logging::WARN,
                    "GSTSink: the surface refuses %x% frames of pixel format % (error %); "
                    "frames of this format are not shown",
                    frame.size().width(), frame.size().height(),
                    static_cast<int>(frame.pixelFormat()), surface_->error());
            return;
        }
    }
    surface_->present(frame);
}
