// The video media objects: test source, scaler, snapshot and external sink. Each builds one
// element, registers it with the video subsystem under its object id and its ports with the
// object manager; the subsystem puts the elements into pipelines.

#include "gst_handover.h"
#include "gst_helper.h"
#include "snapshot_location.h"
#include "video_gst.h"

#include <nukmedia/logger.h>
#include <nukmedia/system.h>
#include <nukmedia/timer.h>

#include <gst/app/gstappsrc.h>

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace nukMedia {
namespace {

// Fills a port record of the video media and "other" kind for the given owner and direction, then
// returns whatever id the assign function gives it. Every object here passes assignPortId.
std::uint32_t addVideoPort(CMediaObject* owner, std::uint32_t direction,
                           std::uint32_t (*assign)(const PortRecord&))
{
    PortRecord record;
    record.owner = owner;
    record.media = PORT_MEDIA_VIDEO;
    record.direction = direction;
    record.kind = PORT_KIND_OTHER;
    return assign(record);
}

// Registration with the live video subsystem, undone at destruction.
class CGstRegistration
{
public:
    // The add succeeds only if the video subsystem exists and accepts the element. The object id
    // is stored even when the add fails, but remove() checks registered_ first, so a failed add is
    // never undone against the subsystem.
    bool add(CGstObject* object, std::uint32_t objectId)
    {
        CVideoGst_impl* video = CVideoGst_impl::instance();
        registered_ = video != nullptr && video->addElement(object, objectId);
        objectId_ = objectId;
        return registered_;
    }
    // Can run more than once: the first call clears registered_, so later calls do nothing.
    // Destructors and setExternalElement call it before they stop, drop or replace their element.
    void remove()
    {
        CVideoGst_impl* video = CVideoGst_impl::instance();
        if (registered_ && video != nullptr)
            video->removeElement(objectId_);
        registered_ = false;
    }

private:
    bool registered_ = false;
    std::uint32_t objectId_ = 0;
};

// Stops an element this object owns and drops its reference.
void releaseElement(CLoggerInterface* logger, GstElement* element)
{
    if (element == nullptr)
        return;
    logTrace(logger, "destroy: refcount of element %s: %d", GST_ELEMENT_NAME(element),
             CGstHelper::refCount(element));
    // GStreamer expects an element to be in NULL before its last reference goes, so the state
    // change comes before the unref.
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
}

// An element from outside (the GUI's) outlives the streams it shows, stopped between them. An
// appsink stopped that way still holds the last sample it handed out until it starts again, and
// with it a buffer of the decoder's pool, whose poll is two descriptors. One round through READY
// starts and stops it (a bin with its children), which lets the sample go. Nothing is done to an
// element that is in a pipeline again or not stopped.
void letGoOfLastFrame(CLoggerInterface* logger, GstElement* element)
{
    if (element == nullptr)
        return;
    // gst_object_get_parent returns a new reference, which is dropped at once. Having a parent
    // means the element sits in a pipeline again, so it is left untouched.
    if (GstObject* parent = gst_object_get_parent(GST_OBJECT(element))) {
        gst_object_unref(parent);
        return;
    }
    GstState state = GST_STATE_VOID_PENDING;
    // With a zero timeout the query reports success only when no state change is pending. An
    // element still changing, or in any state other than NULL, is skipped.
    if (gst_element_get_state(element, &state, nullptr, 0) != GST_STATE_CHANGE_SUCCESS ||
        state != GST_STATE_NULL)
        return;
    if (gst_element_set_state(element, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
        logWarning(logger, "external element %s did not start to let go of its last frame",
                   GST_ELEMENT_NAME(element));
    // The element is set back to NULL whether or not READY was reached, so it ends in the state it
    // was found in.
    gst_element_set_state(element, GST_STATE_NULL);
}

GstPad* ghostPad(const char* name, GstElement* element, const char* padName)
{
    // gst_element_get_static_pad returns a reference and the ghost pad keeps its own on the
    // target, so the local one is dropped. The result goes straight to gst_element_add_pad, which
    // takes the floating ghost pad.
    GstPad* pad = gst_element_get_static_pad(element, padName);
    GstPad* ghost = gst_ghost_pad_new(name, pad);
    gst_object_unref(pad);
    gst_pad_set_active(ghost, TRUE);
    return ghost;
}

// ---- test source ----------------------------------------------------------------------------

class CVideoTestSrc_impl final : public CVideoTestSrc, public CGstObject
{
public:
    // The logger is fetched once here. The port id stays 0 until build assigns it.
    CVideoTestSrc_impl(const std::string& name, CSystem* system)
        : CVideoTestSrc(name, system)
        , logger_(getObjectLogger())
    {
    }
    // Unregistering comes first, so the subsystem gives up the element before releaseElement stops
    // it and drops this object's reference.
    ~CVideoTestSrc_impl() override
    {
        registration_.remove();
        releaseElement(logger_, gstElement_);
    }
    std::uint32_t getObjectType() const override { return 8; }
    std::uint32_t getCategory() const override { return CATEGORY_VIDEO; }
    std::uint32_t getPortId() override { return portId_; }

    // Uses the same 0..20 range as build. Before build there is no source element, so a valid
    // pattern is accepted but has no effect. The number is passed as its decimal string, e.g. 3 as
    // "3", which gst_util_set_object_arg parses into the enum property.
    bool setPattern(std::uint32_t pattern) override
    {
        if (pattern > 20) {
            logError(logger_, "invalid parameter - pattern should be 0 .. 20");
            return false;
        }
        if (source_ != nullptr)
            gst_util_set_object_arg(G_OBJECT(source_), "pattern", std::to_string(pattern).c_str());
        return true;
    }

    // Builds a bin named after the object, holding videotestsrc linked to a capsfilter and
    // exposing one ghost "src" pad, then registers the bin. The pattern is checked first, so
    // nothing is built for a bad value.
    bool build(const CVideoSettings& settings, std::uint32_t pattern)
    {
        if (pattern > 20) {
            logError(logger_, "invalid parameter - pattern should be 0 .. 20");
            return false;
        }
        // The port is assigned before any element exists, so it is assigned even when a later step
        // fails.
        portId_ = addVideoPort(this, PORT_SOURCE, &assignPortId);
        const std::string name = getName();
        source_ = CGstHelper::makeElement("videotestsrc", "%s_testsrc", name.c_str());
        if (source_ == nullptr) {
            logError(logger_, "Can not create VideoTestSrc Element (base)");
            return false;
        }
        // is-live makes the source produce frames at the pace of the clock rather than as fast as
        // downstream takes them.
        g_object_set(source_, "is-live", TRUE, nullptr);
        GstElement* filter = CGstHelper::makeElement("capsfilter", "%s_caps", name.c_str());
        if (filter == nullptr) {
            logError(logger_, "Can not create Capsfilter for VideoTestSrc Element");
            // The source is not in a bin yet and still floating: ref_sink then unref frees it.
            // source_ is cleared so that setPattern never touches the freed element.
            gst_object_unref(gst_object_ref_sink(source_));
            source_ = nullptr;
            return false;
        }
        // From here on the bin owns both children. A failure below returns with the bin kept in
        // gstElement_, and the destructor releases it.
        gstElement_ = ownReference(gst_bin_new(name.c_str()));
        gst_bin_add_many(GST_BIN(gstElement_), source_, filter, nullptr);
        if (!gst_element_link(source_, filter)) {
            logError(logger_, "Cannot create VideoTestSrc element! (linking)");
            return false;
        }
        gst_element_add_pad(gstElement_, ghostPad("src", filter, "src"));
        // Width, height and frame rate are always fixed by the caps. A format is added only when
        // rawFormatName returns a name; otherwise the format is left to negotiation.
        const char* format = CGstHelper::rawFormatName(settings.rawFormat);
        GstCaps* caps = gst_caps_new_simple(
            "video/x-raw", "width", G_TYPE_INT, settings.width, "height", G_TYPE_INT,
            settings.height, "framerate", GST_TYPE_FRACTION, settings.frameRateNumerator,
            settings.frameRateDenominator, nullptr);
        if (format != nullptr)
            gst_caps_set_simple(caps, "format", G_TYPE_STRING, format, nullptr);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        // The pattern was validated above, so the result is not needed.
        setPattern(pattern);
        return registration_.add(this, getObjectId());
    }

private:
    CLoggerInterface* logger_;
    std::uint32_t portId_ = 0;
    GstElement* source_ = nullptr; // owned by the bin
    CGstRegistration registration_;
};

// ---- scaler -----------------------------------------------------------------------------------

constexpr std::int32_t kMaxZoom = 1000;

// Software converter/scaler feeding a capsfilter, optionally followed by videocrop, all in one
// bin. Zoom makes the capsfilter ask for a larger frame, and crop cuts it back to the configured
// size. Pan moves that cut window. zoom_, the scaled size and the four margins hold the current
// window between calls.
class CVideoScaler_impl final : public CVideoScaler, public CGstObject
{
public:
    CVideoScaler_impl(const std::string& name, CSystem* system)
        : CVideoScaler(name, system)
        , logger_(getObjectLogger())
    {
    }
    ~CVideoScaler_impl() override
    {
        registration_.remove();
        releaseElement(logger_, gstElement_);
    }
    std::uint32_t getObjectType() const override { return 10; }
    std::uint32_t getCategory() const override { return CATEGORY_VIDEO; }
    std::uint32_t getInputPortId() override { return inputPortId_; }
    std::uint32_t getOutputPortId() override { return outputPortId_; }

    std::int32_t setZoom(std::int32_t percent) override;
    bool setPan(std::int32_t x, std::int32_t y) override;
    bool build(const CVideoScalerSettings& settings);

private:
    CLoggerInterface* logger_;
    CVideoScalerSettings settings_;
    std::uint32_t inputPortId_ = 0;
    std::uint32_t outputPortId_ = 0;
    GstElement* filter_ = nullptr; // the elements are owned by the bin
    GstElement* crop_ = nullptr;
    // Percent of the configured size, kept within 100..kMaxZoom.
    std::int32_t zoom_ = 100;
    std::int64_t scaledWidth_ = 0;
    std::int64_t scaledHeight_ = 0;
    // Crop margins in pixels. On each axis the two margins add up to the room between the scaled
    // and the configured size.
    std::int64_t top_ = 0, bottom_ = 0, left_ = 0, right_ = 0;
    CGstRegistration registration_;
};

bool CVideoScaler_impl::build(const CVideoScalerSettings& settings)
{
    settings_ = settings;
    // Both ports are assigned before any check, so they exist even when build fails.
    inputPortId_ = addVideoPort(this, PORT_SINK, &assignPortId);
    outputPortId_ = addVideoPort(this, PORT_SOURCE, &assignPortId);
    const std::string name = getName();
    // No usable hardware converter exists here (checkDevice), so the software path is taken;
    // it converts formats as well as sizes.
    if (!CGstHelper::checkElementVersion(kVersionVideoConvertScale)) {
        logError(logger_, "CVideoScaler: could not find a scaler element!");
        return false;
    }
    GstElement* scaler =
        CGstHelper::makeElement(kVersionVideoConvertScale.name, "%s_scaler", name.c_str());
    if (scaler == nullptr) {
        logError(logger_, "CVideoScaler: Can not create VideoScaler Element (base %s)",
                 kVersionVideoConvertScale.name);
        return false;
    }
    gstElement_ = ownReference(gst_bin_new(name.c_str()));
    gst_bin_add(GST_BIN(gstElement_), scaler);
    filter_ = CGstHelper::makeElement("capsfilter", "%s_caps", name.c_str());
    if (filter_ == nullptr) {
        logError(logger_, "Can not create Capsfilter for CVideoScaler");
        return false;
    }
    // Output is always I420 with bt601 colorimetry. A width or height of 0 in the settings leaves
    // that dimension to negotiation.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420",
                                        "colorimetry", G_TYPE_STRING, "bt601", nullptr);
    if (settings_.width != 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, settings_.width, nullptr);
    if (settings_.height != 0)
        gst_caps_set_simple(caps, "height", G_TYPE_INT, settings_.height, nullptr);
    g_object_set(filter_, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(gstElement_), filter_);
    if (!gst_element_link(scaler, filter_)) {
        logError(logger_, "CVideoScaler: Cannot link scaler with capsfilter!");
        return false;
    }
    GstElement* last = filter_;
    // Only crop mode 1 adds videocrop. With any other value the capsfilter is the bin's output,
    // setZoom returns 100 and setPan returns false.
    if (settings_.cropMode == 1) {
        logInfo(logger_, "CVideoScaler: using crop method!");
        if (!CGstHelper::checkElementVersion(kVersionVideocrop)) {
            logError(logger_, "CVideoScaler: could not find a crop element!");
            return false;
        }
        crop_ = CGstHelper::makeElement("videocrop", "%s_crop", name.c_str());
        if (crop_ == nullptr) {
            logError(logger_, "CVideoScaler: Can not create Element (base %s)", "videocrop");
            return false;
        }
        if (!gst_bin_add(GST_BIN(gstElement_), crop_)) {
            logError(logger_, "CVideoScaler: Cannot add crop to bin!");
            // crop_ is cleared so setZoom and setPan behave as if no crop exists.
            crop_ = nullptr;
            return false;
        }
        if (!gst_element_link(filter_, crop_)) {
            logError(logger_, "CVideoScaler: Cannot link capsfilter with crop!");
            return false;
        }
        // setZoom ends with setPan(0, 0), which sets the margins for the new room. The next call
        // then moves the window by the configured pan from there.
        setZoom(settings_.zoom);
        setPan(settings_.panX, settings_.panY);
        last = crop_;
    }
    // The bin's src ghost pad comes from the last element, crop or capsfilter. Its sink ghost pad
    // comes from the scaler.
    gst_element_add_pad(gstElement_, ghostPad("src", last, "src"));
    gst_element_add_pad(gstElement_, ghostPad("sink", scaler, "sink"));
    return registration_.add(this, getObjectId());
}

// Without a crop this returns 100 and changes nothing. Out-of-range values are logged and clamped.
// For example, 640x480 at 150 gives capsfilter caps of 960x720, so the scaler enlarges the frame
// and the crop later removes 320x240 of it. The returned value is the zoom actually applied.
std::int32_t CVideoScaler_impl::setZoom(std::int32_t percent)
{
    if (crop_ == nullptr)
        return 100;
    if (percent < 100) {
        logError(logger_, "CVideoScaler: zoom level must be at least 100 - using 100.");
        percent = 100;
    } else if (percent > kMaxZoom) {
        logWarning(logger_, "CVideoScaler: zoom level must be at most %d - using %d.", kMaxZoom,
                   kMaxZoom);
        percent = kMaxZoom;
    }
    zoom_ = percent;
    // The product is taken in 64 bits before the division by 100.
    scaledWidth_ = static_cast<std::int64_t>(percent) * settings_.width / 100;
    scaledHeight_ = static_cast<std::int64_t>(percent) * settings_.height / 100;
    // The new caps carry only the scaled size and replace the whole caps set in build.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT,
                                        static_cast<gint>(scaledWidth_), "height", G_TYPE_INT,
                                        static_cast<gint>(scaledHeight_), nullptr);
    g_object_set(filter_, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_print("  => Zoom %d (%d x %d)\n", percent, static_cast<int>(scaledWidth_),
            static_cast<int>(scaledHeight_));
    // Recomputes the margins for the new room without moving the window. If all margins are zero
    // they are centred: 640 wide at 150% gives left = right = 160. Otherwise the earlier offsets
    // are clamped into the new room.
    setPan(0, 0);
    return zoom_;
}

// Moves the window x pixels right and y pixels down; negative values move it left or up. Returns
// false without a crop.
bool CVideoScaler_impl::setPan(std::int32_t x, std::int32_t y)
{
    if (crop_ == nullptr)
        return false;
    // Room is how far the scaled frame exceeds the configured size, never below 0. At 100% zoom it
    // is 0, so panning cannot move anything.
    const std::int64_t roomX = std::max<std::int64_t>(0, scaledWidth_ - settings_.width);
    const std::int64_t roomY = std::max<std::int64_t>(0, scaledHeight_ - settings_.height);
    // Centring happens only while top and bottom are both zero.
    if (top_ == 0 && bottom_ == 0) {
        left_ = right_ = roomX / 2;
        top_ = bottom_ = roomY / 2;
    }
    // Worked example: with room 320 and left 160, x = -200 gives clamp(-40) = 0 and right = 320,
    // so the window is pinned to the left edge.
    top_ = std::clamp<std::int64_t>(top_ + y, 0, roomY);
    bottom_ = roomY - top_;
    left_ = std::clamp<std::int64_t>(left_ + x, 0, roomX);
    right_ = roomX - left_;
    g_print("\n  => Pan %s    (by %d -> top: %d btm: %d)\n", y < 0 ? "up" : "down", y,
            static_cast<int>(top_), static_cast<int>(bottom_));
    g_print("  => Pan %s    (by %d -> left: %d right: %d)\n\n", x < 0 ? "left" : "right", x,
            static_cast<int>(left_), static_cast<int>(right_));
    // Because each pair of margins equals the room, the cropped output is exactly the configured
    // size.
    g_object_set(crop_, "left", static_cast<gint>(left_), "right", static_cast<gint>(right_),
                 "top", static_cast<gint>(top_), "bottom", static_cast<gint>(bottom_), nullptr);
    return true;
}

// ---- snapshot ---------------------------------------------------------------------------------

class CVideoSnapshot_impl;

// What the bus watch reaches; the object is cleared under the lock before it goes.
struct SnapshotWatch
{
    // Serialises a bus dispatch against the destructor clearing owner. The struct lives as long as
    // its last shared_ptr, so a late dispatch or the destroy notify still finds it.
    std::mutex mutex;
    // Null once the destructor has started; dispatches then do nothing.
    CVideoSnapshot_impl* owner = nullptr;
};

// A fakesink placed in the video pipeline keeps the last frame. trigger copies that frame into a
// separate pipeline of appsrc, jpegenc and multifilesink. The file sink's messages come back
// through a bus watch to onMessage, which counts them and calls the callback.
class CVideoSnapshot_impl final : public CVideoSnapshot, public CGstObject
{
public:
    CVideoSnapshot_impl(const std::string& name, CSystem* system, CVideoSnapshotCB* callback)
        : CVideoSnapshot(name, system)
        , logger_(getObjectLogger())
        , callback_(callback)
        , watchState_(std::make_shared<SnapshotWatch>())
    {
    }
    ~CVideoSnapshot_impl() override;
    std::uint32_t getObjectType() const override { return 14; }
    std::uint32_t getCategory() const override { return CATEGORY_VIDEO; }
    std::uint32_t getPortId() override { return portId_; }
    bool trigger() override;
    bool build(const CVideoSnapshotSettings& settings);

private:
    static gboolean busHandler(GstBus* bus, GstMessage* message, gpointer data);
    void onMessage(GstMessage* message);

    CLoggerInterface* logger_;
    CVideoSnapshotCB* callback_;
    CVideoSnapshotSettings settings_;
    std::uint32_t portId_ = 0;
    GstElement* pipeline_ = nullptr;
    GstElement* appsrc_ = nullptr; // owned by the pipeline
    GSource* watch_ = nullptr;
    std::shared_ptr<SnapshotWatch> watchState_;
    // Number of snapshot files reported so far. It is atomic because onMessage runs on the watch's
    // context thread.
    std::atomic<std::uint32_t> count_{0};
    CGstRegistration registration_;
};

bool CVideoSnapshot_impl::build(const CVideoSnapshotSettings& settings)
{
    settings_ = settings;
    portId_ = addVideoPort(this, PORT_SINK, &assignPortId);
    const std::string name = getName();
    // The location is checked before anything is built, so an invalid pattern creates no elements.
    if (!snapshotLocationValid(settings_.location)) {
        logError(logger_,
                 "CVideoSnapshot (%s): invalid location '%s' - it needs exactly one integer "
                 "conversion (such as %%05d) and no other '%%'",
                 name.c_str(), settings_.location.c_str());
        return false;
    }
    gstElement_ = ownReference(CGstHelper::makeElement("fakesink", "%s_snapsink", name.c_str()));
    if (gstElement_ == nullptr) {
        logError(logger_, "CVideoSnapshot: Can not create element (fakesink)");
        return false;
    }
    // async FALSE lets the fakesink change state without waiting for preroll, so the pipeline it
    // joins is not held back by it.
    g_object_set(gstElement_, "async", FALSE, nullptr);

    // The pipeline and the fakesink are referenced by this object. appsrc, encoder and file sink
    // belong to the pipeline once they are added below.
    pipeline_ = ownReference(CGstHelper::makeElement("pipeline", "%s_snappipe", name.c_str()));
    appsrc_ = CGstHelper::makeElement("appsrc", "%s_snap_appsrc", name.c_str());
    GstElement* encoder = CGstHelper::makeElement("jpegenc", "%s_snap_encode", name.c_str());
    GstElement* files = CGstHelper::makeElement("multifilesink", "%s_snap_filesnk", name.c_str());
    if (pipeline_ == nullptr || appsrc_ == nullptr || encoder == nullptr || files == nullptr) {
        logError(logger_, "CVideoSnapshot: Can not create snapshot pipe");
        // Elements not yet in a bin are floating, and ref_sink followed by unref frees each of
        // them. A pipeline or fakesink already made is released by the destructor.
        for (GstElement* element : {appsrc_, encoder, files})
            if (element != nullptr)
                gst_object_unref(gst_object_ref_sink(element));
        appsrc_ = nullptr;
        return false;
    }
    CVideoGst_impl* video = CVideoGst_impl::instance();
    // The watch comes from the pipeline's bus. It is attached to the video subsystem's context, or
    // to the default context (null) when there is no subsystem.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    watch_ = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    watchState_->owner = this;
    // The callback data is a heap copy of the shared_ptr, so the watch holds its own share of the
    // SnapshotWatch; the destroy notify deletes that copy.
    auto* watchData = new std::shared_ptr<SnapshotWatch>(watchState_);
    // The last dispatch is over when GLib frees the data.
    g_source_set_callback(watch_, G_SOURCE_FUNC(&busHandler), watchData, [](gpointer data) {
        takeOver(data);
        delete static_cast<std::shared_ptr<SnapshotWatch>*>(data);
    });
    // handOver here, before attaching, pairs with the takeOver at the start of busHandler and in
    // the destroy notify. busHandler hands the data over again when it is done.
    handOver(watchData);
    g_source_attach(watch_, video != nullptr ? video->getContext() : nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), appsrc_, encoder, files, nullptr);
    if (!gst_element_link_many(appsrc_, encoder, files, nullptr)) {
        logError(logger_, "CVideoSnapshot: Cannot link snapshot pipe!");
        return false;
    }
    // TIME format makes appsrc treat the pushed buffers' timestamps as running time.
    g_object_set(appsrc_, "format", GST_FORMAT_TIME, nullptr);
    // Only mode 0 sets up the encoder and file sink. Other modes keep the element defaults, and
    // trigger rejects them.
    if (settings_.mode == 0) {
        std::int32_t quality = settings_.quality;
        if (quality > 100) {
            logWarning(logger_,
                       "CVideoSnapshot (%s): given quality (%d) exceeds range, using maximum "
                       "(100)!",
                       name.c_str(), quality);
            quality = 100;
        } else if (quality < 0) {
            logWarning(logger_,
                       "CVideoSnapshot (%s): given quality (%d) is below range, using minimum "
                       "(0)!",
                       name.c_str(), quality);
            quality = 0;
        }
        // Clamped to 0..100, e.g. 120 becomes 100 and -5 becomes 0.
        g_object_set(encoder, "quality", quality, nullptr);
        // The location's single integer conversion takes the file index, starting at index.
        // Negative max-files or index become 0. post-messages makes multifilesink post an element
        // message for each file it writes, which onMessage relies on. sync FALSE writes each frame
        // as soon as it is encoded.
        g_object_set(files, "location", settings_.location.c_str(), "max-files",
                     static_cast<guint>(std::max(0, settings_.maxFiles)), "index",
                     std::max(0, settings_.index), "sync", FALSE, "async", FALSE, "post-messages",
                     TRUE, nullptr);
    }
    // The snapshot pipeline runs from build onward and stays idle until trigger pushes a buffer.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        logError(logger_, "Unable to set the pipeline to the playing state.");
        return false;
    }
    return registration_.add(this, getObjectId());
}

// Teardown order: unregister the fakesink, stop bus dispatches from reaching the object, remove
// the watch, then stop and drop the fakesink and the pipeline.
CVideoSnapshot_impl::~CVideoSnapshot_impl()
{
    registration_.remove();
    {
        // A dispatch under way finishes first; later ones find no owner.
        std::lock_guard<std::mutex> guard(watchState_->mutex);
        watchState_->owner = nullptr;
    }
    if (watch_ != nullptr) {
        // The watch is taken off its context here; watch_ still holds the reference from
        // gst_bus_create_watch, which the next line drops.
        g_source_destroy(watch_);
        g_source_unref(watch_);
    }
    if (gstElement_ != nullptr) {
        gst_element_set_state(gstElement_, GST_STATE_NULL);
        gst_object_unref(gstElement_);
    }
    if (pipeline_ != nullptr) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        logTrace(logger_, "  refcount of element %s: %d", GST_ELEMENT_NAME(pipeline_),
                 CGstHelper::refCount(pipeline_));
        gst_object_unref(pipeline_);
    }
}

// Returns false for any mode other than 0, when no frame has arrived yet, or when the push fails.
// True only means the frame was queued for encoding; the written file is reported later through
// onMessage.
bool CVideoSnapshot_impl::trigger()
{
    if (settings_.mode != 0) {
        logError(logger_, "CVideoSnapshot::trigger(): unknown mode - "
                          "checkCVideoSnapshotSettings::mode");
        return false;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    logTrace(logger_, "[%5ld:%06ld] CVideoSnapshot::trigger()", static_cast<long>(now.tv_sec),
             static_cast<long>(now.tv_usec));
    GstSample* sample = nullptr;
    // last-sample hands back a new sample reference, or null before the first frame.
    if (gstElement_ != nullptr)
        g_object_get(gstElement_, "last-sample", &sample, nullptr);
    if (sample == nullptr) {
        logError(logger_, "CVideoSnapshot::trigger(): no video frame available, try later!");
        return false;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    bool pushed = false;
    if (buffer != nullptr && caps != nullptr) {
        // The caps are set from each sample, so the encoder follows any change of frame format.
        gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
        // The app source takes a reference of its own; the sample keeps its buffer.
        pushed = gst_app_src_push_buffer(GST_APP_SRC(appsrc_), gst_buffer_ref(buffer))
                 == GST_FLOW_OK;
    }
    gst_sample_unref(sample);
    return pushed;
}

// Runs on the thread of the context the watch is attached to. Returning TRUE keeps the watch
// installed.
gboolean CVideoSnapshot_impl::busHandler(GstBus*, GstMessage* message, gpointer data)
{
    takeOver(data);
    auto& state = *static_cast<std::shared_ptr<SnapshotWatch>*>(data);
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        if (state->owner != nullptr)
            state->owner->onMessage(message);
    }
    handOver(data);
    return TRUE;
}

// Error messages are logged and printed. Element messages that name a written file are counted and
// reported. Every other message is ignored.
void CVideoSnapshot_impl::onMessage(GstMessage* message)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        g_print("Error: %s\n", error != nullptr ? error->message : "");
        logError(logger_, "CVideoSnapshot (%s): %s", getName().c_str(),
                 error != nullptr ? error->message : "");
        g_clear_error(&error);
        return;
    }
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT)
        return;
    const GstStructure* structure = gst_message_get_structure(message);
    // Only element messages carrying a filename field count; these are the per-file messages
    // multifilesink posts.
    if (structure == nullptr || !gst_structure_has_field(structure, "filename"))
        return;
    const gchar* fileName = gst_structure_get_string(structure, "filename");
    gint index = 0;
    gst_structure_get_int(structure, "index", &index);
    logDebug(logger_, "%s (ObjId=%d PortId=%d): Snapshot done!", getName().c_str(),
             static_cast<int>(getObjectId()), static_cast<int>(portId_));
    // Pre-increment, so the first file is reported with count 1.
    const std::uint32_t count = ++count_;
    if (callback_ != nullptr)
        callback_->onSnapshotDone(this, count, fileName != nullptr ? fileName : "");
    else
        logDebug(logger_, "No user-defined done callback!");
}

// ---- external sink ------------------------------------------------------------------------------

class CVideoSinkExternalGst_impl;

// The callback of one of the sink's timers. It knows which timer it serves, so a run on
// "timerThread" never reads the sink's timer pointers, which the sink's destruction resets
// while that run may still be under way (a timer's removal waits for it).
class CTimerExtSinkCallback final : public CTimerCB
{
public:
    // noData tells which of the two timers this callback serves, and it is passed to onTimer on
    // every expiry.
    CTimerExtSinkCallback(CVideoSinkExternalGst_impl* owner, bool noData)
        : owner_(owner)
        , noData_(noData)
    {
    }
    void onTimerExpired(CTimer* timer) override;

private:
    CVideoSinkExternalGst_impl* owner_;
    bool noData_;
};

// Wraps an element given from outside. A buffer probe on its "sink" pad drives two timers, which
// report stream events to the callback. The timers and the probe exist only when a callback was
// given. state_ is 1 before any data, 0 while data flows and 2 after the no-data timer expired.
class CVideoSinkExternalGst_impl final : public CVideoSinkExternalGst, public CGstObject
{
public:
    CVideoSinkExternalGst_impl(const std::string& name, CSystem* system, std::uint32_t noDataMs,
                               CVideoStreamEventCB* callback)
        : CVideoSinkExternalGst(name, system)
        , system_(system)
        , logger_(getObjectLogger())
        , noDataMs_(noDataMs)
        , callback_(callback)
        , noDataCallback_(this, true)
        , signalCallback_(this, false)
    {
    }
    ~CVideoSinkExternalGst_impl() override;
    std::uint32_t getObjectType() const override { return 13; }
    std::uint32_t getCategory() const override { return CATEGORY_VIDEO; }
    std::uint32_t getPortId() override { return portId_; }
    bool setExternalElement(GstElement* element) override;
    void changeVideoSinkSettings(const CVideoSinkSettings& settings) override;

    // A null element is allowed and counts as success, leaving the object without an element. The
    // settings are applied even when taking the element fails.
    bool build(const CVideoSinkSettings& settings, GstElement* element)
    {
        portId_ = addVideoPort(this, PORT_SINK, &assignPortId);
        settings_ = settings;
        const bool taken = element == nullptr || setExternalElement(element);
        changeVideoSinkSettings(settings);
        return taken;
    }
    // On "timerThread": the no-data timer expired, or the signal timer after data came.
    void onTimer(bool noData);

private:
    static GstPadProbeReturn bufferProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    void removeProbe();

    CSystem* system_;
    CLoggerInterface* logger_;
    std::uint32_t noDataMs_;
    CVideoStreamEventCB* callback_;
    CVideoSinkSettings settings_;
    std::uint32_t portId_ = 0;
    // 1 at start, 0 once a buffer arrived, 2 after the no-data timer expired. The probe, the timer
    // thread and the owning thread all access it.
    std::atomic<int> state_{1};
    CTimerExtSinkCallback noDataCallback_;
    CTimerExtSinkCallback signalCallback_;
    std::unique_ptr<CTimer> noDataTimer_;
    std::unique_ptr<CTimer> signalTimer_;
    GstPad* probePad_ = nullptr;
    gulong probeId_ = 0;
    CGstRegistration registration_;
};

// Forwards every expiry to the owner with this callback's flag.
void CTimerExtSinkCallback::onTimerExpired(CTimer*)
{
    owner_->onTimer(noData_);
}

// Checks the element, replaces any earlier one, registers the new one and reapplies the settings.
// With a callback it also sets up the timers and the buffer probe. Returns false, leaving the
// current element in place, when the element is invalid or has no sink pad.
bool CVideoSinkExternalGst_impl::setExternalElement(GstElement* element)
{
    logTrace(logger_, "CVideoSinkExternalGst: setExternalElement");
    if (element == nullptr || !GST_IS_ELEMENT(element)) {
        logError(logger_, "CVideoSinkExternalGst: Given element (%p) is no valid GStreamer element",
                 static_cast<void*>(element));
        return false;
    }
    // Counts sink pads. On resync the iterator starts over, so the count is reset to zero.
    int sinkPads = 0;
    GstIterator* it = gst_element_iterate_sink_pads(element);
    GValue item = G_VALUE_INIT;
    bool done = false;
    bool failed = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            ++sinkPads;
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            sinkPads = 0;
            gst_iterator_resync(it);
            break;
        case GST_ITERATOR_ERROR:
            logError(logger_, "CVideoSinkExternalGst: error iterating sinkpads");
            failed = true;
            done = true;
            break;
        case GST_ITERATOR_DONE:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    if (failed)
        return false;
    if (sinkPads == 0) {
        logError(logger_, "CVideoSinkExternalGst: Given element has no sink pads");
        return false;
    }
    // The old element is unregistered and loses its probe before it is replaced. It is then
    // rounded through READY, if stopped, and its reference is dropped.
    registration_.remove();
    removeProbe();
    if (gstElement_ != nullptr) {
        letGoOfLastFrame(logger_, gstElement_);
        gst_object_unref(gstElement_);
    }
    gstElement_ = ownReference(element);
    // If registration fails, the new element is kept but not registered, and false is returned.
    if (!registration_.add(this, getObjectId()))
        return false;
    changeVideoSinkSettings(settings_);
    if (callback_ == nullptr) {
        logInfo(logger_, "CVideoRender: No stream event control available, because callback is "
                         "missing!");
        return true;
    }
    // Timers are created once, with the first element set while a callback exists, and are reused
    // for later elements.
    if (noDataTimer_ == nullptr) {
        CTimerSettings noData;
        // A noDataMs of 0 falls back to 100 ms.
        noData.ExpireTime = noDataMs_ != 0 ? noDataMs_ : 100;
        noDataTimer_.reset(CTimer::create(system_, noData, &noDataCallback_));
        if (noDataTimer_ == nullptr) {
            logError(logger_, "CVideoSinkExternalGst: Can't create timer! No stream event "
                              "control available!");
            return true;
        }
        CTimerSettings signal;
        // The signal timer expires 1 ms after it starts, which reports the first data off the
        // streaming thread.
        signal.ExpireTime = 1;
        signalTimer_.reset(CTimer::create(system_, signal, &signalCallback_));
        if (signalTimer_ == nullptr)
            logError(logger_, "CVideoRender: Can't create signal timer! No stream event control "
                              "available!");
    }
    // The probe is added only if the element has a static pad named "sink". An element without one
    // gets no stream events.
    probePad_ = gst_element_get_static_pad(element, "sink");
    if (probePad_ != nullptr) {
        // Pairs with the takeOver in removeProbe. The probe itself takes the pointer over and
        // hands it back on each buffer.
        handOver(this);
        probeId_ = gst_pad_add_probe(probePad_, GST_PAD_PROBE_TYPE_BUFFER, &bufferProbe, this,
                                     nullptr);
    }
    return true;
}

// The settings are stored even without an element, so setExternalElement applies them later.
void CVideoSinkExternalGst_impl::changeVideoSinkSettings(const CVideoSinkSettings& settings)
{
    settings_ = settings;
    if (gstElement_ == nullptr)
        return;
    GstElement* target = nullptr;
    // For a bin the target is the last sink the iterator yields. Each one is a duplicated
    // reference, and the previous one is released.
    if (GST_IS_BIN(gstElement_)) {
        GstIterator* it = gst_bin_iterate_sinks(GST_BIN(gstElement_));
        GValue item = G_VALUE_INIT;
        bool done = false;
        while (!done) {
            switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK:
                if (target != nullptr)
                    gst_object_unref(target);
                target = GST_ELEMENT(g_value_dup_object(&item));
                g_value_reset(&item);
                break;
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(it);
                break;
            case GST_ITERATOR_ERROR:
                // The settings stay unapplied; the sink keeps what it had.
                logError(logger_, "CVideoSinkExternalGst: error iterating the sinks of %s",
                         GST_ELEMENT_NAME(gstElement_));
                done = true;
                break;
            case GST_ITERATOR_DONE:
                done = true;
                break;
            }
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    } else if (GST_OBJECT_FLAG_IS_SET(gstElement_, GST_ELEMENT_FLAG_SINK)) {
        target = GST_ELEMENT(gst_object_ref(gstElement_));
    }
    if (target == nullptr)
        return;
    // Each property is set only where the target has it.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(target), "ts-offset") != nullptr)
        g_object_set(target, "ts-offset", static_cast<gint64>(settings_.tsOffset), nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(target), "sync") != nullptr)
        g_object_set(target, "sync", settings_.sync ? TRUE : FALSE, nullptr);
    gst_object_unref(target);
}

// Runs on the streaming thread for every buffer reaching the sink pad, and always lets the buffer
// pass.
GstPadProbeReturn CVideoSinkExternalGst_impl::bufferProbe(GstPad*, GstPadProbeInfo*,
                                                          gpointer data)
{
    auto* self = static_cast<CVideoSinkExternalGst_impl*>(data);
    takeOver(self);
    // Without a callback there are no timers, so the probe does nothing.
    if (self->noDataTimer_ != nullptr) {
        if (self->noDataTimer_->isRunning())
            self->noDataTimer_->restartTimer();
        // exchange(0) returns the previous state. Only the first buffer after start (1) or after a
        // no-data expiry (2) starts both timers. Later buffers only restart the running no-data
        // timer, so it expires after noDataMs with no buffer. Example: state 1, first buffer, both
        // timers start, and the signal timer then reports 0.
        if (self->state_.exchange(0) != 0) {
            self->noDataTimer_->start();
            if (self->signalTimer_ != nullptr)
                self->signalTimer_->start();
        }
    }
    handOver(self);
    return GST_PAD_PROBE_OK;
}

// Runs on "timerThread". The no-data case sets state 2 before reporting, so the next buffer counts
// as data returning. The signal case reports the current state, normally 0.
void CVideoSinkExternalGst_impl::onTimer(bool noData)
{
    if (callback_ == nullptr)
        return;
    if (noData) {
        state_ = 2;
        callback_->onStreamEvent(this, VIDEO_STREAM_NO_DATA);
    } else {
        callback_->onStreamEvent(this, state_.load());
    }
}

// Leaves probePad_ null and probeId_ 0, so a second call does nothing.
void CVideoSinkExternalGst_impl::removeProbe()
{
    if (probePad_ != nullptr) {
        // The element was stopped before (the registration's removal): its sink pad is
        // deactivated, which waits for a probe under way, and no buffer reaches it any more.
        if (probeId_ != 0)
            gst_pad_remove_probe(probePad_, probeId_);
        takeOver(this);
        gst_object_unref(probePad_);
        probePad_ = nullptr;
        probeId_ = 0;
    }
}

CVideoSinkExternalGst_impl::~CVideoSinkExternalGst_impl()
{
    // Unregistering first stops the element, which removeProbe depends on. Only then do the timers
    // stop and the element's reference go.
    registration_.remove();
    removeProbe();
    // A timer's destruction waits for its callback under way; none comes after it.
    if (noDataTimer_ != nullptr)
        noDataTimer_->stop();
    if (signalTimer_ != nullptr)
        signalTimer_->stop();
    noDataTimer_.reset();
    signalTimer_.reset();
    if (gstElement_ != nullptr) {
        letGoOfLastFrame(logger_, gstElement_);
        gst_object_unref(gstElement_);
    }
}

} // namespace

// ---- creation ----------------------------------------------------------------------------------

CVideoTestSrc* CVideoTestSrc::create(const std::string& name, CSystem* system,
                                     const CVideoSettings& settings, std::uint32_t pattern)
{
    // If build fails, the unique_ptr destroys the object, and its destructor undoes whatever build
    // did.
    auto object = std::make_unique<CVideoTestSrc_impl>(name, system);
    return object->build(settings, pattern) ? object.release() : nullptr;
}

CVideoScaler* CVideoScaler::create(const std::string& name, CSystem* system,
                                   const CVideoScalerSettings& settings, std::uint32_t)
{
    // The last argument is not used.
    auto object = std::make_unique<CVideoScaler_impl>(name, system);
    return object->build(settings) ? object.release() : nullptr;
}

CVideoSnapshot* CVideoSnapshot::create(const std::string& name, CSystem* system,
                                       const CVideoSnapshotSettings& settings,
                                       CVideoSnapshotCB* callback)
{
    auto object = std::make_unique<CVideoSnapshot_impl>(name, system, callback);
    return object->build(settings) ? object.release() : nullptr;
}

CVideoSinkExternalGst* CVideoSinkExternalGst::create(const std::string& name, CSystem* system,
                                                     const CVideoSinkSettings& settings,
                                                     GstElement* element)
{
    // Created without a callback: no timers and no probe, so no stream events are reported.
    auto object = std::make_unique<CVideoSinkExternalGst_impl>(name, system, 100, nullptr);
    return object->build(settings, element) ? object.release() : nullptr;
}

CVideoSinkExternalGst* CVideoSinkExternalGst::create(const std::string& name, CSystem* system,
                                                     const CVideoSinkSettings& settings,
                                                     GstElement* element, std::uint32_t noDataMs,
                                                     CVideoStreamEventCB* callback)
{
    auto object = std::make_unique<CVideoSinkExternalGst_impl>(name, system, noDataMs, callback);
    return object->build(settings, element) ? object.release() : nullptr;
}

} // namespace nukMedia
