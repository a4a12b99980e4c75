/*
 * Shared pieces for the client tests. Recorder collects the client's callbacks under a mutex and
 * lets a test block until enough messages or a connection event have arrived. coreConfig and
 * tlsConfig build configurations with a client id unique per call. startClient creates and starts
 * a PahoClient that reports to one Recorder, which must outlive it. workerThread learns the
 * worker's thread id by running a command on it, and sharedBroker is the one broker most tests
 * use, started on first call.
 */
#pragma once
// What the client tests share: a recording user of the client, configurations and the test
// broker.

#include <mqtt_client/paho_client.h>

#include <mqtt_testing/mosquitto_broker.h>

#include <execution/generic_command.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace mqtt_client_test {

// One delivered message: its topic, its payload bytes and the thread that ran the callback.
struct Received
{
    std::string topic;
    std::vector<std::uint8_t> payload;
    std::thread::id thread;
};

class Recorder
    : public mqtt_client::IPahoClientCallback
    , public mqtt_client::IPahoClientAsyncCallback
{
public:
    // The lock is released before notify_all, so a woken waiter can take it at once.
    void messageReceived(const std::string& topic, const std::vector<std::uint8_t>& payload) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back({topic, payload, std::this_thread::get_id()});
        }
        changed_.notify_all();
    }
    void connectResult(int, bool) override {}
    void disconnectResult(int, bool) override {}
    void connectionRestored() override
    {
        ++restored;
        changed_.notify_all();
    }
    void connectionInterrupted() override
    {
        ++interrupted;
        changed_.notify_all();
    }
    void subscribeResult(int, bool) override {}
    void unsubscribeResult(int, bool) override {}
    void sendResult(int, bool) override {}

    // Waits (hang guard 30 s) until `count` messages are in.
    bool waitForMessages(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns the predicate's value: false only when fewer than count messages arrived within
        // 30 s; if enough are already in, it returns at once.
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return messages_.size() >= count; });
    }
    bool waitForInterruption()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return interrupted > 0; });
    }
    bool waitForRestoration()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return restored > 0; });
    }
    // Returns a copy taken under the lock, so a test can index it while callbacks keep appending.
    std::vector<Received> messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

    // Counted by connectionInterrupted and connectionRestored; they are atomics, so tests read
    // them without the mutex, as the malformed-filter test does.
    std::atomic<int> interrupted{0};
    std::atomic<int> restored{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> messages_;
};

inline mqtt_client::PahoClientConfig coreConfig()
{
    // As the client core fills it.
    static std::atomic<int> counter{0};
    mqtt_client::PahoClientConfig config;
    // The counter is static, so ids stay unique across all configurations in this process; for
    // example, pid 4242 gives "test-4242-1", then "test-4242-2".
    config.clientId = "test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    config.cleanSession = true;
    // The client does not reconnect on its own, so a dropped connection stays dropped unless the
    // test reconnects.
    config.automaticReconnect = false;
    return config;
}

inline std::u16string utf16(const std::string& ascii)
{
    // Each byte becomes one UTF-16 unit, so only ASCII text converts correctly.
    return std::u16string(ascii.begin(), ascii.end());
}

inline mqtt_client::PahoClientConfig tlsConfig(const std::string& caFile)
{
    auto config = coreConfig();
    config.trustStore = utf16(caFile);
    return config;
}

inline std::unique_ptr<mqtt_client::PahoClient> startClient(std::uint16_t port,
                                                            const mqtt_client::PahoClientConfig& config,
                                                            Recorder& recorder,
                                                            const std::string& host = "127.0.0.1")
{
    // One Recorder serves as both callback interfaces; the client is started but not yet
    // connected.
    auto client = std::make_unique<mqtt_client::PahoClient>(host, network::Port(port), config,
                                                            &recorder, &recorder);
    client->start();
    return client;
}

// The id of the client's worker thread, asked through a command on it.
inline std::thread::id workerThread(mqtt_client::PahoClient& client)
{
    std::thread::id id;
    auto command = std::make_shared<execution::GenericCommandWithBaseClass<
        mqtt_client::PahoCommand, mqtt_client::IPahoClientImpl, std::thread::id&>>(
        [](mqtt_client::IPahoClientImpl&, std::thread::id& out) { out = std::this_thread::get_id(); },
        id);
    // The lambda writes id through the reference argument, and wait() blocks until the worker has
    // run it, so id is set by the time it is returned.
    client.enqueue(command);
    command->wait();
    return id;
}

inline std::string text(const std::vector<std::uint8_t>& bytes)
{
    // Copies the bytes unchanged, zero bytes included.
    return std::string(bytes.begin(), bytes.end());
}

// Polls until the condition holds; false when it still does not after the hang guard.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms; a condition that turns true just at the deadline still counts, since the
    // last check repeats it.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace mqtt_client_test

namespace mqtt_client_test {

// One broker for the tests that neither drop nor stall it.
inline mqtt_testing::MosquittoBroker& sharedBroker()
{
    // Constructed on first call and destroyed at program exit, which kills the broker and removes
    // its folder; the first call throws when the broker cannot start.
    static mqtt_testing::MosquittoBroker broker;
    return broker;
}

} // namespace mqtt_client_test
