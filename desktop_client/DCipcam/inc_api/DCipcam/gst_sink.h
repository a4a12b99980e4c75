#pragma once
// GSTSink: a GStreamer element that renders into a Qt video surface.
//
// `gstElement` is a bin "videoconvert ! capsfilter ! appsink" with a ghost "sink" pad. The
// caps filter asks for the raw formats the surface takes of I420 (QVideoFrame::Format_YUV420P)
// and BGRx (Format_RGB32), I420 first, so an I420 stream reaches a surface that takes it without
// conversion; a surface that takes neither gets BGRx. When the surface, or the formats it
// takes, change while a stream runs, the caps filter follows and the stream renegotiates; a
// frame still in a format the filter no longer lets through is dropped. YUV frames go with the
// colour space their caps give (a JPEG decoder's full range as YCbCr_JPEG), so the surface
// reads the samples' range right. The sink holds the bin for its whole life,
// so the same element serves stream after stream: a pipeline that takes it adds it, runs it,
// stops it and removes it again. Each frame goes, without a copy (the frame holds the
// GStreamer buffer, read-only), into a one-frame slot on the streaming thread; the GUI thread is
// woken only when the slot was empty, so a slow GUI drops frames instead of queueing them, and
// a replaced frame gives its buffer back at once. The frames go to the surface that a QML
// VideoOutput sets as `videoSurface` (the sink is usable as a VideoOutput's source); without a
// surface frames are dropped. A frame of another size, format or colour space restarts the
// surface; a surface that refuses to start is reported once per stream (WARN) and gets none of
// that stream's frames in that format. `window`
// is the window that shows the sink, kept for QML. Everything but the streaming callback runs
// on the thread the object lives on.

#include <DCipcam/dcipcam_export.h>
#include <DCipcam/gst_element_type.h>

#include <QObject>
#include <QPointer>
#include <QVideoSurfaceFormat>

#include <memory>

class QAbstractVideoSurface;

class DC_IPCAM_EXPORT GSTSink : public QObject
{
    Q_OBJECT
    Q_PROPERTY(GstElement* gstElement READ gstElement CONSTANT)
    Q_PROPERTY(QAbstractVideoSurface* videoSurface READ videoSurface WRITE setVideoSurface
                   NOTIFY videoSurfaceChanged)
    Q_PROPERTY(QObject* window READ window WRITE setWindow NOTIFY windowChanged)

public:
    explicit GSTSink(QObject* parent = nullptr);
    ~GSTSink() override;
    GSTSink(const GSTSink&) = delete;
    GSTSink& operator=(const GSTSink&) = delete;

    // The bin, or null when GStreamer lacks one of its elements (logged at construction).
    GstElement* gstElement() const { return element_; }

    QAbstractVideoSurface* videoSurface() const;
    void setVideoSurface(QAbstractVideoSurface* surface);

    QObject* window() const;
    void setWindow(QObject* window);

    struct Shared; // the slot and what the streaming thread may reach; defined in the source

signals:
    void videoSurfaceChanged();
    void windowChanged();

private:
    // On the object's thread (posted by the streaming thread): hands the slot's frame to the
    // surface, (re)starting the surface when the frame's format differs from the one it runs
    // with.
    Q_INVOKABLE void present();
    void stopSurface();
    // Sets the caps filter to the formats the surface takes (kept while no surface is set).
    void updateCaps();

    GstElement* element_ = nullptr;
    GstElement* filter_ = nullptr;  // inside element_
    GstElement* appsink_ = nullptr; // inside element_
    std::shared_ptr<Shared> shared_;
    QPointer<QAbstractVideoSurface> surface_;
    QVideoSurfaceFormat format_;
    // The format the surface refused to start with, until the surface, its formats or the
    // stream change (one warning for it).
    QVideoSurfaceFormat refused_;
    QList<QVideoFrame::PixelFormat> formats_; // what the caps filter lets through, in its order
    QPointer<QObject> window_;
};
