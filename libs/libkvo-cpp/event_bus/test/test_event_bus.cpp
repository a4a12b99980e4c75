/*
 * Tests EventBus through recording consumers whose deliveries carry process-wide sequence numbers.
 * A table of step strings drives a fresh bus per case through additions, removals, events and
 * start, then compares the deliveries to both consumers in one global order. Further tests cover
 * shared event objects, halt before start and during a blocked delivery, when a waiting publisher
 * returns, the logged lines, and the death on removing an unknown consumer.
 */
#include <event_bus/event_bus.h>
#include <event_bus/event_bus_log.h>

#include <event_bus_testing/recording_consumer.h>
#include <log_testing/log_capture.h>

#include <dto/structure.h>
#include <dto/value.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using event_bus::EventBus;
using event_bus::makeEvent;
using event_bus_testing::RecordingConsumer;
using log_testing::LogCapture;

// A one-shot gate: threads wait until it is opened.
class Gate
{
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        condition_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate returns at once when open came first, and it rides out spurious wakeups.
        condition_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool open_ = false;
};

// Splits on whitespace: "+A x y" gives {"+A", "x", "y"}, and empty text gives no words.
std::vector<std::string> split(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Steps: "+A x y" adds consumer A for the events x and y, "-A" removes A, "start" starts the
// bus, any other word publishes an event of that name. Expected: the deliveries to both
// consumers, in the order they happened, as "A:x".
struct Interleaving
{
    std::string what;
    std::vector<std::string> steps;
    std::vector<std::string> expected;
};

TEST(EventBusTest, AdditionsRemovalsAndEventsRunInTheOrderQueued)
{
    // The last case traced: the entries are A{x}, B{y}, A{y}; y reaches B, then A; the removal
    // drops A{x}; y reaches B, then A again; x then reaches nobody.
    const std::vector<Interleaving> cases = {
        {"consumers of one event get it in the order of their addition",
         {"+A x", "+B x", "start", "x"},
         {"A:x", "B:x"}},
        {"... also the other way round", {"+B x", "+A x", "start", "x"}, {"B:x", "A:x"}},
        {"events queued before start come first, in their order",
         {"+A x y", "y", "x", "start", "x"},
         {"A:y", "A:x", "A:x"}},
        {"an event queued before the addition does not reach the consumer",
         {"x", "+A x", "start", "x"},
         {"A:x"}},
        {"an event queued before the removal is still delivered",
         {"start", "+A x", "+B x", "x", "-A", "x"},
         {"A:x", "B:x", "B:x"}},
        {"each of two names once", {"+A x y", "start", "y", "x", "z"}, {"A:y", "A:x"}},
        {"names are matched exactly", {"+A x", "start", "X", " x", "x "}, {}},
        {"a consumer added twice gets each event twice; one removal takes one away",
         {"+A x", "+A x", "start", "x", "-A", "x", "-A", "x"},
         {"A:x", "A:x", "A:x"}},
        {"a removal takes the consumer's first subscription; each keeps its own names",
         {"+A x", "+B y", "+A y", "start", "y", "-A", "y", "x"},
         {"B:y", "A:y", "B:y", "A:y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh bus and fresh consumers for each case, so no delivery carries over.
        EventBus bus("Client event bus");
        // The map keeps each consumer at one address for the bus's pointer; its iteration order
        // does not matter, as the deliveries are sorted below.
        std::map<std::string, RecordingConsumer> consumers;
        consumers.emplace("A", "A");
        consumers.emplace("B", "B");
        bool started = false;
        for (const auto& step : c.steps) {
            const auto words = split(step);
            if (step == "start") {
                bus.start();
                started = true;
            } else if (step[0] == '+') {
                std::set<std::string> names(words.begin() + 1, words.end());
                ASSERT_TRUE(bus.addConsumer(&consumers.at(step.substr(1, 1)), names));
            } else if (step[0] == '-') {
                ASSERT_TRUE(bus.removeConsumer(&consumers.at(step.substr(1, 1))));
            } else {
                // The whole step is the event name, spaces included: " x" and "x " stay distinct
                // from "x".
                ASSERT_TRUE(bus.acceptEvent(makeEvent(step)));
            }
        }
        // Without start, the drain below would wait forever, as queued jobs run only once the bus
        // runs.
        ASSERT_TRUE(started);
        // The bus runs its jobs in order: once this one is delivered, all before it are.
        ASSERT_TRUE(bus.acceptEventAndWait(makeEvent("drained")));

        // The "drained" event has no subscriber, so it adds nothing to the deliveries.
        std::vector<std::pair<std::uint64_t, std::string>> deliveries;
        for (const auto& [name, consumer] : consumers)
            for (const auto& r : consumer.received()) {
                // The sequences come from one counter of the process, so they order deliveries
                // across consumers.
                deliveries.emplace_back(r.sequence, name + ":" + r.event->name());
                // Every delivery runs on the bus thread, which bears the bus's name.
                EXPECT_EQ(r.threadName, "Client event bus");
            }
        std::sort(deliveries.begin(), deliveries.end());
        std::vector<std::string> got;
        for (const auto& d : deliveries)
            got.push_back(d.second);
        EXPECT_EQ(got, c.expected);

        bus.halt();
    }
}

TEST(EventBusTest, ConsumersOfOneEventShareTheEventObject)
{
    EventBus bus("Client event bus");
    RecordingConsumer a("A");
    RecordingConsumer b("B");
    bus.addConsumer(&a, {"x"});
    bus.addConsumer(&b, {"x"});
    bus.start();
    const auto event = makeEvent("x");
    ASSERT_TRUE(bus.acceptEventAndWait(event));
    ASSERT_EQ(a.received().size(), 1u);
    ASSERT_EQ(b.received().size(), 1u);
    // The shared pointers compare equal: both consumers got the very object that was published.
    EXPECT_EQ(a.received()[0].event, event);
    EXPECT_EQ(b.received()[0].event, event);
    bus.halt();
}

TEST(EventBusTest, HaltOfABusThatNeverRanWarnsAndChangesNothing)
{
    LogCapture capture(event_bus::getLogChannel());
    EventBus bus("Client event bus");
    RecordingConsumer a("A");
    bus.addConsumer(&a, {"x"});
    bus.acceptEvent(makeEvent("x"));

    // The bus never ran, so there is only the warning; the queued addition and event stay queued.
    bus.halt();
    EXPECT_EQ(capture.count(logging::WARN, "Event bus not running. Not halting!"), 1u);

    // What was queued is still there and runs once the bus starts.
    bus.start();
    ASSERT_TRUE(a.waitFor("x"));
    bus.halt();
    EXPECT_EQ(capture.count(logging::WARN, "Event bus not running. Not halting!"), 1u);
    // The first halt after start stops quietly, so the count stayed 1; halting again finds the bus
    // not running and warns once more.
    bus.halt();
    EXPECT_EQ(capture.count(logging::WARN, "Event bus not running. Not halting!"), 2u);
}

TEST(EventBusTest, HaltDeliversWhatWasQueuedAndThenRunsNothing)
{
    EventBus bus("Client event bus");
    RecordingConsumer a("A");
    Gate inFirst;
    Gate release;
    // The action holds the bus thread inside event 1 until it is released, so events 2 and 3 queue
    // behind it.
    a.setAction([&](const event_bus::EventPtr& event) {
        if (event->name() == "1") {
            inFirst.open();
            release.wait();
        }
    });
    bus.addConsumer(&a, {"1", "2", "3", "late"});
    bus.start();
    bus.acceptEvent(makeEvent("1"));
    inFirst.wait();
    bus.acceptEvent(makeEvent("2"));
    bus.acceptEvent(makeEvent("3"));
    // halt runs on another thread, since its join waits for the blocked delivery. Whichever comes
    // first, its stop request or the release, events 2 and 3 were queued before it and are
    // delivered.
    auto halted = std::async(std::launch::async, [&] { bus.halt(); });
    release.open();
    halted.get();
    EXPECT_EQ(a.eventNames(), (std::vector<std::string>{"1", "2", "3"}));

    // Still accepted, never run; a waiting publisher is not left waiting.
    EXPECT_TRUE(bus.acceptEvent(makeEvent("late")));
    // False because halt set halted_; the two other calls are accepted, though nothing will run
    // them.
    EXPECT_FALSE(bus.acceptEventAndWait(makeEvent("late")));
    EXPECT_TRUE(bus.addConsumer(&a, {"late"}));
    EXPECT_EQ(a.eventNames(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(EventBusTest, AcceptEventAndWaitReturnsOnlyAfterEveryConsumerHadTheEvent)
{
    EventBus bus("Client event bus");
    RecordingConsumer a("A");
    RecordingConsumer b("B");
    bus.addConsumer(&a, {"x"});
    bus.addConsumer(&b, {"x"});

    // Published before start: the publisher waits until the bus has started and delivered.
    Gate published;
    // The gate opens just before the call, so the check below is made while the publisher is about
    // to wait or is waiting.
    auto waited = std::async(std::launch::async, [&] {
        published.open();
        return bus.acceptEventAndWait(makeEvent("x"));
    });
    published.wait();
    EXPECT_NE(waited.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    bus.start();
    ASSERT_TRUE(waited.get());
    EXPECT_EQ(a.received().size(), 1u);
    EXPECT_EQ(b.received().size(), 1u);

    // No consumer at all: delivered to nobody, still true.
    EXPECT_TRUE(bus.acceptEventAndWait(makeEvent("nobody")));
    bus.halt();
}

class SecretRecord : public dto::Structure<SecretRecord>
{
public:
    // A record with a password member, to show that a record's content stays out of the log.
    explicit SecretRecord(const std::string& name = "secretRecord", const bool& optional = false)
        : Structure(name, optional)
        , password(addMember<dto::Value<std::string>>("password"))
    {
    }
    dto::MemberPtr<dto::Value<std::string>> password;
};

TEST(EventBusTest, LogsNamesOnlyNeverARecord)
{
    LogCapture capture(event_bus::getLogChannel());
    EventBus bus("Client event bus");
    RecordingConsumer a("login manager");
    bus.addConsumer(&a, {"x"});
    bus.start();
    auto record = std::make_unique<SecretRecord>();
    *record->password = "s3cret-pa55";
    ASSERT_TRUE(bus.acceptEventAndWait(makeEvent("x", std::move(record))));
    // An event that no consumer subscribes to is still logged as dispatched, by its name only.
    ASSERT_TRUE(bus.acceptEventAndWait(makeEvent("unheard")));
    // Queued, not waited for; halt works it off, so its log line is in the capture.
    bus.removeConsumer(&a);
    bus.halt();

    EXPECT_EQ(capture.messages(logging::DEBUG),
              (std::vector<std::string>{"Adding event consumer 'login manager'.",
                                        "Dispatching event 'x'.", "Dispatching event 'unheard'.",
                                        "Removing event consumer 'login manager'."}));
    EXPECT_FALSE(capture.anyLineContains("s3cret-pa55"));
}

TEST(EventBusDeathTest, RemovingAConsumerWithoutSubscriptionEndsTheProcess)
{
    // The child runs the test again from its start, without the threads of earlier tests.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The removal of B is queued before start and runs right after A's addition, on the bus
    // thread; its failed check ends the child before the wait can return. The pattern escapes the
    // parentheses and brackets of the check message.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            EventBus bus("Client event bus");
            RecordingConsumer a("A");
            RecordingConsumer b("B");
            bus.addConsumer(&a, {"x"});
            bus.removeConsumer(&b);
            bus.start();
            bus.acceptEventAndWait(makeEvent("x"));
        },
        "check failed \\(Event consumer is not registered!\\) "
        "\\[this->subscriptions_.end\\(\\) != consumerIt\\]");
}

} // namespace
