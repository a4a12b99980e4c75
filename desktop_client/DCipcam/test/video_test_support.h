#pragma once
// What the video modules' tests share: the process runs a QGuiApplication on the offscreen
// platform (main in video_test_support.cpp), a video surface that records what reaches it,
// and a wait that runs the event loop.

#include <QAbstractVideoSurface>
#include <QColor>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

#include <chrono>
#include <functional>

namespace ipcam_test {

// Runs the Qt event loop until `predicate` holds or `bound` has passed; the predicate's last
// value.
bool waitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds bound = std::chrono::seconds(30));

// A surface that records what reaches it: counts starts, stops and frames, keeps the format it
// was started with and the last frame. It takes the raw formats it is made with; by default
// RGB32 and ARGB32. A `refusing` surface lists them but fails every start.
class TestSurface : public QAbstractVideoSurface
{
public:
    TestSurface();
    explicit TestSurface(QList<QVideoFrame::PixelFormat> formats);

    QList<QVideoFrame::PixelFormat>
    supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const override;
    bool start(const QVideoSurfaceFormat& format) override;
    void stop() override;
    bool present(const QVideoFrame& frame) override;

    bool refusing = false;
    int starts = 0;
    int stops = 0;
    int frames = 0;
    QSize startedSize;
    QVideoFrame::PixelFormat startedFormat = QVideoFrame::Format_Invalid;
    QVideoSurfaceFormat::YCbCrColorSpace startedColorSpace = QVideoSurfaceFormat::YCbCr_Undefined;
    QSize frameSize;
    QVideoFrame::PixelFormat frameFormat = QVideoFrame::Format_Invalid;
    // The pixel at (x, y) of the last frame, as a fraction of its width and height, in RGB.
    QColor pixelAt(double x, double y) const;
    // The last frame (holds the sink's buffer).
    const QVideoFrame& lastFrame() const { return last_; }

private:
    QList<QVideoFrame::PixelFormat> formats_;
    QVideoFrame last_;
};

} // namespace ipcam_test
