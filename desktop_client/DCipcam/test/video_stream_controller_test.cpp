// CVideoStreamController on real streams: AVI files made with gst-launch-1.0 at test time
// (with and without an audio track), a missing file and an RTSP port nobody listens on.
// Also the QML types as the UI engine creates them.

#include "video_test_support.h"

#include "url_text.h"

#include <DCipcam/gst_sink.h>
#include <DCipcam/qml_types.h>
#include <DCipcam/video_stream_controller.h>

#include <log_testing/log_capture.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using ipcam_test::TestSurface;
using ipcam_test::waitFor;

namespace {

using State = CVideoStreamController::State;

// A TCP port on loopback that nobody listens on (bound, then closed again).
int closedTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// What the controller signalled, in order.
struct Recorder
{
    explicit Recorder(CVideoStreamController& controller)
    {
        QObject::connect(&controller, &CVideoStreamController::stateChanged,
                         [this, &controller] { states.push_back(controller.state()); });
        QObject::connect(&controller, &CVideoStreamController::error,
                         [this](int code, const QString& message) {
                             errors.push_back({code, message});
                             statesAtError.push_back(states.size());
                         });
    }
    std::vector<State> states;
    std::vector<std::pair<int, QString>> errors;
    std::vector<std::size_t> statesAtError;
};

class ControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder_ = new QTemporaryDir;
        ASSERT_TRUE(folder_->isValid());
        const std::string video = "videotestsrc num-buffers=40 ! "
                                  "video/x-raw,width=320,height=240,framerate=25/1 ! jpegenc ! m. ";
        makeFile("video.avi", "avimux name=m ! filesink location=" + path("video.avi") + " " +
                                  video);
        makeFile("audio.avi", "avimux name=m ! filesink location=" + path("audio.avi") + " " +
                                  video +
                                  "audiotestsrc num-buffers=40 samplesperbuffer=640 ! "
                                  "audio/x-raw,format=S16LE,rate=16000,channels=1 ! m.");
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string path(const char* name) { return folder_->filePath(name).toStdString(); }
    static void makeFile(const char* name, const std::string& pipeline)
    {
        QProcess maker;
        maker.start(QStringLiteral("gst-launch-1.0"),
                    QStringList(QStringLiteral("-q")) +
                        QString::fromStdString(pipeline).split(' ', Qt::SkipEmptyParts));
        ASSERT_TRUE(maker.waitForFinished(60000)) << pipeline;
        ASSERT_EQ(maker.exitCode(), 0) << pipeline;
        ASSERT_TRUE(QFileInfo(folder_->filePath(name)).size() > 0) << name;
    }
    static QUrl fileUrl(const char* name)
    {
        return QUrl::fromLocalFile(QString::fromStdString(path(name)));
    }

    void SetUp() override
    {
        sink_ = qobject_cast<GSTSink*>(controller_->videoSink());
        ASSERT_NE(sink_, nullptr);
        sink_->setVideoSurface(&surface_);
    }

    static QTemporaryDir* folder_;
    TestSurface surface_;
    std::unique_ptr<CVideoStreamController> controller_ =
        std::make_unique<CVideoStreamController>();
    GSTSink* sink_ = nullptr;
};

QTemporaryDir* ControllerTest::folder_ = nullptr;

TEST_F(ControllerTest, PlaysAFileToItsEndAndStops)
{
    for (const char* name : {"video.avi", "audio.avi"}) {
        SCOPED_TRACE(name);
        Recorder recorder(*controller_);
        const int before = surface_.frames;
        controller_->start(fileUrl(name));
        EXPECT_EQ(controller_->videoUrl(), fileUrl(name));
        ASSERT_TRUE(waitFor([&] { return controller_->state() == State::StatePlaying; }));
        ASSERT_TRUE(waitFor([&] { return controller_->state() == State::StateStopped; }));
        // An audio track neither blocks the video nor ends the stream early.
        EXPECT_GE(surface_.frames, before + 20);
        EXPECT_EQ(surface_.frameSize, QSize(320, 240));
        EXPECT_EQ(recorder.states, (std::vector<State>{State::StateStarting, State::StatePlaying,
                                                       State::StateStopped}));
        EXPECT_TRUE(recorder.errors.empty());
        controller_->disconnect();
    }
}

TEST_F(ControllerTest, FailuresEmitAnErrorWithoutTheUrlsUserInfo)
{
    const QString missing = QString::fromStdString(path("missing.avi"));
    const QString rtsp =
        QStringLiteral("rtsp://user:secret@127.0.0.1:%1/camera").arg(closedTcpPort());
    for (const QUrl& url : {QUrl::fromLocalFile(missing), QUrl(rtsp)}) {
        SCOPED_TRACE(url.toDisplayString().toStdString());
        log_testing::LogCapture log("DC_IPCAM");
        Recorder recorder(*controller_);
        controller_->start(url);
        ASSERT_TRUE(waitFor([&] { return !recorder.errors.empty(); }));
        ASSERT_TRUE(waitFor([&] { return controller_->state() == State::StateStopped; }));
        EXPECT_FALSE(recorder.errors.front().second.isEmpty());
        EXPECT_FALSE(recorder.errors.front().second.contains(QStringLiteral("secret")))
            << recorder.errors.front().second.toStdString();
        // The error comes before the stop, so a window that sees the stop knows of it.
        EXPECT_EQ(recorder.states.back(), State::StateStopped);
        EXPECT_LT(recorder.statesAtError.front(), recorder.states.size());
        EXPECT_EQ(controller_->videoUrl(), url);
        for (const auto& line : log.lines())
            EXPECT_EQ(line.message.find("secret"), std::string::npos) << line.message;
        EXPECT_TRUE(log.containsPart(logging::ERROR, "failed"));
        controller_->disconnect();
    }
}

TEST_F(ControllerTest, StoppingTwiceAndDestroyingWhilePlayingDoNoHarm)
{
    Recorder recorder(*controller_);
    controller_->stop(); // nothing running
    EXPECT_TRUE(recorder.states.empty());
    controller_->start(fileUrl("audio.avi"));
    ASSERT_TRUE(waitFor([&] { return surface_.frames >= 3; }));
    controller_->stop();
    controller_->stop();
    EXPECT_EQ(recorder.states.back(), State::StateStopped);
    EXPECT_EQ(std::count(recorder.states.begin(), recorder.states.end(), State::StateStopped), 1);
    // The sink is free again for the next start.
    EXPECT_EQ(GST_OBJECT_PARENT(sink_->gstElement()), nullptr);

    // Restarting while playing replaces the stream; messages of the old one are ignored.
    controller_->start(fileUrl("video.avi"));
    ASSERT_TRUE(waitFor([&] { return controller_->state() == State::StatePlaying; }));
    controller_->start(fileUrl("audio.avi"));
    const int shown = surface_.frames;
    ASSERT_TRUE(waitFor([&] { return surface_.frames >= shown + 3; }));
    EXPECT_NE(controller_->state(), State::StateStopped);
    controller_.reset();
    // Bus messages posted before the destruction find no controller.
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.errors.empty());
}

TEST(UrlText, UserInfoLeavesEveryText)
{
    const QUrl url(QStringLiteral("rtsp://user:s%40cret@10.0.0.7:554/live"));
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Could not open rtsp://user:s%40cret@10.0.0.7:554/live", "Could not open rtsp://10.0.0.7:554/live"},
        {"two: http://a:b@h/x and rtsp://user:s%40cret@10.0.0.7/", "two: http://h/x and rtsp://10.0.0.7/"},
        {"password s@cret or s%40cret, user info user:s@cret", "password *** or ***, user info ***"},
        {"no URL here, user@host is no URL", "no URL here, user@host is no URL"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(dc_ipcam::withoutUserInfo(QString::fromUtf8(row.text), url).toStdString(),
                  row.expected)
            << row.text;
}

TEST(QmlTypes, TheUiEngineCreatesBothTypesFromQml)
{
    dc_ipcam::registerQmlTypes();
    qRegisterMetaType<GstElement*>("GstElement*");
    QQmlEngine engine;
    QQmlComponent sinkComponent(&engine);
    sinkComponent.setData("import GSTVideo 1.0\nGSTSink{}", QUrl());
    ASSERT_TRUE(sinkComponent.isReady()) << sinkComponent.errorString().toStdString();
    std::unique_ptr<QObject> sink(sinkComponent.create());
    ASSERT_NE(sink, nullptr);
    EXPECT_NE(sink->property("gstElement").value<GstElement*>(), nullptr);

    QQmlComponent controllerComponent(&engine);
    controllerComponent.setData(
        "import IPCameraSupport 1.0\n"
        "VideoStreamController { property bool stopped: state === VideoStreamController.StateStopped }",
        QUrl());
    ASSERT_TRUE(controllerComponent.isReady()) << controllerComponent.errorString().toStdString();
    std::unique_ptr<QObject> controller(controllerComponent.create());
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->property("stopped").toBool());
    EXPECT_NE(controller->property("videoSink").value<QObject*>(), nullptr);
}

} // namespace
