#include <DCipcam/video_stream_controller.h>

#include <DCipcam/gst_sink.h>

#include "log_channel.h"
#include "url_text.h"

#include <gst/gst.h>

#include <atomic>
#include <mutex>

namespace {

logging::LogChannel& channel()
{
    return dc_ipcam::getLogChannel();
}

std::string shown(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo).toStdString();
}

} // namespace

// Shared by the controller and one pipeline's streaming threads: the bus's sync handler posts
// each message through it to the controller's thread, and the decoder's pads are linked through
// it (the pipeline's streaming threads end before the relay goes). `owner` goes null (under the lock) once the pipeline is stopped; a message posted before
// that but handled after it finds a relay that is no longer the controller's and is dropped.
struct CVideoStreamController::BusRelay
{
    std::mutex mutex;
    CVideoStreamController* owner = nullptr;
    GstElement* pipeline = nullptr; // not owned
    GstElement* videoSink = nullptr; // not owned
    std::atomic<bool> videoLinked{false}; // the first video pad is taken

    void post(GstMessage* message);
};

namespace {

using BusRelay = CVideoStreamController::BusRelay;
using RelayBox = std::shared_ptr<BusRelay>;

void deleteBox(gpointer data)
{
    delete static_cast<RelayBox*>(data);
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    (*static_cast<RelayBox*>(data))->post(message);
    return GST_BUS_DROP;
}

// On a streaming thread: the first video pad goes to the sink, every other pad to a fakesink of
// its own (an unlinked pad would end the stream with "not-linked").
void onPadAdded(GstElement*, GstPad* pad, gpointer data)
{
    auto* relay = static_cast<BusRelay*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr)
        caps = gst_pad_query_caps(pad, nullptr);
    const gchar* media =
        caps != nullptr && !gst_caps_is_empty(caps)
            ? gst_structure_get_name(gst_caps_get_structure(caps, 0))
            : "";
    const bool video = g_str_has_prefix(media, "video/");
    std::string mediaName = media;
    if (caps != nullptr)
        gst_caps_unref(caps);

    // No lock of ours is held from here on: linking and the fakesink's state change post bus
    // messages, whose handler takes the relay's lock on this thread.
    GstElement* target = nullptr;
    if (video && !relay->videoLinked.exchange(true)) {
        target = relay->videoSink;
    } else {
        target = gst_element_factory_make("fakesink", nullptr);
        if (target == nullptr) {
            KVO_LOG(channel(), logging::ERROR, "VideoStreamController: no fakesink for '%'",
                    mediaName);
            return;
        }
        g_object_set(target, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(relay->pipeline), target);
        gst_element_sync_state_with_parent(target);
    }
    GstPad* sinkPad = gst_element_get_static_pad(target, "sink");
    const GstPadLinkReturn linked = gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    if (linked != GST_PAD_LINK_OK)
        KVO_LOG(channel(), logging::ERROR, "VideoStreamController: cannot link the '%' pad (%)",
                mediaName, static_cast<int>(linked));
    else
        KVO_LOG(channel(), logging::DEBUG, "VideoStreamController: '%' pad to the %", mediaName,
                target == relay->videoSink ? "video sink" : "fakesink");
}

} // namespace

void CVideoStreamController::BusRelay::post(GstMessage* message)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (owner == nullptr)
        return;
    CVideoStreamController* target = owner;
    std::shared_ptr<GstMessage> held(gst_message_ref(message), &gst_message_unref);
    // The message's reference goes with the posted call, also when the controller is
    // destroyed before it runs.
    QMetaObject::invokeMethod(
        target,
        [target, held, relay = this] {
            if (target->relay_.get() == relay)
                target->handleMessage(held.get());
        },
        Qt::QueuedConnection);
}

CVideoStreamController::CVideoStreamController(QObject* parent)
    : QObject(parent)
    , sink_(std::make_unique<GSTSink>())
{
}

CVideoStreamController::~CVideoStreamController()
{
    teardown();
}

QObject* CVideoStreamController::videoSink() const
{
    return sink_.get();
}

void CVideoStreamController::start(const QUrl& url)
{
    teardown();
    if (url_ != url) {
        url_ = url;
        emit videoUrlChanged();
    }
    KVO_LOG(channel(), logging::INFO, "VideoStreamController: starting '%'", shown(url));
    if (sink_->gstElement() == nullptr) {
        fail(-1, QStringLiteral("The video sink is not available."));
        return;
    }
    GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
    if (decoder == nullptr) {
        fail(-1, QStringLiteral("The GStreamer element uridecodebin is missing."));
        return;
    }
    pipeline_ = gst_pipeline_new(nullptr);
    gst_object_ref_sink(pipeline_);
    const QByteArray uri = url.toString(QUrl::FullyEncoded).toUtf8();
    g_object_set(decoder, "uri", uri.constData(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), decoder, sink_->gstElement(), nullptr);

    relay_ = std::make_shared<BusRelay>();
    relay_->owner = this;
    relay_->pipeline = pipeline_;
    relay_->videoSink = sink_->gstElement();
    g_signal_connect(decoder, "pad-added", G_CALLBACK(&onPadAdded), relay_.get());
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, &onBusMessage, new RelayBox(relay_), &deleteBox);
    gst_object_unref(bus);

    setState(StateStarting);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The error that says why is on its way through the bus; this comes after it and
        // reports a failure that brought none.
        BusRelay* relay = relay_.get();
        QMetaObject::invokeMethod(
            this,
            [this, relay] {
                if (relay_.get() == relay)
                    fail(-1, QStringLiteral("The stream cannot be started."));
            },
            Qt::QueuedConnection);
    }
}

void CVideoStreamController::stop()
{
    if (teardown())
        KVO_LOG(channel(), logging::INFO, "VideoStreamController: stopped '%'", shown(url_));
    setState(StateStopped);
}

bool CVideoStreamController::teardown()
{
    if (pipeline_ == nullptr)
        return false;
    // Stopped, the pipeline has no streaming thread left that could post or link.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    {
        std::lock_guard<std::mutex> guard(relay_->mutex);
        relay_->owner = nullptr;
    }
    gst_bin_remove(GST_BIN(pipeline_), sink_->gstElement());
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    relay_.reset();
    return true;
}

void CVideoStreamController::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged();
}

void CVideoStreamController::fail(int code, const QString& text)
{
    const QString message = dc_ipcam::withoutUserInfo(text, url_);
    KVO_LOG(channel(), logging::ERROR, "VideoStreamController: '%' failed: % (%)", shown(url_),
            message.toStdString(), code);
    // The error comes before the stop, so that a window seeing the stop knows of the error.
    emit error(code, message);
    stop();
}

void CVideoStreamController::handleMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* failure = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &failure, &debug);
        if (debug != nullptr)
            KVO_LOG(channel(), logging::DEBUG, "VideoStreamController: %",
                    dc_ipcam::withoutUserInfo(QString::fromUtf8(debug), url_).toStdString());
        const int code = failure != nullptr ? failure->code : -1;
        const QString text = QString::fromUtf8(failure != nullptr ? failure->message : "");
        g_clear_error(&failure);
        g_free(debug);
        fail(code, text);
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError* warning = nullptr;
        gst_message_parse_warning(message, &warning, nullptr);
        KVO_LOG(channel(), logging::WARN, "VideoStreamController: %",
                dc_ipcam::withoutUserInfo(QString::fromUtf8(warning != nullptr ? warning->message
                                                                                 : ""),
                                          url_)
                    .toStdString());
        g_clear_error(&warning);
        break;
    }
    case GST_MESSAGE_EOS:
        KVO_LOG(channel(), logging::INFO, "VideoStreamController: end of stream '%'",
                shown(url_));
        stop();
        break;
    case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline_)) {
            GstState newState = GST_STATE_NULL;
            gst_message_parse_state_changed(message, nullptr, &newState, nullptr);
            if (newState == GST_STATE_PLAYING)
                setState(StatePlaying);
        }
        break;
    default:
        break;
    }
}
