/*
 * The query methods copy fields under mutex_, handleEvent and the SIP hooks record what the base
 * CallManager hands them, and onSipLoggedIn is where the latch and answer set by the test meet the
 * MQTT subscription. The latch calls pair up: holdLoggedIn before the login, waitUntilLoggedInHeld
 * to see the hook parked, then releaseLoggedIn to let it finish. The destructor runs stop so the
 * worker is joined while this object's members still exist.
 */
#include <client_core_testing/test_call_manager.h>

#include <client_core/i_mqtt_connector.h>

#include <rest_data_types/rest_paths.h>

namespace client_core_testing {

TestCallManager::TestCallManager(std::chrono::milliseconds unregisterSettle)
    : CallManager(unregisterSettle)
{
}

TestCallManager::~TestCallManager()
{
    stop();
}

void TestCallManager::stop()
{
    // Does nothing unless the worker is in the STARTED state, so stop before start or a second
    // stop returns at once.
    if (status() != execution::ExecutorStatus::STARTED)
        return;
    requestStop(false);
    join(false);
}

void TestCallManager::setLoggedInAnswer(bool answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
}

void TestCallManager::holdLoggedIn()
{
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
}

void TestCallManager::releaseLoggedIn(bool answer)
{
    {
        // answer_ and hold_ change together under one lock, so the woken hook sees the new answer
        // as soon as it sees the hold lifted.
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = answer;
        hold_ = false;
    }
    changed_.notify_all();
}

bool TestCallManager::waitUntilLoggedInHeld(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Relies on onSipLoggedIn's notify_all after it sets held_; false if no hold is reached within
    // limit.
    return changed_.wait_for(lock, limit, [this] { return held_; });
}

std::vector<std::string> TestCallManager::handledEvents() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handledEvents_;
}

std::vector<std::pair<std::string, std::string>> TestCallManager::ctiMessages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ctiMessages_;
}

kvoMedia::KvoAccount TestCallManager::sipAccount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return account_;
}

std::string TestCallManager::ctiTopic() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ctiTopic_;
}

std::string TestCallManager::ctiTopicPath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ctiTopicPath_;
}

void TestCallManager::handleEvent(const event_bus::EventPtr& event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handledEvents_.push_back(event->name());
}

void TestCallManager::onExecutorThreadEnd()
{
    ++threadEndCalls_;
}

void TestCallManager::onSipLogout()
{
    ++sipLogoutCalls_;
}

bool TestCallManager::onSipLoggedIn()
{
    ++sipLoggedInCalls_;
    // The CTI phone endpoint id, as dashed hex, fills the DEVICE_ID wildcard of both the topic
    // pattern and the path the subscription matches against.
    const std::string endpoint = ctiPhoneEndpointId_.toString(types::CompactUuid::HEX_DASHED);
    types::Uri topic = rest_paths::NOTIFY_ANY_CALL;
    types::Uri path = rest_paths::NOTIFY_CALL;
    topic.replaceWildcard(rest_paths::param::DEVICE_ID, endpoint);
    path.replaceWildcard(rest_paths::param::DEVICE_ID, endpoint);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Captured before subscribing and before any hold, so a test can read the account and
        // topic while the hook is parked.
        account_ = sipAccount_;
        ctiTopic_ = topic.toString(false);
        ctiTopicPath_ = path.toString(false);
    }
    // Stays false without an MQTT connector, so the hook then answers false whatever answer_ is.
    bool subscribed = false;
    if (mqttConnector_ != nullptr) {
        mqttConnector_->subscribe(
            topic.toString(false), path, true,
            [this](const rest_data_types::WildcardValues& values,
                   const std::vector<unsigned char>& payload) {
                // Runs for each message on the topic; a message whose wildcard values lack CALL_ID
                // is recorded with an empty call id.
                const auto callId = values.find(rest_paths::param::CALL_ID);
                std::lock_guard<std::mutex> lock(mutex_);
                ctiMessages_.emplace_back(callId != values.end() ? callId->second : std::string(),
                                          std::string(payload.begin(), payload.end()));
            },
            subscribed);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting below releases mutex_, which is what lets waitUntilLoggedInHeld and releaseLoggedIn
    // proceed.
    if (hold_) {
        held_ = true;
        changed_.notify_all();
        // A test that never releases the latch fails its login instead of hanging.
        const bool released = changed_.wait_for(lock, std::chrono::seconds(60),
                                                [this] { return !hold_; });
        // Cleared whether released or timed out, so a later hold is observed afresh.
        held_ = false;
        if (!released)
            return false;
    }
    // Both must hold: e.g. a successful subscription followed by releaseLoggedIn(false) yields
    // false.
    return subscribed && answer_;
}

} // namespace client_core_testing
