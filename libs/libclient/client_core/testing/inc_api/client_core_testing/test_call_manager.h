#pragma once
// Test support: a core call manager with the hooks of the call-handling call manager reduced
// to what the login and the environment need. onSipLoggedIn subscribes the CTI call topic of
// the configured phone endpoint (temporary, as the CTI handler does) and answers the
// subscription's result combined with a settable answer; a test may instead hold it on a
// latch and release it with the answer. The other hooks are counted. Waits are bounded.

#include <client_core/call_manager.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace client_core_testing {

class TestCallManager : public morl2_client::core::CallManager
{
public:
    explicit TestCallManager(
        std::chrono::milliseconds unregisterSettle = std::chrono::milliseconds(1000));
    // Stops the worker when it runs.
    ~TestCallManager() override;

    // Requests the worker's stop and joins it (nothing when it does not run).
    void stop();

    // The answer of onSipLoggedIn besides the subscription's result (default true).
    void setLoggedInAnswer(bool answer);
    // From now on onSipLoggedIn waits (after subscribing) until releaseLoggedIn.
    void holdLoggedIn();
    // Lets a held onSipLoggedIn return `answer` (and later ones too, unless held again).
    void releaseLoggedIn(bool answer);
    // True once onSipLoggedIn is waiting on the latch.
    bool waitUntilLoggedInHeld(std::chrono::milliseconds limit);

    std::size_t sipLoggedInCalls() const { return sipLoggedInCalls_; }
    std::size_t sipLogoutCalls() const { return sipLogoutCalls_; }
    std::size_t threadEndCalls() const { return threadEndCalls_; }
    // The names of the events handed to handleEvent, in order.
    std::vector<std::string> handledEvents() const;
    // Payloads received on the CTI call topic, with the "callId" each came with.
    std::vector<std::pair<std::string, std::string>> ctiMessages() const;

    // The account of the last registration request (its id names it in the media facade).
    kvoMedia::KvoAccount sipAccount() const;
    // The CTI call topic of the last onSipLoggedIn: the topic text and its path as text.
    std::string ctiTopic() const;
    std::string ctiTopicPath() const;

protected:
    void handleEvent(const event_bus::EventPtr& event) override;
    void onExecutorThreadEnd() override;
    void onSipLogout() override;
    bool onSipLoggedIn() override;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool answer_ = true;
    bool hold_ = false;
    bool held_ = false;
    std::vector<std::string> handledEvents_;
    std::vector<std::pair<std::string, std::string>> ctiMessages_;
    kvoMedia::KvoAccount account_;
    std::string ctiTopic_;
    std::string ctiTopicPath_;
    std::atomic<std::size_t> sipLoggedInCalls_{0};
    std::atomic<std::size_t> sipLogoutCalls_{0};
    std::atomic<std::size_t> threadEndCalls_{0};
};

} // namespace client_core_testing
