// The video subsystem, its streams and elements against gst-launch-1.0 peers on loopback.

#include "video_support.h"

#include "video-gstreamer/snapshot_location.h"
#include "video-gstreamer/video_codec.h"
#include "video-gstreamer/video_gst.h"

#include <nukmedia/timer.h>

#include <gio/gio.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace nukMedia;
using namespace videotest;
using nuktest::SystemTest;

namespace {

// Each test gets a started system and its GStreamer video implementation, which exposes link
// counts and port elements. It also gets the MJPEG codec: the codec's factory is registered only
// while the codec object lives, and streams look it up by name.
class VideoTest : public SystemTest
{
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        startSystem();
        // Assumes the system's video object is the GStreamer implementation; linkUsers and
        // portElement are only reachable through it.
        video_ = static_cast<CVideoGst_impl*>(system_->getVideo());
        ASSERT_NE(video_, nullptr);
        codec_.reset(CCodecMJPEG::create("MJPEG", CCodecMJPEGSettings()));
        ASSERT_NE(codec_, nullptr);
    }
    void TearDown() override
    {
        // The codec is released while the system still exists; tests that destroy the system early
        // release it first as well.
        codec_.reset();
        SystemTest::TearDown();
    }

    std::unique_ptr<CVideoSinkExternalGst> makeSink(const std::string& name, FrameSink& frames)
    {
        CVideoSinkSettings settings;
        // With sync off, the appsink takes each frame as it arrives instead of waiting on the
        // pipeline clock, so frame counts do not depend on timestamps.
        settings.sync = false;
        return std::unique_ptr<CVideoSinkExternalGst>(
            CVideoSinkExternalGst::create(name, system_, settings, frames.element()));
    }
    std::unique_ptr<CVideoTestSrc> makeSource(const std::string& name, int width = 352,
                                              int height = 288)
    {
        CVideoSettings settings;
        settings.width = width;
        settings.height = height;
        settings.frameRateNumerator = 25;
        // The last argument is the test pattern, which must be between 0 and 20.
        return std::unique_ptr<CVideoTestSrc>(CVideoTestSrc::create(name, system_, settings, 0));
    }
    // A receiving stream on a free loopback port.
    std::unique_ptr<StreamOwner> makeReceiver(const std::string& name, int& port,
                                              const std::string& remoteHost = std::string())
    {
        // The port is chosen before the stream binds it and is passed back through `port` so the
        // caller can aim a camera at it.
        port = testpeer::freeUdpPort();
        auto owner = std::make_unique<StreamOwner>(name, system_, VIDEO_RECEIVE);
        // Returns null when the stream cannot be created; callers assert on that.
        if (!owner->makeStream(system_, "MJPEG", VIDEO_RECEIVE, 0, remoteHost, port))
            return nullptr;
        return owner;
    }
    // Reports whether the bin that holds `element` is playing. Returns false when the element has
    // no parent.
    static bool pipelineIsPlaying(GstElement* element)
    {
        // gst_object_get_parent adds a reference, which is dropped after the state is read.
        GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
        if (parent == nullptr)
            return false;
        GstState state = GST_STATE_NULL;
        // Waits up to one second for a pending state change to settle before reading the current
        // state.
        gst_element_get_state(GST_ELEMENT(parent), &state, nullptr, GST_SECOND);
        gst_object_unref(parent);
        return state == GST_STATE_PLAYING;
    }

    CVideoGst_impl* video_ = nullptr;
    std::unique_ptr<CCodecMJPEG> codec_;
};

// ---- subsystem ---------------------------------------------------------------------------------

TEST_F(VideoTest, RunsOneMainLoopThreadAcrossRestartsAndRefusesASecondSubsystem)
{
    // The thread names itself once it runs.
    EXPECT_TRUE(eventually([] { return threadsNamed("mainloop") == 1; }));
    // A second video subsystem is refused while the system's own one exists.
    EXPECT_EQ(createVideo(system_, CVideoSettings()), nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Video object already initialised"));
    EXPECT_TRUE(logger_.has(LOG_INFO, "Video enabled, GST version: GStreamer 1."));

    // The codec goes before the system it registered with.
    codec_.reset();
    CSystem::destroy(system_);
    system_ = nullptr;
    // Checked right after destroy, with no polling, so destroy must already have ended the main
    // loop thread.
    EXPECT_EQ(threadsNamed("mainloop"), 0);
    startSystem();
    EXPECT_TRUE(eventually([] { return threadsNamed("mainloop") == 1; }));
    // Waits a little so that a second main loop thread started late would still be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(threadsNamed("mainloop"), 1);
    EXPECT_NE(system_->getVideo(), nullptr);
}

TEST_F(VideoTest, ShutdownStopsRunningListsBeforeThePipelinesGo)
{
    auto source = makeSource("cam");
    FrameSink frames;
    auto sink = makeSink("view", frames);
    CMediaConnections list("running", true);
    ASSERT_TRUE(list.addConnection(source->getPortId(), sink->getPortId()));
    ASSERT_TRUE(system_->connect(&list));
    ASSERT_TRUE(frames.waitFrames(3));

    codec_.reset();
    // The system is destroyed while the list is still running. Its pipelines must be torn down,
    // releasing the appsink from its parent, without the leftover-pipeline error being logged.
    CSystem::destroy(system_);
    system_ = nullptr;
    EXPECT_EQ(GST_OBJECT_PARENT(frames.element()), nullptr);
    EXPECT_FALSE(logger_.hasText("pPipemap is not empty!"));
    EXPECT_EQ(threadsNamed("mainloop"), 0);
}

TEST_F(VideoTest, SinglePairsAreRefusedAndListsOfOtherCategoriesToo)
{
    auto source = makeSource("src");
    FrameSink frames;
    auto sink = makeSink("sink", frames);
    ASSERT_TRUE(source && sink);
    // Ports can only be joined through connection lists; single pairs are refused both ways.
    EXPECT_FALSE(system_->connectPorts(source->getPortId(), sink->getPortId()));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "connect of single PortIds is currently not supported"));
    EXPECT_FALSE(system_->disconnectPorts(source->getPortId(), sink->getPortId()));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "disconnect of single PortIds is currently not supported"));

    // An inactive list is accepted and not started.
    CMediaConnections idle("idle", false);
    ASSERT_TRUE(idle.addConnection(source->getPortId(), sink->getPortId()));
    EXPECT_TRUE(system_->connect(&idle));
    // A link count of zero for the pair shows that no link was built for the inactive list.
    EXPECT_EQ(video_->linkUsers(source->getPortId(), sink->getPortId()), 0u);
    CMediaConnections empty("empty", true);
    // An active list with no pairs cannot start.
    EXPECT_FALSE(video_->start(empty));
}

TEST(VideoHelpers, AcceptsGStreamerFrom123AndRawFormatsByNumber)
{
    struct Case
    {
        unsigned major, minor, micro, nano;
        bool accepted;
    } cases[] = {{1, 2, 2, 0, false}, {1, 2, 2, 1, true}, {1, 2, 3, 0, true},
                 {1, 0, 9, 5, false}, {1, 22, 0, 0, true}, {0, 10, 36, 0, false},
                 {2, 0, 0, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(CGstHelper::versionAccepted(c.major, c.minor, c.micro, c.nano), c.accepted)
            << c.major << "." << c.minor << "." << c.micro << "." << c.nano;
    EXPECT_STREQ(CGstHelper::rawFormatName(0), "I420");
    EXPECT_STREQ(CGstHelper::rawFormatName(9), "Y42B");
    // The raw format table has unnamed entries (index 8) and rejects negative indices, returning
    // null in both cases.
    EXPECT_EQ(CGstHelper::rawFormatName(8), nullptr);
    EXPECT_EQ(CGstHelper::rawFormatName(-1), nullptr);
}

// ---- connection lists -----------------------------------------------------------------------

TEST_F(VideoTest, ConnectionListsKeepCategoryAndDropRepeatedPairs)
{
    auto source = makeSource("src");
    FrameSink a, b;
    auto sinkA = makeSink("a", a);
    auto sinkB = makeSink("b", b);
    CMediaConnections list("list");
    // An empty list has category 0 and takes its category from its first pair.
    EXPECT_EQ(list.getCategory(), 0u);
    EXPECT_TRUE(list.addConnection(source->getPortId(), sinkA->getPortId()));
    EXPECT_EQ(list.getCategory(), static_cast<std::uint32_t>(CATEGORY_VIDEO));
    // Only a pair equal to the one added just before is refused. The same pair after a different
    // one is accepted, which is why the list ends with three entries. An unknown port is refused.
    EXPECT_FALSE(list.addConnection(source->getPortId(), sinkA->getPortId()));
    EXPECT_TRUE(list.addConnection(source->getPortId(), sinkB->getPortId()));
    EXPECT_TRUE(list.addConnection(source->getPortId(), sinkA->getPortId()));
    EXPECT_EQ(list.getConnections().size(), 3u);
    EXPECT_FALSE(list.addConnection(source->getPortId(), 999999));
}

TEST_F(VideoTest, SharedLinksTeesAndQueues)
{
    auto source = makeSource("cam");
    auto other = makeSource("other");
    FrameSink a, b;
    auto sinkA = makeSink("a", a);
    auto sinkB = makeSink("b", b);
    ASSERT_TRUE(source && other && sinkA && sinkB);
    const std::uint32_t src = source->getPortId();

    // Two sinks on one source: one tee, a queue per sink, frames at both.
    CMediaConnections both("both", true);
    ASSERT_TRUE(both.addConnection(src, sinkA->getPortId()));
    ASSERT_TRUE(both.addConnection(src, sinkB->getPortId()));
    ASSERT_TRUE(system_->connect(&both));
    // The source port's element becomes a tee named "tee-<port>", and each sink port gets a queue
    // named "queue-<port>", so one source feeds both sinks.
    GstElement* tee = video_->portElement(src);
    ASSERT_NE(tee, nullptr);
    EXPECT_EQ(std::string(GST_ELEMENT_NAME(tee)), "tee-" + std::to_string(src));
    EXPECT_EQ(std::string(GST_ELEMENT_NAME(video_->portElement(sinkA->getPortId()))),
              "queue-" + std::to_string(sinkA->getPortId()));
    EXPECT_TRUE(a.waitFrames(5));
    EXPECT_TRUE(b.waitFrames(5));

    // n-to-1 is refused; the running lists stay as they are.
    CMediaConnections second("second", true);
    ASSERT_TRUE(second.addConnection(other->getPortId(), sinkA->getPortId()));
    // sinkA already has a running link, so a list that gives it a second source fails as a whole.
    EXPECT_FALSE(system_->connect(&second));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "sink is already active, n-to-1 connections are not "
                                       "supported!"));

    // A second list over a started link shares it until both lists stop.
    CMediaConnections shared("shared", true);
    ASSERT_TRUE(shared.addConnection(src, sinkA->getPortId()));
    ASSERT_TRUE(system_->connect(&shared));
    // A list naming a link that is already running does not build it again; it raises the link's
    // user count to 2.
    EXPECT_EQ(video_->linkUsers(src, sinkA->getPortId()), 2u);
    EXPECT_TRUE(system_->disconnect(&both));
    EXPECT_EQ(video_->linkUsers(src, sinkA->getPortId()), 1u);
    // sinkB was used only by "both", so its queue is removed and its appsink leaves the pipeline,
    // while sinkA keeps receiving frames.
    EXPECT_EQ(video_->linkUsers(src, sinkB->getPortId()), 0u);
    EXPECT_EQ(video_->portElement(sinkB->getPortId()), nullptr);
    EXPECT_EQ(GST_OBJECT_PARENT(b.element()), nullptr);
    const int before = a.frames();
    EXPECT_TRUE(a.waitFrames(before + 5));
    EXPECT_TRUE(system_->disconnect(&shared));
    EXPECT_EQ(video_->linkUsers(src, sinkA->getPortId()), 0u);
    // With the last user of the source gone, the tee is removed too.
    EXPECT_EQ(video_->portElement(src), nullptr);
    EXPECT_EQ(GST_OBJECT_PARENT(a.element()), nullptr);

    // Stopping a list that never started is no failure.
    EXPECT_TRUE(video_->stopConnection("never-started"));
    EXPECT_TRUE(logger_.has(LOG_WARNING,
                            "stop: did not find connection named 'never-started' - ignoring."));
}

TEST_F(VideoTest, RemovingAnElementStopsEveryListThatUsesIt)
{
    auto source = makeSource("cam");
    FrameSink a, b;
    auto sinkA = makeSink("a", a);
    auto sinkB = makeSink("b", b);
    ASSERT_TRUE(source && sinkA && sinkB);
    CMediaConnections first("first", true), second("second", true);
    ASSERT_TRUE(first.addConnection(source->getPortId(), sinkA->getPortId()));
    ASSERT_TRUE(second.addConnection(source->getPortId(), sinkB->getPortId()));
    ASSERT_TRUE(system_->connect(&first));
    ASSERT_TRUE(system_->connect(&second)); // joins the pipeline named "first"
    EXPECT_TRUE(b.waitFrames(3));

    // Destroying the source tears down both lists built on it, so both appsinks are released.
    // Afterwards "second" is unknown, which stopConnection only warns about.
    source.reset();
    EXPECT_EQ(GST_OBJECT_PARENT(a.element()), nullptr);
    EXPECT_EQ(GST_OBJECT_PARENT(b.element()), nullptr);
    logger_.clear();
    EXPECT_TRUE(video_->stopConnection("second"));
    EXPECT_TRUE(logger_.has(LOG_WARNING, "did not find connection named 'second'"));
}

// ---- streams -----------------------------------------------------------------------------------

TEST_F(VideoTest, ReceivesTheDoorCameraWithItsPictureSize)
{
    const std::pair<int, int> sizes[] = {{720, 576}, {352, 288}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        int port = 0;
        // An empty remote host lets the stream accept packets from any sender.
        auto receiver = makeReceiver("door", port);
        ASSERT_NE(receiver, nullptr);
        FrameSink frames;
        auto sink = makeSink("view", frames);
        CMediaConnections list("door-view", true);
        ASSERT_TRUE(list.addConnection(receiver->portId(), sink->getPortId()));
        ASSERT_TRUE(system_->connect(&list));

        constexpr int sent = 50;
        GstLaunch camera(cameraPipeline(size.first, size.second, "127.0.0.1", port, sent));
        ASSERT_TRUE(camera.started());
        EXPECT_EQ(camera.wait(std::chrono::seconds(30)), 0);
        // The jitter buffer holds the last frames for its latency.
        frames.waitFrames(sent, std::chrono::seconds(2));
        // 50 * 9 / 10 = 45 frames must arrive. The reported caps must match the size the camera
        // sent.
        EXPECT_GE(frames.frames(), sent * 9 / 10);
        EXPECT_EQ(frames.size(), size);
        EXPECT_TRUE(system_->disconnect(&list));
    }
}

TEST_F(VideoTest, ReceiveSocketGetsTheLargeBufferOrTheSystemCap)
{
    int port = 0;
    auto receiver = makeReceiver("door", port);
    ASSERT_NE(receiver, nullptr);
    FrameSink frames;
    auto sink = makeSink("view", frames);
    CMediaConnections list("door-view", true);
    ASSERT_TRUE(list.addConnection(receiver->portId(), sink->getPortId()));
    ASSERT_TRUE(system_->connect(&list));
    // Logged once the stream runs, with no camera sending yet.
    ASSERT_TRUE(eventually([&] { return logger_.has(LOG_DEBUG, "door: receive buffer of "); }));

    // What the socket holds, read apart from the stream's own report.
    auto* object = dynamic_cast<CGstObject*>(receiver->stream());
    ASSERT_NE(object, nullptr);
    // The stream names its receive element "<stream name>_src", here "door_src". The used-socket
    // property hands out a reference, which is released after reading the descriptor.
    GstElement* source = gst_bin_get_by_name(GST_BIN(object->getGstElement()), "door_src");
    ASSERT_NE(source, nullptr);
    GSocket* socket = nullptr;
    g_object_get(source, "used-socket", &socket, nullptr);
    gst_object_unref(source);
    ASSERT_NE(socket, nullptr);
    int reported = 0;
    socklen_t length = sizeof reported;
    const int fd = g_socket_get_fd(socket);
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &reported, &length), 0);
    g_object_unref(socket);
    const int granted = reported / 2; // the kernel reports twice what it grants

    // 1 << 20 = 1048576 bytes are asked for. The kernel caps the grant at net.core.rmem_max; with
    // a cap of 212992, for example, a grant of at least 212992 is expected. The logged message
    // must carry the exact granted and asked numbers.
    constexpr int asked = 1 << 20;
    int cap = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> cap;
    ASSERT_GT(cap, 0);
    EXPECT_GE(granted, std::min(asked, cap)) << "net.core.rmem_max " << cap;
    EXPECT_TRUE(logger_.has(LOG_DEBUG, "door: receive buffer of " + std::to_string(granted) +
                                           " bytes granted (" + std::to_string(asked) + " asked)"));
    EXPECT_TRUE(system_->disconnect(&list));
}

TEST_F(VideoTest, AWrongPayloadTypeGivesNoFramesAndThePipelineStaysUp)
{
    int port = 0;
    auto receiver = makeReceiver("door", port);
    ASSERT_NE(receiver, nullptr);
    FrameSink frames;
    auto sink = makeSink("view", frames);
    CMediaConnections list("door-view", true);
    ASSERT_TRUE(list.addConnection(receiver->portId(), sink->getPortId()));
    ASSERT_TRUE(system_->connect(&list));

    {
        // Payload type 96 differs from the 26 the MJPEG receiver expects. The camera is destroyed
        // at the end of the scope, after its 25 frames are sent.
        GstLaunch camera(cameraPipeline(352, 288, "127.0.0.1", port, 25, 96));
        EXPECT_EQ(camera.wait(std::chrono::seconds(30)), 0);
    }
    // Gives late packets time to reach the sink before checking that none became a frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frames.frames(), 0);
    EXPECT_FALSE(logger_.hasText("ERROR: from element"));

    // The same pipeline takes the right payload type afterwards.
    GstLaunch camera(cameraPipeline(352, 288, "127.0.0.1", port, 25));
    EXPECT_TRUE(frames.waitFrames(10));
    EXPECT_TRUE(pipelineIsPlaying(frames.element()));
}

TEST_F(VideoTest, SendsTheTestPictureToAReceivingPeer)
{
    const int port = testpeer::freeUdpPort();
    char folder[] = "/tmp/nukvideo-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string output = std::string(folder) + "/peer.txt";
    // The peer runs with -v, so fakesink's last-message lines and the negotiated caps are written
    // to `output`. Each "last-message = chain" line stands for one buffer the peer decoded.
    GstLaunch peer("udpsrc address=127.0.0.1 port=" + std::to_string(port)
                       + " caps=application/x-rtp,media=video,clock-rate=90000,"
                         "encoding-name=JPEG,payload=26 ! rtpjpegdepay ! jpegdec ! "
                         "fakesink silent=false",
                   output, true);
    ASSERT_TRUE(peer.started());
    // The stream is only created once the peer holds the port, so early packets are not sent to an
    // unbound port.
    ASSERT_TRUE(eventually([&] { return testpeer::processHoldsUdpPort(peer.pid(), port); }));

    auto source = makeSource("cam");
    auto sender = std::make_unique<StreamOwner>("to-peer", system_, VIDEO_SEND);
    // Remote port `port` and local port 0: the stream sends to the peer and binds no fixed local
    // port.
    ASSERT_TRUE(sender->makeStream(system_, "MJPEG", VIDEO_SEND, port, "127.0.0.1", 0));
    EXPECT_TRUE(logger_.has(LOG_DEBUG, "set outgoing payload to 26!"));
    CMediaConnections list("send", true);
    ASSERT_TRUE(list.addConnection(source->getPortId(), sender->portId()));
    ASSERT_TRUE(system_->connect(&list));

    auto chains = [&] {
        std::ifstream file(output);
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        int count = 0;
        // Each search restarts one character past the previous match, so every occurrence is
        // counted once.
        for (std::size_t at = text.find("last-message = chain"); at != std::string::npos;
             at = text.find("last-message = chain", at + 1))
            ++count;
        return std::make_pair(count, text);
    };
    EXPECT_TRUE(eventually([&] { return chains().first >= 20; }, std::chrono::seconds(20)));
    // The decoded caps must show the 352x288 size of the test source.
    EXPECT_NE(chains().second.find("width=(int)352, height=(int)288"), std::string::npos);
    EXPECT_TRUE(system_->disconnect(&list));
    // The peer is killed before its output file is removed.
    peer.kill();
    std::remove(output.c_str());
    ::rmdir(folder);
}

TEST_F(VideoTest, StreamsRefuseDuplexUnknownCodecsAndDirections)
{
    struct Case
    {
        std::string codec;
        std::uint32_t direction;
        const char* message;
    } cases[] = {
        {"MJPEG", VIDEO_DUPLEX, "duplex direction not supported in video mode"},
        {"MJPEG", 7, "Cannot create stream element - unknown direction"},
        {"H264", VIDEO_RECEIVE, "Can not find codec factory for 'H264'!"},
    };
    for (const Case& c : cases) {
        StreamOwner owner("bad", system_, VIDEO_RECEIVE);
        // Each bad case fails with its own error. The general "Could not create Video Stream!"
        // error is checked once after the loop.
        EXPECT_FALSE(owner.makeStream(system_, c.codec, c.direction, 0, "", 0)) << c.message;
        EXPECT_TRUE(logger_.has(LOG_ERROR, c.message)) << c.message;
    }
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Could not create Video Stream!"));
}

TEST_F(VideoTest, StartingAndStoppingAReceiveStreamLeavesNothingBehind)
{
    // The camera sends all along; every round receives on the same port.
    const int port = testpeer::freeUdpPort();
    // The camera sends endlessly (0 frames means no limit) to one fixed port throughout, so every
    // round receives on the same port.
    GstLaunch camera(cameraPipeline(352, 288, "127.0.0.1", port, 0));
    FrameSink frames;
    // One round creates a receiver and a sink, waits for at least one new frame, and disconnects.
    // Everything created in the round is destroyed when the lambda returns.
    auto cycle = [&] {
        auto receiver = std::make_unique<StreamOwner>("door", system_, VIDEO_RECEIVE);
        ASSERT_TRUE(receiver->makeStream(system_, "MJPEG", VIDEO_RECEIVE, 0, "", port));
        auto sink = makeSink("view", frames);
        CMediaConnections list("door-view", true);
        ASSERT_TRUE(list.addConnection(receiver->portId(), sink->getPortId()));
        const int before = frames.frames();
        ASSERT_TRUE(system_->connect(&list));
        ASSERT_TRUE(frames.waitFrames(before + 1));
        ASSERT_TRUE(system_->disconnect(&list));
    };
    // Three warm-up rounds let GStreamer create whatever it keeps for good before the baseline is
    // taken.
    for (int i = 0; i < 3; ++i)
        cycle();
    const int descriptors = openDescriptors();
    const int threads = liveThreads();
    const std::size_t objects = registeredObjectCount();
    for (int i = 0; i < 100; ++i) {
        cycle();
        // An ASSERT inside the lambda only leaves the lambda, so the loop stops here instead of
        // running a hundred failing rounds.
        if (HasFatalFailure())
            return;
    }
    // A leak grows by at least one descriptor per round, a hundred in all. A few come and go
    // with GStreamer's own threads (wake-up pipes, sockets still closing), so allow a handful.
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= descriptors + 4; }, std::chrono::seconds(20)))
        << openDescriptors() << " descriptors, " << descriptors << " at first";
    // GStreamer's thread pool keeps idle threads for a while.
    EXPECT_TRUE(eventually([&] { return liveThreads() <= threads; }, std::chrono::seconds(20)))
        << liveThreads() << " threads, " << threads << " at first";
    // Every stream, sink and connection created in a round must be unregistered again.
    EXPECT_EQ(registeredObjectCount(), objects);
}

// ---- codecs ------------------------------------------------------------------------------------

TEST(VideoBitrate, LowersTheQualityTowardsTheTargetAndStopsAtFive)
{
    CBitrateController controller;
    controller.restart(1000, 640, 480, 25, 1, 85);
    // The target is 1000 * 1000 / (25 * 8) = 5000 bytes per frame.
    EXPECT_EQ(controller.targetBytesPerFrame, 5000);
    for (int expected = 84; expected >= 5; --expected) {
        // A 9000-byte frame is over the 5000-byte target, so each step lowers the quality by
        // exactly one, from 85 down to 5, with the divisor staying 4.
        controller.step(9000);
        ASSERT_EQ(controller.currentQuality, expected);
        ASSERT_EQ(controller.divisor, 4);
    }
    controller.step(9000);
    EXPECT_EQ(controller.currentQuality, 5);
    // Quality 5 is the floor: a step over the target cannot lower it further.
    controller.step(2000000);
    EXPECT_EQ(controller.currentQuality, 5); // far below the floor

    // Without a target the controller does nothing.
    CBitrateController idle;
    // A bitrate of 0 means no target, so step leaves the starting quality alone.
    idle.restart(0, 640, 480, 25, 1, 85);
    idle.step(9000);
    EXPECT_EQ(idle.currentQuality, 85);
    // NTSC rates pass 32 bits in the intermediate product.
    CBitrateController ntsc;
    ntsc.restart(2048, 640, 480, 30000, 1001, 85);
    // 1001 * 2048 * 1000 / (30000 * 8) = 2050048000 / 240000, or 8541 after integer division. The
    // expectation is computed in long long.
    EXPECT_EQ(ntsc.targetBytesPerFrame, 1001LL * 2048 * 1000 / (30000LL * 8));
    ntsc.restart(2048, 640, 480, 0, 1, 85);
    // A zero frame-rate numerator gives a target of 0 instead of a division by zero.
    EXPECT_EQ(ntsc.targetBytesPerFrame, 0);
}

TEST_F(VideoTest, TheMjpegCodecRegistersItsFactoryAndRefusesHardware)
{
    CGstCodecFactory* factory = video_->getCodecRegistry()->find("MJPEG");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(codec_->getMediaType(), 2u);
    EXPECT_EQ(factory->getEncodingName(), "JPEG");
    // Sending uses payload type 26. Duplex is not supported and falls back to 96 with an error.
    EXPECT_EQ(factory->getPayloadType(VIDEO_SEND), 26);
    EXPECT_EQ(factory->getPayloadType(VIDEO_DUPLEX), 96);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "getPayloadType: DIRECTION_DUPLEX not supported - using "
                                       "pt=96!"));
    codec_.reset();
    // Destroying the codec removes its factory from the registry, so streams can no longer be
    // created with it.
    EXPECT_EQ(video_->getCodecRegistry()->find("MJPEG"), nullptr);

    CCodecMJPEGSettings hardware;
    hardware.implementation = "mjpeg-hardware";
    // A hardware implementation is refused here, and create returns null.
    EXPECT_EQ(CCodecMJPEG::create("HW", hardware), nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "No hardware codec available for your platform!"));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Can not initialize codec (tried to use mjpeg-hardware)!"));
}

TEST_F(VideoTest, SendingStreamSteersTheEncoderQuality)
{
    CCodecMJPEGSettings settings;
    // With this small target, the controller must push the encoder's quality down while the stream
    // sends.
    settings.bitrate = 200; // far below what 352x288 at quality 85 needs
    std::unique_ptr<CCodecMJPEG> limited(CCodecMJPEG::create("LIMITED", settings));
    ASSERT_NE(limited, nullptr);
    const int port = testpeer::freeUdpPort();
    auto source = makeSource("cam");
    auto sender = std::make_unique<StreamOwner>("limited", system_, VIDEO_SEND);
    ASSERT_TRUE(sender->makeStream(system_, "LIMITED", VIDEO_SEND, port, "127.0.0.1", 0));
    CMediaConnections list("send", true);
    ASSERT_TRUE(list.addConnection(source->getPortId(), sender->portId()));
    ASSERT_TRUE(system_->connect(&list));
    GstElement* pipeline =
        GST_ELEMENT(GST_OBJECT_PARENT(video_->portElement(source->getPortId())));
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline), "limited_codec");
    ASSERT_NE(encoder, nullptr);
    EXPECT_TRUE(eventually([&] {
        int quality = 0;
        g_object_get(encoder, "quality", &quality, nullptr);
        // Polled for up to 10 seconds: the quality must drop below 60 while frames are being sent.
        return quality < 60;
    }));
    gst_object_unref(encoder);
    EXPECT_TRUE(system_->disconnect(&list));
}

// ---- elements ----------------------------------------------------------------------------------

TEST_F(VideoTest, TestSourcePatternsGoUpToTwenty)
{
    auto source = makeSource("cam");
    ASSERT_NE(source, nullptr);
    // Patterns 0 to 20 are accepted; 21 is refused both by setPattern and at creation.
    EXPECT_TRUE(source->setPattern(20));
    EXPECT_FALSE(source->setPattern(21));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "invalid parameter - pattern should be 0 .. 20"));
    EXPECT_EQ(CVideoTestSrc::create("bad", system_, CVideoSettings(), 21), nullptr);
    EXPECT_EQ(source->getObjectType(), 8u);
}

TEST_F(VideoTest, ScalerZoomsPansAndDeliversItsWindow)
{
    CVideoScalerSettings plain;
    std::unique_ptr<CVideoScaler> noCrop(CVideoScaler::create("plain", system_, plain, 0));
    ASSERT_NE(noCrop, nullptr);
    // Without crop mode, zoom stays at 100 and panning is refused.
    EXPECT_EQ(noCrop->setZoom(150), 100);
    EXPECT_FALSE(noCrop->setPan(10, 10));

    CVideoScalerSettings settings;
    settings.width = 640;
    settings.height = 480;
    settings.cropMode = 1;
    settings.zoom = 150;
    std::unique_ptr<CVideoScaler> scaler(CVideoScaler::create("zoom", system_, settings, 0));
    ASSERT_NE(scaler, nullptr);
    GstElement* crop = gst_bin_get_by_name(
        GST_BIN(dynamic_cast<CGstObject*>(scaler.get())->getGstElement()), "zoom_crop");
    ASSERT_NE(crop, nullptr);
    auto window = [&] {
        int left = 0, right = 0, top = 0, bottom = 0;
        g_object_get(crop, "left", &left, "right", &right, "top", &top, "bottom", &bottom,
                     nullptr);
        return std::vector<int>{left, right, top, bottom};
    };
    // At zoom 150 with a 640x480 window, the crop starts centered, with equal left/right and
    // top/bottom amounts.
    EXPECT_EQ(window(), (std::vector<int>{160, 160, 120, 120}));
    EXPECT_TRUE(scaler->setPan(-500, 0));
    // Panning clamps at the edge. The crop amounts move from one side to the other while their
    // sums stay 320 horizontally and 240 vertically.
    EXPECT_EQ(window(), (std::vector<int>{0, 320, 120, 120}));
    EXPECT_TRUE(scaler->setPan(0, 1000));
    EXPECT_EQ(window(), (std::vector<int>{0, 320, 240, 0}));
    // Zoom below 100 is raised to 100 with an error, and large values are capped at 1000 without
    // overflowing.
    EXPECT_EQ(scaler->setZoom(50), 100);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "zoom level must be at least 100 - using 100."));
    EXPECT_EQ(scaler->setZoom(2000000000), 1000); // no overflow: capped
    EXPECT_EQ(scaler->setZoom(150), 150);
    gst_object_unref(crop);

    // In a pipeline: a 352x288 source comes out as the 640x480 window.
    auto source = makeSource("cam");
    FrameSink frames;
    auto sink = makeSink("view", frames);
    CMediaConnections list("scaled", true);
    ASSERT_TRUE(list.addConnection(source->getPortId(), scaler->getInputPortId()));
    ASSERT_TRUE(list.addConnection(scaler->getOutputPortId(), sink->getPortId()));
    ASSERT_TRUE(system_->connect(&list));
    EXPECT_TRUE(frames.waitFrames(5));
    // Whatever the source size, the scaler's output has the configured 640x480.
    EXPECT_EQ(frames.size(), std::make_pair(640, 480));
    EXPECT_TRUE(system_->disconnect(&list));
}

class SnapshotCounter : public CVideoSnapshotCB
{
public:
    // Records each report under the mutex and wakes the waiting test.
    void onSnapshotDone(CVideoSnapshot*, std::uint32_t count, const std::string& file) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.emplace_back(count, file);
        cond.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::pair<std::uint32_t, std::string>> calls;
};

TEST_F(VideoTest, SnapshotWritesOneJpegFileAndReportsIt)
{
    char folder[] = "/tmp/nuksnap-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    SnapshotCounter done;
    CVideoSnapshotSettings settings;
    settings.location = std::string(folder) + "/SNAPSHOT%05d.jpg";
    // Quality above 100 is accepted but clamped, with a warning.
    settings.quality = 150;
    std::unique_ptr<CVideoSnapshot> snapshot(
        CVideoSnapshot::create("snap", system_, settings, &done));
    ASSERT_NE(snapshot, nullptr);
    EXPECT_TRUE(logger_.has(LOG_WARNING, "given quality (150) exceeds range, using maximum (100)!"));
    // A trigger with no frame received yet fails rather than waiting.
    EXPECT_FALSE(snapshot->trigger());
    EXPECT_TRUE(logger_.has(LOG_ERROR, "no video frame available, try later!"));

    auto source = makeSource("cam");
    CMediaConnections list("snap", true);
    ASSERT_TRUE(list.addConnection(source->getPortId(), snapshot->getPortId()));
    ASSERT_TRUE(system_->connect(&list));
    // Polled, because trigger only succeeds once the first frame has reached the snapshot element.
    ASSERT_TRUE(eventually([&] { return snapshot->trigger(); }));
    {
        std::unique_lock<std::mutex> guard(done.mutex);
        ASSERT_TRUE(done.cond.wait_for(guard, std::chrono::seconds(10),
                                       [&] { return !done.calls.empty(); }));
    }
    // Waits so that a second, unwanted report would be seen before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> guard(done.mutex);
    ASSERT_EQ(done.calls.size(), 1u);
    EXPECT_EQ(done.calls[0].first, 1u);
    // The report counts 1, while the file takes index 0 from the %05d pattern.
    const std::string file = std::string(folder) + "/SNAPSHOT00000.jpg";
    EXPECT_EQ(done.calls[0].second, file);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4u);
    // A complete JPEG file starts with the FF D8 marker and ends with FF D9.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 2]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 1]), 0xD9);
    EXPECT_TRUE(system_->disconnect(&list));
    std::remove(file.c_str());
    ::rmdir(folder);
}

TEST(VideoSnapshotLocation, TakesExactlyOneIntegerConversion)
{
    // Valid patterns hold exactly one integer conversion. Flags, short widths and precisions are
    // allowed. Patterns with no conversion, two conversions, string or length-modified
    // conversions, a star width, %n, a trailing lone percent sign, or a long width or precision
    // are refused, as is "100%%-%d".
    const std::pair<const char*, bool> cases[] = {
        {"/tmp/SNAPSHOT%05d.jpg", true}, {"snap%d", true},        {"snap%-3.2x.jpg", true},
        {"snapshot", false},             {"a%d%d", false},         {"100%%-%d", false},
        {"snap%s", false},               {"snap%ld", false},       {"snap%*d", false},
        {"snap%123d", false},            {"snap%5n", false},       {"trailing%", false},
        {"snap%.999d", false},           {"%n%d", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snapshotLocationValid(c.first), c.second) << c.first;
    // The length is given explicitly, so the NUL byte is part of the string. It is refused even
    // though the text before the NUL would pass.
    EXPECT_FALSE(snapshotLocationValid(std::string("a%d\0b", 5)));
}

TEST_F(VideoTest, SnapshotRefusesABadLocationPattern)
{
    CVideoSnapshotSettings settings;
    settings.location = "/tmp/snap%s.jpg";
    // The location pattern is checked at creation, before any snapshot element is built.
    EXPECT_EQ(CVideoSnapshot::create("snap", system_, settings, nullptr), nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "invalid location '/tmp/snap%s.jpg'"));
}

class StreamEvents : public CVideoStreamEventCB
{
public:
    // Stores each event under the mutex and wakes any waiter.
    void onStreamEvent(CVideoSinkExternalGst*, int event) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(event);
        cond.notify_all();
    }
    // Waits until the events end with `event` after `from` earlier ones.
    bool waitFor(int event, std::size_t from)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return cond.wait_for(guard, std::chrono::seconds(10), [&] {
            for (std::size_t i = from; i < events.size(); ++i)
                if (events[i] == event)
                    return true;
            return false;
        });
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return events.size();
    }
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> events;
};

TEST_F(VideoTest, ExternalSinkRefusesNonSinksAndReportsStalls)
{
    GstElement* notASink =
        GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("videotestsrc", nullptr)));
    // An element without sink pads is refused. The test keeps its own reference from
    // gst_object_ref_sink and drops it afterwards.
    EXPECT_EQ(CVideoSinkExternalGst::create("bad", system_, CVideoSinkSettings(), notASink),
              nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Given element has no sink pads"));
    gst_object_unref(notASink);

    int port = 0;
    auto receiver = makeReceiver("door", port);
    FrameSink frames;
    StreamEvents events;
    CVideoSinkSettings settings;
    settings.sync = false;
    std::unique_ptr<CVideoSinkExternalGst> sink(CVideoSinkExternalGst::create(
        "view", system_, settings, frames.element(), 300, &events));
    ASSERT_NE(sink, nullptr);
    gboolean sync = TRUE;
    g_object_get(frames.element(), "sync", &sync, nullptr);
    // The sink's sync setting is written onto the external element.
    EXPECT_FALSE(sync);
    CMediaConnections list("door-view", true);
    ASSERT_TRUE(list.addConnection(receiver->portId(), sink->getPortId()));
    ASSERT_TRUE(system_->connect(&list));

    GstLaunch camera(cameraPipeline(352, 288, "127.0.0.1", port, 0));
    ASSERT_TRUE(events.waitFor(VIDEO_STREAM_DATA, 0));
    const std::size_t flowing = events.count();
    // SIGSTOP halts the camera so no packets arrive, and the sink must report that data stopped.
    // SIGCONT makes data flow again, which must be reported after the stall.
    camera.pause();
    ASSERT_TRUE(events.waitFor(VIDEO_STREAM_NO_DATA, flowing));
    const std::size_t stalled = events.count();
    camera.resume();
    EXPECT_TRUE(events.waitFor(VIDEO_STREAM_DATA, stalled));
    EXPECT_TRUE(system_->disconnect(&list));
}

} // namespace
