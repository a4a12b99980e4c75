#pragma once
// Clients of the simulator's peers for its tests: a form POST and a GET over libcurl, a Paho
// MQTT client that records what it receives and whether its connection dropped.

#include <mqtt_client/paho_client.h>

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sim_test {

// How long a test waits for something that should come at once.
constexpr auto HANG_GUARD = std::chrono::seconds(30);

// The JSON value of the text; a test failure (and null) when it is no JSON.
Json::Value parseJson(const std::string& text);

// A UDP port of 127.0.0.1 that was free a moment ago.
int freeUdpPort();

struct HttpReply
{
    long status = 0;
    std::string body;
    bool answered = false; // the transfer got a whole reply
};

// With `caFile`, HTTPS trusts only that CA. A failed transfer is a test failure (status 0),
// unless `mayGoUnanswered`.
HttpReply postForm(const std::string& url,
                   const std::vector<std::pair<std::string, std::string>>& form,
                   const std::string& caFile, bool mayGoUnanswered = false);
HttpReply httpGet(const std::string& url, const std::string& caFile = std::string());
// `method` with a JSON body (none when empty) and the bearer token.
HttpReply bearerRequest(const std::string& method, const std::string& url,
                        const std::string& jsonBody, const std::string& token,
                        const std::string& caFile);

// Collects what a client receives and whether its connection was lost.
class Recorder
    : public mqtt_client::IPahoClientCallback
    , public mqtt_client::IPahoClientAsyncCallback
{
public:
    void messageReceived(const std::string& topic, const std::vector<std::uint8_t>& payload) override;
    void connectionInterrupted() override;
    void connectResult(int, bool) override {}
    void disconnectResult(int, bool) override {}
    void connectionRestored() override {}
    void subscribeResult(int, bool) override {}
    void unsubscribeResult(int, bool) override {}
    void sendResult(int, bool) override {}

    // The payloads received up to and including the first one equal to `last` (waits for it
    // at most HANG_GUARD); they are taken from the record.
    std::vector<std::string> payloadsUntil(const std::string& last);
    // The same by topic: the topics up to and including the first one equal to `last`.
    std::vector<std::string> topicsUntil(const std::string& last);
    bool waitForInterruption();
    bool interrupted();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> messages_;
    bool interrupted_ = false;
};

// A started client with its own recorder (without the library's reconnection); stopped when it
// goes. With `caFile` it speaks TLS and trusts only that CA.
struct Client
{
    Client(int port, const std::string& user, const std::string& password,
           const std::string& caFile = std::string());
    ~Client();

    Recorder recorder;
    std::unique_ptr<mqtt_client::PahoClient> paho;
};

} // namespace sim_test
