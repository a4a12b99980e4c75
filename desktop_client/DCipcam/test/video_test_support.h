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

// A surface as a VideoOutput gives it: RGB32 frames; counts starts, stops and frames and keeps
// the last frame's size and a few of its pixels.
class TestSurface : public QAbstractVideoSurface
{
public:
    QList<QVideoFrame::PixelFormat>
    supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const override;
    bool start(const QVideoSurfaceFormat& format) override;
    void stop() override;
    bool present(const QVideoFrame& frame) override;

    int starts = 0;
    int stops = 0;
    int frames = 0;
    QSize startedSize;
    QSize frameSize;
    // The pixel at (x, y) of the last frame, as a fraction of its width and height.
    QColor pixelAt(double x, double y) const;

private:
    QImage last_;
};

} // namespace ipcam_test
