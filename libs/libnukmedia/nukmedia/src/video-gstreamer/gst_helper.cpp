/*
 * Implements the static GStreamer helpers: a state change that waits out an asynchronous
 * transition, a test for linked pads, element creation with a printf-style name, registry checks
 * against the minimum versions defined here, bus-message tracing and small lookups. The only state
 * the functions keep is the message counter in dumpBusMessage, and each caller keeps the
 * references it passes in.
 */
#include "gst_helper.h"

#include <nukmedia/logger.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace nukMedia {

// Each entry is a factory name with major, minor and micro; checkElementVersion hands them to the
// registry, so jpegenc must be 1.0.8 or newer.
const CGstElementVersion kVersionAvdecH264 = {"avdec_h264", 1, 0, 1};
const CGstElementVersion kVersionX264enc = {"x264enc", 1, 0, 10};
const CGstElementVersion kVersionJpegdec = {"jpegdec", 1, 0, 8};
const CGstElementVersion kVersionJpegenc = {"jpegenc", 1, 0, 8};
const CGstElementVersion kVersionVideocrop = {"videocrop", 1, 2, 3};
// videoscale changes sizes only; the scaler converts formats as well.
const CGstElementVersion kVersionVideoConvertScale = {"videoconvertscale", 1, 22, 0};
const CGstElementVersion kVersionV4l2convert = {"v4l2convert", 1, 4, 5};

// Only an ASYNC answer is waited for. On timeout gst_element_get_state answers ASYNC again, which
// still counts as success here, so true does not mean the state was reached.
bool CGstHelper::setStateAndWait(GstElement* element, GstState state, std::uint32_t timeoutMs)
{
    GstStateChangeReturn result = gst_element_set_state(element, state);
    // The cast to GstClockTime comes before the multiplication: 5000 ms times GST_MSECOND is
    // 5,000,000,000 ns, which would overflow 32 bits.
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(element, nullptr, nullptr,
                                       static_cast<GstClockTime>(timeoutMs) * GST_MSECOND);
    return result != GST_STATE_CHANGE_FAILURE;
}

bool CGstHelper::elementIsLinked(CLoggerInterface* logger, GstElement* element, int which)
{
    // Any value other than PADS_SOURCE or PADS_SINK, PADS_ALL included, iterates every pad.
    GstIterator* it = which == PADS_SOURCE ? gst_element_iterate_src_pads(element)
                      : which == PADS_SINK ? gst_element_iterate_sink_pads(element)
                                           : gst_element_iterate_pads(element);
    bool linked = false;
    bool done = false;
    GValue item = G_VALUE_INIT;
    // The loop ends at the first linked pad, at the end of the pads, or on an iterator error.
    while (!done && !linked) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            linked = gst_pad_is_linked(GST_PAD(g_value_get_object(&item)));
            // Resetting releases the pad held in item before the next call fills it again.
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            // After the pad list changed the iteration restarts from the first pad; linked is
            // still false here, because finding a link ends the loop.
            gst_iterator_resync(it);
            break;
        case GST_ITERATOR_ERROR:
            logError(logger, "elementIsLinked: error iterating the pads of %s",
                     GST_ELEMENT_NAME(element));
            done = true;
            break;
        case GST_ITERATOR_DONE:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return linked;
}

// Formats the name into a 256-byte stack buffer first; a longer name, for example 300 characters,
// reports length 300 and is formatted again into a heap buffer of 301 bytes.
GstElement* CGstHelper::makeElement(const char* factory, const char* nameFormat, ...)
{
    char small[256];
    va_list args;
    va_start(args, nameFormat);
    const int length = std::vsnprintf(small, sizeof small, nameFormat, args);
    va_end(args);
    // A formatting error gives null without creating an element.
    if (length < 0)
        return nullptr;
    if (static_cast<std::size_t>(length) < sizeof small)
        return gst_element_factory_make(factory, small);
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    // The list is started again because the first vsnprintf used it up.
    va_start(args, nameFormat);
    std::vsnprintf(large.data(), large.size(), nameFormat, args);
    va_end(args);
    // Returns a new element with a floating reference, or null when the factory is unknown.
    return gst_element_factory_make(factory, large.data());
}

bool CGstHelper::checkElementVersion(const CGstElementVersion& version)
{
    // True when the registered feature has this version or a newer one.
    return gst_registry_check_feature_version(gst_registry_get(), version.name,
                                              static_cast<guint>(version.major),
                                              static_cast<guint>(version.minor),
                                              static_cast<guint>(version.micro)) != FALSE;
}

bool CGstHelper::checkDevice(const std::string&, const std::string&)
{
    // Answers false whatever the arguments.
    return false;
}

void CGstHelper::dumpBusMessage(GstObject* source, GstMessage* message)
{
    // A process-wide atomic counter gives each message its own number even when several buses
    // print at once.
    static std::atomic<unsigned> sequence{0};
    const unsigned number = ++sequence;
    const char* type = GST_MESSAGE_TYPE_NAME(message);
    if (source != nullptr && GST_IS_ELEMENT(source)) {
        g_print("Got message #%05u from element '%s' (%s): ", number, GST_OBJECT_NAME(source),
                type);
    } else if (source != nullptr && GST_IS_PAD(source)) {
        GstObject* parent = GST_OBJECT_PARENT(source);
        // A pad without a parent prints '' in place of the element name.
        const char* parentName = parent != nullptr ? GST_OBJECT_NAME(parent) : "''";
        const char* padName = GST_OBJECT_NAME(source);
        g_print("Got message #%05u from pad '%s:%s' (%s): ",
                number, parentName != nullptr ? parentName : "(NULL)",
                padName != nullptr ? padName : "''", type);
    } else if (source != nullptr) {
        g_print("Got message #%05u from object '%s' (%s): ", number,
                GST_OBJECT_NAME(source) != nullptr ? GST_OBJECT_NAME(source) : "(NULL)", type);
    } else {
        g_print("Got message #%05u (%s): ", number, type);
    }
    // A message without a structure prints only its prefix and a note.
    const GstStructure* structure = gst_message_get_structure(message);
    if (structure != nullptr) {
        gchar* text = gst_structure_to_string(structure);
        g_print("%s\n", text);
        g_free(text);
    } else {
        g_print("no message details\n");
    }
}

const char* CGstHelper::rawFormatName(int number)
{
    switch (number) {
    case 0:
        return "I420";
    case 1:
        return "YV12";
    case 2:
        return "YUY2";
    case 3:
        return "UYVY";
    case 4:
        return "YVYU";
    case 5:
        return "YUYV";
    case 6:
        return "RGBx";
    case 7:
        return "BGRx";
    case 9:
        return "Y42B";
    default:
        // Number 8 has no case and, like negative or larger numbers, gives null.
        return nullptr;
    }
}

bool CGstHelper::versionAccepted(unsigned major, unsigned minor, unsigned micro, unsigned nano)
{
    if (major != 1)
        return major > 1;
    if (minor != 2)
        return minor > 2;
    return micro > 2 || (micro == 2 && nano > 0);
}

int CGstHelper::refCount(gpointer object)
{
    // Reads the count without taking a reference; null answers 0.
    return object != nullptr ? static_cast<int>(GST_OBJECT_REFCOUNT_VALUE(object)) : 0;
}

} // namespace nukMedia
