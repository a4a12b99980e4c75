// GSTSink on screen: a QML window with a VideoOutput whose source is a GSTSink, on the test's
// own X server. The media facade (no sound device) receives a gst-launch-1.0 camera on
// loopback into the sink's element; what the X server shows is grabbed and its colours checked
// against the camera's colour bars.

#include <DCipcam/gst_sink.h>
#include <DCipcam/qml_types.h>

#include <gui_test/gui_test.h>
#include <gui_test/screenshot.h>

#include "core_test_support.h"
#include "video_support.h"

#include <kvomedia/command_executer.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QAbstractVideoSurface>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using videotest::cameraPipeline;
using videotest::GstLaunch;

namespace {

// The window fits a 720x576 picture exactly; a 352x288 one (aspect 11:9) is scaled by two and
// centred with 8-pixel black columns left and right.
const char* const kWindow = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import QtMultimedia 5.15
import GSTVideo 1.0

Window {
    id: root
    x: 0; y: 0
    width: 720; height: 576
    visible: true
    color: "black"
    property alias sink: sink
    GSTSink { id: sink; window: root }
    VideoOutput {
        objectName: "video"
        anchors.fill: parent
        source: sink
        fillMode: VideoOutput.PreserveAspectFit
    }
}
)";

// The camera's seven bars (at 75 %, the whole height, no noise: every frame is the same
// picture), left to right, as which of red, green and blue are lit.
struct Bar
{
    const char* name;
    bool red, green, blue;
};
constexpr std::array<Bar, 7> kBars{{{"grey", true, true, true},
                                    {"yellow", true, true, false},
                                    {"cyan", false, true, true},
                                    {"green", false, true, false},
                                    {"magenta", true, false, true},
                                    {"red", true, false, false},
                                    {"blue", false, false, true}}};

bool lit(int channel)
{
    return channel > 140;
}
bool dark(int channel)
{
    return channel < 70;
}

bool hasColour(const QColor& c, const Bar& bar)
{
    return (bar.red ? lit(c.red()) : dark(c.red())) &&
           (bar.green ? lit(c.green()) : dark(c.green())) &&
           (bar.blue ? lit(c.blue()) : dark(c.blue()));
}

bool isBlack(const QColor& c)
{
    return c.red() < 30 && c.green() < 30 && c.blue() < 30;
}

// The picture fills `picture` of the grab, and the window's black the rest of the row: each
// bar's middle, and 3 pixels inside either edge, at a third of the height, have the bar's
// colour; 3 pixels outside either edge (when inside the window) are black.
::testing::AssertionResult showsTheBars(const QImage& grab, const QRect& picture)
{
    const int y = picture.top() + picture.height() * 3 / 10;
    std::vector<std::pair<int, const Bar*>> samples;
    for (std::size_t i = 0; i < kBars.size(); ++i)
        samples.push_back(
            {picture.left() + static_cast<int>((i + 0.5) * picture.width() / kBars.size()),
             &kBars[i]});
    samples.push_back({picture.left() + 3, &kBars.front()});
    samples.push_back({picture.right() - 3, &kBars.back()});
    for (const auto& [x, bar] : samples) {
        const QColor c = grab.pixelColor(x, y);
        if (!hasColour(c, *bar))
            return ::testing::AssertionFailure() << "the " << bar->name << " bar at (" << x
                                                 << ", " << y << ") shows " << c.name().toStdString();
    }
    for (const int x : {picture.left() - 3, picture.right() + 3}) {
        if (x < 0 || x >= grab.width())
            continue;
        const QColor c = grab.pixelColor(x, y);
        if (!isBlack(c))
            return ::testing::AssertionFailure() << "beside the picture, (" << x << ", " << y
                                                 << ") shows " << c.name().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// The grey bar's level, in the middle of the first bar. The camera's JPEG holds the pattern's
// video-range samples (75 % grey is 180) and JPEG declares its samples full range, so the
// picture shows the grey at 180 - as GStreamer's own conversion does. A surface that read the
// samples as video range would stretch it to 191 and clip white and black.
::testing::AssertionResult greyAsDecoded(const QImage& grab, const QRect& picture)
{
    const QColor c = grab.pixelColor(picture.left() + picture.width() / 14,
                                     picture.top() + picture.height() * 3 / 10);
    for (const int channel : {c.red(), c.green(), c.blue()})
        if (std::abs(channel - 180) > 6)
            return ::testing::AssertionFailure() << "the grey bar shows " << c.name().toStdString();
    return ::testing::AssertionSuccess();
}

class GstSinkScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dc_ipcam::registerQmlTypes();
        engine_.loadData(kWindow);
        ASSERT_EQ(engine_.rootObjects().size(), 1);
        window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
        ASSERT_NE(window_, nullptr);
        sink_ = qobject_cast<GSTSink*>(window_->property("sink").value<QObject*>());
        ASSERT_NE(sink_, nullptr);
        ASSERT_NE(sink_->gstElement(), nullptr);
        video_ = window_->findChild<QQuickItem*>("video");
        ASSERT_NE(video_, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        // The VideoOutput gave the sink its surface.
        ASSERT_NE(sink_->videoSurface(), nullptr);
        facade_ = kvotest::createFacade(
            &forwarder_, kvotest::loopbackSettings(kvoMedia::KvoAudioSettings::AM_NO_AUDIO));
    }
    void TearDown() override { facade_.reset(); }

    // A camera of that size on a free loopback port, received into the sink; the port.
    int receive(int width, int height)
    {
        const int port = testpeer::freeUdpPort();
        std::string pipeline = cameraPipeline(width, height, "127.0.0.1", port, 0);
        const std::string source = "videotestsrc ";
        pipeline.insert(pipeline.find(source) + source.size(), "pattern=smpte75 ");
        cameras_.push_back(std::make_unique<GstLaunch>(pipeline));
        EXPECT_TRUE(cameras_.back()->started());
        EXPECT_EQ(facade_->recVideoStream("127.0.0.1", port, 0, sink_->gstElement()).code, 0);
        return port;
    }
    // Waits until the VideoOutput shows frames of that size.
    bool showsFramesOf(int width, int height)
    {
        return gui_test::waitFor([&] {
            return video_->property("sourceRect").toRectF().size() == QSizeF(width, height);
        });
    }
    QRect contentRect() const { return video_->property("contentRect").toRectF().toRect(); }
    // The window as the X server shows it once the scene graph has drawn the picture into
    // `picture` with the bars and two grabs in a row agree (bounded); the last grab otherwise.
    QImage grabShowingBarsIn(const QRect& picture)
    {
        QImage grab;
        gui_test::waitFor([&] { return contentRect() == picture; });
        gui_test::waitFor(
            [&] {
                grab = gui_test::grabStable(window_, std::chrono::seconds(5));
                return !grab.isNull() && showsTheBars(grab, picture);
            },
            std::chrono::seconds(60));
        return grab;
    }
    // Keeps a grab that a check rejected beside the test's other failures.
    void keep(const QImage& grab, const char* name)
    {
        if (const char* folder = std::getenv("KVO_SCREENSHOT_FAILURES")) {
            QDir().mkpath(folder);
            grab.save(QDir(folder).filePath(QString::fromLatin1(name) + ".png"));
        }
    }

    kvotest::RecordingCallback callback_;
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder_{&callback_};
    std::vector<std::unique_ptr<GstLaunch>> cameras_;
    QQmlApplicationEngine engine_;
    QQuickWindow* window_ = nullptr;
    GSTSink* sink_ = nullptr;
    QQuickItem* video_ = nullptr;
    std::shared_ptr<kvoMedia::CommandExecuter> facade_;
};

TEST_F(GstSinkScreenTest, TheWindowShowsTheBarsThenTheNextStreamAtItsOwnSize)
{
    // The VideoOutput's surface takes the door's I420 as it comes, without conversion.
    QAbstractVideoSurface* surface = sink_->videoSurface();
    EXPECT_TRUE(surface->supportedPixelFormats().contains(QVideoFrame::Format_YUV420P));
    const int small = receive(352, 288);
    ASSERT_TRUE(showsFramesOf(352, 288));
    EXPECT_EQ(surface->surfaceFormat().pixelFormat(), QVideoFrame::Format_YUV420P);
    const QImage first = grabShowingBarsIn(QRect(8, 0, 704, 576));
    EXPECT_EQ(contentRect(), QRect(8, 0, 704, 576));
    ASSERT_FALSE(first.isNull()) << "two grabs in a row never agreed";
    ASSERT_EQ(first.size(), QSize(720, 576));
    const auto firstBars = showsTheBars(first, QRect(8, 0, 704, 576));
    EXPECT_TRUE(firstBars);
    EXPECT_TRUE(greyAsDecoded(first, QRect(8, 0, 704, 576)));
    if (!firstBars)
        keep(first, "bars-352x288");

    ASSERT_EQ(facade_->stopVideoStream("127.0.0.1", small).code, 0);
    const int large = receive(720, 576);
    ASSERT_TRUE(showsFramesOf(720, 576));
    EXPECT_EQ(surface->surfaceFormat().pixelFormat(), QVideoFrame::Format_YUV420P);
    const QImage second = grabShowingBarsIn(QRect(0, 0, 720, 576));
    EXPECT_EQ(contentRect(), QRect(0, 0, 720, 576));
    ASSERT_FALSE(second.isNull()) << "two grabs in a row never agreed";
    // The picture now fills the window: the bars reach both edges.
    const auto secondBars = showsTheBars(second, QRect(0, 0, 720, 576));
    EXPECT_TRUE(secondBars);
    EXPECT_TRUE(greyAsDecoded(second, QRect(0, 0, 720, 576)));
    if (!secondBars)
        keep(second, "bars-720x576");
    EXPECT_EQ(facade_->stopVideoStream("127.0.0.1", large).code, 0);
}

} // namespace
