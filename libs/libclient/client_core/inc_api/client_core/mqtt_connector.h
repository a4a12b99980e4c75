#pragma once
// The client core's one MQTT connection with the server.
//
// The connector owns the MQTT client while a connection exists, keeps one record per
// subscribed topic (so that a new connection can subscribe them again) and hands every
// received message to the handler found for its topic in the topic tree.
//
// Threads and waits:
// - Every job runs on the connector's own executor thread, "Client MQTT connector": connect,
//   disconnect, subscribe, unsubscribe, the resubscription walks, the connection-lost job and
//   every message dispatch, in queue order. The client, the records and the tree need no lock.
// - connect, disconnect, subscribe, unsubscribe, unsubscribeTemporaries and resubscribe queue
//   their job and wait for it without a bound of their own: the MQTT client bounds each of its
//   requests (at most its connect time-out plus 2 s, or its request time-out), and the jobs
//   wait for nothing else. An operation the executor refuses (not started, stopped) answers
//   false and changes nothing.
// - The MQTT client's thread only queues jobs (messages, connection notices) and never waits
//   for the connector. Each notice carries the generation of the client that sent it; a notice
//   of a client that has since been replaced or dropped is ignored.
// - Handlers run on the connector's thread and only queue work: a handler that called a
//   connector operation would wait for itself.
//
// Life: construct, start(callback), operations, stop(), destroy. There is no automatic
// reconnection: after a loss the callback's owner connects again (keeping the records) and
// resubscribes.

#include <client_core/i_mqtt_connector.h>

#include <execution/async_executor_ng.h>
#include <execution/wait_policy.h>
#include <network/port.h>
#include <rest_data_types/node.h>
#include <types/uri.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mqtt_client {
class PahoClient;
}

namespace morl2_client {
namespace core {

class MqttConnector
    : public IMqttConnector
    , public execution::AsyncExecutorNg<execution::StandardWaitPolicy, std::shared_ptr>
{
public:
    // `tlsVerifyHost`: whether the broker's certificate must name the host (on unless an
    // installation's certificate lacks its address).
    explicit MqttConnector(bool tlsVerifyHost = true);
    ~MqttConnector() override;

    // ---- IMqttConnector
    void subscribe(const std::string& topic, const types::Uri& topicPath, bool temporary,
                   const MessageHandler& handler, bool& result) override;
    void unsubscribe(const std::string& topic, const types::Uri& topicPath, bool& result) override;
    void unsubscribeTemporaries(bool& result) override;

    // Creates the MQTT client and connects with a clean session; TLS when `caFile` is given
    // (then only that CA is trusted). `clearSubscriptions` forgets the records first (a first
    // login); a relogin keeps them and calls resubscribe. Connecting while a client exists is a
    // broken contract: disconnect first.
    void connect(const std::string& host, network::Port port, const std::string& clientId,
                 const std::string& userName, const std::string& password,
                 const std::optional<std::wstring>& caFile, bool clearSubscriptions,
                 bool& result);
    // Disconnects and drops the client; true also when there was none.
    void disconnect(bool& result);
    // Subscribes every recorded topic again, in order; false without a client or when one
    // of them failed (the others are still tried).
    void resubscribe(bool& result);

    // Stores the callback (required) and starts the executor.
    void start(IMqttConnectionStateCallback* callback);
    // Stops and joins the executor, then disconnects and drops a remaining client.
    void stop();
    // Any thread: the connect in flight gives up at once (it fails), and until the next start
    // every later connect fails at once and every other request of the client waits at most
    // 1 s. For a client that shuts down.
    void abortRequests();
    bool verifiesHost() const { return tlsVerifyHost_; }
    // The topic records kept for resubscription, read on the connector's thread once the jobs
    // queued before have run; 0 when the executor refuses the job.
    [[nodiscard]] std::size_t subscriptionCount();

protected:
    // What the current client's callbacks queue (from its thread, never waiting). Each
    // carries the generation of the client that sent it.
    void onMessage(const std::string& topic, const std::vector<unsigned char>& payload);
    void onConnectionRestored(std::uint64_t generation);
    void onConnectionLost(std::uint64_t generation);
    // The generation of the newest client; read it only between operations.
    std::uint64_t clientGeneration() const { return generation_; }

private:
    struct Subscription
    {
        std::string topic;
        types::Uri uri;
        bool temporary;
    };
    class ClientCallbacks;

    // Queues `job` and waits for it; false in `result` when the executor refused it.
    void runJob(const std::function<void()>& job, bool& result);

    // ---- jobs (executor thread)
    void connectJob(const std::string& host, network::Port port, const std::string& clientId,
                    const std::string& userName, const std::string& password,
                    const std::optional<std::wstring>& caFile, bool clearSubscriptions,
                    bool& result);
    void disconnectJob();
    void subscribeJob(const std::string& topic, const types::Uri& uri, bool temporary,
                      const MessageHandler& handler, bool& result);
    void unsubscribeJob(const std::string& topic, const types::Uri& uri, bool& result);
    void unsubscribeTemporariesJob(bool& result);
    void resubscribeJob(bool& result);
    void connectionLostJob(std::uint64_t generation);
    void connectionRestoredJob(std::uint64_t generation);
    void dispatchJob(const std::string& topic, const std::vector<unsigned char>& payload);
    // Stops and destroys the client (after a disconnect when asked).
    void dropClient(bool sendDisconnect);
    bool isCurrent(std::uint64_t generation, const char* what) const;

    const bool tlsVerifyHost_;
    IMqttConnectionStateCallback* connectionStateCallback_ = nullptr;
    // Declared before the client: it receives the client's callbacks until the client is gone.
    std::unique_ptr<ClientCallbacks> clientCallbacks_;
    std::unique_ptr<mqtt_client::PahoClient> mqttClient_;
    // Guards the client's replacement against abortRequests from another thread (the
    // executor thread reads mqttClient_ without it).
    std::mutex abortMutex_;
    bool aborted_ = false;
    // Counts the clients made; the current client's callbacks carry this value.
    std::uint64_t generation_ = 0;
    rest_data_types::Node topicTree_;
    std::vector<Subscription> subscriptions_;
};

// Whether the broker filter `topic` fits the handler path `topicPath`: as many levels, "+"
// exactly where the path has "{name}", every other level equal to the path's and a valid topic
// level.
[[nodiscard]] bool topicFitsPath(const std::string& topic, const types::Uri& topicPath);

// Hands a message from the broker to the handler that `tree` holds for its topic, with the
// values of the path's wildcards; every level of the topic is a value there, also one that
// looks like "{name}". False, with a WARN line, when no handler is found.
[[nodiscard]] bool dispatchMessage(const rest_data_types::Node& tree, const std::string& topic,
                                   const std::vector<unsigned char>& payload);

// A topic from outside, made fit for a log line: at most 200 bytes (cut at a character
// boundary, "..." appended) with control characters escaped as "\xNN".
[[nodiscard]] std::string printableTopic(const std::string& topic);

} // namespace core
} // namespace morl2_client
