// The video manager and its pipelines on a real media-library system: the door camera and the
// far end of a sent stream are gst-launch-1.0 processes and sockets on loopback, the renderer
// is an appsink of the test.

#include "video_mgr.h"

#include "core_test_support.h"

#include <kvomedia/i_kvo_media_cb.h>

#include <nukmedia/media_object.h>
#include <nukmedia/system.h>

#include "loopback_udp.h"
#include "video_support.h"

#include <log/log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

using namespace kvoMedia;
using videotest::cameraPipeline;
using videotest::eventually;
using videotest::FrameSink;
using videotest::GstLaunch;

namespace {

// Keeps the snapshot events the manager pushes.
class SnapshotQueue : public IKvoMediaCbEventQueue
{
public:
    void onRegisterStateChanged(const KvoAccount&) override {}
    void onIncomingCall(const KvoCall&) override {}
    void onCallStateChanged(const KvoCall&) override {}
    void onEndOfRingtone() override {}
    void onEndOfDialtone() override {}
    void onSnapshotReady(const std::string& path, const std::string& sipCallId, bool last) override
    {
        snapshots.emplace_back(path, sipCallId, last);
    }
    void onMessageRecd(const KvoAccount&, const std::string&, const std::string&) override {}
    void onMessageStatus(const KvoAccount&, std::int32_t, const std::string&) override {}
    void onAudioDeviceReselectFailed() override {}

    std::vector<std::tuple<std::string, std::string, bool>> snapshots;
};

// What the snapshot element reports, on the video subsystem's thread.
class SnapshotsWritten : public nukMedia::CVideoSnapshotCB
{
public:
    void onSnapshotDone(nukMedia::CVideoSnapshot* snapshot, std::uint32_t count,
                        const std::string& fileName) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        done_.push_back({snapshot, count, fileName});
    }
    struct Done
    {
        nukMedia::CVideoSnapshot* snapshot;
        std::uint32_t count;
        std::string file;
    };
    std::vector<Done> done() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return done_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Done> done_;
};

// A UDP socket on a free loopback port: the far end of a sent stream.
class UdpReceiver
{
public:
    std::uint16_t port() const { return static_cast<std::uint16_t>(socket_.port()); }
    // The payload type of the next RTP packet within the limit, or -1.
    int nextPayloadType(int limitMs = 10000)
    {
        const std::vector<uint8_t> packet = socket_.receive(limitMs);
        return packet.size() >= 12 && (packet[0] >> 6) == 2 ? (packet[1] & 0x7f) : -1;
    }
    void drain()
    {
        while (!socket_.receive(0).empty()) {
        }
    }

private:
    testpeer::UdpSocket socket_;
};

bool isJpegFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char head[2] = {0, 0};
    file.read(reinterpret_cast<char*>(head), 2);
    return file && head[0] == 0xFF && head[1] == 0xD8;
}

class DataRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/kvovideo-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        logging::setDataRoot(root_);
    }
    void TearDown() override
    {
        logging::setDataRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string root_;
};

class VideoMgrTest : public DataRootTest
{
protected:
    void SetUp() override
    {
        DataRootTest::SetUp();
        nukMedia::CSystemSettings settings;
        settings.audio.masterDeviceName = "USE_NULL_PORT";
        system_ = kvotest::createSystem(&logger_, settings);
        ASSERT_NE(system_, nullptr);
        video_ = std::make_unique<VideoMgr>(system_, &written_, &queue_, settings_);
    }
    void TearDown() override
    {
        video_.reset();
        if (system_ != nullptr)
            nukMedia::CSystem::destroy(system_);
        DataRootTest::TearDown();
    }

    nuktest::TestLogger logger_;
    nukMedia::CSystem* system_ = nullptr;
    SnapshotsWritten written_;
    SnapshotQueue queue_;
    KvoMediaSettings settings_;
    std::unique_ptr<VideoMgr> video_;
};

TEST_F(VideoMgrTest, ReceivesTheDoorCameraAndDropsStreamsThatDoNotStart)
{
    log_testing::LogCapture capture(getLogChannel());
    const int port = testpeer::freeUdpPort();
    GstLaunch camera(cameraPipeline(720, 576, "127.0.0.1", port, 0));
    ASSERT_TRUE(camera.started());
    FrameSink frames, other;

    // A missing renderer and an unknown codec fail; neither keeps the port.
    EXPECT_EQ(video_->recVideoStream("127.0.0.1", port, 0, nullptr).code, 1);
    EXPECT_TRUE(capture.containsPart(logging::ERROR, "no renderer set for incoming video stream"));
    EXPECT_EQ(video_->recVideoStream("127.0.0.1", port, 1, frames.element()).code, 1);
    EXPECT_TRUE(
        capture.containsPart(logging::ERROR, "failed to setup video pipe for direction 0)!"));

    ASSERT_EQ(video_->recVideoStream("127.0.0.1", port, 0, frames.element()).code, 0);
    ASSERT_TRUE(frames.waitFrames(5));
    EXPECT_EQ(frames.size(), std::make_pair(720, 576));

    EXPECT_EQ(video_->recVideoStream("127.0.0.1", port, 0, other.element()).code, 1);
    EXPECT_TRUE(capture.containsPart(logging::ERROR, "video stream already exists!"));
    EXPECT_EQ(video_->stopVideoStream("127.0.0.1", port).code, 0);
    EXPECT_EQ(GST_OBJECT_PARENT(frames.element()), nullptr);
    EXPECT_EQ(video_->stopVideoStream("127.0.0.1", port).code, 2);
    EXPECT_TRUE(capture.containsPart(logging::WARN,
                                     "stream 127.0.0.1:" + std::to_string(port) + " not found!"));

    // The renderer that failed to get the stream takes it now; the pipeline held a reference
    // of its own while it ran, the test's is the only one left after the stop.
    ASSERT_EQ(video_->recVideoStream("127.0.0.1", port, 0, other.element()).code, 0);
    EXPECT_TRUE(other.waitFrames(5));
    video_->stopVideoStreams();
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(other.element()), 1);
}

TEST_F(VideoMgrTest, ASecondStreamOnTheSameRendererStopsTheFirst)
{
    log_testing::LogCapture capture(getLogChannel());
    const int first = testpeer::freeUdpPort();
    const int second = testpeer::freeUdpPort();
    GstLaunch small(cameraPipeline(352, 288, "127.0.0.1", first, 0));
    GstLaunch large(cameraPipeline(720, 576, "127.0.0.1", second, 0));
    FrameSink frames;

    ASSERT_EQ(video_->recVideoStream("127.0.0.1", first, 0, frames.element()).code, 0);
    ASSERT_TRUE(frames.waitFrames(3));
    EXPECT_EQ(frames.size(), std::make_pair(352, 288));
    ASSERT_EQ(video_->recVideoStream("127.0.0.1", second, 0, frames.element()).code, 0);
    EXPECT_TRUE(capture.containsPart(logging::ERROR,
                                     "Stopping old video stream before starting new one..."));
    EXPECT_TRUE(eventually([&] { return frames.size() == std::make_pair(720, 576); }));
    EXPECT_EQ(video_->stopVideoStream("127.0.0.1", first).code, 2);
    EXPECT_EQ(video_->stopVideoStream("127.0.0.1", second).code, 0);
}

TEST_F(VideoMgrTest, SnapshotsAnswerEveryWaitingRequestWithOneFile)
{
    log_testing::LogCapture capture(getLogChannel());
    UdpReceiver far;
    EXPECT_EQ(video_->takeSnapshot("early").code, 1);
    EXPECT_TRUE(capture.containsPart(logging::ERROR,
                                     "no running video pipeline, failed to trigger snapshot"));
    // Without a video device only the test source can be sent.
    EXPECT_EQ(video_->sendVideoStream("127.0.0.1", far.port(), 0, 352, 288, 25, false).code, 1);
    EXPECT_EQ(video_->takeSnapshot("early").code, 1);

    ASSERT_EQ(video_->sendVideoStream("127.0.0.1", far.port(), 0, 352, 288, 25, true).code, 0);
    EXPECT_EQ(far.nextPayloadType(), 26);
    // The first frame must have reached the snapshot element before a trigger succeeds.
    ASSERT_TRUE(eventually([&] { return video_->takeSnapshot("call-1").code == 0; }));
    EXPECT_EQ(video_->takeSnapshot("call-2").code, 0);
    EXPECT_TRUE(capture.containsPart(logging::DEBUG,
                                     "snapshot creation is already running, adding request"));
    ASSERT_TRUE(eventually([&] { return written_.done().size() == 1; }));
    const auto done = written_.done().front();
    EXPECT_EQ(done.file.rfind(root_ + "/snapshots/SNAPSHOT", 0), 0u) << done.file;
    EXPECT_TRUE(isJpegFile(done.file));

    video_->snapshotReady(done.snapshot, done.count, done.file);
    using Event = std::tuple<std::string, std::string, bool>;
    EXPECT_EQ(queue_.snapshots,
              (std::vector<Event>{{done.file, "call-1", false}, {done.file, "call-2", true}}));

    // A file nobody waits for is deleted.
    queue_.snapshots.clear();
    video_->snapshotReady(done.snapshot, done.count, done.file);
    EXPECT_TRUE(queue_.snapshots.empty());
    EXPECT_FALSE(std::filesystem::exists(done.file));

    // A snapshot that never comes does not block the requests after it for more than 5 s.
    ASSERT_EQ(video_->takeSnapshot("lost").code, 0);
    ASSERT_TRUE(eventually([&] { return written_.done().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5200));
    ASSERT_EQ(video_->takeSnapshot("next").code, 0);
    ASSERT_TRUE(eventually([&] { return written_.done().size() == 3; }));
    const auto late = written_.done().back();
    video_->snapshotReady(late.snapshot, late.count, late.file);
    EXPECT_EQ(queue_.snapshots,
              (std::vector<Event>{{late.file, "lost", false}, {late.file, "next", true}}));

    // The last stream takes the snapshot pipeline with it.
    EXPECT_EQ(video_->stopVideoStream("127.0.0.1", far.port()).code, 0);
    EXPECT_TRUE(capture.containsPart(logging::DEBUG, "Erased video pipeline for snapshots."));
    EXPECT_EQ(video_->takeSnapshot("after").code, 1);
}

TEST_F(VideoMgrTest, StartingAndStoppingAHundredTimesLeavesNothingBehind)
{
    const int port = testpeer::freeUdpPort();
    GstLaunch camera(cameraPipeline(352, 288, "127.0.0.1", port, 0));
    UdpReceiver far;
    FrameSink frames;
    auto cycle = [&] {
        const int before = frames.frames();
        ASSERT_EQ(video_->recVideoStream("127.0.0.1", port, 0, frames.element()).code, 0);
        ASSERT_EQ(video_->sendVideoStream("127.0.0.1", far.port(), 0, 352, 288, 25, true).code, 0);
        ASSERT_TRUE(frames.waitFrames(before + 1));
        ASSERT_EQ(video_->stopVideoStream("127.0.0.1", port).code, 0);
        ASSERT_EQ(video_->stopVideoStream("127.0.0.1", far.port()).code, 0);
        far.drain();
    };
    for (int i = 0; i < 3; ++i)
        cycle();
    const int descriptors = videotest::openDescriptors();
    const int threads = videotest::liveThreads();
    const std::size_t objects = nukMedia::registeredObjectCount();
    for (int i = 0; i < 100; ++i) {
        cycle();
        if (HasFatalFailure())
            return;
    }
    // A leak grows by at least one per round; GStreamer's own threads and wake-up pipes come
    // and go, so allow a handful.
    EXPECT_TRUE(eventually([&] { return videotest::openDescriptors() <= descriptors + 4; },
                           std::chrono::seconds(20)))
        << videotest::openDescriptors() << " descriptors, " << descriptors << " at first";
    EXPECT_TRUE(
        eventually([&] { return videotest::liveThreads() <= threads; }, std::chrono::seconds(20)))
        << videotest::liveThreads() << " threads, " << threads << " at first";
    EXPECT_EQ(nukMedia::registeredObjectCount(), objects);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(frames.element()), 1);
}

// Through the facade: the door stream into the renderer, and a snapshot whose report comes
// back from the video subsystem's thread as an event to the client.
class VideoFacadeTest : public DataRootTest
{
protected:
    kvotest::RecordingCallback callback_;
    DefaultKvoMediaCbEventForwarder forwarder_{&callback_};
};

TEST_F(VideoFacadeTest, StreamsAndSnapshotsReachTheClient)
{
    auto facade = kvotest::createFacade(&forwarder_,
                                        kvotest::loopbackSettings(KvoAudioSettings::AM_NO_AUDIO));
    // The snapshot pipeline comes with the first stream sent while no other stream runs.
    UdpReceiver far;
    ASSERT_EQ(facade->sendVideoStream("127.0.0.1", far.port(), 0, 352, 288, 25.0F, true).code, 0);
    const int port = testpeer::freeUdpPort();
    GstLaunch camera(cameraPipeline(352, 288, "127.0.0.1", port, 0));
    FrameSink frames;
    ASSERT_EQ(facade->recVideoStream("127.0.0.1", port, 0, frames.element()).code, 0);
    EXPECT_TRUE(frames.waitFrames(3));

    ASSERT_TRUE(eventually([&] { return facade->takeSnapshot("call-1").code == 0; }));
    ASSERT_TRUE(callback_.waitFor(1));
    const auto event = callback_.events().front();
    EXPECT_EQ(event.what, "snapshot");
    const std::string prefix = root_ + "/snapshots/SNAPSHOT";
    ASSERT_EQ(event.value.rfind(prefix, 0), 0u) << event.value;
    EXPECT_EQ(event.value.substr(event.value.size() - 16), ".jpg:call-1:last");
    EXPECT_TRUE(isJpegFile(event.value.substr(0, event.value.size() - 12)));
    facade->stopVideoStreams();
    EXPECT_EQ(facade->stopVideoStream("127.0.0.1", port).code, 2);
}

} // namespace
