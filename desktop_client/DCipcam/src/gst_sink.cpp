#include <DCipcam/gst_sink.h>

#include "log_channel.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QAbstractVideoSurface>
#include <QVideoFrame>

#include <atomic>
#include <cstring>
#include <mutex>

// What the appsink callback reaches. The callback holds its own reference (the box given to
// gst_app_sink_set_callbacks), so a run under way when the sink goes still finds it; `owner`
// goes null under the lock before the sink's destruction, so nothing is posted after it.
struct GSTSink::Shared
{
    std::mutex mutex;
    GSTSink* owner = nullptr;
    QVideoFrame slot;      // valid while a frame waits for the GUI thread
    std::atomic<bool> wanted{false}; // a surface is set: frames are copied at all
};

namespace {

using SharedBox = std::shared_ptr<GSTSink::Shared>;

void deleteBox(gpointer data)
{
    delete static_cast<SharedBox*>(data);
}

// One BGRx sample as a frame of its own (the sample's memory goes back to the pipeline).
QVideoFrame copyFrame(GstSample* sample)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps))
        return QVideoFrame();
    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &info, buffer, GST_MAP_READ))
        return QVideoFrame();
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int lineBytes = width * 4;
    QVideoFrame frame(lineBytes * height, QSize(width, height), lineBytes,
                      QVideoFrame::Format_RGB32);
    if (frame.map(QAbstractVideoBuffer::WriteOnly)) {
        const auto* from = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&source, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, 0);
        uchar* to = frame.bits();
        if (stride == lineBytes) {
            std::memcpy(to, from, static_cast<size_t>(lineBytes) * height);
        } else {
            for (int row = 0; row < height; ++row)
                std::memcpy(to + row * lineBytes, from + row * stride, lineBytes);
        }
        frame.unmap();
    } else {
        frame = QVideoFrame();
    }
    gst_video_frame_unmap(&source);
    return frame;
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
    QVideoFrame frame = copyFrame(sample);
    gst_sample_unref(sample);
    if (!frame.isValid())
        return GST_FLOW_OK;
    std::lock_guard<std::mutex> guard(shared.mutex);
    const bool wasEmpty = !shared.slot.isValid();
    shared.slot = frame;
    if (wasEmpty && shared.owner != nullptr) {
        // Queued to the owner's thread; dropped with the owner if it goes first.
        QMetaObject::invokeMethod(shared.owner, "present", Qt::QueuedConnection);
    }
    return GST_FLOW_OK;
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
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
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
    appsink_ = appsink;

    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new SharedBox(shared_),
                               &deleteBox);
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
    surface_ = surface;
    format_ = QVideoSurfaceFormat();
    shared_->wanted = surface != nullptr;
    emit videoSurfaceChanged();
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
    {
        std::lock_guard<std::mutex> guard(shared_->mutex);
        std::swap(frame, shared_->slot);
    }
    if (!frame.isValid() || surface_ == nullptr)
        return;
    if (!surface_->isActive() || format_.frameSize() != frame.size() ||
        format_.pixelFormat() != frame.pixelFormat()) {
        stopSurface();
        format_ = QVideoSurfaceFormat(frame.size(), frame.pixelFormat());
        if (!surface_->start(format_)) {
            KVO_LOG(dc_ipcam::getLogChannel(), logging::WARN,
                    "GSTSink: the surface refuses %x% RGB32 frames (error %)",
                    frame.size().width(), frame.size().height(), surface_->error());
            return;
        }
    }
    surface_->present(frame);
}
