/*
 * Implements the MJPEG codec chain: CCodecMJPEG::create builds a factory, initialises it and
 * registers it under its name in the video subsystem's registry, where streams find it and ask it
 * for a payloader and a per-stream codec instance. A send instance wraps jpegenc and puts two
 * probes on its src pad: a segment event restarts the bit-rate controller for the current caps,
 * and each buffer steps it and writes a changed quality back to the encoder. The probes run on
 * GStreamer's streaming thread, so the instance pointer is passed between threads with handOver
 * and takeOver.
 */
#include "video_codec.h"

#include "gst_handover.h"
#include "video_gst.h"

#include <nukmedia/logger.h>

#include <limits>

namespace nukMedia {

// ---- bit-rate controller ------------------------------------------------------------------

void CBitrateController::restart(std::int64_t bitrateKbit, std::int32_t frameWidth,
                                 std::int32_t frameHeight, std::int32_t fpsNumerator,
                                 std::int32_t fpsDenominator, std::int32_t quality)
{
    // 64 bits: den x rate x 1000 passes 32 bits at 1001/30000 frame rates.
    targetBytesPerFrame = fpsNumerator < 1 ? 0
                                           : static_cast<std::int64_t>(fpsDenominator) * bitrateKbit
                                                 * 1000 / (static_cast<std::int64_t>(fpsNumerator) * 8);
    // At 1000 kbit/s and 30/1 frames per second the target is 1 x 1000 x 1000 / 240 = 4166 bytes
    // per frame; a numerator below 1 gives 0, which makes step do nothing.
    width = frameWidth;
    height = frameHeight;
    // The integral term is cleared and gain and divisor reset, so the quality starts again from
    // the configured value.
    gain = 1;
    divisor = 4;
    accumulatedError = 0;
    lastStep = 0;
    baseQuality = quality;
    currentQuality = quality;
    appliedQuality = quality;
}

// A proportional-integral step: the error in kilobytes per frame is added to the accumulated
// error, scaled by gain/divisor and offset from the base quality.
void CBitrateController::step(std::int64_t size)
{
    if (targetBytesPerFrame == 0)
        return;
    // The divisor is the picture area in units of 320x240: 640x480 gives 4 and 1920x1080 gives 27.
    // Smaller pictures keep the previous divisor, 4 after restart.
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height / 76800;
    if (pixels >= 1)
        divisor = static_cast<std::int32_t>(std::min<std::int64_t>(pixels, 1 << 30));
    // Positive when the frame was smaller than the target; integer division truncates towards
    // zero, so an error under 1000 bytes adds nothing. Target 4166 and size 12166 give -8.
    const std::int64_t stepValue = (targetBytesPerFrame - size) / 1000;
    lastStep = stepValue;
    // With gain 1, divisor 4, base 40 and no accumulated error, a step of -8 gives -8 / 4 + 40 =
    // 38.
    const std::int64_t quality = (accumulatedError + stepValue) * gain / divisor + baseQuality;
    // A clamped result leaves the accumulated error unchanged, so the integral cannot wind up
    // beyond the 5..95 range.
    if (quality < 5) {
        currentQuality = 5;
    } else if (quality > 95) {
        currentQuality = 95;
    } else {
        currentQuality = static_cast<std::int32_t>(quality);
        accumulatedError += stepValue;
    }
}

// ---- codec instance -------------------------------------------------------------------------

CGstCodecInstanceJPEGSW::CGstCodecInstanceJPEGSW(CLoggerInterface* logger,
                                                 const CCodecMJPEGSettings& settings,
                                                 std::uint32_t direction,
                                                 const std::string& streamName)
    : logger_(logger)
    , settings_(settings)
{
    logTrace(logger_, "CGstCodecJPEGSW::createInstance()\n");
    const std::string name = streamName + "_codec";
    if (direction == VIDEO_SEND) {
        // ownReference sinks the floating reference, so this instance holds a reference of its own
        // besides the one the bin takes.
        element_ = ownReference(gst_element_factory_make("jpegenc", name.c_str()));
        if (element_ != nullptr) {
            g_object_set(element_, "quality", settings_.quality, nullptr);
            // The controller stays inactive, with target 0, until the first segment event calls
            // onCaps with this rate.
            targetBitrate_ = settings_.bitrate;
            GstPad* pad = gst_element_get_static_pad(element_, "src");
            // Released before the probes are added, so the constructor's writes are ordered before
            // the first probe run.
            handOver(this);
            bufferProbeId_ =
                gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &bufferProbe, this, nullptr);
            eventProbeId_ = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                                              &eventProbe, this, nullptr);
            // Only the pad reference taken here is dropped; the probes stay on the pad, which the
            // element owns.
            gst_object_unref(pad);
        }
    } else if (direction == VIDEO_RECEIVE) {
        element_ = ownReference(gst_element_factory_make("jpegdec", name.c_str()));
    } else {
        // Duplex and unknown directions create no element, and the check below then logs the
        // failure as well.
        logError(logger_, direction == VIDEO_DUPLEX
                              ? "GstCodecJPEGSW: GStreamer currently does not support duplex codec"
                              : "GstCodecJPEGSW: Unknown codec direction!");
    }
    if (element_ == nullptr)
        logError(logger_, "GstCodecJPEGSW: can not create codec instance!");
}

CGstCodecInstanceJPEGSW::~CGstCodecInstanceJPEGSW()
{
    if (element_ != nullptr) {
        // The probes point at this instance: the element may outlive it. The stream stopped
        // the element before (its sink pad's deactivation waits for a buffer or event under
        // way), so no probe runs any more.
        GstPad* pad = gst_element_get_static_pad(element_, "src");
        if (pad != nullptr) {
            if (bufferProbeId_ != 0)
                gst_pad_remove_probe(pad, bufferProbeId_);
            if (eventProbeId_ != 0)
                gst_pad_remove_probe(pad, eventProbeId_);
            gst_object_unref(pad);
        }
        // Acquired on the owner's thread after the probes are gone, matching the handOver at the
        // end of the last probe run.
        takeOver(this);
        // Drops only this instance's reference; the bin may still hold the element.
        gst_object_unref(element_);
    }
}

int CGstCodecInstanceJPEGSW::onBuffer(std::int64_t size)
{
    // Always answers 1; a receive instance or a failed creation does nothing.
    if (element_ == nullptr)
        return 1;
    controller_.step(size);
    // The property is written only when the clamped quality changes, so steady frames leave the
    // encoder alone.
    if (controller_.currentQuality != controller_.appliedQuality) {
        g_object_set(element_, "quality", controller_.currentQuality, nullptr);
        controller_.appliedQuality = controller_.currentQuality;
    }
    return 1;
}

int CGstCodecInstanceJPEGSW::onCaps(int width, int height, int fpsNumerator, int fpsDenominator)
{
    // Every segment restarts from the configured quality, not from the last quality applied.
    controller_.restart(targetBitrate_, width, height, fpsNumerator, fpsDenominator,
                        settings_.quality);
    return 1;
}

GstPadProbeReturn CGstCodecInstanceJPEGSW::bufferProbe(GstPad*, GstPadProbeInfo* info,
                                                       gpointer data)
{
    auto* self = static_cast<CGstCodecInstanceJPEGSW*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // A probe without a buffer returns before takeOver, so acquire and release stay paired.
    if (buffer == nullptr)
        return GST_PAD_PROBE_OK;
    takeOver(self);
    std::int64_t size = static_cast<std::int64_t>(gst_buffer_get_size(buffer));
    // Buffers larger than INT32_MAX bytes are counted as INT32_MAX.
    if (size > std::numeric_limits<std::int32_t>::max()) {
        logDebug(self->logger_, "Actual pad probe buffer size is too large for bitrate "
                                "calculation! Set to INT32_T_MAX.");
        size = std::numeric_limits<std::int32_t>::max();
    }
    self->onBuffer(size);
    // Releases for the next run or for the destructor's takeOver.
    handOver(self);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn CGstCodecInstanceJPEGSW::eventProbe(GstPad* pad, GstPadProbeInfo* info,
                                                      gpointer data)
{
    auto* self = static_cast<CGstCodecInstanceJPEGSW*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    // Events other than segments pass untouched and without annotation.
    if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
        return GST_PAD_PROBE_OK;
    takeOver(self);
    self->onSegment(pad);
    handOver(self);
    return GST_PAD_PROBE_OK;
}

void CGstCodecInstanceJPEGSW::onSegment(GstPad* pad)
{
    // The caps event precedes the segment on a pad, so the negotiated output caps are normally
    // present here.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) {
        logDebug(logger_, "Desired caps are not available!");
        return;
    }
    gchar* text = gst_caps_to_string(caps);
    logDebug(logger_, "New Caps: %s", text);
    g_free(text);
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    int width = 0, height = 0, numerator = 0, denominator = 0;
    // Caps lacking width, height or a framerate fraction are logged, and the controller keeps its
    // previous settings.
    if (structure != nullptr && gst_structure_get_int(structure, "width", &width)
        && gst_structure_get_int(structure, "height", &height)
        && gst_structure_get_fraction(structure, "framerate", &numerator, &denominator))
        onCaps(width, height, numerator, denominator);
    else
        logDebug(logger_, "Desired caps are not available!");
    // gst_pad_get_current_caps returned a reference, released here.
    gst_caps_unref(caps);
}

// ---- software JPEG codec ----------------------------------------------------------------------

CGstCodecJPEGSW::CGstCodecJPEGSW(CLoggerInterface* logger, const std::string& name)
    : logger_(logger)
    , name_(name)
{
}

bool CGstCodecJPEGSW::init(const CCodecMJPEGSettings& settings)
{
    // A second call is refused and leaves the earlier settings in place.
    if (initialised_) {
        logError(logger_, "GstCodecJPEGSW: this object is already initialised!");
        return false;
    }
    settings_ = settings;
    const bool encoder = CGstHelper::checkElementVersion(kVersionJpegenc);
    if (encoder) {
        // Bit 1 marks the encoder and bit 2 the decoder; finding either one initialises the codec.
        capabilities_ |= 1;
        initialised_ = true;
    } else {
        logError(logger_, "GstCodecJPEGSW: could not find encoder element (%s) - check your "
                          "installation!",
                 "jpegenc");
    }
    if (CGstHelper::checkElementVersion(kVersionJpegdec)) {
        capabilities_ |= 2;
        initialised_ = true;
        return true;
    }
    logError(logger_, "GstCodecJPEGSW: could not find decoder element (%s) - check your "
                      "installation!",
             "jpegdec");
    // Reached when the decoder is missing: the result is then whether the encoder was found, and
    // false leaves the codec uninitialised.
    return encoder;
}

CGstCodecInstance* CGstCodecJPEGSW::createInstance(std::uint32_t direction,
                                                   const std::string& streamName)
{
    // Allocated with new and not kept here; the instance may hold no element when creation failed,
    // so getElement can return null.
    return new CGstCodecInstanceJPEGSW(logger_, settings_, direction, streamName);
}

// ---- MJPEG factory ------------------------------------------------------------------------------

std::int32_t CGstCodecFactory::getPayloadType(std::uint32_t direction) const
{
    if (direction == VIDEO_SEND)
        return txPayloadType_;
    if (direction == VIDEO_RECEIVE)
        return rxPayloadType_;
    logError(logger_, direction == VIDEO_DUPLEX
                          ? "getPayloadType: DIRECTION_DUPLEX not supported - using pt=%d!"
                          : "getPayloadType: Unknown codec/stream direction! Using pt=%d!",
             96);
    // Duplex and unknown directions log and fall back to payload type 96.
    return 96;
}

bool CGstCodecFactoryMjpeg::init(const CCodecMJPEGSettings& settings)
{
    if (initialised_) {
        logError(logger_, "CGstCodecFactoryMjpeg: This factory is already initialised!");
        return false;
    }
    mediaKind_ = settings.mediaKind;
    codecType_ = settings.codecType;
    implementation_ = settings.implementation;
    rxPayloadType_ = settings.rxPayloadType;
    txPayloadType_ = settings.txPayloadType;
    // Only "mjpeg-hardware" is refused; any other implementation string selects the software
    // codec.
    if (implementation_ == "mjpeg-hardware")
        logError(logger_, "CGstCodecMjpegFactory: No hardware codec available for your platform!");
    else
        codec_ = std::make_unique<CGstCodecJPEGSW>(logger_, name_);
    if (codec_ != nullptr && codec_->init(settings)) {
        initialised_ = true;
        return true;
    }
    logError(logger_, "CGstCodecFactoryMjpeg: Can not initialize codec (tried to use %s)!",
             implementation_.c_str());
    // A failed factory keeps no codec, so its createInstance then returns null.
    codec_.reset();
    return false;
}

CGstCodecInstance* CGstCodecFactoryMjpeg::createInstance(std::uint32_t direction,
                                                         const std::string& streamName)
{
    return codec_ != nullptr ? codec_->createInstance(direction, streamName) : nullptr;
}

GstElement* CGstCodecFactoryMjpeg::createPayloader(std::uint32_t direction,
                                                   const std::string& streamName)
{
    const std::string name = streamName + "_payload";
    if (direction == VIDEO_SEND) {
        GstElement* payloader = gst_element_factory_make("rtpjpegpay", name.c_str());
        if (payloader != nullptr) {
            // Only the payloader gets the payload type; the depayloader below gets none.
            g_object_set(payloader, "pt", static_cast<guint>(txPayloadType_), nullptr);
            logDebug(logger_, "set outgoing payload to %d!", txPayloadType_);
        }
        return payloader;
    }
    if (direction == VIDEO_RECEIVE)
        return gst_element_factory_make("rtpjpegdepay", name.c_str());
    logError(logger_, direction == VIDEO_DUPLEX ? "GStreamer does not support duplex codec/payload!"
                                                : "Unknown codec/stream direction!");
    return nullptr;
}

// ---- registry ----------------------------------------------------------------------------------

CGstCodecFactory* CGstCodecFactoryRegistry::find(const std::string& name)
{
    auto it = factories_.find(name);
    // Null for an unknown name; the pointer stays valid until that name is removed or replaced.
    return it != factories_.end() ? it->second.get() : nullptr;
}

void CGstCodecFactoryRegistry::add(std::unique_ptr<CGstCodecFactory> factory)
{
    // The name is read before the move; assigning over an existing entry destroys the earlier
    // factory.
    const std::string name = factory->getName();
    factories_[name] = std::move(factory);
}

void CGstCodecFactoryRegistry::remove(const std::string& name)
{
    // An unknown name is ignored.
    factories_.erase(name);
}

// ---- the MJPEG codec object --------------------------------------------------------------------

namespace {

// Registers its factory in the video subsystem's registry on init and removes that name again on
// destruction.
class CCodecMJPEG_impl final : public CCodecMJPEG
{
public:
    explicit CCodecMJPEG_impl(const std::string& name)
        : name_(name)
    {
    }
    ~CCodecMJPEG_impl() override
    {
        CVideoGst_impl* video = CVideoGst_impl::instance();
        // Removes the name only after a successful init and while the subsystem and its registry
        // exist; a factory that replaced this one under the same name is removed too.
        if (initialised_ && video != nullptr && video->getCodecRegistry() != nullptr)
            video->getCodecRegistry()->remove(name_);
        initialised_ = false;
    }
    std::uint32_t getMediaType() const override { return 2; }
    std::string getName() const override { return name_; }

    bool init(const CCodecMJPEGSettings& settings)
    {
        if (initialised_)
            return false;
        CVideoGst_impl* video = CVideoGst_impl::instance();
        CGstCodecFactoryRegistry* registry =
            video != nullptr ? video->getCodecRegistry() : nullptr;
        // The factory is built and initialised even without a registry, with a null logger, and is
        // then discarded by the check below.
        auto factory = std::make_unique<CGstCodecFactoryMjpeg>(
            registry != nullptr ? registry->getLogger() : nullptr, name_);
        if (!factory->init(settings) || registry == nullptr)
            return false;
        registry->add(std::move(factory));
        initialised_ = true;
        return true;
    }

private:
    std::string name_;
    bool initialised_ = false;
};

} // namespace

CCodecMJPEG* CCodecMJPEG::create(const std::string& name, const CCodecMJPEGSettings& settings)
{
    auto codec = std::make_unique<CCodecMJPEG_impl>(name);
    // On failure the unique_ptr deletes the object and null is returned; on success ownership
    // passes to the caller.
    if (!codec->init(settings))
        return nullptr;
    return codec.release();
}

} // namespace nukMedia
