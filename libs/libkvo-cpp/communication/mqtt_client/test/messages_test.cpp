// Subscriptions and incoming messages against mosquitto, published with mosquitto_pub.
#include "test_support.h"

#include "mqtt_client_log.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <string>

using mqtt_testing::MosquittoBroker;

namespace mqtt_client_test {
namespace {

// Each test gets a new client on the shared broker's anonymous plain listener, connected before
// the body runs; the broker itself is shared by every test.
class Messages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // coreConfig() hands out a new client id on each call, so consecutive tests never reuse an
        // id on the one broker.
        client_ = startClient(sharedBroker().plainPort(), coreConfig(), recorder_);
        ASSERT_TRUE(client_->connect());
    }
    void TearDown() override
    {
        // client_ stays empty only when startClient threw, and then there is nothing to disconnect
        // or stop.
        if (client_) {
            EXPECT_TRUE(client_->disconnect());
            client_->stop();
        }
    }

    int publish(const std::vector<std::string>& args, const std::string& stdinFile = "")
    {
        return sharedBroker().publish(args, stdinFile);
    }

    // Declared first, so the capture is in place before the client starts and lasts until the
    // client is gone; members are destroyed in reverse order.
    log_testing::LogCapture log_{mqtt_client::getLogChannel()};
    Recorder recorder_;
    // Declared last, so it is destroyed first, while recorder_, which it was given as both
    // callbacks, still exists.
    std::unique_ptr<mqtt_client::PahoClient> client_;
};

TEST_F(Messages, TopicAndPayloadArriveExactly)
{
    const std::string binary("\0\x01\xff\0 bell\0", 9);
    // A 256 KiB payload where byte i is (i * 131) % 251; for example, i = 2 gives 262 % 251 = 11,
    // so values run 0..250 and the pattern repeats every 251 bytes.
    std::string large(256 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 131) % 251);
    const std::string binaryFile = sharedBroker().writeFile("binary.bin", binary);
    const std::string largeFile = sharedBroker().writeFile("large.bin", large);

    ASSERT_TRUE(client_->subscribe("test/exact/#"));
    // subscribe() is expected to log both lines before it returns, as the pair around its wait.
    EXPECT_TRUE(log_.contains(logging::TRACE, "Waiting for subscription."));
    EXPECT_TRUE(log_.contains(logging::TRACE, "Waited for subscription."));
    struct Case
    {
        std::string topic;
        std::vector<std::string> args;
        std::string payload;
    };
    // -n sends an empty message, -f sends a file's bytes unchanged and -m sends a text; the last
    // topic has non-ASCII UTF-8 and a space in a level.
    const Case cases[] = {
        {"test/exact/empty", {"-n"}, ""},
        {"test/exact/binary", {"-f", binaryFile}, binary},
        {"test/exact/large", {"-f", largeFile}, large},
        {"test/exact/Tür 7/☎", {"-m", "text"}, "text"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        // The empty case becomes {"-q", "1", "-t", "test/exact/empty", "-n"}; publish() waits for
        // mosquitto_pub to exit, so the four publishes run one after another and are compared by
        // index below.
        args.insert(args.begin(), {"-q", "1", "-t", c.topic});
        ASSERT_EQ(publish(args), 0) << c.topic;
    }
    ASSERT_TRUE(recorder_.waitForMessages(std::size(cases)));
    const auto messages = recorder_.messages();
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].topic);
        EXPECT_EQ(messages[i].topic, cases[i].topic);
        // text() keeps embedded zero bytes, so the binary and large payloads are compared byte for
        // byte.
        EXPECT_EQ(text(messages[i].payload), cases[i].payload);
    }
}

// A topic is outside text (the broker's, the server's values in it): the client's lines quote
// it (basic::forLog), its backslash escaped and a long one cut.
TEST_F(Messages, TopicsReachTheLogQuoted)
{
    // The topic holds a single backslash: 13 bytes of "test/quoted/a", 4 of "\x0A" and 200 'l'
    // make 217 bytes.
    const std::string topic = "test/quoted/a\\x0A" + std::string(200, 'l');
    // In the log, the backslash is doubled, only 102 of the 200 'l' remain, and the original
    // length follows.
    const std::string quoted = "test/quoted/a\\\\x0A" + std::string(102, 'l') + "... (217 bytes)";
    // Subscribing to and unsubscribing from the filter with the backslash produces the first two
    // expected lines, before the broad subscription receives the message.
    ASSERT_TRUE(client_->subscribe("test/quoted/a\\x0A/#"));
    ASSERT_TRUE(client_->unsubscribe("test/quoted/a\\x0A/#"));
    ASSERT_TRUE(client_->subscribe("test/quoted/#"));
    ASSERT_EQ(publish({"-q", "1", "-t", topic, "-m", "x"}), 0);
    ASSERT_TRUE(recorder_.waitForMessages(1));
    // The callback gets the topic exactly as sent; only the log lines are escaped and cut.
    EXPECT_EQ(recorder_.messages()[0].topic, topic);
    const struct
    {
        logging::logLvl_t level;
        std::string line;
    } expected[] = {
        {logging::DEBUG, "Subscribing to topic 'test/quoted/a\\\\x0A/#'."},
        {logging::DEBUG, "Unsubscribing from topic 'test/quoted/a\\\\x0A/#'."},
        {logging::DEBUG, "Received message with 1 bytes payload for topic '" + quoted + "'!."},
        {logging::TRACE, "Message received for '" + quoted + "' (1 bytes)."},
    };
    for (const auto& e : expected)
        EXPECT_TRUE(log_.contains(e.level, e.line)) << e.line;
}

TEST_F(Messages, ThousandMessagesArriveInOrderOnTheWorkerThread)
{
    ASSERT_TRUE(client_->subscribe("test/order"));
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += std::to_string(i) + "\n";
    const std::string file = sharedBroker().writeFile("lines.txt", lines);
    // -l makes mosquitto_pub send each line of its standard input as one message, so lines.txt
    // yields the 1000 messages "0" to "999" over one connection.
    ASSERT_EQ(publish({"-q", "1", "-t", "test/order", "-l"}, file), 0);
    ASSERT_TRUE(recorder_.waitForMessages(1000));
    // Asked only after all messages are in; the id comes from a command run on the client's
    // worker.
    const auto worker = workerThread(*client_);
    const auto messages = recorder_.messages();
    ASSERT_EQ(messages.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(text(messages[i].payload), std::to_string(i));
        // Every callback ran on that one thread, in publishing order.
        ASSERT_EQ(messages[i].thread, worker);
    }
}

TEST_F(Messages, SubscriptionDeniedByTheBrokerFails)
{
    // Without the plugin, the broker grants every subscription, so the refusal cannot be observed.
    if (!sharedBroker().hasAcl())
        GTEST_SKIP() << "mosquitto's dynamic-security plugin is not installed";
    EXPECT_FALSE(client_->subscribe(MosquittoBroker::DENIED_TOPIC));
    // 128 is the failure return code of an MQTT SUBACK.
    EXPECT_TRUE(log_.containsPart(logging::ERROR, "Failed to subscribe (cookie: 2, code: 128"));
    // The connection stays usable.
    ASSERT_TRUE(client_->subscribe("test/allowed"));
    ASSERT_EQ(publish({"-t", "test/allowed", "-m", "ok"}), 0);
    ASSERT_TRUE(recorder_.waitForMessages(1));
}

TEST_F(Messages, NothingArrivesAfterUnsubscribe)
{
    ASSERT_TRUE(client_->subscribe("test/unsub/gone"));
    ASSERT_TRUE(client_->subscribe("test/unsub/marker"));
    ASSERT_EQ(publish({"-q", "1", "-t", "test/unsub/gone", "-m", "before"}), 0);
    ASSERT_TRUE(recorder_.waitForMessages(1));
    ASSERT_TRUE(client_->unsubscribe("test/unsub/gone"));
    ASSERT_EQ(publish({"-q", "1", "-t", "test/unsub/gone", "-m", "after"}), 0);
    // Messages from one publisher keep their order: once the marker is in, "after" would be too.
    ASSERT_EQ(publish({"-q", "1", "-t", "test/unsub/marker", "-m", "marker"}), 0);
    // Only "before" and the marker are expected; checking for exactly two messages after waiting
    // for two rules out "after".
    ASSERT_TRUE(recorder_.waitForMessages(2));
    const auto messages = recorder_.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(text(messages[0].payload), "before");
    EXPECT_EQ(messages[1].topic, "test/unsub/marker");
}

TEST_F(Messages, MalformedFilterIsRefusedBeforeTheLibrary)
{
    // In order: '#' not a whole level, '+' not a whole level, '#' not last, an empty filter, and a
    // control character.
    const char* const malformed[] = {"test/a#", "test/+x/b", "test/#/b", "", "test/\x01"};
    for (const char* filter : malformed) {
        SCOPED_TRACE(filter);
        EXPECT_FALSE(client_->subscribe(filter));
        EXPECT_FALSE(client_->unsubscribe(filter));
    }
    // No "Subscribing to topic" line means the filters were rejected before any request was
    // logged.
    EXPECT_FALSE(log_.containsPart(logging::DEBUG, "Subscribing to topic"));
    EXPECT_FALSE(log_.containsPart(logging::TRACE, "Waiting for subscription."));
    // mosquitto would have dropped the connection; it is still up.
    ASSERT_TRUE(client_->subscribe("test/still/up"));
    ASSERT_EQ(publish({"-t", "test/still/up", "-m", "yes"}), 0);
    ASSERT_TRUE(recorder_.waitForMessages(1));
    // interrupted is still 0, so no connection loss was reported during the test.
    EXPECT_EQ(recorder_.interrupted, 0);
}

} // namespace
} // namespace mqtt_client_test
