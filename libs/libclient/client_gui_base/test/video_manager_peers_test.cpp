// The video manager with its real collaborators: the media facade (no sound device), the
// server interface logged in at the installation simulator, an appsink as the call's video
// element and a gst-launch-1.0 door camera on loopback.
#include "logged_in_server.h"

#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/notification_interface.h>
#include <client_gui_base/video_manager.h>

#include <client_core/kvo_media_cb_impl.h>

#include <basic/sprintf.h>
#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>

#include "sip_peer.h"
#include "video_support.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using morl2_client::core::CallId;
using morl2_client::gui_base::VideoManager;
using phone_data_types::Extension;

using gui_base_test::parse;

// The GUI's video start notifications, delivered at once on the manager's worker.
class RecordingSink : public morl2_client::gui_base::IdleNotificationSink
{
public:
    void notifyCallVideoStartImpl(const CallId& callId, bool ok,
                                  const morl2_client::core::VideoStartFailedReason& reason) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        starts_.push_back(basic::sprintf("start % % %", callId, ok, reason.toString()));
    }
    std::vector<std::string> starts() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> starts_;
};

class DirectEnqueuer : public morl2_client::bsc::INotificationEnqueuer<RecordingSink>
{
public:
    void push(NotificationPtr notification) override { notification->execute(sink); }

    RecordingSink sink;
};

class VideoManagerPeersTest : public gui_base_test::LoggedInServerTest
{
protected:
    virtual int maxVideoStreams() const { return 1; }

    void SetUp() override
    {
        sim_.setData(
            "videoStreams",
            parse(
                R"({"100": [{"streamUrlsByType": [{"type": 1, "url": "rtp://127.0.0.1:0/door100"}]}],
                               "101": [{"streamUrlsByType": [{"type": 1, "url": "rtp://127.0.0.1:0/door101"}]}]})"));
        sim_.setData("maxVideoStreams", Json::Value(maxVideoStreams()));
        ASSERT_NO_FATAL_FAILURE(logIn());

        kvoMedia::KvoMediaSettings settings;
        settings.sip.localAddress = "127.0.0.1";
        settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_NO_AUDIO;
        for (int attempt = 0; attempt < 3 && !facade_; ++attempt) {
            settings.sip.sipPort = testpeer::freeUdpPort();
            try {
                facade_ = std::make_shared<kvoMedia::CommandExecuter>(&forwarder_, settings);
            } catch (const kvoMedia::initFailed& failure) {
                ASSERT_EQ(failure.code(), 1006) << failure.what(); // port taken meanwhile
            }
        }
        ASSERT_TRUE(facade_);
        port_ = testpeer::freeUdpPort();
        manager_ = std::make_unique<VideoManager>(true, network::Port(port_), 2, 120000);
        manager_->start(facade_.get(), &server_, &notifications_);
    }

    void TearDown() override
    {
        if (manager_)
            manager_->stop();
        logOut();
        manager_.reset();
        facade_.reset();
    }

    morl2_client::core::KvoMediaCbImpl callbacks_;
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder_{&callbacks_};
    std::shared_ptr<kvoMedia::CommandExecuter> facade_;
    DirectEnqueuer enqueuer_;
    morl2_client::gui_base::NotificationInterface<RecordingSink> notifications_{&enqueuer_};
    int port_ = 0;
    std::unique_ptr<VideoManager> manager_;
};

// The door's video is subscribed to the manager's port and reaches the element; the stop
// ends the subscription and frees the port for the next door.
TEST_F(VideoManagerPeersTest, DoorVideoReachesTheElement)
{
    videotest::FrameSink frames;
    bool ok = false;
    manager_->startVideo(CallId(std::string("c1")), Extension(std::string("100")), frames.element(),
                         ok);
    ASSERT_TRUE(ok);
    const Json::Value subscribed = sim_.lastRequest("reqVideoStreamWithPort")["params"];
    EXPECT_EQ(subscribed["ruser"].asString(), "100");
    EXPECT_EQ(subscribed["port"].asInt(), port_);

    videotest::GstLaunch camera(videotest::cameraPipeline(352, 288, "127.0.0.1", port_, 0));
    ASSERT_TRUE(camera.started());
    ASSERT_TRUE(frames.waitFrames(3));
    EXPECT_EQ(frames.size(), std::make_pair(352, 288));

    manager_->stopVideo(CallId(std::string("c1")), ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(sim_.lastRequest("stopVideoStream")["params"]["ruser"].asString(), "100");

    // One stream at a time at the server: free again, and so is the port.
    videotest::FrameSink other;
    ok = false;
    manager_->startVideo(CallId(std::string("c2")), Extension(std::string("101")), other.element(),
                         ok);
    ASSERT_TRUE(ok);
    const Json::Value again = sim_.lastRequest("reqVideoStreamWithPort")["params"];
    EXPECT_EQ(again["ruser"].asString(), "101");
    EXPECT_EQ(again["port"].asInt(), port_);
    manager_->stopVideo(CallId(std::string("c2")), ok);
    EXPECT_TRUE(ok);
}

// The server runs one stream: a second door is refused with its limit, which reaches the GUI.
TEST_F(VideoManagerPeersTest, SecondDoorMeetsTheStreamLimit)
{
    videotest::FrameSink frames, other;
    bool ok = false;
    manager_->startVideo(CallId(std::string("c1")), Extension(std::string("100")), frames.element(),
                         ok);
    ASSERT_TRUE(ok);
    manager_->startVideo(CallId(std::string("c2")), Extension(std::string("101")), other.element(),
                         ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(enqueuer_.sink.starts(),
              std::vector<std::string>(
                  {"start c1 true VSF_UNDEFINED", "start c2 false VSF_MAX_STREAM_COUNT_EXCEEDED"}));
    manager_->stopVideo(CallId(std::string("c1")), ok);
    EXPECT_TRUE(ok);
}

class VideoManagerTwoStreamsTest : public VideoManagerPeersTest
{
protected:
    int maxVideoStreams() const override { return 2; }
};

// The facade cannot receive door "101" on its port (another socket holds it): the
// subscription made for "101" is ended at once, so that it does not hold a stream at the
// server; "100" keeps its own.
TEST_F(VideoManagerTwoStreamsTest, RefusedReceptionEndsItsSubscription)
{
    videotest::FrameSink frames, other;
    bool ok = false;
    manager_->startVideo(CallId(std::string("c1")), Extension(std::string("100")), frames.element(),
                         ok);
    ASSERT_TRUE(ok);

    // The range's second port, taken without address reuse (or taken already).
    const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_ + 1));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const int bound = ::bind(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(bound == 0 || errno == EADDRINUSE);

    manager_->startVideo(CallId(std::string("c2")), Extension(std::string("101")), other.element(),
                         ok);
    ::close(blocker);
    EXPECT_FALSE(ok);
    EXPECT_EQ(sim_.lastRequest("reqVideoStreamWithPort")["params"]["port"].asInt(), port_ + 1);
    EXPECT_EQ(sim_.lastRequest("stopVideoStream")["params"]["ruser"].asString(), "101");
    const Json::Value streams = sim_.state()["effects"]["streams"];
    EXPECT_TRUE(streams.isMember("100"));
    EXPECT_FALSE(streams.isMember("101"));
    manager_->stopVideo(CallId(std::string("c1")), ok);
    EXPECT_TRUE(ok);
}

} // namespace
