#pragma once
// Video of the media library on GStreamer: the video subsystem (one per process, made by the
// system object), video codecs, RTP JPEG video streams and the video elements (test source,
// scaler, snapshot, external sink).
//
// Threads: everything here is created, used and destroyed on one thread (the caller's, in
// the client the facade's executer thread). GStreamer bus messages are handled on the
// subsystem's own thread "mainloop", which runs a GLib main context of its own (never the
// default context, which the GUI thread iterates). The snapshot's done callback runs on
// "mainloop"; the external sink's stream events on "timerThread".

#include <nukmedia/errors.h>
#include <nukmedia/media_connections.h>
#include <nukmedia/media_object.h>
#include <nukmedia/settings.h>
#include <nukmedia/system.h>

#include <cstdint>
#include <list>
#include <string>

typedef struct _GstElement GstElement;

namespace nukMedia {

class CSystem;
class CLoggerInterface;

// A video device; nothing in this system creates one.
class CVideoDevice
{
public:
    virtual std::string getName() const = 0;
    virtual std::string getDescription() const = 0;
    virtual ~CVideoDevice() = default;
};

class CVideoInterface
{
public:
    virtual std::list<CVideoDevice*> getDevices() = 0;
    virtual CVideoSettings getSettings() = 0;
    // Single pairs are refused: video paths are started as connection lists.
    virtual bool connectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId) = 0;
    // Starts the list when it is marked active; otherwise does nothing and answers true.
    virtual bool connect(CMediaConnections& connections) = 0;
    virtual bool disconnectPorts(std::uint32_t sourcePortId, std::uint32_t sinkPortId) = 0;
    virtual bool stopConnection(const std::string& name) = 0;
    virtual bool disconnect(CMediaConnections& connections) = 0;
    virtual bool start(CMediaConnections& connections) = 0;
    virtual bool stop(CMediaConnections& connections) = 0;
    virtual bool stopConnections(CMediaConnections& connections) = 0;
    virtual ~CVideoInterface() = default;
};

// ---- codecs

enum VideoDirection { VIDEO_SEND = 1, VIDEO_RECEIVE = 2, VIDEO_DUPLEX = 3 };

struct CVideoCodecSettings
{
    std::int32_t mediaKind = 2;
    std::int32_t codecType = 2; // 1 H.264, 2 MJPEG
    std::string implementation = "software";
    std::int32_t rxPayloadType = 26;
    std::int32_t txPayloadType = 26;
    std::int32_t quality = 85;
    std::int32_t bitrate = 0; // kbit/s; 0: no rate control
};

struct CCodecMJPEGSettings : CVideoCodecSettings
{
};

struct CCodecH264Settings : CVideoCodecSettings
{
    CCodecH264Settings()
    {
        codecType = 1;
        rxPayloadType = 96;
        txPayloadType = 96;
        quality = 0;
        bitrate = 2048;
    }
    std::int32_t profile = 0;
};

// The MJPEG codec: while it exists, streams find its GStreamer factory under its name. Made
// after the video subsystem; media type 2 (video) for the codec manager.
class CCodecMJPEG : public CCodecInterface
{
public:
    static CCodecMJPEG* create(const std::string& name, const CCodecMJPEGSettings& settings);
    ~CCodecMJPEG() override = default;
};

// ---- streams

// RTP JPEG over UDP: direction 1 sends what reaches its sink port, 2 receives and decodes to
// its source port. Made by the owning stream object, whose id the stream's element is
// registered under, and whose port `portId` is.
class CVideoStream
{
public:
    static CVideoStream* create(CLoggerInterface* logger, CSystem* system,
                                const std::string& streamName, const std::string& codecName,
                                std::uint32_t direction, std::uint32_t remotePort,
                                const std::string& remoteHost, std::uint32_t localPort,
                                const std::string& localHost, std::uint32_t extra,
                                std::uint32_t portId, CMediaObject* owner);
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual bool trigger() = 0;
    virtual ~CVideoStream() = default;
};

// ---- elements

struct CVideoScalerSettings
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t cropMode = 0; // 1: scale up by the zoom and crop a window of width x height
    std::int32_t zoom = 1;
    std::int32_t panX = 0;
    std::int32_t panY = 0;
    std::string deviceName;
    std::int32_t outputIoMode = 0;
    std::int32_t captureIoMode = 0;
};

struct CVideoSnapshotSettings
{
    std::int32_t mode = 0;
    // File-name pattern: exactly one integer conversion (such as %05d) and no other '%'.
    std::string location = "snapshot%05d.jpg";
    std::int32_t index = 0;
    std::int32_t maxFiles = 0; // 0: no limit
    std::int32_t quality = 85; // 0..100
};

struct CVideoSinkSettings
{
    std::int64_t tsOffset = 0; // ns
    bool sync = true;
};

class CVideoTestSrc : public CMediaObject, public CErrors
{
public:
    // Pattern 0..20 of the test picture.
    static CVideoTestSrc* create(const std::string& name, CSystem* system,
                                 const CVideoSettings& settings, std::uint32_t pattern);
    virtual std::uint32_t getPortId() = 0;
    virtual bool setPattern(std::uint32_t pattern) = 0;

protected:
    using CMediaObject::CMediaObject;
};

class CVideoScaler : public CMediaObject, public CErrors
{
public:
    static CVideoScaler* create(const std::string& name, CSystem* system,
                                const CVideoScalerSettings& settings, std::uint32_t unused);
    // Answers the zoom in force (100 without crop).
    virtual std::int32_t setZoom(std::int32_t percent) = 0;
    virtual bool setPan(std::int32_t x, std::int32_t y) = 0;
    virtual std::uint32_t getInputPortId() = 0;
    virtual std::uint32_t getOutputPortId() = 0;

protected:
    using CMediaObject::CMediaObject;
};

class CVideoSnapshot;

class CVideoSnapshotCB
{
public:
    // On "mainloop": a file was written; `count` is this object's number of snapshots so far.
    virtual void onSnapshotDone(CVideoSnapshot* snapshot, std::uint32_t count,
                                const std::string& fileName) = 0;
    virtual ~CVideoSnapshotCB() = default;
};

class CVideoSnapshot : public CMediaObject, public CErrors
{
public:
    static CVideoSnapshot* create(const std::string& name, CSystem* system,
                                  const CVideoSnapshotSettings& settings,
                                  CVideoSnapshotCB* callback);
    virtual std::uint32_t getPortId() = 0;
    // Encodes the latest frame that reached the object; true when the encoder took it.
    virtual bool trigger() = 0;

protected:
    using CMediaObject::CMediaObject;
};

class CVideoSinkExternalGst;

enum VideoStreamEvent { VIDEO_STREAM_DATA = 0, VIDEO_STREAM_NO_DATA = 2 };

class CVideoStreamEventCB
{
public:
    // On "timerThread": 0 data flows, 2 no data for the interval.
    virtual void onStreamEvent(CVideoSinkExternalGst* sink, int event) = 0;
    virtual ~CVideoStreamEventCB() = default;
};

class CVideoSinkExternalGst : public CMediaObject, public CErrors
{
public:
    // The element (a sink, or a bin with a "sink" pad) is the caller's; the object keeps a
    // reference while it uses it.
    static CVideoSinkExternalGst* create(const std::string& name, CSystem* system,
                                         const CVideoSinkSettings& settings,
                                         GstElement* element);
    // With stream events: 0 when data starts to flow, 2 after `noDataMs` without data.
    static CVideoSinkExternalGst* create(const std::string& name, CSystem* system,
                                         const CVideoSinkSettings& settings,
                                         GstElement* element, std::uint32_t noDataMs,
                                         CVideoStreamEventCB* callback);
    virtual bool setExternalElement(GstElement* element) = 0;
    virtual void changeVideoSinkSettings(const CVideoSinkSettings& settings) = 0;
    virtual std::uint32_t getPortId() = 0;

protected:
    using CMediaObject::CMediaObject;
};

} // namespace nukMedia
