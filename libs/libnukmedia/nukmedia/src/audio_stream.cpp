// RTP stream objects: an audio stream in the object handler, or a video stream, behind one
// port. A sending stream's port is a sink (it takes what is to be sent), a receiving stream's
// a source.

#include <nukmedia/audio.h>

#include <nukmedia/logger.h>
#include <nukmedia/video.h>
#include <nukmedia/wrapper_pj.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>

namespace nukMedia {
namespace {

// An IPv4 or IPv6 address in numeric form, or empty.
bool isIpAddress(const std::string& text)
{
    // Empty counts as acceptable here, and init decides where empty is allowed. An empty local
    // address therefore passes.
    if (text.empty())
        return true;
    // Sized for an IPv6 address, which also holds an IPv4 one. inet_pton returns 1 only on a
    // successful parse.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Reached only through CStream::create, which deletes the object when init fails.
class CStream_impl final : public CStream
{
public:
    CStream_impl(const std::string& name, CSystem* system)
        : CStream(name, system)
        , system_(system)
    {
    }
    ~CStream_impl() override;

    bool init(const std::string& remoteAddress, std::uint32_t remotePort,
              const std::string& localAddress, std::uint32_t localPort,
              const std::string& codecName, std::uint32_t direction, std::uint32_t extra);

    std::uint32_t getObjectType() const override { return OBJECT_TYPE_STREAM; }
    std::uint32_t getCategory() const override { return category_; }
    bool trigger() override;
    bool start() override;
    bool pause() override;
    bool resume() override;
    std::uint32_t getAudioPortId() override;
    std::uint32_t getVideoPortId() override;

private:
    // Logs printf-style, sets the error only for a nonzero code and always returns false, so
    // `return fail(...)` ends the caller.
    bool fail(std::int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool changeState(std::uint32_t state, const char* unknownClass);

    CSystem* system_;
    std::uint32_t direction_ = 0;
    std::string codecName_;
    std::uint32_t category_ = 0;
    std::uint32_t portId_ = 0;
    std::uint32_t objectIndex_ = 0;
    std::unique_ptr<CVideoStream> video_;
};

bool CStream_impl::fail(std::int32_t code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CLoggerInterface* logger = getObjectLogger();
    if (logger != nullptr)
        logger->log(LOG_ERROR, format, args);
    va_end(args);
    if (code != 0)
        setError(code);
    return false;
}

bool CStream_impl::init(const std::string& remoteAddress, std::uint32_t remotePort,
                        const std::string& localAddress, std::uint32_t localPort,
                        const std::string& codecName, std::uint32_t direction,
                        std::uint32_t extra)
{
    CCodecManagerInterface* codecs = system_->getCodecManager();
    // The codec's kind picks audio or video. A missing codec manager yields 0 and fails like an
    // unknown codec, with no error code set.
    const std::uint32_t kind = codecs != nullptr ? codecs->getCodecKind(codecName) : 0;
    if (kind != PORT_MEDIA_AUDIO && kind != PORT_MEDIA_VIDEO)
        return fail(0, "Could not create Stream - invalid codec: %s", codecName.c_str());
    const std::uint32_t category = kind == PORT_MEDIA_AUDIO ? CATEGORY_AUDIO : CATEGORY_VIDEO;

    PortRecord record;
    record.owner = this;
    record.media = kind;
    record.kind = PORT_KIND_OTHER;
    switch (direction) {
    case STREAM_SEND:
        record.direction = PORT_SINK;
        break;
    case STREAM_RECEIVE:
        record.direction = PORT_SOURCE;
        break;
    case STREAM_BOTH:
        record.direction = PORT_DUPLEX;
        break;
    default:
        return fail(0, "Could not create Stream - invalid direction: %u", direction);
    }
    // Stored before the address checks; a failed init deletes the object anyway.
    direction_ = direction;

    // Only a receiving stream may leave the remote address empty.
    if ((remoteAddress.empty() && direction != STREAM_RECEIVE) ||
        !isIpAddress(remoteAddress))
        return fail(ERROR_STREAM_REMOTE_ADDRESS, "Could not create Stream - wrong remote IP address: %s",
                    remoteAddress.c_str());
    if (!isIpAddress(localAddress))
        return fail(ERROR_STREAM_LOCAL_ADDRESS, "Could not create Stream - wrong local IP address: %s",
                    localAddress.c_str());
    if (!CWrapperPj::isValidPort(remotePort))
        return fail(ERROR_STREAM_REMOTE_PORT, "Could not create Stream - invalid remote port: %u",
                    remotePort);
    if (!CWrapperPj::isValidPort(localPort))
        return fail(ERROR_STREAM_LOCAL_PORT, "Could not create Stream - invalid local port: %u",
                    localPort);

    codecName_ = codecName;
    // The port is assigned only after every argument check passes, so a rejected argument never
    // takes a port.
    portId_ = assignPort(record);
    if (category == CATEGORY_AUDIO) {
        if (portId_ != 0)
            objectIndex_ = CWrapperPj::createStreamObject(getName(), codecName, direction,
                                                          remotePort, remoteAddress, localPort,
                                                          localAddress, 1, portId_, extra != 0);
        if (objectIndex_ == 0)
            return fail(ERROR_STREAM_AUDIO, "Could not create Audio Stream!");
    } else {
        if (portId_ != 0)
            video_.reset(CVideoStream::create(getObjectLogger(), system_, getName(), codecName,
                                              direction, remotePort, remoteAddress, localPort,
                                              localAddress, extra, portId_, this));
        if (!video_)
            return fail(ERROR_STREAM_VIDEO, "Could not create Video Stream!");
    }
    // Set only on success. Until then the category stays 0, and changeState on such a stream
    // reports the unknown-class error.
    category_ = category;
    logInfo(getObjectLogger(), "Stream initialised");
    return true;
}

CStream_impl::~CStream_impl()
{
    logInfo(getObjectLogger(), "Destroying stream");
    // Only a created audio object is destroyed; the video stream goes through its owning pointer.
    if (objectIndex_ != 0)
        CWrapperPj::destroyStreamObject(objectIndex_);
    video_.reset();
}

bool CStream_impl::trigger()
{
    // Only a send-only video stream is triggered; every other stream returns true without doing
    // anything.
    if (category_ == CATEGORY_VIDEO && direction_ == STREAM_SEND && video_)
        return video_->trigger();
    return true;
}

bool CStream_impl::changeState(std::uint32_t state, const char* unknownClass)
{
    // Audio hands both state and direction to the wrapper. Video maps 0 to start and 1 to pause,
    // and any other value resumes.
    if (category_ == CATEGORY_AUDIO)
        return CWrapperPj::changeStreamState(objectIndex_, state, direction_);
    if (category_ == CATEGORY_VIDEO && video_) {
        switch (state) {
        case 0:
            return video_->start();
        case 1:
            return video_->pause();
        default:
            return video_->resume();
        }
    }
    // The message goes through "%s" so it is never read as a format string itself.
    return fail(ERROR_STREAM_CLASS, "%s", unknownClass);
}

bool CStream_impl::start()
{
    return changeState(0, "Could not start Stream, unknown Class!");
}

bool CStream_impl::pause()
{
    return changeState(1, "Could not pause Stream, unknown Class!");
}

bool CStream_impl::resume()
{
    return changeState(2, "Could not resume Stream, unknown Class!");
}

std::uint32_t CStream_impl::getAudioPortId()
{
    // Both getters return the one shared port. Asking for the other kind sets
    // ERROR_STREAM_WRONG_PORT_KIND and returns 0.
    if (category_ != CATEGORY_AUDIO) {
        fail(ERROR_STREAM_WRONG_PORT_KIND, "This is not an audio object, returning invalid AudioPortId");
        return 0;
    }
    return portId_;
}

std::uint32_t CStream_impl::getVideoPortId()
{
    if (category_ != CATEGORY_VIDEO) {
        fail(ERROR_STREAM_WRONG_PORT_KIND, "This is not a video object, returning invalid VideoPortId");
        return 0;
    }
    return portId_;
}

} // namespace

CStream* CStream::create(const std::string& objectName, CSystem* system,
                         const std::string& remoteAddress, std::uint32_t remotePort,
                         const std::string& localAddress, std::uint32_t localPort,
                         const std::string& codecName, std::uint32_t direction,
                         std::uint32_t extra)
{
    auto* stream = new CStream_impl(objectName, system);
    if (!stream->init(remoteAddress, remotePort, localAddress, localPort, codecName, direction,
                      extra)) {
        const std::int32_t reason = stream->getError();
        delete stream;
        // A failure with code 0, such as an invalid codec or direction, leaves the previous last
        // error as it was.
        if (reason != 0)
            CErrors::setLastError(reason);
        return nullptr;
    }
    return stream;
}

} // namespace nukMedia
