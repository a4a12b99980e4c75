// Multicast reception inside a network namespace of the test's own: loopback with multicast
// on and a route for 224.0.0.0/4, so nothing leaves the namespace. The namespace is made
// before any thread starts; where the system refuses it, the test says so and skips.

#include "netns_support.h"
#include "video_support.h"

#include "video-gstreamer/gst_helper.h"

using namespace nukMedia;
using namespace videotest;

namespace {

// Stays empty when the namespace was entered. Otherwise it holds the reason, and every test in
// this file then skips.
std::string g_refused; // why there is no namespace; empty when there is one

class VideoMulticastTest : public nuktest::SystemTest
{
protected:
    // The skip comes before SystemTest::SetUp, so a skipped test never starts the system or
    // creates the codec.
    void SetUp() override
    {
        if (!g_refused.empty())
            GTEST_SKIP() << "no network namespace for the multicast test: " << g_refused;
        SystemTest::SetUp();
        startSystem();
        // The stream looks up the "MJPEG" codec by name, so the codec must exist before makeStream
        // is called.
        codec_.reset(CCodecMJPEG::create("MJPEG", CCodecMJPEGSettings()));
        ASSERT_NE(codec_, nullptr);
    }
    void TearDown() override
    {
        codec_.reset();
        SystemTest::TearDown();
    }
    // Reads the "address" property of the receive element named "<owner name>_src" inside the
    // stream's bin. gst_bin_get_by_name returns a reference and g_object_get returns a copied
    // string, so both are released before returning. A null address yields an empty string.
    static std::string sourceAddress(StreamOwner& owner)
    {
        GstElement* bin = dynamic_cast<CGstObject*>(owner.stream())->getGstElement();
        GstElement* source = gst_bin_get_by_name(GST_BIN(bin), (owner.getName() + "_src").c_str());
        gchar* address = nullptr;
        g_object_get(source, "address", &address, nullptr);
        std::string text = address != nullptr ? address : "";
        g_free(address);
        gst_object_unref(source);
        return text;
    }

    std::unique_ptr<CCodecMJPEG> codec_;
};

TEST_F(VideoMulticastTest, ReceivesAGroupOnlyWhenTheRemoteHostIsMulticast)
{
    const int port = testpeer::freeUdpPort();
    StreamOwner unicast("unicast", system_, VIDEO_RECEIVE);
    ASSERT_TRUE(unicast.makeStream(system_, "MJPEG", VIDEO_RECEIVE, 0, "127.0.0.1", port));
    // With a unicast remote host, the receive socket binds to the any-address.
    EXPECT_EQ(sourceAddress(unicast), "0.0.0.0");

    const std::string group = "239.255.42.42";
    StreamOwner receiver("group", system_, VIDEO_RECEIVE);
    ASSERT_TRUE(receiver.makeStream(system_, "MJPEG", VIDEO_RECEIVE, 0, group, port));
    // With a group address as remote host, the source binds to the group itself.
    EXPECT_EQ(sourceAddress(receiver), group);
    FrameSink frames;
    CVideoSinkSettings settings;
    settings.sync = false;
    std::unique_ptr<CVideoSinkExternalGst> sink(
        CVideoSinkExternalGst::create("view", system_, settings, frames.element()));
    CMediaConnections list("group-view", true);
    ASSERT_TRUE(list.addConnection(receiver.portId(), sink->getPortId()));
    ASSERT_TRUE(system_->connect(&list));

    // auto-multicast makes the camera join the group on loopback, and ttl-mc=0 keeps its packets
    // on this host.
    GstLaunch camera(cameraPipeline(352, 288, group, port, 50)
                     + " auto-multicast=true multicast-iface=lo ttl-mc=0");
    ASSERT_TRUE(camera.started());
    EXPECT_EQ(camera.wait(std::chrono::seconds(30)), 0);
    // The result is ignored because the jitter buffer may still hold the last frames. The check
    // that follows accepts 45 of the 50 frames.
    frames.waitFrames(50, std::chrono::seconds(2));
    EXPECT_GE(frames.frames(), 45);
    EXPECT_EQ(frames.size(), std::make_pair(352, 288));
    EXPECT_TRUE(system_->disconnect(&list));
}

} // namespace

int main(int argc, char** argv)
{
    // This runs before InitGoogleTest and before any test creates threads. SetUp reads the result.
    g_refused = nuktest::enterMulticastNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
