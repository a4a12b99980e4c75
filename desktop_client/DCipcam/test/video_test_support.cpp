/*
 * Provides the shared test helpers and the test program's entry point. waitFor polls a predicate
 * and lets Qt deliver events between checks. TestSurface counts starts, stops and accepted frames,
 * and pixelAt samples the last accepted frame. main sets up Google Test, GStreamer and the GUI
 * application before running the tests.
 */
#include "video_test_support.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <utility>

namespace ipcam_test {

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        // At the deadline the predicate is asked once more, so a condition that became true during
        // the last wait still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        QTest::qWait(10);
    }
    return true;
}

TestSurface::TestSurface()
    : TestSurface({QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32})
{
}

TestSurface::TestSurface(QList<QVideoFrame::PixelFormat> formats)
    : formats_(std::move(formats))
{
}

QList<QVideoFrame::PixelFormat>
TestSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const
{
    if (type != QAbstractVideoBuffer::NoHandle)
        return {};
    return formats_;
}

bool TestSurface::start(const QVideoSurfaceFormat& format)
{
    // The requested format is recorded before the refusal check, so a refused start still shows
    // what was asked for.
    ++starts;
    startedSize = format.frameSize();
    startedFormat = format.pixelFormat();
    startedColorSpace = format.yCbCrColorSpace();
    if (refusing || !formats_.contains(format.pixelFormat()))
        return false;
    return QAbstractVideoSurface::start(format);
}

void TestSurface::stop()
{
    ++stops;
    QAbstractVideoSurface::stop();
}

bool TestSurface::present(const QVideoFrame& frame)
{
    if (!isActive() || frame.size() != surfaceFormat().frameSize() ||
        frame.pixelFormat() != surfaceFormat().pixelFormat())
        return false;
    ++frames;
    frameSize = frame.size();
    frameFormat = frame.pixelFormat();
    last_ = frame;
    return true;
}

QColor TestSurface::pixelAt(double x, double y) const
{
    const QImage image = last_.image();
    if (image.isNull())
        return QColor();
    // Fractions map onto the last pixel index: x = 1.0 on a 640-wide image gives column 639, and
    // 0.5 gives 319.
    return image.pixelColor(static_cast<int>(x * (image.width() - 1)),
                            static_cast<int>(y * (image.height() - 1)));
}

} // namespace ipcam_test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    gst_init(nullptr, nullptr);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
