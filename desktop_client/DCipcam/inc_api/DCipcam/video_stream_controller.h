#pragma once
// CVideoStreamController (QML: VideoStreamController of IPCameraSupport 1.0): plays one
// camera stream, "uridecodebin uri=<url>", into a GSTSink of its own (`videoSink`, the source
// of the window's VideoOutput). Decoded pads other than the first video pad end in a fakesink,
// so an audio track neither blocks nor stops the stream. The pipeline's bus messages are posted
// to the controller's thread; there an error emits `error` and stops, the end of the stream
// stops. Texts that name the URL (log lines, error messages) carry no user info.

#include <DCipcam/dcipcam_export.h>

#include <QObject>
#include <QUrl>

#include <memory>

class GSTSink;
typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

class DC_IPCAM_EXPORT CVideoStreamController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl videoUrl READ videoUrl NOTIFY videoUrlChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QObject* videoSink READ videoSink CONSTANT)

public:
    enum State {
        StateStopped,  // no pipeline
        StateStarting, // pipeline made, not playing yet
        StatePlaying
    };
    Q_ENUM(State)

    explicit CVideoStreamController(QObject* parent = nullptr);
    ~CVideoStreamController() override;
    CVideoStreamController(const CVideoStreamController&) = delete;
    CVideoStreamController& operator=(const CVideoStreamController&) = delete;

    QUrl videoUrl() const { return url_; }
    State state() const { return state_; }
    QObject* videoSink() const;

    // Stops a running stream, then plays `url`. A pipeline that cannot be made or started
    // emits `error` and leaves the controller stopped.
    Q_INVOKABLE void start(const QUrl& url);
    // Stops the stream; nothing when stopped.
    Q_INVOKABLE void stop();

    struct BusRelay; // what the bus handler reaches; defined in the source

signals:
    void videoUrlChanged();
    void stateChanged();
    // errorCode: GStreamer's error code within its domain (-1: the pipeline could not be made
    // or started); errorMessage: its text, without the URL's user info.
    void error(int errorCode, const QString& errorMessage);

private:
    void handleMessage(GstMessage* message);
    void fail(int code, const QString& text);
    void setState(State state);
    // Stops and drops the pipeline without signals; whether there was one.
    bool teardown();

    QUrl url_;
    State state_ = StateStopped;
    std::unique_ptr<GSTSink> sink_;
    GstElement* pipeline_ = nullptr;
    std::shared_ptr<BusRelay> relay_; // the running pipeline's; null when stopped
};
