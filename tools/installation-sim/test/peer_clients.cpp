/*
 * Test-side peers of the simulator: libcurl helpers that each build a request on a fresh easy
 * handle and pass it to one shared step that collects the body, checks the transfer and frees the
 * handle, plus a Paho client whose recorder gathers messages and connection loss. The recorder's
 * state sits behind one mutex and condition variable: the callbacks append and notify, and the
 * waiting queries block for at most HANG_GUARD, then drain the record.
 */
#include "peer_clients.h"

#include <curl/curl.h>
#include <json/reader.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim_test {

namespace {

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA and reports the
// whole chunk as taken, since a smaller count makes curl abort the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Takes ownership of the handle and always cleans it up, so callers must not touch it afterwards;
// options they set earlier, such as POST fields or headers, still apply. The status stays 0 when
// no response arrived.
HttpReply perform(CURL* curl, const std::string& url, const std::string& caFile,
                  bool mayGoUnanswered = false)
{
    HttpReply reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
        // Clearing CAPATH leaves the given file as the only trusted source, not a certificate
        // directory.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    const CURLcode code = curl_easy_perform(curl);
    // Read before cleanup, because the handle is gone afterwards.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    reply.answered = code == CURLE_OK;
    // With mayGoUnanswered a failed transfer shows only as answered being false.
    if (!mayGoUnanswered)
        EXPECT_EQ(code, CURLE_OK) << url << ": " << curl_easy_strerror(code);
    return reply;
}

} // namespace

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr))
        ADD_FAILURE() << "no JSON: " << text;
    return value;
}

// Binding to port 0 lets the kernel pick a free loopback port, read back with getsockname; the
// socket is closed before returning, so the port is unreserved by the time the test uses it.
int freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

HttpReply postForm(const std::string& url,
                   const std::vector<std::pair<std::string, std::string>>& form,
                   const std::string& caFile, bool mayGoUnanswered)
{
    CURL* curl = curl_easy_init();
    std::string body;
    for (const auto& [name, value] : form) {
        char* escaped = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
        // Only values are escaped, names go as they are: {("a","x y"),("b","1")} gives
        // "a=x%20y&b=1".
        body += (body.empty() ? "" : "&") + name + "=" + escaped;
        curl_free(escaped);
    }
    // POSTFIELDS does not copy the text; body stays alive because perform runs before this
    // function returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    return perform(curl, url, caFile, mayGoUnanswered);
}

HttpReply httpGet(const std::string& url, const std::string& caFile)
{
    return perform(curl_easy_init(), url, caFile);
}

HttpReply bearerRequest(const std::string& method, const std::string& url,
                        const std::string& jsonBody, const std::string& token,
                        const std::string& caFile)
{
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!jsonBody.empty())
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, jsonBody.c_str());
    HttpReply reply = perform(curl, url, caFile);
    // The header list must outlive the transfer, so it is freed only after perform.
    curl_slist_free_all(headers);
    return reply;
}

void Recorder::messageReceived(const std::string& topic, const std::vector<std::uint8_t>& payload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({topic, std::string(payload.begin(), payload.end())});
    changed_.notify_all();
}

void Recorder::connectionInterrupted()
{
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
}

std::vector<std::string> Recorder::payloadsUntil(const std::string& last)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto seen = [&] {
        return std::any_of(messages_.begin(), messages_.end(),
                           [&](const auto& m) { return m.second == last; });
    };
    // The predicate is checked first, so a message that came before the call is found without
    // waiting. On timeout a failure is recorded and everything recorded is returned. Messages
    // after the match are dropped too: with a, b, c recorded and last "b", the result is a, b and
    // c is lost.
    EXPECT_TRUE(changed_.wait_for(lock, HANG_GUARD, seen)) << "no message '" << last << "'";
    std::vector<std::string> payloads;
    for (const auto& message : messages_) {
        payloads.push_back(message.second);
        if (message.second == last)
            break;
    }
    messages_.clear();
    return payloads;
}

std::vector<std::string> Recorder::topicsUntil(const std::string& last)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto seen = [&] {
        return std::any_of(messages_.begin(), messages_.end(),
                           [&](const auto& m) { return m.first == last; });
    };
    EXPECT_TRUE(changed_.wait_for(lock, HANG_GUARD, seen)) << "no message on '" << last << "'";
    std::vector<std::string> topics;
    for (const auto& message : messages_) {
        topics.push_back(message.first);
        if (message.first == last)
            break;
    }
    messages_.clear();
    return topics;
}

bool Recorder::waitForInterruption()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // False if no interruption within HANG_GUARD; interrupted_ is never reset, so once set this
    // returns at once.
    return changed_.wait_for(lock, HANG_GUARD, [this] { return interrupted_; });
}

bool Recorder::interrupted()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return interrupted_;
}

Client::Client(int port, const std::string& user, const std::string& password,
               const std::string& caFile)
{
    static int counter = 0;
    mqtt_client::PahoClientConfig config;
    // The counter gives each client in the process its own id: sim-test-1, sim-test-2, and so on.
    config.clientId = "sim-test-" + std::to_string(++counter);
    config.userName = user;
    config.password = password;
    config.cleanSession = true;
    config.automaticReconnect = false;
    if (!caFile.empty())
        config.trustStore = std::u16string(caFile.begin(), caFile.end());
    // The recorder serves as both callback interfaces; it is declared before paho, so it is
    // destroyed after it.
    paho = std::make_unique<mqtt_client::PahoClient>("127.0.0.1", network::Port(port), config,
                                                     &recorder, &recorder);
    paho->start();
}

Client::~Client()
{
    paho->stop();
}

} // namespace sim_test
