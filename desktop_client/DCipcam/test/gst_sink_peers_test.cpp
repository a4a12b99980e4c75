// GSTSink as the media facade's renderer: the door camera is a gst-launch-1.0 process sending
// RTP/JPEG on loopback, the facade (no sound device) receives it into the sink's element, and a
// test surface stands in for the QML VideoOutput.

#include "video_test_support.h"

#include <DCipcam/gst_sink.h>

#include "core_test_support.h"
#include "video_support.h"

#include <kvomedia/command_executer.h>
#include <log_testing/log_capture.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <memory>

using ipcam_test::TestSurface;
using ipcam_test::waitFor;
using videotest::cameraPipeline;
using videotest::GstLaunch;

namespace {

// Counts the buffers that enter the sink's element, on the streaming thread.
class BufferCounter
{
public:
    explicit BufferCounter(GstElement* element)
        : pad_(gst_element_get_static_pad(element, "sink"))
    {
        id_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, &onBuffer, this, nullptr);
    }
    ~BufferCounter()
    {
        gst_pad_remove_probe(pad_, id_);
        gst_object_unref(pad_);
    }
    int count() const { return count_; }

private:
    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer data)
    {
        ++static_cast<BufferCounter*>(data)->count_;
        return GST_PAD_PROBE_OK;
    }
    GstPad* pad_;
    gulong id_ = 0;
    std::atomic<int> count_{0};
};

class GstSinkPeersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        facade_ = kvotest::createFacade(
            &forwarder_, kvotest::loopbackSettings(kvoMedia::KvoAudioSettings::AM_NO_AUDIO));
        ASSERT_NE(sink_.gstElement(), nullptr);
    }
    // A camera of that size on a free loopback port; the port.
    int startCamera(int width, int height)
    {
        const int port = testpeer::freeUdpPort();
        cameras_.push_back(std::make_unique<GstLaunch>(
            cameraPipeline(width, height, "127.0.0.1", port, 0)));
        EXPECT_TRUE(cameras_.back()->started());
        return port;
    }
    int receive(int port)
    {
        return facade_->recVideoStream("127.0.0.1", port, 0, sink_.gstElement()).code;
    }
    // Waits for `count` more frames at that size on the surface.
    bool framesAt(TestSurface& surface, int width, int height, int count = 3)
    {
        const int from = surface.frames;
        return waitFor([&] {
            return surface.frameSize == QSize(width, height) && surface.frames >= from + count;
        });
    }
    bool framesAt(int width, int height, int count = 3)
    {
        return framesAt(surface_, width, height, count);
    }

    kvotest::RecordingCallback callback_;
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder_{&callback_};
    std::vector<std::unique_ptr<GstLaunch>> cameras_;
    TestSurface surface_;
    GSTSink sink_;
    std::shared_ptr<kvoMedia::CommandExecuter> facade_;
};

// The camera's colour bars in the surface's last frame: grey at the left, yellow (no blue) in
// the second bar, blue at the right.
::testing::AssertionResult showsTheBars(const TestSurface& surface)
{
    const QColor left = surface.pixelAt(0.05, 0.3);
    const QColor yellow = surface.pixelAt(0.2, 0.3);
    const QColor blue = surface.pixelAt(0.95, 0.3);
    if (left.red() > 150 && std::abs(left.red() - left.blue()) <= 30 && yellow.green() > 150 &&
        yellow.blue() < 60 && blue.blue() > 150 && blue.red() < 60)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "grey " << left.name().toStdString() << ", yellow " << yellow.name().toStdString()
           << ", blue " << blue.name().toStdString();
}

// A surface's raw formats, whether the VideoOutput sets it only once the stream runs, and the
// format its frames should come in. The door's JPEG decodes to full-range samples: a YUV
// surface must be started with JPEG's colour space, or it clips whites and blacks.
struct SurfaceCase
{
    const char* name;
    QList<QVideoFrame::PixelFormat> takes;
    bool setWhileStreaming;
    QVideoFrame::PixelFormat gets;
    QVideoSurfaceFormat::YCbCrColorSpace colorSpace;
};

class GstSinkFormatTest : public GstSinkPeersTest,
                          public ::testing::WithParamInterface<SurfaceCase>
{
};

TEST_P(GstSinkFormatTest, ShowsTheBarsAndFollowsANewSizeOnTheSameSink)
{
    TestSurface surface(GetParam().takes);
    if (!GetParam().setWhileStreaming)
        sink_.setVideoSurface(&surface);
    const int small = startCamera(352, 288);
    ASSERT_EQ(receive(small), 0);
    if (GetParam().setWhileStreaming) {
        // The stream was negotiated without a surface (BGRx), and renegotiates for this one;
        // a frame converted before may still come first.
        BufferCounter buffers(sink_.gstElement());
        ASSERT_TRUE(waitFor([&] { return buffers.count() >= 5; }));
        sink_.setVideoSurface(&surface);
        ASSERT_TRUE(waitFor([&] { return surface.frameFormat == GetParam().gets; }))
            << surface.frames << " frames, the last of format " << surface.frameFormat;
    }
    ASSERT_TRUE(framesAt(surface, 352, 288)) << surface.frames << " frames";
    EXPECT_EQ(surface.startedSize, QSize(352, 288));
    EXPECT_EQ(surface.startedFormat, GetParam().gets);
    EXPECT_EQ(surface.startedColorSpace, GetParam().colorSpace);
    EXPECT_EQ(surface.frameFormat, GetParam().gets);
    EXPECT_TRUE(showsTheBars(surface));

    ASSERT_EQ(facade_->stopVideoStream("127.0.0.1", small).code, 0);
    EXPECT_EQ(GST_OBJECT_PARENT(sink_.gstElement()), nullptr);
    const int starts = surface.starts;
    const int large = startCamera(720, 576);
    ASSERT_EQ(receive(large), 0);
    ASSERT_TRUE(framesAt(surface, 720, 576));
    // The surface was restarted for the new size, once.
    EXPECT_EQ(surface.startedSize, QSize(720, 576));
    EXPECT_EQ(surface.starts, starts + 1);
    EXPECT_GE(surface.stops, 1);
    EXPECT_EQ(surface.startedColorSpace, GetParam().colorSpace);
    EXPECT_EQ(surface.frameFormat, GetParam().gets);
    EXPECT_TRUE(showsTheBars(surface));
    EXPECT_EQ(facade_->stopVideoStream("127.0.0.1", large).code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, GstSinkFormatTest,
    ::testing::Values(
        // As a QML VideoOutput's surface: both, the door's I420 unconverted.
        SurfaceCase{"YuvAndRgb",
                    {QVideoFrame::Format_YUV420P, QVideoFrame::Format_RGB32,
                     QVideoFrame::Format_ARGB32},
                    false, QVideoFrame::Format_YUV420P, QVideoSurfaceFormat::YCbCr_JPEG},
        SurfaceCase{"YuvAndRgbSetWhileStreaming",
                    {QVideoFrame::Format_YUV420P, QVideoFrame::Format_RGB32,
                     QVideoFrame::Format_ARGB32},
                    true, QVideoFrame::Format_YUV420P, QVideoSurfaceFormat::YCbCr_JPEG},
        SurfaceCase{"RgbListedFirst",
                    {QVideoFrame::Format_RGB32, QVideoFrame::Format_YUV420P},
                    false, QVideoFrame::Format_YUV420P, QVideoSurfaceFormat::YCbCr_JPEG},
        SurfaceCase{"YuvOnly", {QVideoFrame::Format_YUV420P}, false,
                    QVideoFrame::Format_YUV420P, QVideoSurfaceFormat::YCbCr_JPEG},
        SurfaceCase{"RgbOnly",
                    {QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32},
                    false, QVideoFrame::Format_RGB32, QVideoSurfaceFormat::YCbCr_Undefined}),
    [](const ::testing::TestParamInfo<SurfaceCase>& info) { return info.param.name; });

// The caps follow the surface while a stream runs: the stream renegotiates, and each surface
// gets the picture in its own format.
TEST_F(GstSinkPeersTest, ASurfaceOfOtherFormatsTakesOverARunningStream)
{
    TestSurface rgb({QVideoFrame::Format_RGB32});
    TestSurface yuv({QVideoFrame::Format_YUV420P});
    sink_.setVideoSurface(&rgb);
    const int port = startCamera(352, 288);
    ASSERT_EQ(receive(port), 0);
    ASSERT_TRUE(framesAt(rgb, 352, 288));
    EXPECT_EQ(rgb.frameFormat, QVideoFrame::Format_RGB32);

    sink_.setVideoSurface(&yuv);
    EXPECT_FALSE(rgb.isActive());
    ASSERT_TRUE(framesAt(yuv, 352, 288));
    // Started once, in its own format: a frame still in the old one is not offered to it.
    EXPECT_EQ(yuv.starts, 1);
    EXPECT_EQ(yuv.startedFormat, QVideoFrame::Format_YUV420P);
    EXPECT_EQ(yuv.frameFormat, QVideoFrame::Format_YUV420P);
    EXPECT_TRUE(showsTheBars(yuv));

    const int rgbStarts = rgb.starts;
    sink_.setVideoSurface(&rgb);
    ASSERT_TRUE(framesAt(rgb, 352, 288));
    EXPECT_EQ(rgb.starts, rgbStarts + 1);
    EXPECT_EQ(rgb.startedFormat, QVideoFrame::Format_RGB32);
    EXPECT_EQ(rgb.frameFormat, QVideoFrame::Format_RGB32);
    EXPECT_TRUE(showsTheBars(rgb));
    EXPECT_EQ(facade_->stopVideoStream("127.0.0.1", port).code, 0);
}

// A surface that lists the formats but will not start gets no frame; each stream is reported
// once, not each frame, and keeps running.
TEST_F(GstSinkPeersTest, ASurfaceThatRefusesToStartIsReportedOncePerStream)
{
    log_testing::LogCapture log("DC_IPCAM");
    TestSurface refusing({QVideoFrame::Format_YUV420P, QVideoFrame::Format_RGB32});
    refusing.refusing = true;
    sink_.setVideoSurface(&refusing);
    BufferCounter buffers(sink_.gstElement());
    for (int stream = 1; stream <= 2; ++stream) {
        const int port = startCamera(352, 288);
        ASSERT_EQ(receive(port), 0);
        const int before = buffers.count();
        ASSERT_TRUE(waitFor([&] { return buffers.count() >= before + 25; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(refusing.starts, stream);
        ASSERT_EQ(facade_->stopVideoStream("127.0.0.1", port).code, 0);
    }
    EXPECT_EQ(refusing.frames, 0);
    int warnings = 0;
    for (const auto& line : log.lines())
        warnings += line.level == logging::WARN &&
                    line.message.find("refuses") != std::string::npos;
    EXPECT_EQ(warnings, 2);
}

TEST_F(GstSinkPeersTest, ASecondPortOnTheSameSinkStopsTheFirst)
{
    sink_.setVideoSurface(&surface_);
    const int first = startCamera(352, 288);
    const int second = startCamera(720, 576);
    ASSERT_EQ(receive(first), 0);
    ASSERT_TRUE(framesAt(352, 288));
    ASSERT_EQ(receive(second), 0);
    ASSERT_TRUE(framesAt(720, 576));
    EXPECT_EQ(facade_->stopVideoStream("127.0.0.1", first).code, 2); // gone already
    EXPECT_EQ(facade_->stopVideoStream("127.0.0.1", second).code, 0);
}

TEST_F(GstSinkPeersTest, WithoutASurfaceFramesAreDroppedAndTheStreamRuns)
{
    BufferCounter buffers(sink_.gstElement());
    ASSERT_EQ(receive(startCamera(352, 288)), 0);
    ASSERT_TRUE(waitFor([&] { return buffers.count() >= 10; }));
    EXPECT_EQ(surface_.frames, 0);
    // A surface set later gets the frames that come after it.
    sink_.setVideoSurface(&surface_);
    EXPECT_TRUE(framesAt(352, 288));
    // Taken away again, it gets nothing more and is stopped.
    sink_.setVideoSurface(nullptr);
    EXPECT_FALSE(surface_.isActive());
    const int shown = surface_.frames;
    const int before = buffers.count();
    ASSERT_TRUE(waitFor([&] { return buffers.count() >= before + 10; }));
    EXPECT_EQ(surface_.frames, shown);
}

TEST_F(GstSinkPeersTest, ABusyGuiThreadGetsTheLatestFrameNotAQueue)
{
    sink_.setVideoSurface(&surface_);
    BufferCounter buffers(sink_.gstElement());
    ASSERT_EQ(receive(startCamera(352, 288)), 0);
    ASSERT_TRUE(framesAt(352, 288, 1));
    // The GUI thread runs no events while 25 frames come in (one second of video).
    const int shown = surface_.frames;
    const int before = buffers.count();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (buffers.count() < before + 25 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(buffers.count(), before + 25);
    QCoreApplication::processEvents();
    // One waiting frame, and at most one or two that came while the events ran.
    EXPECT_GE(surface_.frames, shown + 1);
    EXPECT_LE(surface_.frames, shown + 3);
}

TEST_F(GstSinkPeersTest, TheFacadeMayGoBeforeTheSinkAndTheSinkBeforeTheFacade)
{
    sink_.setVideoSurface(&surface_);
    ASSERT_EQ(receive(startCamera(352, 288)), 0);
    ASSERT_TRUE(framesAt(352, 288));
    facade_.reset();
    // The facade let go of the element; the sink's reference is the only one left.
    EXPECT_EQ(GST_OBJECT_PARENT(sink_.gstElement()), nullptr);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(sink_.gstElement()), 1);

    // A sink destroyed while its element still runs in the facade's pipeline.
    facade_ = kvotest::createFacade(
        &forwarder_, kvotest::loopbackSettings(kvoMedia::KvoAudioSettings::AM_NO_AUDIO));
    auto early = std::make_unique<GSTSink>();
    TestSurface other;
    early->setVideoSurface(&other);
    const int port = startCamera(352, 288);
    ASSERT_EQ(facade_->recVideoStream("127.0.0.1", port, 0, early->gstElement()).code, 0);
    ASSERT_TRUE(waitFor([&] { return other.frames >= 3; }));
    BufferCounter buffers(early->gstElement());
    early.reset();
    const int shown = other.frames;
    ASSERT_TRUE(waitFor([&] { return buffers.count() >= 10; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(other.frames, shown);
    EXPECT_EQ(facade_->stopVideoStream("127.0.0.1", port).code, 0);
}

} // namespace
