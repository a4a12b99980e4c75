#pragma once
// GStreamer helpers shared by the video subsystem, its streams and its elements.

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace nukMedia {

class CLoggerInterface;

// The part of a video media object that the video subsystem registers: its one element.
class CGstObject
{
public:
    virtual ~CGstObject() = default;
    GstElement* getGstElement() const { return gstElement_; }

protected:
    GstElement* gstElement_ = nullptr;
};

// The minimum version an element factory must have.
struct CGstElementVersion
{
    const char* name;
    int major;
    int minor;
    int micro;
};

extern const CGstElementVersion kVersionAvdecH264;
extern const CGstElementVersion kVersionX264enc;
extern const CGstElementVersion kVersionJpegdec;
extern const CGstElementVersion kVersionJpegenc;
extern const CGstElementVersion kVersionVideocrop;
extern const CGstElementVersion kVersionVideoConvertScale;
extern const CGstElementVersion kVersionV4l2convert;

enum PadSelection { PADS_SOURCE = 1, PADS_SINK = 2, PADS_ALL = 3 };

class CGstHelper
{
public:
    // Sets the state; an asynchronous change is waited for at most `timeoutMs`. False only
    // when GStreamer reports a failure.
    static bool setStateAndWait(GstElement* element, GstState state, std::uint32_t timeoutMs);
    // Whether one of the selected pads is linked; an iterator error is logged and answers
    // false.
    static bool elementIsLinked(CLoggerInterface* logger, GstElement* element, int which);
    static GstElement* makeElement(const char* factory, const char* nameFormat, ...)
        __attribute__((format(printf, 2, 3)));
    static bool checkElementVersion(const CGstElementVersion& version);
    // Whether a hardware element may use the video device; there is no such device here.
    static bool checkDevice(const std::string& devicePath, const std::string& what);
    static void dumpBusMessage(GstObject* source, GstMessage* message);
    // GStreamer's name of the library's raw format number; null for an unknown number.
    static const char* rawFormatName(int number);
    // Whether a GStreamer run-time version is recent enough (1.2.3, or 1.2.2 with nano > 0).
    static bool versionAccepted(unsigned major, unsigned minor, unsigned micro, unsigned nano);
    // The reference count of a GStreamer object, for trace lines.
    static int refCount(gpointer object);
};

// Takes a reference that the caller owns: sinks a floating reference, else adds one.
inline GstElement* ownReference(GstElement* element)
{
    return element != nullptr ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr;
}

} // namespace nukMedia
