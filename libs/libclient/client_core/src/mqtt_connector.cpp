/*
 * Serializes all work on one MQTT client on the connector's own executor thread: each public call
 * wraps a job, enqueues it and blocks until it has run, while callbacks from the client's thread
 * are enqueued without waiting. The jobs keep a list of subscription records (topic, path,
 * temporary flag) and a topic tree whose handler nodes receive incoming messages. Each connect
 * builds a new client and callbacks object under a new generation number, so late callbacks from a
 * dropped client are ignored. abortMutex_ guards the client pointer and aborted_ against
 * abortRequests from other threads. start comes before any request; stop joins the thread, then
 * drops the client.
 */
#include <client_core/mqtt_connector.h>

#include "wide_text.h"

#include <client_core/client_log.h>

#include <mqtt_client/paho_client.h>
#include <mqtt_client/topic.h>

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <execution/exceptions.h>

#include <algorithm>
#include <cstdio>
#include <future>

namespace morl2_client {
namespace core {

namespace {

const char* const EXECUTOR_NAME = "Client MQTT connector";
// Bound on the length of a topic quoted in the log.
constexpr std::size_t MAX_LOGGED_TOPIC = 200;

// Splits a broker topic at every "/", keeping empty levels.
std::vector<std::string> topicLevels(const std::string& topic)
{
    // Starts with one empty level: "" gives one empty level, "a//b" gives "a", "" and "b", and
    // "/a" gives "" and "a".
    std::vector<std::string> levels(1);
    for (char c : topic) {
        if (c == '/')
            levels.emplace_back();
        else
            levels.back() += c;
    }
    return levels;
}

} // namespace

// Passes the callbacks of one MQTT client, tagged with its generation, to the connector.
class MqttConnector::ClientCallbacks
    : public mqtt_client::IPahoClientCallback
    , public mqtt_client::IPahoClientAsyncCallback
{
public:
    // The generation is fixed when the object is built, so the callbacks of an old client name
    // that client's generation.
    ClientCallbacks(MqttConnector& connector, std::uint64_t generation)
        : connector_(connector)
        , generation_(generation)
    {
    }

    void messageReceived(const std::string& topic, const std::vector<std::uint8_t>& payload) override
    {
        // Messages carry no generation; they are always dispatched through the current topic tree.
        connector_.onMessage(topic, payload);
    }
    void connectionRestored() override { connector_.onConnectionRestored(generation_); }
    void connectionInterrupted() override { connector_.onConnectionLost(generation_); }
    // The blocking requests deliver their outcomes themselves.
    void connectResult(int, bool) override {}
    void disconnectResult(int, bool) override {}
    void subscribeResult(int, bool) override {}
    void unsubscribeResult(int, bool) override {}
    void sendResult(int, bool) override {}

private:
    MqttConnector& connector_;
    const std::uint64_t generation_;
};

// Level counts must match. A "+" is allowed only where the path has a wildcard segment, and every
// other level must equal its segment and be a valid level. Example: "a/+" fits a path whose second
// segment is a wildcard; "a/b" does not fit that same path.
bool topicFitsPath(const std::string& topic, const types::Uri& topicPath)
{
    const auto levels = topicLevels(topic);
    const auto& segments = topicPath.getSegments();
    if (levels.size() != segments.size())
        return false;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const bool wildcard = rest_data_types::Node::isWildcard(segments[i]);
        if (levels[i] == "+") {
            if (!wildcard)
                return false;
        } else if (wildcard || levels[i] != segments[i] ||
                   !mqtt_client::isValidTopicLevel(levels[i])) {
            return false;
        }
    }
    return true;
}

std::string printableTopic(const std::string& topic)
{
    return basic::printable(topic, MAX_LOGGED_TOPIC);
}

bool dispatchMessage(const rest_data_types::Node& tree, const std::string& topic,
                     const std::vector<unsigned char>& payload)
{
    rest_data_types::WildcardValues values;
    // The RemoteTopic match collects the wildcard values that the handler receives with the
    // payload.
    const rest_data_types::Node* node =
        tree.find(topicLevels(topic), values, rest_data_types::Node::Match::RemoteTopic);
    if (node == nullptr || !node->hasHandler()) {
        KVO_LOG(getLogChannel(), logging::WARN, "Received unhandled topic '%' (% bytes)!",
                printableTopic(topic), payload.size());
        return false;
    }
    node->getHandler()(values, payload);
    return true;
}

// tlsVerifyHost is kept for each client built in connectJob.
MqttConnector::MqttConnector(bool tlsVerifyHost)
    : AsyncExecutorNg(EXECUTOR_NAME, execution::StandardWaitPolicy(), false)
    , tlsVerifyHost_(tlsVerifyHost)
{
}

MqttConnector::~MqttConnector()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "~MqttConnector()");
    // The members go in reverse order: records, tree and handlers, then a remaining client
    // (without disconnect), whose callbacks go last; the executor follows.
}

void MqttConnector::start(IMqttConnectionStateCallback* callback)
{
    // Required because connectionLostJob calls it without checking.
    KVO_CHECK(callback != nullptr, "MqttConnector needs a connection state callback!");
    connectionStateCallback_ = callback;
    {
        std::lock_guard<std::mutex> lock(abortMutex_);
        // Cleared so a connector started again after abortRequests can connect again.
        aborted_ = false;
    }
    AsyncExecutorNg::start();
}

void MqttConnector::abortRequests()
{
    // Taken under the lock that connectJob and dropClient use when they swap the client, so an
    // abort reaches either the client or the flag that connectJob checks.
    std::lock_guard<std::mutex> lock(abortMutex_);
    aborted_ = true;
    if (mqttClient_)
        mqttClient_->abortRequests();
}

void MqttConnector::stop()
{
    // Only a started executor is stopped and joined.
    if (status() == execution::ExecutorStatus::STARTED) {
        requestStop(false);
        join(false);
    }
    // The thread is gone: nothing else touches the client now.
    dropClient(true);
}

void MqttConnector::runJob(const std::function<void()>& job, bool& result)
{
    // Starts true; the job may set it false, and a refused or dropped job sets it false. The
    // callers' lambdas capture their arguments by reference, which holds only because this call
    // waits on the future.
    result = true;
    auto done = enqueue(job);
    try {
        done.get();
    } catch (const execution::EnqueueFailed& e) {
        KVO_LOG(getLogChannel(), logging::WARN, "MQTT connector refused a request: %", e.message());
        result = false;
    } catch (const std::future_error&) {
        KVO_LOG(getLogChannel(), logging::WARN, "MQTT connector dropped a request while stopping.");
        result = false;
    }
}

// ---- public operations

void MqttConnector::subscribe(const std::string& topic, const types::Uri& topicPath,
                              bool temporary, const MessageHandler& handler, bool& result)
{
    // Checked before enqueuing, so a topic that doesn't match its path never reaches the broker.
    if (!topicFitsPath(topic, topicPath)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Topic '%' does not fit its path '%'!",
                printableTopic(topic), printableTopic(topicPath.toString(false)));
        result = false;
        return;
    }
    runJob([&] { subscribeJob(topic, topicPath, temporary, handler, result); }, result);
}

void MqttConnector::unsubscribe(const std::string& topic, const types::Uri& topicPath,
                                bool& result)
{
    runJob([&] { unsubscribeJob(topic, topicPath, result); }, result);
}

void MqttConnector::unsubscribeTemporaries(bool& result)
{
    runJob([&] { unsubscribeTemporariesJob(result); }, result);
}

void MqttConnector::connect(const std::string& host, network::Port port,
                            const std::string& clientId, const std::string& userName,
                            const std::string& password, const std::optional<std::wstring>& caFile,
                            bool clearSubscriptions, bool& result)
{
    runJob(
        [&] {
            connectJob(host, port, clientId, userName, password, caFile, clearSubscriptions,
                       result);
        },
        result);
}

void MqttConnector::disconnect(bool& result)
{
    runJob([this] { disconnectJob(); }, result);
}

std::size_t MqttConnector::subscriptionCount()
{
    std::size_t count = 0;
    bool result = false;
    runJob([&] { count = subscriptions_.size(); }, result);
    // 0 when the job was refused.
    return result ? count : 0;
}

void MqttConnector::resubscribe(bool& result)
{
    runJob([&] { resubscribeJob(result); }, result);
}

// ---- from the MQTT client's thread

void MqttConnector::onMessage(const std::string& topic, const std::vector<unsigned char>& payload)
{
    // A refused job (the connector stops) leaves its failure in a future nobody reads.
    enqueue([this, topic, payload] { dispatchJob(topic, payload); });
}

void MqttConnector::onConnectionRestored(std::uint64_t generation)
{
    // Only the generation is copied; the job decides whether it still matters.
    enqueue([this, generation] { connectionRestoredJob(generation); });
}

void MqttConnector::onConnectionLost(std::uint64_t generation)
{
    enqueue([this, generation] { connectionLostJob(generation); });
}

// ---- jobs

void MqttConnector::connectJob(const std::string& host, network::Port port,
                               const std::string& clientId, const std::string& userName,
                               const std::string& password,
                               const std::optional<std::wstring>& caFile, bool clearSubscriptions,
                               bool& result)
{
    // Callers must drop an earlier client first; doMqttLogin does so through its disconnect.
    KVO_CHECK(!this->mqttClient_, "Already got client on connect attempt!");
    result = false;
    if (clearSubscriptions)
        subscriptions_.clear();

    mqtt_client::PahoClientConfig config;
    config.clientId = clientId;
    config.userName = userName;
    config.password = password;
    // Messages are buffered while disconnected, up to 999. Timeouts and intervals are in seconds.
    config.sendWhileDisconnected = true;
    config.maxBufferedMessages = 999;
    config.keepAliveInterval = 60;
    // The broker forgets our subscriptions with the connection; resubscribe brings them back.
    config.cleanSession = true;
    config.maxInflight = 100;
    config.connectTimeout = 5;
    config.retryInterval = 1;
    // A lost connection is the login's business: it connects anew.
    config.automaticReconnect = false;
    config.minRetryInterval = 1;
    config.maxRetryInterval = 4;
    if (caFile)
        config.trustStore = toUtf16(*caFile);
    config.verifyHostName = tlsVerifyHost_;

    // A new generation per client, so callbacks of an earlier client fail isCurrent.
    ++generation_;
    clientCallbacks_ = std::make_unique<ClientCallbacks>(*this, generation_);
    auto client = std::make_unique<mqtt_client::PahoClient>(host, port, config,
                                                            clientCallbacks_.get(),
                                                            clientCallbacks_.get());
    {
        std::lock_guard<std::mutex> lock(abortMutex_);
        // An abort that came before this swap set aborted_, and it is passed on to the new client
        // here.
        mqttClient_ = std::move(client);
        if (aborted_)
            mqttClient_->abortRequests();
    }
    // The client is started before the blocking connect.
    mqttClient_->start();
    if (mqttClient_->connect()) {
        KVO_LOG(getLogChannel(), logging::INFO, "Connected to MQTT server %:% (%).", host, port.value(),
                caFile ? "TLS" : "plain");
        result = true;
        return;
    }
    bool aborted = false;
    {
        std::lock_guard<std::mutex> lock(abortMutex_);
        aborted = aborted_;
    }
    if (aborted)
        KVO_LOG(getLogChannel(), logging::INFO, "MQTT connect given up: requests are aborted.");
    else
        KVO_LOG(getLogChannel(), logging::EMERG, "Cannot connect to MQTT server!");
    // No disconnect is sent, since no connection was made.
    dropClient(false);
}

void MqttConnector::disconnectJob()
{
    dropClient(true);
}

// The client is stopped before it is taken out of the member under the lock. The callbacks are
// freed only after the client, because the client holds raw pointers to them.
void MqttConnector::dropClient(bool sendDisconnect)
{
    if (!mqttClient_)
        return;
    if (sendDisconnect)
        mqttClient_->disconnect();
    mqttClient_->stop();
    std::unique_ptr<mqtt_client::PahoClient> client;
    {
        std::lock_guard<std::mutex> lock(abortMutex_);
        client = std::move(mqttClient_);
    }
    client.reset();
    clientCallbacks_.reset();
}

bool MqttConnector::isCurrent(std::uint64_t generation, const char* what) const
{
    // A callback counts only when a client exists and the generation is the current one.
    if (mqttClient_ && generation == generation_)
        return true;
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Ignoring % of MQTT client % (current client: %, present: %).", what, generation,
            generation_, mqttClient_ != nullptr);
    return false;
}

void MqttConnector::subscribeJob(const std::string& topic, const types::Uri& uri, bool temporary,
                                 const MessageHandler& handler, bool& result)
{
    if (!mqttClient_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No mqtt client!");
        result = false;
        return;
    }
    // The broker subscribe comes first; a record and handler are only added when it succeeds.
    if (!mqttClient_->subscribe(topic)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Subscribing topic '%' failed!",
                printableTopic(topic));
        result = false;
        return;
    }
    auto existing = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                 [&](const Subscription& s) { return s.topic == topic; });
    if (existing == subscriptions_.end()) {
        subscriptions_.push_back({topic, uri, temporary});
    } else {
        // One record per topic: the new subscription replaces the old one.
        KVO_LOG(getLogChannel(), logging::DEBUG, "Topic '%' subscribed again.",
                printableTopic(topic));
        // When the topic moves to another path, the old node loses its handler and is pruned, so
        // no stale handler stays in the tree.
        if (existing->uri.getSegments() != uri.getSegments()) {
            rest_data_types::WildcardValues scratch;
            if (auto* old = topicTree_.find(existing->uri, scratch)) {
                old->clearHandler();
                rest_data_types::Node::prune(old);
            }
        }
        existing->uri = uri;
        existing->temporary = temporary;
    }
    // addChild yields the node for the path, and the handler is set there or replaced.
    topicTree_.addChild(uri)->setHandler(handler);
    result = true;
}

void MqttConnector::unsubscribeJob(const std::string& topic, const types::Uri& uri, bool& result)
{
    result = false;
    rest_data_types::WildcardValues scratch;
    // An empty path is treated as never subscribed.
    rest_data_types::Node* node = uri.isEmpty() ? nullptr : topicTree_.find(uri, scratch);
    if (node == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Unsubscribe for topic '%' which wasn't subscribed!",
                printableTopic(topic));
        return;
    }
    if (!mqttClient_) {
        // The lost connection's clean session took the broker's side with it.
        KVO_LOG(getLogChannel(), logging::INFO, "No mqtt client: topic '%' forgotten locally.",
                printableTopic(topic));
        result = true;
    } else if (mqttClient_->unsubscribe(topic)) {
        result = true;
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR, "Unsubscribe for topic '%' failed!",
                printableTopic(topic));
    }
    // The record and the handler go even when the broker refused; only result tells the caller.
    auto record = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                               [&](const Subscription& s) { return s.topic == topic; });
    if (record == subscriptions_.end())
        KVO_LOG(getLogChannel(), logging::ERROR, "Topic '%' not found in topic list!",
                printableTopic(topic));
    else
        subscriptions_.erase(record);
    node->clearHandler();
    rest_data_types::Node::prune(node);
}

void MqttConnector::unsubscribeTemporariesJob(bool& result)
{
    result = true;
    // Copied first because unsubscribeJob erases from subscriptions_ while the loop runs.
    std::vector<Subscription> temporaries;
    for (const auto& subscription : subscriptions_)
        if (subscription.temporary)
            temporaries.push_back(subscription);
    // One attempt each, in the order of subscription.
    for (const auto& subscription : temporaries) {
        bool removed = false;
        unsubscribeJob(subscription.topic, subscription.uri, removed);
        if (!removed)
            result = false;
    }
}

void MqttConnector::resubscribeJob(bool& result)
{
    // Every recorded topic is subscribed again, and a failure doesn't stop the rest.
    if (!mqttClient_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No mqtt client!");
        result = false;
        return;
    }
    result = true;
    for (const auto& subscription : subscriptions_) {
        if (!mqttClient_->subscribe(subscription.topic)) {
            KVO_LOG(getLogChannel(), logging::WARN, "Resubscribing topic '%' failed!",
                    printableTopic(subscription.topic));
            result = false;
        }
    }
}

void MqttConnector::connectionLostJob(std::uint64_t generation)
{
    if (!isCurrent(generation, "a connection loss"))
        return;
    KVO_LOG(getLogChannel(), logging::WARN, "Connection to MQTT server lost.");
    // The state callback hears of the loss before the client goes; no disconnect is sent over a
    // lost connection.
    connectionStateCallback_->onConnectionLost();
    dropClient(false);
}

void MqttConnector::connectionRestoredJob(std::uint64_t generation)
{
    if (!isCurrent(generation, "a restored connection"))
        return;
    // The clean session lost the broker's subscriptions, so all recorded topics are subscribed
    // again; failures are only logged.
    bool ignored = false;
    resubscribeJob(ignored);
}

void MqttConnector::dispatchJob(const std::string& topic, const std::vector<unsigned char>& payload)
{
    // (void): a message that no handler takes is logged there; nothing else is owed for it.
    (void)dispatchMessage(topicTree_, topic, payload);
}

} // namespace core
} // namespace morl2_client
