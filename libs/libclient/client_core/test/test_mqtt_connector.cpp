// The MQTT connector against mosquitto (plain and TLS listeners, ACL, SIGKILL and restart),
// with messages published by mosquitto_pub.
#include <client_core/client_log.h>
#include <client_core/mqtt_connector.h>

#include <execution/thread_name.h>
#include <mqtt_testing/mosquitto_broker.h>
#include <rest_data_types/rest_paths.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using morl2_client::core::IMqttConnectionStateCallback;
using morl2_client::core::MqttConnector;
using mqtt_testing::MosquittoBroker;
using rest_data_types::WildcardValues;

// Upper bound for the recorder's waits, so a message that never arrives fails the test instead of
// hanging it.
constexpr auto HANG_GUARD = std::chrono::seconds(30);

// Started on first use and shared by the tests that only connect and publish; the test that kills
// a broker starts its own.
mqtt_testing::MosquittoBroker& sharedBroker()
{
    static MosquittoBroker broker;
    return broker;
}

// A process id plus a counter, as in connector-<pid>-3, keeps client ids distinct within a run and
// between test processes using one broker.
std::string clientId()
{
    static std::atomic<int> counter{0};
    return "connector-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Widens byte by byte, which suits the ASCII paths used here.
std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// One handler call: which handler, the wildcard values, the payload as bytes, and the name of the
// thread that made the call.
struct Delivery
{
    std::string handler;
    WildcardValues values;
    std::string payload;
    std::string thread;
};

// Handlers that record what reaches them, and the connection-loss callback.
class Recorder : public IMqttConnectionStateCallback
{
public:
    // The closure captures this, so the recorder must outlive any connector that may still call
    // it. It records under the lock and notifies after releasing it.
    MqttConnector::MessageHandler handler(const std::string& name)
    {
        return [this, name](const WildcardValues& values, const std::vector<unsigned char>& payload) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                deliveries_.push_back({name, values, std::string(payload.begin(), payload.end()),
                                       execution::currentThreadName()});
            }
            changed_.notify_all();
        };
    }
    // Counts losses and keeps the thread of the latest one, for the tests that check where notices
    // are delivered.
    void onConnectionLost() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++losses_;
            lossThread_ = execution::currentThreadName();
        }
        changed_.notify_all();
    }

    // Waits (hang guard) until a delivery to `handler` is in; returns the deliveries then.
    std::vector<Delivery> waitFor(const std::string& handler)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, HANG_GUARD, [&] {
            for (const auto& d : deliveries_)
                if (d.handler == handler)
                    return true;
            return false;
        });
        return deliveries_;
    }
    bool waitForLosses(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // False when the guard ran out before count losses arrived.
        return changed_.wait_for(lock, HANG_GUARD, [&] { return losses_ >= count; });
    }
    std::vector<Delivery> deliveries()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return deliveries_;
    }
    int losses()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return losses_;
    }
    std::string lossThread()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lossThread_;
    }
    // Forgets deliveries only; the loss count stays.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deliveries_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
    int losses_ = 0;
    std::string lossThread_;
};

// Handler names in arrival order, for comparing whole sequences.
std::vector<std::string> handlersOf(const std::vector<Delivery>& deliveries)
{
    std::vector<std::string> out;
    for (const auto& d : deliveries)
        out.push_back(d.handler);
    return out;
}

// A connector whose tests can hand it a connection notice of a given client generation.
class Connector : public MqttConnector
{
public:
    using MqttConnector::MqttConnector;
    using MqttConnector::clientGeneration;
    using MqttConnector::onConnectionLost;

    // Waits until every job queued so far has run.
    void drain() { enqueue([] {}).get(); }
};

// Each call uses a new client id. result starts false, so a connect that never reports stays a
// failure.
bool connectTo(MqttConnector& connector, std::uint16_t port, bool clear = true,
               const std::optional<std::wstring>& ca = std::nullopt,
               const std::string& user = "", const std::string& password = "")
{
    bool result = false;
    connector.connect("127.0.0.1", network::Port(port), clientId(), user, password, ca, clear,
                      result);
    return result;
}

// Wraps the out-parameter form; result starts false, as for connect.
bool subscribe(MqttConnector& connector, const std::string& topic, const types::Uri& path,
               bool temporary, const MqttConnector::MessageHandler& handler)
{
    bool result = false;
    connector.subscribe(topic, path, temporary, handler, result);
    return result;
}

bool unsubscribe(MqttConnector& connector, const std::string& topic, const types::Uri& path)
{
    bool result = false;
    connector.unsubscribe(topic, path, result);
    return result;
}

// Runs mosquitto_pub at QoS 1 and returns its exit status, 0 on success.
int publish(const MosquittoBroker& broker, const std::string& topic, const std::string& message)
{
    return broker.publish({"-q", "1", "-t", topic, "-m", message});
}

// log_ is declared first, so it captures from before the connector starts until after it is
// destroyed. recorder_ is declared before connector_, so the recorder is still alive while the
// connector is destroyed.
class MqttConnectorTest : public ::testing::Test
{
protected:
    void SetUp() override { connector_.start(&recorder_); }
    void TearDown() override { connector_.stop(); }

    // Publishes `topic`, then a message on a synchronising topic, and waits for the latter:
    // whatever the broker delivered of `topic` has been dispatched by then.
    void publishAndSync(const MosquittoBroker& broker, const std::string& topic)
    {
        ASSERT_EQ(publish(broker, topic, "probe"), 0);
        ASSERT_EQ(publish(broker, "sync/point", "sync"), 0);
        // The sync handler being the last delivery shows that nothing for topic arrived after the
        // sync message.
        ASSERT_EQ(handlersOf(recorder_.waitFor("sync")).back(), "sync");
    }
    // Not temporary, so the sync subscription survives unsubscribeTemporaries and still marks the
    // end of each check.
    bool subscribeSync()
    {
        return subscribe(connector_, "sync/point", types::Uri("sync/point"), false,
                         recorder_.handler("sync"));
    }

    log_testing::LogCapture log_{morl2_client::getLogChannel()};
    Recorder recorder_;
    Connector connector_;
};

TEST_F(MqttConnectorTest, ConnectsPlainWithPasswordAndOverTlsOnlyToATrustedBroker)
{
    const auto& broker = sharedBroker();
    const std::wstring ca = wide(broker.caFile());
    // One row per listener: the CA file given, whether the host name is checked, the password, and
    // whether the connection must succeed. Turning the host check off admits the wrong host name
    // but not the expired certificate, and TLS to the plain listener fails.
    const struct
    {
        const char* name;
        std::uint16_t port;
        std::optional<std::wstring> ca;
        bool verifyHost;
        const char* password;
        bool connects;
    } cases[] = {
        {"plain", broker.plainPort(), std::nullopt, true, "", true},
        {"password", broker.passwordPort(), std::nullopt, true, MosquittoBroker::PASSWORD, true},
        {"wrong password", broker.passwordPort(), std::nullopt, true, "Bell push 8", false},
        {"tls", broker.tlsPort(), ca, true, "", true},
        {"tls to a plain listener", broker.plainPort(), ca, true, "", false},
        {"other ca", broker.otherCaPort(), ca, true, "", false},
        {"wrong host", broker.wrongHostPort(), ca, true, "", false},
        {"wrong host, host check off", broker.wrongHostPort(), ca, false, "", true},
        {"expired", broker.expiredPort(), ca, true, "", false},
        {"expired, host check off", broker.expiredPort(), ca, false, "", false},
    };
    // Captures the lines of every module, so the end of the test can check that none of them holds
    // the wrong password's text.
    log_testing::LogCapture everything("CLT_LIB", log_testing::LogCapture::Scope::AllModules);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        // A fresh connector per row, with its constructor flag switching the host check.
        MqttConnector connector(c.verifyHost);
        connector.start(&recorder);
        log_.clear();
        // A user is sent only along with a non-empty password.
        const std::string user = *c.password ? MosquittoBroker::USER : "";
        EXPECT_EQ(connectTo(connector, c.port, true, c.ca, user, c.password), c.connects);
        if (c.connects) {
            // The connection carries messages.
            const std::string topic = std::string("connect/") + std::to_string(c.port);
            ASSERT_TRUE(subscribe(connector, topic, types::Uri(topic), true,
                                  recorder.handler("h")));
            // A delivered hello shows the connection carries messages, not only that connect
            // reported true.
            ASSERT_EQ(publish(broker, topic, "hello"), 0);
            EXPECT_EQ(recorder.waitFor("h").at(0).payload, "hello");
        } else {
            // Every failure, from a refused password to a bad certificate, logs this same EMERG
            // line.
            EXPECT_TRUE(log_.contains(logging::EMERG, "Cannot connect to MQTT server!"));
            // No client is left behind.
            EXPECT_FALSE(subscribe(connector, "a", types::Uri("a"), true, recorder.handler("h")));
            EXPECT_TRUE(log_.contains(logging::ERROR, "No mqtt client!"));
        }
        // disconnect reports true whether or not a client was made.
        bool disconnected = false;
        connector.disconnect(disconnected);
        EXPECT_TRUE(disconnected);
        connector.stop();
    }
    // The wrong password is found by its text, so no captured line from any module may contain it.
    for (const auto& line : everything.lines())
        EXPECT_EQ(line.message.find("Bell push"), std::string::npos) << line.message;
}

TEST_F(MqttConnectorTest, MessagesReachTheirHandlerWithWildcardValuesAndExactPayload)
{
    const auto& broker = sharedBroker();
    ASSERT_TRUE(connectTo(connector_, broker.plainPort()));
    types::Uri callTopic = rest_paths::NOTIFY_ANY_CALL;
    types::Uri callPath = rest_paths::NOTIFY_CALL;
    // The device id is written into both the topic and its path, leaving callId as the only
    // wildcard whose value reaches the handler.
    ASSERT_TRUE(callTopic.replaceWildcard(rest_paths::param::DEVICE_ID, "phone-7"));
    ASSERT_TRUE(callPath.replaceWildcard(rest_paths::param::DEVICE_ID, "phone-7"));
    ASSERT_TRUE(subscribe(connector_, callTopic.toString(false), callPath, true,
                          recorder_.handler("call")));
    ASSERT_TRUE(subscribe(connector_, rest_paths::MQTT_SERVER_STATE.toString(false),
                          rest_paths::MQTT_SERVER_STATE, true, recorder_.handler("state")));

    // Fourteen bytes, including a NUL, 0x01, 0xff and a newline, to show that the payload arrives
    // byte for byte.
    const std::string binary("{\"state\":\0\x01\xff\n}", 14);
    // The first two rows reach the call handler, with callId taken from the topic's last level.
    // The state rows carry no wildcard, and one of them has an empty payload.
    const struct
    {
        std::string topic;
        std::string payload;
        std::string handler;
        WildcardValues values;
    } cases[] = {
        {"system/devices/phone-7/phone/calls/c-42", binary, "call", {{"callId", "c-42"}}},
        // A level that looks like a wildcard is a value like any other.
        {"system/devices/phone-7/phone/calls/{callId}", "x", "call", {{"callId", "{callId}"}}},
        {"init/v1.0/system/server/state", "{\"state\":\"RUNNING\"}", "state", {}},
        {"init/v1.0/system/server/state", "", "state", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        recorder_.clear();
        const std::string file = broker.writeFile("payload.bin", c.payload);
        // Published from a file with -f, so the NUL and the other bytes are sent as they stand; a
        // command-line argument cannot carry a NUL.
        ASSERT_EQ(broker.publish({"-q", "1", "-t", c.topic, "-f", file}), 0);
        const auto got = recorder_.waitFor(c.handler);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].handler, c.handler);
        EXPECT_EQ(got[0].values, c.values);
        EXPECT_EQ(got[0].payload, c.payload);
        // Handlers run on the connector's own thread.
        EXPECT_EQ(got[0].thread, "Client MQTT connector");
    }
}

TEST_F(MqttConnectorTest, SubscribeRefusesATopicThatDoesNotFitItsPath)
{
    ASSERT_TRUE(connectTo(connector_, sharedBroker().plainPort()));
    // A + level fits only a {name} level, a literal level fits only the same literal, and the
    // level counts must match. A #, an empty level, a leading or trailing slash, a brace or a +
    // inside a topic level, and control bytes never fit. For example, a/+ fits a/{x}, but a/+
    // against a/b and a/b against a/{x} do not.
    const struct
    {
        std::string topic;
        const char* path;
        bool fits;
    } cases[] = {
        {"a/b", "a/b", true},
        {"a/+", "a/{x}", true},
        {"+/+", "{x}/{y}", true},
        {"a/+", "a/b", false},
        {"a/b", "a/{x}", false},
        {"a/{x}", "a/{x}", false},
        {"a/+/c", "a/{x}", false},
        {"a", "a/b", false},
        {"a/#", "a/{x}", false},
        {"a/#", "a/#", false},
        {"a//b", "a/b", false},
        {"/a", "a", false},
        {"a/", "a", false},
        {"", "a", false},
        {"a/b", "a/c", false},
        {"a/b+", "a/b+", false},
        {std::string("a/b\x01", 4), "a/b\x01", false},
        {std::string("a/b\0", 4), "a/b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic + " / " + c.path);
        log_.clear();
        EXPECT_EQ(morl2_client::core::topicFitsPath(c.topic, types::Uri(c.path)), c.fits);
        // The free function and subscribe agree. subscribe logs its refusal as an ERROR only when
        // the topic does not fit.
        EXPECT_EQ(subscribe(connector_, c.topic, types::Uri(c.path), true, recorder_.handler("h")),
                  c.fits);
        EXPECT_EQ(log_.containsPart(logging::ERROR, "does not fit its path"), !c.fits);
    }
}

TEST_F(MqttConnectorTest, SubscribingATopicAgainReplacesHandlerAndFlag)
{
    const auto& broker = sharedBroker();
    ASSERT_TRUE(connectTo(connector_, broker.plainPort()));
    ASSERT_TRUE(subscribeSync());
    ASSERT_TRUE(subscribe(connector_, "twice/a", types::Uri("twice/a"), false,
                          recorder_.handler("first")));
    // The same topic again, now with the temporary flag set.
    ASSERT_TRUE(subscribe(connector_, "twice/a", types::Uri("twice/a"), true,
                          recorder_.handler("second")));
    publishAndSync(broker, "twice/a");
    // Only the second handler receives, so the first was replaced rather than kept beside it.
    EXPECT_EQ(handlersOf(recorder_.deliveries()), (std::vector<std::string>{"second", "sync"}));

    // One record, now temporary: the logout's walk drops it at the broker and here.
    bool result = false;
    // The walk drops the now-temporary record, and the resubscribe after it does not restore the
    // topic.
    connector_.unsubscribeTemporaries(result);
    EXPECT_TRUE(result);
    connector_.resubscribe(result);
    EXPECT_TRUE(result);
    recorder_.clear();
    log_.clear();
    publishAndSync(broker, "twice/a");
    EXPECT_EQ(handlersOf(recorder_.deliveries()), (std::vector<std::string>{"sync"}));
    // No unhandled-topic warning appears, since the broker no longer sends twice/a. No lookup
    // error appears either, as the walk found the single record.
    EXPECT_FALSE(log_.containsPart(logging::WARN, "Received unhandled topic"));
    EXPECT_FALSE(log_.containsPart(logging::ERROR, "not found in topic list"));
}

TEST_F(MqttConnectorTest, UnsubscribeTemporariesKeepsTheOthers)
{
    const auto& broker = sharedBroker();
    // The shared broker must have an ACL, on which the denied topic below relies.
    ASSERT_TRUE(broker.hasAcl());
    ASSERT_TRUE(connectTo(connector_, broker.plainPort()));
    ASSERT_TRUE(subscribeSync());
    // T1 is refused by the broker's ACL and so never recorded.
    EXPECT_FALSE(subscribe(connector_, MosquittoBroker::DENIED_TOPIC,
                           types::Uri(MosquittoBroker::DENIED_TOPIC), true, recorder_.handler("t1")));
    ASSERT_TRUE(subscribe(connector_, "walk/n", types::Uri("walk/n"), false, recorder_.handler("n")));
    // N stays; T2 is temporary, and its + level fits the path's {x}.
    ASSERT_TRUE(subscribe(connector_, "walk/+/t2", types::Uri("walk/{x}/t2"), true,
                          recorder_.handler("t2")));
    log_.clear();
    bool result = false;
    connector_.unsubscribeTemporaries(result);
    EXPECT_TRUE(result);
    // The refused T1 has no record, so the walk logs no error for it.
    EXPECT_EQ(log_.messages(logging::ERROR), (std::vector<std::string>{}));

    // The broker no longer sends T2; N still arrives.
    ASSERT_EQ(publish(broker, "walk/1/t2", "t2"), 0);
    publishAndSync(broker, "walk/n");
    EXPECT_EQ(handlersOf(recorder_.deliveries()), (std::vector<std::string>{"n", "sync"}));
    EXPECT_FALSE(log_.containsPart(logging::WARN, "Received unhandled topic"));

    // A second walk finds nothing to do.
    connector_.unsubscribeTemporaries(result);
    EXPECT_TRUE(result);
}

TEST(MqttConnector, UnhandledTopicsAreLoggedCutAndEscaped)
{
    log_testing::LogCapture log(morl2_client::getLogChannel());
    int handled = 0;
    // A tree with a single handler at stray/a, used directly with dispatchMessage and no broker.
    rest_data_types::Node tree;
    tree.addChild(types::Uri("stray/a"))
        ->setHandler([&handled](const WildcardValues&, const std::vector<unsigned char>&) {
            ++handled;
        });
    const std::string longLevel(300, 'L');
    // Prefixes and extensions of a handled path, and empty levels, are unhandled. Control bytes
    // show as uppercase hex escapes, and each line ends with the payload size, here 5 bytes. The
    // logged topic is cut to 200 bytes plus three dots: stray/ is six bytes, so 194 of the 300 L's
    // remain.
    const struct
    {
        std::string topic;
        std::string logged;
    } cases[] = {
        {"stray/a/b", "Received unhandled topic 'stray/a/b' (5 bytes)!"},
        {"stray", "Received unhandled topic 'stray' (5 bytes)!"},
        {"stray//a", "Received unhandled topic 'stray//a' (5 bytes)!"},
        {"stray/\x01\x1f\x7f", "Received unhandled topic 'stray/\\x01\\x1F\\x7F' (5 bytes)!"},
        {"stray/" + longLevel,
         "Received unhandled topic 'stray/" + longLevel.substr(0, 194) + "...' (5 bytes)!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        log.clear();
        EXPECT_FALSE(morl2_client::core::dispatchMessage(tree, c.topic, {'1', '2', '3', '4', '5'}));
        EXPECT_TRUE(log.contains(logging::WARN, c.logged));
    }
    EXPECT_EQ(handled, 0);
    // The exact path with an empty payload is dispatched and returns true.
    EXPECT_TRUE(morl2_client::core::dispatchMessage(tree, "stray/a", {}));
    EXPECT_EQ(handled, 1);
    // The cut does not split a character.
    EXPECT_EQ(morl2_client::core::printableTopic(std::string(199, 'a') + "\xc3\xa4"),
              std::string(199, 'a') + "...");
    EXPECT_EQ(morl2_client::core::printableTopic(std::string(198, 'a') + "\xc3\xa4"),
              std::string(198, 'a') + "\xc3\xa4");
}

TEST_F(MqttConnectorTest, UnsubscribeForgetsTheHandlerAndReportsUnknownTopics)
{
    const auto& broker = sharedBroker();
    ASSERT_TRUE(connectTo(connector_, broker.plainPort()));
    ASSERT_TRUE(subscribeSync());
    ASSERT_TRUE(subscribe(connector_, "gone/+", types::Uri("gone/{x}"), true,
                          recorder_.handler("gone")));
    EXPECT_TRUE(unsubscribe(connector_, "gone/+", types::Uri("gone/{x}")));
    log_.clear();
    // A second unsubscribe finds no record, returns false and names the topic in an ERROR.
    EXPECT_FALSE(unsubscribe(connector_, "gone/+", types::Uri("gone/{x}")));
    EXPECT_TRUE(log_.contains(logging::ERROR, "Unsubscribe for topic 'gone/+' which wasn't subscribed!"));
    // gone/1 fits the dropped gone/+. Neither a delivery nor an unhandled-topic warning appears,
    // so the broker stopped sending it.
    publishAndSync(broker, "gone/1");
    EXPECT_EQ(handlersOf(recorder_.deliveries()), (std::vector<std::string>{"sync"}));
    EXPECT_FALSE(log_.containsPart(logging::WARN, "Received unhandled topic"));
}

TEST(MqttConnector, KilledBrokerIsReportedOnceAndAReloginResubscribes)
{
    // Its own broker, since this test kills and restarts it.
    MosquittoBroker broker;
    log_testing::LogCapture log(morl2_client::getLogChannel());
    Recorder recorder;
    Connector connector;
    connector.start(&recorder);
    ASSERT_TRUE(connectTo(connector, broker.plainPort()));
    ASSERT_TRUE(subscribe(connector, "sync/point", types::Uri("sync/point"), false,
                          recorder.handler("sync")));
    ASSERT_TRUE(subscribe(connector, "lost/t", types::Uri("lost/t"), true, recorder.handler("t")));
    ASSERT_TRUE(subscribe(connector, "lost/n", types::Uri("lost/n"), false, recorder.handler("n")));

    broker.kill();
    // The killed broker yields a loss notice; the count below shows it is the only one.
    ASSERT_TRUE(recorder.waitForLosses(1));
    // Without a client nothing reaches a broker; the logout still forgets the temporaries.
    EXPECT_FALSE(subscribe(connector, "lost/x", types::Uri("lost/x"), true, recorder.handler("x")));
    EXPECT_TRUE(log.contains(logging::ERROR, "No mqtt client!"));
    bool result = false;
    // With no client, resubscribe fails.
    connector.resubscribe(result);
    EXPECT_FALSE(result);
    // The walk still succeeds and forgets lost/t here, so the resubscribe after the restart leaves
    // it out.
    connector.unsubscribeTemporaries(result);
    EXPECT_TRUE(result);

    broker.start();
    // Reconnected with the last flag false. The resubscribe then restores the subscriptions still
    // on record, lost/n and sync/point.
    ASSERT_TRUE(connectTo(connector, broker.plainPort(), false));
    connector.resubscribe(result);
    EXPECT_TRUE(result);
    ASSERT_EQ(publish(broker, "lost/t", "t"), 0);
    ASSERT_EQ(publish(broker, "lost/n", "n"), 0);
    ASSERT_EQ(publish(broker, "sync/point", "sync"), 0);
    recorder.waitFor("sync");
    // lost/t was forgotten, lost/n was restored, and sync/point marks the end.
    EXPECT_EQ(handlersOf(recorder.deliveries()), (std::vector<std::string>{"n", "sync"}));
    EXPECT_FALSE(log.containsPart(logging::WARN, "Received unhandled topic"));
    // drain runs every queued job, so any further loss notice would be counted by now.
    connector.drain();
    EXPECT_EQ(recorder.losses(), 1);
    EXPECT_EQ(recorder.lossThread(), "Client MQTT connector");
    connector.stop();
}

TEST(MqttConnector, AConnectionNoticeCountsOnlyForTheCurrentClient)
{
    auto& broker = sharedBroker();
    log_testing::LogCapture log(morl2_client::getLogChannel());
    // A notice names a client generation. Only the current one, with its client still in place, is
    // reported.
    const struct
    {
        const char* name;
        // Generations back from the newest client (0: the current one).
        std::uint64_t age;
        bool disconnectFirst;
        bool reported;
    } cases[] = {
        {"current client", 0, false, true},
        {"replaced client", 1, false, false},
        {"client dropped by a disconnect", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        Connector connector;
        connector.start(&recorder);
        ASSERT_TRUE(connectTo(connector, broker.plainPort()));
        bool result = false;
        // Connect, disconnect, connect: the first client is now the replaced one, one generation
        // back.
        connector.disconnect(result);
        ASSERT_TRUE(connectTo(connector, broker.plainPort(), false));
        ASSERT_TRUE(subscribe(connector, "notice/a", types::Uri("notice/a"), true,
                              recorder.handler("a")));
        if (c.disconnectFirst)
            connector.disconnect(result);
        log.clear();
        // Age 0 names the current client, and age 1 the client from the first connect.
        connector.onConnectionLost(connector.clientGeneration() - c.age);
        // Lets any job queued for the notice run before the count is read.
        connector.drain();
        EXPECT_EQ(recorder.losses(), c.reported ? 1 : 0);
        // An ignored notice leaves this DEBUG line instead of a reported loss.
        EXPECT_EQ(log.containsPart(logging::DEBUG, "Ignoring a connection loss"), !c.reported);
        if (!c.reported && !c.disconnectFirst) {
            // The healthy client stays and delivers.
            ASSERT_EQ(publish(broker, "notice/a", "a"), 0);
            EXPECT_EQ(recorder.waitFor("a").size(), 1u);
        }
        connector.stop();
    }
}

TEST(MqttConnector, OperationsOfAConnectorThatDoesNotRunAnswerFalse)
{
    Recorder recorder;
    const auto run = [&](MqttConnector& connector) {
        std::vector<bool> results;
        // Preset true, so connect must write its own false; the later operations reuse the
        // variable.
        bool result = true;
        connector.connect("127.0.0.1", network::Port(sharedBroker().plainPort()), clientId(), "",
                          "", std::nullopt, true, result);
        results.push_back(result);
        connector.subscribe("a", types::Uri("a"), true, recorder.handler("a"), result);
        results.push_back(result);
        connector.unsubscribe("a", types::Uri("a"), result);
        results.push_back(result);
        connector.unsubscribeTemporaries(result);
        results.push_back(result);
        connector.resubscribe(result);
        results.push_back(result);
        connector.disconnect(result);
        results.push_back(result);
        return results;
    };
    // Six operations, all answering false, for a connector never started and for one started and
    // then stopped.
    const std::vector<bool> none(6, false);
    MqttConnector fresh;
    EXPECT_EQ(run(fresh), none);
    MqttConnector stopped;
    stopped.start(&recorder);
    stopped.stop();
    EXPECT_EQ(run(stopped), none);
}

TEST(MqttConnectorDeathTest, ConnectWhileAClientExistsEndsTheProcess)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The death test's child runs this body again: it takes the parent's broker from the
    // environment instead of starting one that would outlive it.
    const char* inherited = std::getenv("CONNECTOR_TEST_BROKER_PORT");
    const std::uint16_t port = inherited ? static_cast<std::uint16_t>(std::atoi(inherited))
                                         : sharedBroker().plainPort();
    ::setenv("CONNECTOR_TEST_BROKER_PORT", std::to_string(port).c_str(), 1);
    // The second connect runs only if the first succeeded. Both the check text and the failed
    // condition are matched, with .* spanning what lies between them.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            Recorder recorder;
            MqttConnector connector;
            connector.start(&recorder);
            if (connectTo(connector, port))
                connectTo(connector, port);
        },
        "Already got client on connect attempt!.*\\[!this->mqttClient_\\]");
}

} // namespace
