// The core call manager's SIP account against sipp registrars on loopback, through the real
// media facade (no sound device), the event bus and a recording notification sink; and its
// converters.

#include "registrar_scenarios.h"

#include <client_core/call_manager.h>
#include <client_core/client_log.h>
#include <client_core/core_events.h>
#include <client_core/i_mqtt_connector.h>
#include <client_core_testing/recording_notifications.h>
#include <client_core_testing/test_call_manager.h>

#include <event_bus/event_bus.h>

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>

#include "sip_peer.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using client_core_testing::RecordingConsumer;
using client_core_testing::RecordingNotifications;
using client_core_testing::TestCallManager;
using morl2_client::core::CallType;
using morl2_client::core::regState;
using registrar_test::ScenarioFile;

constexpr auto WAIT = 20s;
// Short, so that a logout does not hold up the tests; no outcome depends on it.
constexpr auto SETTLE = 100ms;

// ---- converters -----------------------------------------------------------------------------

// KVO_DOOR_DIRECT_CALL never results: the media types do not tell it.
TEST(CallManagerConverters, MediaCallTypeToClientCallType)
{
    struct CallTypeRow
    {
        std::int32_t media;
        CallType::Value client;
    };
    for (const CallTypeRow& row : {CallTypeRow{0, CallType::KVO_NOT_SPECIFIED},
                                   CallTypeRow{1, CallType::KVO_STANDARD_CALL},
                                   CallTypeRow{2, CallType::KVO_DOOR_CALL},
                                   CallTypeRow{3, CallType::KVO_STOREY_CALL},
                                   CallTypeRow{4, CallType::KVO_OBSERVATION},
                                   CallTypeRow{5, CallType::KVO_NOT_SPECIFIED},
                                   CallTypeRow{-1, CallType::KVO_NOT_SPECIFIED}})
        EXPECT_EQ(morl2_client::core::toCallType(row.media), row.client) << row.media;
}

// ---- collaborators --------------------------------------------------------------------------

// The facade's registration reports as they reach the call manager, which they are passed on
// to: a test can wait for the facade's own view.
class ReportTap : public kvoMedia::IKvoMediaCb
{
public:
    void forwardTo(kvoMedia::IKvoMediaCb* target)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        target_ = target;
    }
    void onRegisterStateChanged(const kvoMedia::KvoAccount& account) override
    {
        kvoMedia::IKvoMediaCb* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            target = target_;
        }
        // Passed on first: a test that saw the report knows the call manager has queued it.
        if (target != nullptr)
            target->onRegisterStateChanged(account);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(account);
        }
        changed_.notify_all();
    }
    // True once the facade reported that state for the account.
    bool waitForState(std::int32_t accountId, std::int32_t state)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, WAIT, [&] {
            for (const auto& report : reports_)
                if (report.id == accountId && report.regState == state)
                    return true;
            return false;
        });
    }
    void onIncomingCall(const kvoMedia::KvoCall&) override {}
    void onCallStateChanged(const kvoMedia::KvoCall&) override {}
    void onEndOfRingtone() override {}
    void onEndOfDialtone() override {}
    void onSnapshotReady(const std::string&, const std::string&, bool) override {}
    void onMessageRecd(const kvoMedia::KvoAccount&, const std::string&,
                       const std::string&) override
    {
    }
    void onMessageStatus(const kvoMedia::KvoAccount&, std::int32_t, const std::string&) override
    {
    }
    void onAudioDeviceReselectFailed() override {}

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<kvoMedia::KvoAccount> reports_;
    kvoMedia::IKvoMediaCb* target_ = nullptr;
};

// Records the subscriptions and answers a settable result.
class FakeMqttConnector : public morl2_client::core::IMqttConnector
{
public:
    struct Subscription
    {
        std::string topic;
        std::string path;
        bool temporary;
    };
    void subscribe(const std::string& topic, const types::Uri& topicPath, bool temporary,
                   const MessageHandler&, bool& result) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        subscriptions_.push_back({topic, topicPath.toString(false), temporary});
        result = answer_;
    }
    void unsubscribe(const std::string&, const types::Uri&, bool& result) override
    {
        result = true;
    }
    void unsubscribeTemporaries(bool& result) override { result = true; }
    std::vector<Subscription> subscriptions() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return subscriptions_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Subscription> subscriptions_;
    bool answer_ = true;
};

types::CompactUuid uuid(const std::string& text)
{
    types::CompactUuid id;
    id.fromString(text, types::CompactUuid::HEX_DASHED);
    return id;
}

const std::string ENDPOINT = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const network::IpAddress LOOPBACK("127.0.0.1", network::IpAddress::IPV4);

// The states that reached the bus, in order.
std::vector<std::string> busStates(const RecordingConsumer& consumer)
{
    std::vector<std::string> states;
    for (const auto& received : consumer.received()) {
        const auto* data =
            received.event->dataAs<morl2_client::SipRegisterStateChangedData>();
        states.push_back(data != nullptr ? data->state->valueRef() : std::string("(no record)"));
    }
    return states;
}

std::vector<std::pair<std::string, unsigned>>
sipStates(const RecordingNotifications& notifications)
{
    std::vector<std::pair<std::string, unsigned>> states;
    for (const auto& n : notifications.named("notifySipState"))
        states.emplace_back(n.sipState.toString(), n.sipStatusCode);
    return states;
}

// The facade on a free loopback port without sound, the bus, the call manager. Every log
// line of the client library, the facade and the media library is captured, down to their
// most detailed level, and none may hold a password of the tests.
class CallManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int attempt = 0; attempt < 3 && !facade_; ++attempt) {
            kvoMedia::KvoMediaSettings settings;
            settings.sip.localAddress = "127.0.0.1";
            settings.sip.sipPort = testpeer::freeUdpPort();
            settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_NO_AUDIO;
            try {
                facade_ = std::make_shared<kvoMedia::CommandExecuter>(&forwarder_, settings);
            } catch (const kvoMedia::initFailed& failure) {
                ASSERT_EQ(failure.code(), 1006) << failure.what(); // port taken meanwhile
            }
        }
        ASSERT_TRUE(facade_);
        registration_ = std::make_unique<kvoMedia::KvoMediaThreadRegistration>();
        bus_.addConsumer(&consumer_, {morl2_client::events::SIP_REGISTER_STATE_CHANGED});
        bus_.start();
        tap_.forwardTo(&manager_);
        manager_.start(*facade_, nullptr, mqtt_, bus_, bus_, notifications_);
        ASSERT_TRUE(manager_.setCallConfiguration(0, uuid(ENDPOINT), types::CompactUuid(), true,
                                                  true, false));
    }

    void TearDown() override
    {
        manager_.stop();
        tap_.forwardTo(nullptr);
        bus_.halt();
        registration_.reset();
        facade_.reset();
        for (const auto* capture : {&clientLines_, &facadeLines_, &mediaLines_})
            for (const auto& line : capture->lines())
                for (const char* secret : {"door-secret-4711", "hall-secret-0815"})
                    EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    }

    // A digest registrar for the user and the login against it.
    bool login(const std::string& user, const std::string& password, int port)
    {
        bool loggedIn = false;
        return manager_.login(user, user, password, LOOPBACK, network::Port(port), 3600,
                              loggedIn) &&
               loggedIn;
    }

    log_testing::LogCapture clientLines_{morl2_client::getLogChannel(),
                                         log_testing::LogCapture::Scope::AllModules};
    log_testing::LogCapture facadeLines_{kvoMedia::getLogChannel()};
    log_testing::LogCapture mediaLines_{"NUKMEDIA"};
    ReportTap tap_;
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder_{&tap_};
    std::shared_ptr<kvoMedia::CommandExecuter> facade_;
    std::unique_ptr<kvoMedia::KvoMediaThreadRegistration> registration_;
    event_bus::EventBus bus_{"Client event bus"};
    RecordingConsumer consumer_;
    RecordingNotifications notifications_;
    FakeMqttConnector mqtt_;
    TestCallManager manager_{SETTLE};
};

// The login registers with a digest; in progress and registered reach bus and GUI; the same
// user again changes nothing at the registrar (which fails on any request but the
// un-REGISTER); the logout unregisters; a report after it reaches the bus only.
TEST_F(CallManagerTest, RegistersKeepsTheSameUserAndUnregisters)
{
    ScenarioFile scenario(registrar_test::digestRegistrar("door", "door-secret-4711"));
    testpeer::Sipp registrar(scenario.path(), testpeer::freeUdpPort());
    ASSERT_TRUE(login("door", "door-secret-4711", registrar.port()));
    ASSERT_TRUE(consumer_.waitForCount(2));
    EXPECT_EQ(busStates(consumer_),
              (std::vector<std::string>{"KVO_REGISTER_IN_PROGRESS", "KVO_REGISTERED"}));
    ASSERT_TRUE(notifications_.waitFor("notifySipState", 2));
    EXPECT_EQ(sipStates(notifications_),
              (std::vector<std::pair<std::string, unsigned>>{{"KVO_REGISTER_IN_PROGRESS", 0},
                                                              {"KVO_REGISTERED", 0}}));
    // The CTI call topic of the configured endpoint, temporary.
    const auto subscriptions = mqtt_.subscriptions();
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(subscriptions[0].topic, "system/devices/" + ENDPOINT + "/phone/calls/+");
    EXPECT_EQ(subscriptions[0].path, "system/devices/" + ENDPOINT + "/phone/calls/{callId}");
    EXPECT_TRUE(subscriptions[0].temporary);

    // The same user, even at another registrar, keeps its account.
    bool loggedIn = false;
    EXPECT_TRUE(manager_.login("door", "door", "door-secret-4711", LOOPBACK,
                               network::Port(static_cast<std::uint16_t>(registrar.port() + 1)),
                               3600, loggedIn));
    EXPECT_TRUE(loggedIn);
    EXPECT_TRUE(clientLines_.contains(logging::INFO, "No SIP login necessary!"));
    EXPECT_EQ(manager_.sipLoggedInCalls(), 1u);

    bool success = false;
    EXPECT_TRUE(manager_.logout(success));
    EXPECT_TRUE(success);
    EXPECT_EQ(manager_.sipLogoutCalls(), 1u);
    EXPECT_EQ(registrar.wait(), 0);

    // A report after the logout: the bus hears of it, the GUI does not.
    const std::size_t notified = notifications_.named("notifySipState").size();
    const std::size_t published = consumer_.received().size();
    kvoMedia::KvoAccount report = manager_.sipAccount();
    report.regState = 0;
    manager_.onRegisterStateChanged(report);
    ASSERT_TRUE(consumer_.waitForCount(published + 1));
    EXPECT_EQ(busStates(consumer_).back(), "KVO_UNREGISTERED");
    // The report job ran before a later job: nothing for the GUI by then.
    bool configured = manager_.setCallConfiguration(0, uuid(ENDPOINT), types::CompactUuid(),
                                                    false, false, false);
    EXPECT_TRUE(configured);
    EXPECT_EQ(notifications_.named("notifySipState").size(), notified);
    // The account is gone from the facade.
    EXPECT_EQ(facade_->registerAccount(report.id, 0).code, 2);
}

// Another user: the first account is unregistered at its registrar before the second one
// registers at its own.
TEST_F(CallManagerTest, AnotherUserUnregistersTheFirstBeforeRegistering)
{
    ScenarioFile doorScenario(registrar_test::digestRegistrar("door", "door-secret-4711"));
    ScenarioFile hallScenario(registrar_test::digestRegistrar("hall", "hall-secret-0815"));
    testpeer::Sipp doorRegistrar(doorScenario.path(), testpeer::freeUdpPort());
    testpeer::Sipp hallRegistrar(hallScenario.path(), testpeer::freeUdpPort());
    ASSERT_TRUE(login("door", "door-secret-4711", doorRegistrar.port()));
    const kvoMedia::KvoAccount door = manager_.sipAccount();
    ASSERT_TRUE(tap_.waitForState(door.id, 2));

    ASSERT_TRUE(login("hall", "hall-secret-0815", hallRegistrar.port()));
    EXPECT_TRUE(clientLines_.contains(logging::INFO, "SIP user changed. Login necessary!"));
    EXPECT_EQ(manager_.sipLogoutCalls(), 1u);
    // The first registrar has seen its un-REGISTER by now, and its account is gone.
    EXPECT_EQ(doorRegistrar.wait(), 0);
    EXPECT_EQ(facade_->registerAccount(door.id, 0).code, 2);
    const kvoMedia::KvoAccount hall = manager_.sipAccount();
    EXPECT_NE(hall.id, door.id);
    EXPECT_TRUE(tap_.waitForState(hall.id, 2));

    bool success = false;
    EXPECT_TRUE(manager_.logout(success));
    EXPECT_EQ(hallRegistrar.wait(), 0);
}

// onSipLoggedIn answering false, once the registration went through: the login fails, the
// account is unregistered and removed, and the GUI heard nothing (no SIP login was active).
TEST_F(CallManagerTest, RefusalOfTheHookUnregistersAndRemovesTheAccount)
{
    ScenarioFile scenario(registrar_test::digestRegistrar("door", "door-secret-4711"));
    testpeer::Sipp registrar(scenario.path(), testpeer::freeUdpPort());
    manager_.holdLoggedIn();
    auto result = std::async(std::launch::async,
                             [&] { return login("door", "door-secret-4711", registrar.port()); });
    ASSERT_TRUE(manager_.waitUntilLoggedInHeld(WAIT));
    const kvoMedia::KvoAccount account = manager_.sipAccount();
    ASSERT_TRUE(tap_.waitForState(account.id, 2));
    manager_.releaseLoggedIn(false);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(registrar.wait(), 0); // the un-REGISTER came
    EXPECT_EQ(facade_->registerAccount(account.id, 0).code, 2);
    // The reports queued meanwhile ran before this job.
    EXPECT_TRUE(manager_.setCallConfiguration(0, uuid(ENDPOINT), types::CompactUuid(), false,
                                              false, false));
    EXPECT_TRUE(notifications_.named("notifySipState").empty());
    EXPECT_TRUE(consumer_.waitForCount(2));
    // Nothing to log out from.
    bool success = true;
    EXPECT_FALSE(manager_.logout(success));
    EXPECT_FALSE(success);
    EXPECT_TRUE(clientLines_.contains(logging::ERROR, "No SIP login!"));
    EXPECT_EQ(manager_.sipLogoutCalls(), 1u);
}

// A registrar that refuses: the login itself succeeded (the request went out), the failure
// arrives as a report with the registrar's code, to the GUI and the bus.
TEST_F(CallManagerTest, RefusedRegistrationIsReportedWithItsCode)
{
    ScenarioFile scenario(registrar_test::refusingRegistrar("403 Forbidden"));
    testpeer::Sipp registrar(scenario.path(), testpeer::freeUdpPort());
    ASSERT_TRUE(login("door", "door-secret-4711", registrar.port()));
    const auto failed = notifications_.waitFor("notifySipState", 2);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->sipState, regState::KVO_REGISTER_FAILED);
    EXPECT_EQ(failed->sipStatusCode, 403u);
    ASSERT_TRUE(consumer_.waitForCount(2));
    EXPECT_EQ(busStates(consumer_),
              (std::vector<std::string>{"KVO_REGISTER_IN_PROGRESS", "KVO_REGISTER_FAILED"}));
    EXPECT_EQ(registrar.wait(), 0);
}

// A registrar that is no address (it reads as 0.0.0.0) or has no port: refused before any
// account exists, so no REGISTER and no digest leave.
TEST_F(CallManagerTest, InvalidRegistrarIsRefusedBeforeAnythingIsSent)
{
    const int port = testpeer::freeUdpPort();
    struct Row
    {
        network::IpAddress address;
        int port;
        std::string line;
    };
    const Row rows[] = {
        {network::IpAddress("not-an-ip", network::IpAddress::IPV4), port,
         "Invalid registrar '0.0.0.0:" + std::to_string(port) + "'!"},
        {network::IpAddress(), port, "Invalid registrar '0.0.0.0:" + std::to_string(port) + "'!"},
        {LOOPBACK, 0, "Invalid registrar '127.0.0.1:0'!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        bool loggedIn = true;
        EXPECT_FALSE(manager_.login("door", "door", "door-secret-4711", row.address,
                                    network::Port(static_cast<std::uint16_t>(row.port)), 3600,
                                    loggedIn));
        EXPECT_FALSE(loggedIn);
        EXPECT_TRUE(clientLines_.contains(logging::ERROR, row.line));
    }
    EXPECT_FALSE(clientLines_.anyLineContains("Creating account."));
    EXPECT_EQ(manager_.sipLoggedInCalls(), 0u);
    EXPECT_TRUE(consumer_.received().empty());
}

// An account the facade refuses to create (a user that would break the SIP text): the login
// fails before anything is registered, and nothing is reported.
TEST_F(CallManagerTest, AccountRefusedByTheFacadeFailsTheLogin)
{
    bool loggedIn = true;
    EXPECT_FALSE(manager_.login("door\r\nX-Forged: 1", "door", "door-secret-4711", LOOPBACK,
                                network::Port(5060), 3600, loggedIn));
    EXPECT_FALSE(loggedIn);
    EXPECT_TRUE(clientLines_.contains(logging::ERROR, "Creating account failed!"));
    EXPECT_FALSE(clientLines_.anyLineContains("Registering account."));
    EXPECT_EQ(manager_.sipLoggedInCalls(), 0u);
    EXPECT_TRUE(consumer_.received().empty());
}

// A worker that does not run (never started, or stopped) refuses every waiting operation:
// each answers false, its flag too, and no hook runs.
TEST_F(CallManagerTest, WorkerNotRunningRefusesEveryWaitingOperation)
{
    TestCallManager neverStarted(SETTLE);
    manager_.stop();
    EXPECT_EQ(manager_.threadEndCalls(), 1u);
    for (TestCallManager* manager : {&neverStarted, &manager_}) {
        EXPECT_FALSE(manager->setCallConfiguration(1, uuid(ENDPOINT), uuid(ENDPOINT), true, true,
                                                   true));
        bool loggedIn = true;
        EXPECT_FALSE(manager->login("door", "door", "door-secret-4711", LOOPBACK,
                                    network::Port(5060), 3600, loggedIn));
        EXPECT_FALSE(loggedIn);
        bool success = true;
        EXPECT_FALSE(manager->logout(success));
        EXPECT_FALSE(success);
        EXPECT_EQ(manager->sipLoggedInCalls(), 0u);
        EXPECT_EQ(manager->sipLogoutCalls(), 0u);
    }
    EXPECT_FALSE(clientLines_.anyLineContains("Creating account."));
}

} // namespace
