#include "video_test_support.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QTest>

namespace ipcam_test {

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        QTest::qWait(10);
    }
    return true;
}

QList<QVideoFrame::PixelFormat>
TestSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const
{
    if (type != QAbstractVideoBuffer::NoHandle)
        return {};
    return {QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32};
}

bool TestSurface::start(const QVideoSurfaceFormat& format)
{
    ++starts;
    startedSize = format.frameSize();
    return QAbstractVideoSurface::start(format);
}

void TestSurface::stop()
{
    ++stops;
    QAbstractVideoSurface::stop();
}

bool TestSurface::present(const QVideoFrame& frame)
{
    if (!isActive() || frame.size() != surfaceFormat().frameSize())
        return false;
    ++frames;
    frameSize = frame.size();
    QVideoFrame copy(frame);
    if (copy.map(QAbstractVideoBuffer::ReadOnly)) {
        last_ = QImage(copy.bits(), copy.width(), copy.height(), copy.bytesPerLine(),
                       QImage::Format_RGB32)
                    .copy();
        copy.unmap();
    }
    return true;
}

QColor TestSurface::pixelAt(double x, double y) const
{
    if (last_.isNull())
        return QColor();
    return last_.pixelColor(static_cast<int>(x * (last_.width() - 1)),
                            static_cast<int>(y * (last_.height() - 1)));
}

} // namespace ipcam_test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    gst_init(nullptr, nullptr);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
