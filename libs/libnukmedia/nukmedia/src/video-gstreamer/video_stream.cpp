// RTP JPEG video streams: a bin that receives RTP from a UDP port, removes the jitter and
// decodes, or encodes and sends RTP to a remote address.

#include "gst_handover.h"
#include "gst_helper.h"
#include "video_codec.h"
#include "video_gst.h"

#include <nukmedia/logger.h>
#include <nukmedia/system.h>

#include <gio/gio.h>

#include <sys/socket.h>

#include <memory>

namespace nukMedia {
namespace {

// The kernel receive buffer a receiving stream asks for (udpsrc tries SO_RCVBUF, then
// SO_RCVBUFFORCE): room for a burst of several door-camera frames while the streaming thread
// is busy. Without privilege Linux grants at most net.core.rmem_max.
constexpr gint kReceiveBufferBytes = 1 << 20;

bool addressIsMulticast(CLoggerInterface* logger, const std::string& host)
{
    GInetAddress* address = g_inet_address_new_from_string(host.c_str());
    if (address == nullptr) {
        logTrace(logger, "gst_addr_is_multicast: resolving IP address for host %s", host.c_str());
        GResolver* resolver = g_resolver_get_default();
        GList* results = g_resolver_lookup_by_name(resolver, host.c_str(), nullptr, nullptr);
        g_object_unref(resolver);
        if (results == nullptr)
            return false;
        // Only the first resolved address is used. It gets its own reference first, because
        // g_resolver_free_addresses drops the list's references to all entries.
        address = G_INET_ADDRESS(g_object_ref(results->data));
        g_resolver_free_addresses(results);
    }
    gchar* text = g_inet_address_to_string(address);
    logTrace(logger, "gst_addr_is_multicast: IP address for host %s is %s", host.c_str(), text);
    g_free(text);
    const bool multicast = g_inet_address_get_is_multicast(address) != FALSE;
    g_object_unref(address);
    return multicast;
}

// A stream is at once the public CVideoStream and a CGstObject. After a successful build,
// gstElement_ holds the bin, and the subsystem's registry holds the object under its owner's
// object id. Building happens once, through create. Teardown undoes the registration, the state
// and the probe in the destructor.
class CVideoStream_impl final : public CVideoStream, public CGstObject
{
public:
    CVideoStream_impl(CLoggerInterface* logger, CSystem* system, const std::string& name,
                      std::uint32_t portId, CMediaObject* owner)
        : logger_(logger)
        , system_(system)
        , name_(name)
        , portId_(portId)
        , owner_(owner)
    {
    }
    ~CVideoStream_impl() override;

    bool build(const std::string& codecName, std::uint32_t direction, std::uint32_t remotePort,
               const std::string& remoteHost, std::uint32_t localPort,
               const std::string& localHost);

    // start and resume both drive the bin to PLAYING, and stop and pause both drive it to PAUSED.
    // Each waits up to 500 ms through run; trigger does nothing and reports success.
    bool start() override { return run("starting/resuming Stream", GST_STATE_PLAYING); }
    bool resume() override { return run("starting/resuming Stream", GST_STATE_PLAYING); }
    bool stop() override { return run("pausing Stream", GST_STATE_PAUSED); }
    bool pause() override { return run("pausing Stream", GST_STATE_PAUSED); }
    bool trigger() override { return true; }

private:
    // Returns false without touching GStreamer when no bin was built; otherwise the result of the
    // state change and the wait.
    bool run(const char* text, GstState state)
    {
        logDebug(logger_, "%s", text);
        return gstElement_ != nullptr && CGstHelper::setStateAndWait(gstElement_, state, 500);
    }
    GstElement* buildSend(CGstCodecFactory* factory, std::uint32_t remotePort,
                          const std::string& remoteHost, std::uint32_t localPort,
                          const std::string& localHost);
    GstElement* buildReceive(CGstCodecFactory* factory, std::uint32_t localPort,
                             const std::string& remoteHost);
    bool makeCodec(CGstCodecFactory* factory, std::uint32_t direction);
    // Logs the receive buffer the socket of the UDP source got, each time its stream starts
    // (on the streaming thread).
    static GstPadProbeReturn onSourceEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    void logReceiveBuffer() const;

    CLoggerInterface* logger_;
    CSystem* system_;
    std::string name_;
    std::uint32_t portId_;
    CMediaObject* owner_;
    // Set before building so that a second build call is refused. It is cleared again only when no
    // bin came out, so the destructor skips teardown exactly when nothing was built.
    bool initialised_ = false;
    // True only when addElement accepted the stream; the destructor calls removeElement only then.
    bool registered_ = false;
    std::unique_ptr<CGstCodecInstance> codec_;
    // The codec instance's element; once added to the bin, the bin holds it.
    GstElement* codecElement_ = nullptr;
    GstElement* udpSource_ = nullptr; // owned by the bin
    // Non-zero only on a receiving stream whose UDP source got the event probe.
    gulong sourceProbe_ = 0;
};

// The direction chooses the codec instance's role, and codec_ owns that instance. Either failure
// leaves the caller to unref the bin it was building.
bool CVideoStream_impl::makeCodec(CGstCodecFactory* factory, std::uint32_t direction)
{
    codec_.reset(factory->createInstance(direction, name_));
    if (codec_ == nullptr) {
        logError(logger_, "Can not create codec instance!");
        return false;
    }
    codecElement_ = codec_->getElement();
    if (codecElement_ == nullptr) {
        logError(logger_, "Can not create codec element!");
        return false;
    }
    return true;
}

// Sees every downstream event leaving udpsrc and always lets it pass. Only STREAM_START, sent each
// time the source starts streaming, leads to the receive-buffer log line. The takeOver/handOver
// pair brackets the probe's use of the stream pointer.
GstPadProbeReturn CVideoStream_impl::onSourceEvent(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    takeOver(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START)
        static_cast<const CVideoStream_impl*>(data)->logReceiveBuffer();
    handOver(data);
    return GST_PAD_PROBE_OK;
}

// The "used-socket" property is null until udpsrc has opened its socket. When it is set,
// g_object_get returns a reference, which the unref at the end balances.
void CVideoStream_impl::logReceiveBuffer() const
{
    GSocket* socket = nullptr;
    g_object_get(udpSource_, "used-socket", &socket, nullptr);
    if (socket == nullptr) {
        logDebug(logger_, "%s: no receive socket to read the buffer size from", name_.c_str());
        return;
    }
    gint reported = 0;
    GError* error = nullptr;
    // For example, a grant of 1048576 bytes is reported as 2097152 and logged as 1048576, next to
    // the 1048576 asked.
    if (g_socket_get_option(socket, SOL_SOCKET, SO_RCVBUF, &reported, &error)) {
        // Linux doubles the size it grants for its bookkeeping and reports the doubled value.
        logDebug(logger_, "%s: receive buffer of %d bytes granted (%d asked)", name_.c_str(),
                 reported / 2, kReceiveBufferBytes);
    } else {
        logDebug(logger_, "%s: receive buffer size unknown: %s", name_.c_str(),
                 error != nullptr ? error->message : "");
        g_clear_error(&error);
    }
    g_object_unref(socket);
}

// Builds the bin codec → payloader → udpsink, named after the stream, and exposes the codec's sink
// pad as the bin's "sink" ghost pad for the element feeding the stream. async FALSE keeps the sink
// from holding up state changes while waiting for a first buffer. auto-multicast joins the group
// when the remote host is multicast.
GstElement* CVideoStream_impl::buildSend(CGstCodecFactory* factory, std::uint32_t remotePort,
                                         const std::string& remoteHost, std::uint32_t localPort,
                                         const std::string& localHost)
{
    GstElement* sink = CGstHelper::makeElement("udpsink", "%s_sink", name_.c_str());
    if (sink == nullptr) {
        logError(logger_, "Can not create UDPsink element!");
        return nullptr;
    }
    // From here each failure unrefs the bin, which also drops the children already added to it.
    GstElement* bin = gst_bin_new(name_.c_str());
    gst_bin_add(GST_BIN(bin), sink);
    g_object_set(sink, "async", FALSE, "host", remoteHost.c_str(), "port",
                 static_cast<gint>(remotePort), "auto-multicast", TRUE, nullptr);
    if (localPort != 0 || !localHost.empty())
        g_object_set(sink, "bind-port", static_cast<gint>(localPort), "bind-address",
                     localHost.c_str(), nullptr);
    if (!makeCodec(factory, VIDEO_SEND)) {
        gst_object_unref(bin);
        return nullptr;
    }
    GstElement* payloader = factory->createPayloader(VIDEO_SEND, name_);
    if (payloader == nullptr) {
        logError(logger_, "Cannot create payload element!");
        gst_object_unref(bin);
        return nullptr;
    }
    // After this add the bin holds the codec element; the link must run codec, payloader, sink in
    // that order.
    gst_bin_add_many(GST_BIN(bin), codecElement_, payloader, nullptr);
    if (!gst_element_link_many(codecElement_, payloader, sink, nullptr)) {
        logError(logger_, "Cannot create tx stream element! (stream link)");
        gst_object_unref(bin);
        return nullptr;
    }
    // The ghost pad is activated before it is added so that it can pass data as soon as the bin is
    // linked.
    GstPad* pad = gst_element_get_static_pad(codecElement_, "sink");
    GstPad* ghost = gst_ghost_pad_new("sink", pad);
    gst_object_unref(pad);
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(bin, ghost);
    return bin;
}

// Builds the bin udpsrc → rtpjitterbuffer → depayloader → codec → capsfilter, and exposes the
// capsfilter's src pad as the bin's "src" ghost pad. UDP packets carry no caps, so the source is
// given RTP caps: video media, the 90000 Hz RTP video clock, and the factory's encoding name and
// receive payload type. The jitter buffer and depayloader need these to work. The jitter buffer's
// latency property is set to 100 ms.
GstElement* CVideoStream_impl::buildReceive(CGstCodecFactory* factory, std::uint32_t localPort,
                                            const std::string& remoteHost)
{
    GstElement* source = CGstHelper::makeElement("udpsrc", "%s_src", name_.c_str());
    if (source == nullptr) {
        logError(logger_, "Can not create UDPsrc element!");
        return nullptr;
    }
    GstElement* bin = gst_bin_new(name_.c_str());
    gst_bin_add(GST_BIN(bin), source);
    g_object_set(source, "port", static_cast<gint>(localPort), "buffer-size", kReceiveBufferBytes,
                 nullptr);
    // Kept for logReceiveBuffer and for removing the probe; the bin holds the element.
    udpSource_ = source;
    GstPad* sourcePad = gst_element_get_static_pad(source, "src");
    // The probe may fire on the streaming thread as soon as it is added, so the handOver comes
    // first. The destructor's takeOver after removing the probe closes the pair.
    handOver(this);
    sourceProbe_ = gst_pad_add_probe(sourcePad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                                     &CVideoStream_impl::onSourceEvent, this, nullptr);
    gst_object_unref(sourcePad);
    // An empty remote host skips the lookup and leaves the source on unicast. For a multicast host
    // the group goes into "address" where the udpsrc class has that property, and otherwise into
    // "multicast-group".
    if (!remoteHost.empty() && addressIsMulticast(logger_, remoteHost)) {
        g_object_set(source, "auto-multicast", TRUE, nullptr);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "address") != nullptr)
            g_object_set(source, "address", remoteHost.c_str(), nullptr);
        else
            g_object_set(source, "multicast-group", remoteHost.c_str(), nullptr);
    }
    if (!makeCodec(factory, VIDEO_RECEIVE)) {
        gst_object_unref(bin);
        return nullptr;
    }
    GstElement* depayloader = factory->createPayloader(VIDEO_RECEIVE, name_);
    if (depayloader == nullptr) {
        logError(logger_, "Cannot create payload element!");
        gst_object_unref(bin);
        return nullptr;
    }
    gst_bin_add(GST_BIN(bin), depayloader);
    const std::string encoding = factory->getEncodingName();
    GstCaps* caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video",
                                        "clock-rate", G_TYPE_INT, 90000, "encoding-name",
                                        G_TYPE_STRING, encoding.c_str(), "payload", G_TYPE_INT,
                                        factory->getPayloadType(VIDEO_RECEIVE), nullptr);
    g_object_set(source, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstElement* jitter = CGstHelper::makeElement("rtpjitterbuffer", "%s_jitter", name_.c_str());
    if (jitter == nullptr) {
        logError(logger_, "Can not create jitterbuffer element!");
        gst_object_unref(bin);
        return nullptr;
    }
    gst_bin_add(GST_BIN(bin), jitter);
    g_object_set(jitter, "latency", 100, nullptr);
    GstElement* filter =
        CGstHelper::makeElement("capsfilter", "%s_streamcodeccaps", name_.c_str());
    if (filter == nullptr) {
        logError(logger_, "Can not create codec-caps element in stream!");
        gst_object_unref(bin);
        return nullptr;
    }
    gst_bin_add_many(GST_BIN(bin), codecElement_, filter, nullptr);
    // The link must follow this order, because the codec works on depayloaded frames and the
    // capsfilter's src pad becomes the ghost pad.
    if (!gst_element_link_many(source, jitter, depayloader, codecElement_, filter, nullptr)) {
        logError(logger_, "Cannot create rx stream element! (link stream)");
        gst_object_unref(bin);
        return nullptr;
    }
    GstPad* pad = gst_element_get_static_pad(filter, "src");
    GstPad* ghost = gst_ghost_pad_new("src", pad);
    gst_object_unref(pad);
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(bin, ghost);
    return bin;
}

// Accepts only VIDEO_SEND or VIDEO_RECEIVE with a codec factory found by name in the live
// subsystem's registry; duplex and other values fail. No live subsystem means no registry and no
// factory, so that case fails too. On success the bin goes into gstElement_, and the result is
// whether the registry accepted the stream.
bool CVideoStream_impl::build(const std::string& codecName, std::uint32_t direction,
                              std::uint32_t remotePort, const std::string& remoteHost,
                              std::uint32_t localPort, const std::string& localHost)
{
    if (initialised_) {
        logError(logger_, "stream was initialised previously!");
        return false;
    }
    initialised_ = true;
    CVideoGst_impl* video = CVideoGst_impl::instance();
    CGstCodecFactoryRegistry* registry = video != nullptr ? video->getCodecRegistry() : nullptr;
    CGstCodecFactory* factory = registry != nullptr ? registry->find(codecName) : nullptr;
    GstElement* bin = nullptr;
    if (direction == VIDEO_DUPLEX) {
        logError(logger_, "Cannot create stream element -duplex direction not supported in video "
                          "mode");
    } else if (direction != VIDEO_SEND && direction != VIDEO_RECEIVE) {
        logError(logger_, "Cannot create stream element - unknown direction");
    } else if (factory == nullptr) {
        logError(logger_, "Can not find codec factory for '%s'!", codecName.c_str());
    } else if (direction == VIDEO_SEND) {
        bin = buildSend(factory, remotePort, remoteHost, localPort, localHost);
    } else {
        bin = buildReceive(factory, localPort, remoteHost);
    }
    if (bin == nullptr) {
        logError(logger_, "Could not create Video Stream!");
        initialised_ = false;
        return false;
    }
    gstElement_ = ownReference(bin);
    logInfo(logger_, "Adding %s to VideoManager 0x%p", name_.c_str(), static_cast<void*>(video));
    // video cannot be null here, because a non-null bin needs a factory, a factory needs a
    // registry, and a registry needs the live subsystem. When registration fails, initialised_
    // stays true, so the destructor still tears the bin down.
    registered_ = video->addElement(this, owner_->getObjectId());
    return registered_;
}

// The order matters. removeElement first stops the connection lists using this object's ports
// while the bin still exists. Then the NULL state ends the streaming thread, so the probe can be
// removed without racing it. Last come the codec instance and our bin reference.
CVideoStream_impl::~CVideoStream_impl()
{
    if (!initialised_) {
        logInfo(logger_, "No streaming instance to destroy");
        return;
    }
    if (gstElement_ == nullptr)
        return;
    CVideoGst_impl* video = CVideoGst_impl::instance();
    if (registered_ && video != nullptr)
        video->removeElement(owner_->getObjectId());
    gst_element_set_state(gstElement_, GST_STATE_NULL);
    // The streaming thread has ended: the probe cannot run any more.
    if (sourceProbe_ != 0) {
        GstPad* sourcePad = gst_element_get_static_pad(udpSource_, "src");
        gst_pad_remove_probe(sourcePad, sourceProbe_);
        gst_object_unref(sourcePad);
        takeOver(this);
    }
    logTrace(logger_, "destroy: refcount of element %s: %d", GST_ELEMENT_NAME(gstElement_),
             CGstHelper::refCount(gstElement_));
    // The bin takes its children with it; the codec's probes go with the instance.
    codec_.reset();
    // Drops the reference taken in build; the bin's children go with it.
    gst_object_unref(gstElement_);
    gstElement_ = nullptr;
}

} // namespace

// An owner is required because registration uses its object id. When build fails, the unique_ptr
// deletes the stream: its destructor returns early if no bin was built, and otherwise unregisters
// nothing and unrefs the bin.
CVideoStream* CVideoStream::create(CLoggerInterface* logger, CSystem* system,
                                   const std::string& streamName, const std::string& codecName,
                                   std::uint32_t direction, std::uint32_t remotePort,
                                   const std::string& remoteHost, std::uint32_t localPort,
                                   const std::string& localHost, std::uint32_t /*extra*/,
                                   std::uint32_t portId, CMediaObject* owner)
{
    if (owner == nullptr)
        return nullptr;
    auto stream = std::make_unique<CVideoStream_impl>(logger, system, streamName, portId, owner);
    if (!stream->build(codecName, direction, remotePort, remoteHost, localPort, localHost))
        return nullptr;
    return stream.release();
}

} // namespace nukMedia
