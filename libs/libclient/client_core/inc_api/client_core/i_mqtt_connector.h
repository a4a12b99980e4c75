#pragma once
// The client core's MQTT connection as its subscribers see it: subscribe a topic with the
// handler that receives its messages, and drop subscriptions again.
//
// Every operation waits until the connector's thread ("Client MQTT connector") has run it;
// `result` tells the outcome (false also when the connector is not running). Handlers run on
// that thread, one message at a time: a handler must not call a connector operation (it would
// wait for itself) and hands longer work to its owner's thread.

#include <rest_data_types/node.h>

#include <types/uri.h>

#include <string>

namespace morl2_client {
namespace core {

class IMqttConnector
{
public:
    using MessageHandler = rest_data_types::MessageHandler;

    virtual ~IMqttConnector() = default;

    // `topic` is the filter given to the broker, `topicPath` the same levels for the handler
    // lookup: a level "+" of the topic stands against a "{name}" segment of the path, whose
    // matched text the handler receives under "name"; every other level is equal in both.
    // A topic whose levels do not fit its path is refused. Subscribing a topic again sends the
    // subscription again and replaces the handler and the temporary flag. Temporary
    // subscriptions are the ones unsubscribeTemporaries drops (at logout).
    virtual void subscribe(const std::string& topic, const types::Uri& topicPath, bool temporary,
                           const MessageHandler& handler, bool& result) = 0;
    // Drops the subscription and its handler. Without a connection (after a loss, whose clean
    // session already dropped the broker's side) the subscription is forgotten locally.
    virtual void unsubscribe(const std::string& topic, const types::Uri& topicPath,
                             bool& result) = 0;
    // Unsubscribes every temporary subscription once; false when one of them failed.
    virtual void unsubscribeTemporaries(bool& result) = 0;
};

// Told, on the connector's thread, when the broker connection was lost; the connector has
// dropped its client by then and keeps its subscriptions for a later resubscribe.
class IMqttConnectionStateCallback
{
public:
    virtual ~IMqttConnectionStateCallback() = default;
    virtual void onConnectionLost() = 0;
};

} // namespace core
} // namespace morl2_client
