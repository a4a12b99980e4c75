#include "fake_media.h"

#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/notification_interface.h>
#include <client_gui_base/video_manager.h>

#include <client_basic/client_log.h>
#include <client_core/i_server_requests.h>

#include <basic/sprintf.h>
#include <log_testing/log_capture.h>
#include <types/compact_uuid.h>
#include <video_data_types/video_stream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using morl2_client::core::CallId;
using morl2_client::core::VideoStartFailedReason;
using morl2_client::gui_base::VideoManager;
using phone_data_types::Extension;
using video_data_types::VideoStream;

constexpr std::uint16_t FIRST_PORT = 20500;
constexpr std::uint16_t WIDTH = 10;
// Longer than any test runs: no renewal comes in between unless a test asks for one.
constexpr std::int64_t NO_RENEWAL_MS = 3600 * 1000;
// The bound of every wait for the worker; reached only when the product is broken.
constexpr auto WAIT_LIMIT = std::chrono::seconds(60);

void* element(std::uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

types::CompactUuid camera(unsigned n)
{
    types::CompactUuid id;
    char hex[33];
    std::snprintf(hex, sizeof hex, "%032x", n);
    id.fromString(hex, types::CompactUuid::HEX);
    return id;
}

VideoStream stream(unsigned cameraNumber, const std::string& url = "rtp://192.0.2.7:5004")
{
    VideoStream::UrlsByType urls;
    if (!url.empty())
        urls[2] = url;
    return VideoStream(urls, camera(cameraNumber));
}

// The media facade's video operations: each recorded in the journal with its port; reception
// answered `recAnswer`, stopping 0.
class VideoFacade : public call_test::RecordingMedia
{
public:
    explicit VideoFacade(call_test::Journal& journal)
        : RecordingMedia(journal)
        , journal_(journal)
    {
    }

    kvoMedia::kvoRet recVideoStream(const std::string& address, std::uint16_t port,
                                    std::int32_t codecType, void* renderer) override
    {
        add(basic::sprintf("rec %:% codec % element %", address, port, codecType,
                           reinterpret_cast<std::uintptr_t>(renderer)));
        return kvoMedia::kvoRet{recAnswer};
    }
    kvoMedia::kvoRet stopVideoStream(const std::string& address, std::uint16_t port) override
    {
        add(basic::sprintf("stop %:%", address, port));
        return kvoMedia::kvoRet{0};
    }
    // Every media operation called so far, in call order, without the journal's prefix.
    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (const std::string& entry : journal_.with(PREFIX))
            out.push_back(entry.substr(PREFIX.size()));
        return out;
    }

    std::int32_t recAnswer = 0;

private:
    static inline const std::string PREFIX = "media.";
    call_test::Journal& journal_;
};

// The server's video subscriptions. A door answers its reply (by default success with one
// stream of the camera numbered as the door); every request is recorded.
class FakeServer : public morl2_client::core::IServerRequests
{
public:
    struct Reply
    {
        std::int32_t status = 0;
        VideoStartFailedReason reason;
        std::vector<VideoStream> streams;
    };

    void subscribeVideo(const Extension& extension, const network::Port& port,
                        std::vector<VideoStream>& streams, VideoStartFailedReason& reason,
                        Statuscode& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(basic::sprintf("subscribe % %", extension, port));
        ++subscriptions_;
        const auto it = replies_.find(extension);
        const Reply reply =
            it != replies_.end() ? it->second : Reply{0, {}, {stream(std::stoul(extension.get()))}};
        streams = reply.streams;
        reason = reply.reason;
        status = reply.status;
        changed_.notify_all();
    }
    void unsubscribeVideo(const Extension& extension, Statuscode& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(basic::sprintf("unsubscribe %", extension));
        status = unsubscribeStatus;
    }
    void startCall(const DeviceId&, const Extension&, morl2_client::core::CallId&,
                   Statuscode&) override
    {
    }
    void endCall(const DeviceId&, const morl2_client::core::CallId&, Statuscode&) override {}
    void findContact(const std::string&, std::string&, bool&) override {}
    void getImageList(std::vector<morl2_client::core::ImageListItem>&, Statuscode&) override {}
    void openDoor(const Extension&, Statuscode&) override {}
    void switchLight(Statuscode&) override {}
    void takeSnapshot(const Extension&, const morl2_client::core::CallId&) override {}

    void setReply(const std::string& extension, const Reply& reply)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[extension] = reply;
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Until `count` subscriptions have been asked for in all; false at the limit.
    bool waitForSubscriptions(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, WAIT_LIMIT, [&] { return subscriptions_ >= count; });
    }

    std::int32_t unsubscribeStatus = 0;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> requests_;
    std::size_t subscriptions_ = 0;
};

// The GUI's side: the video notifications as they arrive.
class RecordingSink : public morl2_client::gui_base::IdleNotificationSink
{
public:
    void notifyCallVideoStartImpl(const CallId& callId, bool ok,
                                  const VideoStartFailedReason& reason) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(basic::sprintf("start % % %", callId, ok, reason.toString()));
    }
    void notifyCallVideoStopImpl(const CallId& callId) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(basic::sprintf("stop %", callId));
    }
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Delivers each notification at once, on the thread that queues it.
class DirectEnqueuer : public morl2_client::bsc::INotificationEnqueuer<RecordingSink>
{
public:
    explicit DirectEnqueuer(RecordingSink& sink)
        : sink_(sink)
    {
    }
    void push(NotificationPtr notification) override { notification->execute(sink_); }

private:
    RecordingSink& sink_;
};

// Check reports made while it lives (from the worker thread too).
class ReportCapture
{
public:
    ReportCapture()
    {
        basic::setCheckHandler([this](const std::string&, unsigned int, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(text);
        });
    }
    ~ReportCapture() { basic::setCheckHandler(basic::CheckHandler()); }
    std::vector<std::string> reports() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> reports_;
};

class VideoManagerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (manager_)
            manager_->stop();
    }

    VideoManager& make(bool active = true, std::int64_t refreshMs = NO_RENEWAL_MS)
    {
        manager_ =
            std::make_unique<VideoManager>(active, network::Port(FIRST_PORT), WIDTH, refreshMs);
        manager_->start(&facade_, &server_, &notifications_);
        return *manager_;
    }

    bool start(const std::string& callId, const std::string& door, void* videoElement)
    {
        bool ok = false;
        manager_->startVideo(CallId(callId), Extension(door), videoElement, ok);
        return ok;
    }
    bool stop(const std::string& callId)
    {
        bool ok = false;
        manager_->stopVideo(CallId(callId), ok);
        return ok;
    }
    std::size_t count(const std::vector<std::string>& events, const std::string& event) const
    {
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
    }

    log_testing::LogCapture lines_{morl2_client::getLogChannel()};
    ReportCapture reports_;
    call_test::Journal journal_;
    VideoFacade facade_{journal_};
    FakeServer server_;
    RecordingSink sink_;
    DirectEnqueuer enqueuer_{sink_};
    morl2_client::gui_base::NotificationInterface<RecordingSink> notifications_{&enqueuer_};
    std::unique_ptr<VideoManager> manager_;
};

// A start subscribes the door to a port of the range and receives it there into the element;
// its stop stops the reception, ends the subscription and gives the port back.
TEST_F(VideoManagerTest, StartAndStopOneStream)
{
    make();
    ASSERT_TRUE(start("c1", "100", element(0x1000)));
    EXPECT_EQ(server_.requests(), std::vector<std::string>({"subscribe 100 20500"}));
    EXPECT_EQ(facade_.events(),
              std::vector<std::string>({"rec 0.0.0.0:20500 codec 0 element 4096"}));
    EXPECT_TRUE(lines_.contains(logging::DEBUG, "Video URL: rtp://192.0.2.7:5004"));
    EXPECT_TRUE(lines_.contains(logging::DEBUG, "Started video stream 0.0.0.0:5004."));

    EXPECT_TRUE(stop("c1"));
    EXPECT_EQ(server_.requests(),
              std::vector<std::string>({"subscribe 100 20500", "unsubscribe 100"}));
    EXPECT_EQ(facade_.events().back(), "stop 0.0.0.0:20500");
    EXPECT_EQ(sink_.events(), std::vector<std::string>({"start c1 true VSF_UNDEFINED", "stop c1"}));

    ASSERT_TRUE(start("c2", "101", element(0x2000)));
    EXPECT_EQ(server_.requests().back(), "subscribe 101 20500");
}

struct FailedStartCase
{
    std::string name;
    bool videoActive;
    void* videoElement;
    std::function<void(FakeServer&, VideoFacade&)> arrange;
    std::string reason;
    // Lines that the start writes, each with its level.
    std::vector<std::pair<logging::logLvl_t, std::string>> lines;
    // What the server was asked, in order.
    std::vector<std::string> requests;
    bool reportsMissingUrl;
};

// Every failed start tells the GUI, leaves no port reserved and ends any subscription that
// it made but did not record.
TEST_F(VideoManagerTest, FailedStartsLeaveNothingBehind)
{
    const std::vector<FailedStartCase> cases = {
        {"video not active",
         false,
         element(0x1000),
         [](FakeServer&, VideoFacade&) {},
         "VSF_UNDEFINED",
         {{logging::INFO, "Video is not active. Not starting video for call 'c1' (remote "
                          "'100'). Reason VSF_UNDEFINED"}},
         {},
         false},
        {"no video element",
         true,
         nullptr,
         [](FakeServer&, VideoFacade&) {},
         "VSF_UNDEFINED",
         {{logging::EMERG, "No video element for call 'c1' (remote '100')."}},
         {},
         false},
        {"server refuses",
         true,
         element(0x1000),
         [](FakeServer& s, VideoFacade&) {
             s.setReply("100", {-5, {}, {stream(100)}});
         },
         "VSF_UNDEFINED",
         {{logging::ERROR, "Subscribing video failed!"}},
         {"subscribe 100 20500"},
         false},
        {"stream limit",
         true,
         element(0x1000),
         [](FakeServer& s, VideoFacade&) {
             s.setReply("100", {100, VideoStartFailedReason::VSF_MAX_STREAM_COUNT_EXCEEDED, {}});
         },
         "VSF_MAX_STREAM_COUNT_EXCEEDED",
         {{logging::ERROR, "Subscribing video failed!"}, {logging::ERROR, "Video limit exceeded!"}},
         {"subscribe 100 20500"},
         false},
        {"reception refused",
         true,
         element(0x1000),
         [](FakeServer&, VideoFacade& f) { f.recAnswer = 1; },
         "VSF_UNDEFINED",
         {{logging::ERROR, "Starting video stream 0.0.0.0:5004 failed!"}},
         {"subscribe 100 20500", "unsubscribe 100"},
         false},
        {"no stream in the reply",
         true,
         element(0x1000),
         [](FakeServer& s, VideoFacade&) {
             s.setReply("100", {0, {}, {}});
         },
         "VSF_UNDEFINED",
         {},
         {"subscribe 100 20500", "unsubscribe 100"},
         false},
        {"no stream with a URL",
         true,
         element(0x1000),
         [](FakeServer& s, VideoFacade&) {
             s.setReply("100", {0, {}, {stream(100, ""), stream(101, "")}});
         },
         "VSF_UNDEFINED",
         {},
         {"subscribe 100 20500", "unsubscribe 100"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_test::Journal journal;
        VideoFacade facade{journal};
        FakeServer server;
        RecordingSink sink;
        DirectEnqueuer enqueuer{sink};
        morl2_client::gui_base::NotificationInterface<RecordingSink> notifications{&enqueuer};
        log_testing::LogCapture lines{morl2_client::getLogChannel()};
        ReportCapture reports;
        c.arrange(server, facade);
        VideoManager manager(c.videoActive, network::Port(FIRST_PORT), WIDTH, NO_RENEWAL_MS);
        manager.start(&facade, &server, &notifications);

        bool ok = true;
        manager.startVideo(CallId(std::string("c1")), Extension(std::string("100")), c.videoElement,
                           ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(sink.events(), std::vector<std::string>({"start c1 false " + c.reason}));
        for (const auto& [level, text] : c.lines)
            EXPECT_TRUE(lines.contains(level, text)) << text;
        EXPECT_EQ(server.requests(), c.requests);
        const std::vector<std::string> missingUrl = {
            "assert: check failed (No URL in video stream!) "
            "[!vidStreamIt->streamUrls_.getUrlsByType().empty()]",
            "assert: check failed (No URL in video stream!) "
            "[!vidStreamIt->streamUrls_.getUrlsByType().empty()]"};
        EXPECT_EQ(reports.reports(), c.reportsMissingUrl ? missingUrl : std::vector<std::string>());

        // Nothing was recorded: a stop finds nothing, and the port is free again.
        ok = true;
        manager.stopVideo(CallId(std::string("c1")), ok);
        EXPECT_EQ(ok, !c.videoActive);
        if (c.videoActive) {
            EXPECT_TRUE(lines.contains(logging::ERROR, "No active video for call 'c1'."));
        } else {
            EXPECT_TRUE(lines.contains(logging::INFO,
                                       "Video is not active. Not stopping video for call 'c1'."));
        }
        EXPECT_EQ(sink.events().back(), "stop c1");
        if (c.videoActive) {
            server.setReply("100", {0, {}, {stream(100)}});
            facade.recAnswer = 0;
            manager.startVideo(CallId(std::string("c2")), Extension(std::string("100")),
                               element(0x2000), ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(server.requests().back(), "subscribe 100 20500");
        }
        manager.stop();
    }
}

struct ReplyCase
{
    std::string name;
    std::vector<VideoStream> streams;
    std::int32_t recAnswer;
    bool ok;
    // The facade's receptions, the server's requests and the ERROR lines of the start.
    std::vector<std::string> receptions;
    std::vector<std::string> requests;
    std::vector<std::string> errors;
    std::size_t missingUrlReports;
};

// Of the streams of a reply only the first one with a URL is tried; the others are ignored.
TEST_F(VideoManagerTest, OnlyTheFirstStreamWithUrlIsTried)
{
    const std::string additional =
        "Additional stream. More than 1 stream is not supported. Ignoring!";
    const std::vector<ReplyCase> cases = {
        {"two streams",
         {stream(7, "rtp://192.0.2.7:5004"), stream(8, "rtp://192.0.2.8:5006")},
         0,
         true,
         {"rec 0.0.0.0:20500 codec 0 element 4096"},
         {"subscribe 100 20500"},
         {additional},
         0},
        {"stream without URL skipped",
         {stream(7, ""), stream(8, "rtp://192.0.2.8:5006"), stream(9, "rtp://192.0.2.9:5008")},
         0,
         true,
         {"rec 0.0.0.0:20500 codec 0 element 4096"},
         {"subscribe 100 20500"},
         {additional},
         1},
        {"first reception refused",
         {stream(7, "rtp://192.0.2.7:5004"), stream(8, "rtp://192.0.2.8:5006")},
         1,
         false,
         {"rec 0.0.0.0:20500 codec 0 element 4096"},
         {"subscribe 100 20500", "unsubscribe 100"},
         {"Starting video stream 0.0.0.0:5004 failed!", additional},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_test::Journal journal;
        VideoFacade facade{journal};
        FakeServer server;
        log_testing::LogCapture lines{morl2_client::getLogChannel()};
        ReportCapture reports;
        facade.recAnswer = c.recAnswer;
        server.setReply("100", {0, {}, c.streams});
        VideoManager manager(true, network::Port(FIRST_PORT), WIDTH, NO_RENEWAL_MS);
        manager.start(&facade, &server, &notifications_);
        bool ok = !c.ok;
        manager.startVideo(CallId(std::string("c1")), Extension(std::string("100")),
                           element(0x1000), ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(facade.events(), c.receptions);
        EXPECT_EQ(server.requests(), c.requests);
        std::vector<std::string> errors = lines.messages(logging::ERROR);
        // The worker's registration with the media library fails here: no stack runs.
        errors.erase(
            std::remove_if(errors.begin(), errors.end(),
                           [](const std::string& e) { return e.find("Registering") == 0; }),
            errors.end());
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(reports.reports().size(), c.missingUrlReports);
        manager.stop();
    }
}

// The range holds ten ports: ten streams run at once, the eleventh start fails before asking
// the server; a stop frees a port for the next start.
TEST_F(VideoManagerTest, RangeBoundsTheStreams)
{
    make();
    for (unsigned i = 0; i < WIDTH; ++i)
        ASSERT_TRUE(start("c" + std::to_string(i), std::to_string(100 + i), element(0x1000 + i)));
    std::vector<std::string> expected;
    for (unsigned i = 0; i < WIDTH; ++i)
        expected.push_back(basic::sprintf("subscribe % %", 100 + i, FIRST_PORT + i));
    EXPECT_EQ(server_.requests(), expected);

    EXPECT_FALSE(start("c10", "110", element(0x2000)));
    EXPECT_TRUE(lines_.contains(logging::ERROR, "No more available video ports!"));
    EXPECT_EQ(server_.requests(), expected);
    EXPECT_EQ(sink_.events().back(), "start c10 false VSF_UNDEFINED");

    ASSERT_TRUE(stop("c3"));
    ASSERT_TRUE(start("c10", "110", element(0x2000)));
    EXPECT_EQ(server_.requests().back(), "subscribe 110 20503");
}

// Streams that show the same camera share its subscription: it ends with the last of them.
// A call that started twice has two entries; each stop takes its first.
TEST_F(VideoManagerTest, SharedCameraKeepsItsSubscription)
{
    make();
    server_.setReply("100", {0, {}, {stream(5)}});
    server_.setReply("200", {0, {}, {stream(5)}});
    ASSERT_TRUE(start("c1", "100", element(0x1000)));
    ASSERT_TRUE(start("c2", "200", element(0x2000)));
    ASSERT_TRUE(start("c2", "200", element(0x3000)));

    ASSERT_TRUE(stop("c1"));
    EXPECT_EQ(lines_.count(logging::DEBUG, "Camera still in use (2 times). Not Unsubscribing."),
              1u);
    ASSERT_TRUE(stop("c2"));
    EXPECT_EQ(lines_.count(logging::DEBUG, "Camera still in use (1 times). Not Unsubscribing."),
              1u);
    EXPECT_EQ(count(server_.requests(), "unsubscribe 100"), 0u);
    EXPECT_EQ(count(server_.requests(), "unsubscribe 200"), 0u);
    ASSERT_TRUE(stop("c2"));
    EXPECT_EQ(count(server_.requests(), "unsubscribe 200"), 1u);
    EXPECT_FALSE(stop("c2"));

    // The stops in the order of the entries: c1's port, then c2's first, then its second.
    const auto events = facade_.events();
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              std::vector<std::string>(
                  {"stop 0.0.0.0:20500", "stop 0.0.0.0:20501", "stop 0.0.0.0:20502"}));
}

// A refused reception does not end a subscription that a recorded stream of the same camera
// still needs.
TEST_F(VideoManagerTest, RefusedReceptionKeepsASharedSubscription)
{
    make();
    server_.setReply("100", {0, {}, {stream(5)}});
    ASSERT_TRUE(start("c1", "100", element(0x1000)));
    facade_.recAnswer = 1;
    EXPECT_FALSE(start("c2", "100", element(0x2000)));
    EXPECT_EQ(server_.requests(),
              std::vector<std::string>({"subscribe 100 20500", "subscribe 100 20501"}));
    facade_.recAnswer = 0;
    ASSERT_TRUE(stop("c1"));
    EXPECT_EQ(server_.requests().back(), "unsubscribe 100");
}

// The server's answer may name no camera (a nil id): then each door's subscription is its
// own, ended with the last stream of that door, also when a start records nothing.
TEST_F(VideoManagerTest, StreamsWithoutCameraIdShareOnlyTheirDoor)
{
    make();
    VideoStream unnamed({{1, "rtp://192.0.2.7:5004"}}, types::CompactUuid());
    for (const char* door : {"100", "101", "102"})
        server_.setReply(door, {0, {}, {unnamed}});
    ASSERT_TRUE(start("c1", "100", element(0x1000)));
    ASSERT_TRUE(start("c2", "100", element(0x2000)));
    ASSERT_TRUE(start("c3", "101", element(0x3000)));
    facade_.recAnswer = 1;
    EXPECT_FALSE(start("c4", "102", element(0x4000)));
    EXPECT_EQ(server_.requests().back(), "unsubscribe 102");
    EXPECT_FALSE(start("c5", "101", element(0x5000)));
    EXPECT_EQ(server_.requests().back(), "subscribe 101 20503");
    facade_.recAnswer = 0;

    ASSERT_TRUE(stop("c3"));
    EXPECT_EQ(server_.requests().back(), "unsubscribe 101");
    ASSERT_TRUE(stop("c1"));
    EXPECT_EQ(server_.requests().back(), "unsubscribe 101");
    ASSERT_TRUE(stop("c2"));
    EXPECT_EQ(server_.requests().back(), "unsubscribe 100");
}

// No element is taken for a stand-in: the one with all bits set is received into like any
// other (what receives nothing is the test's facade).
TEST_F(VideoManagerTest, EveryElementIsReceivedInto)
{
    make();
    const auto allBits = ~std::uintptr_t{0};
    ASSERT_TRUE(start("c1", "100", element(allBits)));
    EXPECT_EQ(facade_.events(), std::vector<std::string>({"rec 0.0.0.0:20500 codec 0 element " +
                                                          std::to_string(allBits)}));
    ASSERT_TRUE(stop("c1"));
    EXPECT_EQ(server_.requests().back(), "unsubscribe 100");
}

// A failed end of the subscription is reported; the stop of the call still counts as done
// and its entry goes.
TEST_F(VideoManagerTest, FailedUnsubscriptionStillRemovesTheEntry)
{
    make();
    ASSERT_TRUE(start("c1", "100", element(0x1000)));
    server_.unsubscribeStatus = -5;
    EXPECT_TRUE(stop("c1"));
    EXPECT_TRUE(lines_.contains(logging::ERROR, "Unsubscribing video failed!"));
    EXPECT_FALSE(stop("c1"));
    EXPECT_TRUE(lines_.contains(logging::ERROR, "No active video for call 'c1'."));
}

// The end of the worker stops every stream; a camera of one entry is unsubscribed, one shown
// by two entries is not. Afterwards the manager refuses work and leaves `ok` as it was.
TEST_F(VideoManagerTest, StopEndsEveryStream)
{
    auto& manager = make();
    server_.setReply("200", {0, {}, {stream(5)}});
    server_.setReply("300", {0, {}, {stream(5)}});
    ASSERT_TRUE(start("c1", "100", element(0x1000)));
    ASSERT_TRUE(start("c2", "200", element(0x2000)));
    ASSERT_TRUE(start("c3", "300", element(0x3000)));

    manager.stop();
    const auto events = facade_.events();
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              std::vector<std::string>(
                  {"stop 0.0.0.0:20500", "stop 0.0.0.0:20501", "stop 0.0.0.0:20502"}));
    EXPECT_EQ(count(server_.requests(), "unsubscribe 100"), 1u);
    EXPECT_EQ(count(server_.requests(), "unsubscribe 200"), 0u);
    EXPECT_EQ(count(server_.requests(), "unsubscribe 300"), 0u);
    EXPECT_EQ(lines_.count(logging::DEBUG, "Camera still in use (1 times). Not Unsubscribing."),
              2u);

    const auto requestsBefore = server_.requests();
    bool ok = true;
    manager.startVideo(CallId(std::string("c4")), Extension(std::string("100")), element(1), ok);
    EXPECT_TRUE(ok);
    ok = false;
    manager.stopVideo(CallId(std::string("c1")), ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(server_.requests(), requestsBefore);
}

// A manager destroyed while it runs ends its worker first, which stops the recorded streams.
TEST_F(VideoManagerTest, DestroyingARunningManagerStopsItFirst)
{
    make();
    ASSERT_TRUE(start("c1", "100", element(0x1000)));
    manager_.reset();
    EXPECT_EQ(facade_.events().back(), "stop 0.0.0.0:20500");
    EXPECT_EQ(server_.requests().back(), "unsubscribe 100");
}

// A manager that never ran refuses work at once.
TEST(VideoManagerLifecycle, NotStartedRefusesWork)
{
    VideoManager manager(true, network::Port(FIRST_PORT), WIDTH, NO_RENEWAL_MS);
    bool ok = true;
    manager.startVideo(CallId(std::string("c1")), Extension(std::string("100")), element(1), ok);
    EXPECT_TRUE(ok);
    manager.stop();
}

// The refresh interval counts in whole seconds, at least one; shorter ones are raised with a
// WARN.
TEST(VideoManagerLifecycle, RefreshIntervalInWholeSeconds)
{
    const struct
    {
        std::int64_t intervalMs;
        std::int64_t timeoutMs;
        bool warned;
    } cases[] = {{0, 1000, true},
                 {999, 1000, true},
                 {1000, 1000, false},
                 {1999, 1000, false},
                 {120000, 120000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intervalMs);
        log_testing::LogCapture lines{morl2_client::getLogChannel()};
        VideoManager manager(true, network::Port(FIRST_PORT), WIDTH, c.intervalMs);
        EXPECT_EQ(manager.refreshTimeoutMs(), c.timeoutMs);
        EXPECT_EQ(lines.contains(logging::WARN,
                                 basic::sprintf("Video subscription refresh interval of % ms is "
                                                "below one second. Using 1000 ms.",
                                                c.intervalMs)),
                  c.warned);
    }
}

// An idle worker renews each recorded subscription on its port; a failed renewal is logged
// and keeps the entry.
TEST_F(VideoManagerTest, IdleWorkerRenewsTheSubscriptions)
{
    make(true, 0);
    ASSERT_TRUE(start("c1", "100", element(0x1000)));
    ASSERT_TRUE(server_.waitForSubscriptions(2));
    EXPECT_EQ(server_.requests()[1], "subscribe 100 20500");
    EXPECT_TRUE(facade_.events().size() == 1u);

    server_.setReply("100", {-5, VideoStartFailedReason::VSF_MAX_STREAM_COUNT_EXCEEDED, {}});
    const std::size_t asked = server_.requests().size();
    // The line of a failed renewal is written before the next renewal asks the server.
    ASSERT_TRUE(server_.waitForSubscriptions(asked + 2));
    EXPECT_TRUE(lines_.contains(logging::ERROR,
                                "Refreshing video subscribtion for call 'c1' (remote '100') "
                                "failed with VSF_MAX_STREAM_COUNT_EXCEEDED!"));
    ASSERT_TRUE(stop("c1"));
    EXPECT_EQ(server_.requests().back(), "unsubscribe 100");
}

// Many rounds of start and stop leave every port free and no entry behind.
TEST_F(VideoManagerTest, HundredRoundsGiveEverythingBack)
{
    auto& manager = make();
    for (int round = 0; round < 100; ++round) {
        const std::string callId = "c" + std::to_string(round);
        const std::string door = std::to_string(100 + round % 3);
        ASSERT_TRUE(start(callId, door, element(0x1000 + round)));
        if (round % 4 == 0) {
            ASSERT_TRUE(start(callId, door, element(0x9000 + round)));
        }
        ASSERT_TRUE(stop(callId));
        if (round % 4 == 0) {
            ASSERT_TRUE(stop(callId));
        }
    }
    const auto stopsAfterRounds = count(facade_.events(), "stop 0.0.0.0:20500") +
                                  count(facade_.events(), "stop 0.0.0.0:20501");
    EXPECT_EQ(stopsAfterRounds, 125u);

    // Every port is free: the whole range starts again, from its bottom.
    for (unsigned i = 0; i < WIDTH; ++i)
        ASSERT_TRUE(start("d" + std::to_string(i), "100", element(0x1000 + i)));
    EXPECT_EQ(server_.requests().back(), "subscribe 100 20509");
    // No entry of the rounds is left: the end of the worker stops just the ten.
    const auto before = facade_.events().size();
    manager.stop();
    EXPECT_EQ(facade_.events().size(), before + WIDTH);
}

} // namespace
