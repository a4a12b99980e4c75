// The journal manager against the simulator's gateway (REST over TLS with the test PKI), with
// fakes of the phone book, of the server's image list and of the MQTT connector, the real
// client event bus and the gui_base notification interface over a recording sink.
#include "gateway_test_support.h"
#include "services_notifications.h"

#include <client_gui_base/i_phone_book_manager.h>
#include <client_gui_base/journal_manager.h>

#include <client_basic/client_log.h>
#include <client_core/core_events.h>
#include <client_core/i_mqtt_connector.h>
#include <client_core/i_server_requests.h>

#include <event_bus/event_bus.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace core = morl2_client::core;
namespace events = morl2_client::events;
using client_data_types::Statuscode;
using morl2_client::gui_base::JournalManager;
using phonebook_data_types::PhonebookContact;
using phonebook_data_types::PhonebookEntry;
using Records = std::vector<std::string>;

const std::string JOURNAL = "/api/op/v1.0/phone/journal/entries";
const std::string CALL_1 = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string CALL_2 = "1a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string CALL_3 = "2a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string ENDPOINT = "5c0ffee0-1234-4321-8888-0123456789ab";

std::string entry(const std::string& id, const std::string& callId, const std::string& number)
{
    return R"({"id":")" + id + R"(","callId":")" + callId +
           R"(","callType":"DOORCALL","callDirection":"INCOMING","callNumber":")" + number +
           R"(","groupAcceptPartnerCallNumber":null,"timestamp":"2026-12-13T08:15:00Z",)"
           R"("state":"MISSED"})";
}

// Three calls: a door, a number written with separators, a number no contact has.
const std::string THREE_CALLS = R"({"journal":[)" + entry("j1", CALL_1, "**21") + "," +
                                entry("j2", CALL_2, "030 / 12-34") + "," +
                                entry("j3", CALL_3, "0999") + "]}";

types::CompactUuid uuid(const std::string& text)
{
    types::CompactUuid id;
    id.fromString(text, types::CompactUuid::HEX_DASHED);
    return id;
}

PhonebookContact contact(const std::string& id, const std::string& first, const std::string& last,
                         const std::vector<std::string>& numbers)
{
    PhonebookContact c(first, last, "", phonebook_data_types::PhonebookContactType::DEFAULT, 3, id);
    for (const std::string& number : numbers)
        c.entries_.emplace_back("e-" + number, "HOME", number, false);
    return c;
}

// The phone book manager's contact copy; while not running it leaves the caller's values.
class PhoneBook : public morl2_client::gui_base::IPhoneBookManager
{
public:
    void set(std::vector<PhonebookContact> contacts, bool running = true)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        contacts_ = std::move(contacts);
        running_ = running;
    }
    void getPhoneBookContacts(std::vector<PhonebookContact>& contacts, bool& ok) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_)
            return;
        contacts = contacts_;
        ok = true;
    }
    void reqPhoneBookContactList() override {}
    void getDisplayNameByCallnumber(const std::string&, std::string&, bool&) override {}
    void findContactByCallnumber(const std::string&, PhonebookContact&, bool&, bool&) override {}
    void clearPhoneBook() override {}
    void addPhoneBookContact(const PhonebookContact&) override {}
    void setPhoneBookContact(const PhonebookContact&) override {}
    void deletePhoneBookContact(const PhonebookContact&) override {}
    void reqPhoneBookContactByCallnumber(const phone_data_types::Extension&) override {}

private:
    std::mutex mutex_;
    std::vector<PhonebookContact> contacts_;
    bool running_ = true;
};

// The server's door images, answered with `status` (the list is replaced only on OK).
class Server : public core::IServerRequests
{
public:
    void set(std::vector<core::ImageListItem> images, Statuscode status = Statuscode::OK)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        images_ = std::move(images);
        status_ = status;
    }
    void getImageList(std::vector<core::ImageListItem>& items, Statuscode& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status = status_;
        if (status_ == Statuscode::OK)
            items = images_;
    }
    void startCall(const DeviceId&, const Extension&, core::CallId&, Statuscode&) override {}
    void endCall(const DeviceId&, const core::CallId&, Statuscode&) override {}
    void subscribeVideo(const Extension&, const network::Port&,
                        std::vector<video_data_types::VideoStream>&, core::VideoStartFailedReason&,
                        Statuscode&) override
    {
    }
    void unsubscribeVideo(const Extension&, Statuscode&) override {}
    void findContact(const std::string&, std::string&, bool&) override {}
    void openDoor(const Extension&, Statuscode&) override {}
    void switchLight(Statuscode&) override {}
    void takeSnapshot(const Extension&, const core::CallId&) override {}

private:
    std::mutex mutex_;
    std::vector<core::ImageListItem> images_;
    Statuscode status_ = Statuscode::OK;
};

core::ImageListItem image(std::int32_t id, const std::string& callId)
{
    core::ImageListItem item;
    item.id = id;
    item.callId = uuid(callId);
    return item;
}

// The MQTT connector: records subscriptions ("<filter> | <path> | temporary") and keeps the
// last handler; a message is delivered on a thread of its own, as the connector does.
class Mqtt : public core::IMqttConnector
{
public:
    void subscribe(const std::string& topic, const types::Uri& path, bool temporary,
                   const MessageHandler& handler, bool& result) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        subscriptions_.push_back(topic + " | " + path.toString(false) + " | " +
                                 (temporary ? "temporary" : "kept"));
        handler_ = handler;
        result = accept_;
    }
    void unsubscribe(const std::string&, const types::Uri&, bool& result) override
    {
        result = true;
    }
    void unsubscribeTemporaries(bool& result) override { result = true; }

    void accept(bool accept)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accept_ = accept;
    }
    Records subscriptions() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return subscriptions_;
    }
    void deliver(const std::string& payload)
    {
        MessageHandler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handler = handler_;
        }
        ASSERT_TRUE(handler) << "nothing subscribed";
        std::thread connector(
            [&] { handler({}, std::vector<unsigned char>(payload.begin(), payload.end())); });
        connector.join();
    }

private:
    mutable std::mutex mutex_;
    Records subscriptions_;
    MessageHandler handler_;
    bool accept_ = true;
};

class JournalManagerTest : public gateway_test::GatewayTest
{
protected:
    void SetUp() override
    {
        GatewayTest::SetUp();
        resetGateway(THREE_CALLS);
        sim->restControl(R"({"clear": true})");
        bus.start();
        phoneBook.set({contact("c1", "Door", "Front", {"**21"}),
                       // Separators on both sides; an empty last name keeps its blank.
                       contact("c2", "Eva", "", {"0172", "030-12 34"}),
                       // The same number again: the first contact names the entry.
                       contact("c3", "Other", "Name", {"0301234"})});
        server.set(
            {image(7, CALL_1), image(8, CALL_1), image(9, "ffffffff-0000-0000-0000-000000000000")});
    }
    void TearDown() override
    {
        manager.stop();
        bus.halt();
        GatewayTest::TearDown();
    }

    void start(bool withPhoneBook = true, bool withPhoneApi = true)
    {
        manager.start(&notifications, &bus, withPhoneBook ? &phoneBook : nullptr, &mqtt, &server,
                      withPhoneApi ? api->getPhoneApi() : nullptr);
    }
    // Waits until the sink holds `count` records and returns them.
    Records recordsAfter(std::size_t count)
    {
        const bool enough = sink().waitFor(count);
        const Records records = sink().records();
        if (!enough) {
            std::string all;
            for (const std::string& r : records)
                all += "\n  " + r;
            ADD_FAILURE() << "waited for " << count << " records:" << all;
        }
        return records;
    }
    // The first record that no call of `next` returned yet (it may have come already).
    std::string next()
    {
        const Records records = recordsAfter(++taken_);
        return records.size() >= taken_ ? records[taken_ - 1] : std::string();
    }
    // Returns once the manager has taken the event (queued its work).
    void publish(const std::string& name, std::unique_ptr<dto::Item> record = nullptr)
    {
        ASSERT_TRUE(bus.acceptEventAndWait(event_bus::makeEvent(name, std::move(record))));
    }
    void publishEndpoint(const std::string& endpoint)
    {
        auto config = std::make_unique<morl2_client::ClientConfigChanged>();
        *config->endpointUuid = endpoint;
        *config->password = "sip-secret";
        publish(events::CLIENT_CONFIG_CHANGED, std::move(config));
    }
    gui_base_test::ServicesNotificationSink& sink() { return enqueuer.sink; }

    event_bus::EventBus bus{"Client event bus"};
    PhoneBook phoneBook;
    Server server;
    Mqtt mqtt;
    gui_base_test::ServicesEnqueuer enqueuer;
    morl2_client::gui_base::NotificationInterface<gui_base_test::ServicesNotificationSink>
        notifications{&enqueuer};
    JournalManager manager;

private:
    std::size_t taken_ = 0;
};

const std::string NAMED_WITH_IMAGES =
    "journal KVO_OK [j1 'Door Front' c1 image, j2 'Eva ' c2 -, j3 '' - -]";

// Each read starts from an empty journal (the phone API appends): names from the first
// contact with the number, separators ignored; image flags from the server's list.
TEST_F(JournalManagerTest, ReadsNamesAndMarksTheJournal)
{
    log_testing::LogCapture lines(morl2_client::getLogChannel());
    start();
    manager.reqJournalEntryList();
    manager.reqJournalEntryList();
    manager.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_1)));
    manager.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_3)));
    EXPECT_EQ(recordsAfter(4), (Records{NAMED_WITH_IMAGES, NAMED_WITH_IMAGES, "image KVO_OK 7",
                                        "image KVO_FAILED "}));
    EXPECT_EQ(requestLines(), (Records{"GET " + JOURNAL, "GET " + JOURNAL}));
    for (const std::string& thread : sink().threads())
        EXPECT_EQ(thread, JournalManager::NAME);

    // Per read: each marked call once, then each of its images.
    Records found;
    for (const std::string& line : lines.messages(logging::DEBUG))
        if (line.rfind("Found", 0) == 0)
            found.push_back(line);
    const Records perRead{"Found for call " + CALL_1 + ".",
                          "Found image with id 7 for call " + CALL_1 + ".",
                          "Found image with id 8 for call " + CALL_1 + "."};
    Records expected = perRead;
    expected.insert(expected.end(), perRead.begin(), perRead.end());
    expected.push_back("Found image with id 7.");
    EXPECT_EQ(found, expected);
}

// What fails, and what the GUI gets with it.
TEST_F(JournalManagerTest, AReadReportsEachFailureWithTheJournalAsFar)
{
    const struct
    {
        const char* label;
        bool withPhoneBook;
        bool phoneBookRuns;
        bool withPhoneApi;
        std::string gatewayMode; // a misbehaviour of the journal's path
        Statuscode imageStatus;
        std::string record;
        std::string errorLine;
    } rows[] = {
        {"phone book not running", true, false, true, "", Statuscode::OK,
         "journal KVO_FAILED [j1 '' - -, j2 '' - -, j3 '' - -]", ""},
        {"no phone book", false, true, true, "", Statuscode::OK,
         "journal KVO_FAILED [j1 '' - -, j2 '' - -, j3 '' - -]", "Phonebook manager not found!."},
        {"no image list", true, true, true, "", Statuscode::CONNECT,
         "journal KVO_FAILED [j1 'Door Front' c1 -, j2 'Eva ' c2 -, j3 '' - -]", ""},
        {"gateway error", true, true, true, "status:500", Statuscode::OK, "journal KVO_FAILED []",
         ""},
        {"no phone API", true, true, false, "", Statuscode::OK, "journal KVO_FAILED []",
         "No phone API!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        log_testing::LogCapture lines(morl2_client::getLogChannel());
        JournalManager journal;
        gui_base_test::ServicesEnqueuer enqueuer;
        morl2_client::gui_base::NotificationInterface<gui_base_test::ServicesNotificationSink>
            notifications{&enqueuer};
        phoneBook.set(
            {contact("c1", "Door", "Front", {"**21"}), contact("c2", "Eva", "", {"0301234"})},
            row.phoneBookRuns);
        server.set({image(7, CALL_1)}, row.imageStatus);
        if (!row.gatewayMode.empty())
            sim->restMisbehave(JOURNAL, row.gatewayMode);
        journal.start(&notifications, &bus, row.withPhoneBook ? &phoneBook : nullptr, &mqtt,
                      &server, row.withPhoneApi ? api->getPhoneApi() : nullptr);
        journal.reqJournalEntryList();
        ASSERT_TRUE(enqueuer.sink.waitFor(1));
        journal.stop();
        // The bus has run the removal before the manager goes.
        ASSERT_TRUE(bus.acceptEventAndWait(event_bus::makeEvent("sync")));
        EXPECT_EQ(enqueuer.sink.records(), Records{row.record});
        if (!row.errorLine.empty()) {
            EXPECT_TRUE(lines.contains(logging::ERROR, row.errorLine));
        }
        sim->restControl(R"({"clear": true})");
    }
}

// "image data changed" reads the image list again: a deleted image takes its flag along (and
// a list that cannot be read takes every flag). "phonebook changed" names the entries anew;
// without an answer of the phone book nothing is sent. Neither reads the journal again.
TEST_F(JournalManagerTest, ImageAndPhoneBookChangesRenewTheJournalShown)
{
    start();
    manager.reqJournalEntryList();
    EXPECT_EQ(next(), NAMED_WITH_IMAGES);

    server.set({image(9, CALL_2)});
    publish(events::IMAGE_DATA_CHANGED);
    EXPECT_EQ(next(), "journal KVO_OK [j1 'Door Front' c1 -, j2 'Eva ' c2 image, j3 '' - -]");
    server.set({}, Statuscode::CONNECT);
    publish(events::IMAGE_DATA_CHANGED);
    EXPECT_EQ(next(), "journal KVO_FAILED [j1 'Door Front' c1 -, j2 'Eva ' c2 -, j3 '' - -]");

    phoneBook.set({contact("c9", "Main", "Door", {"** 21"})});
    publish("phonebook changed");
    EXPECT_EQ(next(), "journal KVO_OK [j1 'Main Door' c9 -, j2 '' - -, j3 '' - -]");
    phoneBook.set({}, false);
    publish("phonebook changed");
    manager.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_2)));
    // The last image list that could be read still answers.
    EXPECT_EQ(next(), "image KVO_OK 9");
    EXPECT_EQ(requestLines(), Records{"GET " + JOURNAL});
}

// "logged in" drops the journal and the images of the last login before anything else.
TEST_F(JournalManagerTest, LoginDropsTheImagesOfTheLastLogin)
{
    start();
    manager.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_1)));
    EXPECT_EQ(next(), "image KVO_FAILED "); // no image list read yet
    manager.reqJournalEntryList();
    EXPECT_EQ(next(), NAMED_WITH_IMAGES);
    manager.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_1)));
    EXPECT_EQ(next(), "image KVO_OK 7");

    publishEndpoint(ENDPOINT);
    publish(events::LOGGED_IN);
    manager.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_1)));
    EXPECT_EQ(next(), "image KVO_FAILED ");
    phoneBook.set({contact("c1", "Door", "Front", {"**21"})});
    publish("phonebook changed"); // names the journal held: none since the login
    EXPECT_EQ(next(), "journal KVO_OK []");
}

// The change notice of this endpoint is subscribed once per login, temporary; an endpoint id
// that cannot stand as one topic level is subscribed nowhere, with an ERROR naming the topic.
TEST_F(JournalManagerTest, SubscribesTheChangeNoticeOncePerLogin)
{
    start();
    const std::string topic = "phone/" + ENDPOINT + "/journal/changed";
    const std::string subscription = topic + " | " + topic + " | temporary";

    const struct
    {
        const char* label;
        std::string endpoint;
    } refused[] = {
        {"no client configuration yet", ""},
        {"empty", ""},
        {"slash", "a/b"},
        {"plus", "+"},
        {"hash", "#"},
        {"control", "a\nb"},
    };
    bool first = true;
    for (const auto& row : refused) {
        SCOPED_TRACE(row.label);
        log_testing::LogCapture lines(morl2_client::getLogChannel());
        if (!first)
            publishEndpoint(row.endpoint);
        first = false;
        publish(events::LOGGED_IN);
        manager.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_1)));
        next(); // the login has been handled
        EXPECT_TRUE(lines.containsPart(
            logging::ERROR, "Subscribing of 'phone/{deviceId}/journal/changed' refused"));
        EXPECT_TRUE(mqtt.subscriptions().empty());
    }

    publishEndpoint(ENDPOINT);
    const struct
    {
        const char* label;
        const char* event;
        std::size_t subscriptions;
    } logins[] = {
        {"first login", nullptr, 1},
        {"logged in again", nullptr, 1},
        {"after logged out", events::LOGGED_OUT, 2},
        {"after login data changed", events::LOGIN_DATA_CHANGED, 3},
        {"once more", nullptr, 3},
    };
    for (const auto& row : logins) {
        SCOPED_TRACE(row.label);
        if (row.event != nullptr)
            publish(row.event);
        publish(events::LOGGED_IN);
        manager.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_1)));
        next();
        EXPECT_EQ(mqtt.subscriptions(), Records(row.subscriptions, subscription));
    }

    // A refused subscription is tried again at the next login.
    log_testing::LogCapture lines(morl2_client::getLogChannel());
    mqtt.accept(false);
    publish(events::LOGGED_OUT);
    publish(events::LOGGED_IN);
    manager.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_1)));
    next();
    mqtt.accept(true);
    publish(events::LOGGED_IN);
    manager.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_1)));
    next();
    EXPECT_TRUE(lines.contains(logging::ERROR, "Subscribing of '" + topic + "' failed!"));
    EXPECT_EQ(mqtt.subscriptions().size(), 5u);
}

// A delete goes to the gateway, its id escaped into one segment (empty, "." and ".." never
// leave); the journal shown changes only with the gateway's change notice, which reads it.
TEST_F(JournalManagerTest, DeletesReachTheGatewayAndTheNoticeBringsTheNewJournal)
{
    start();
    publishEndpoint(ENDPOINT);
    publish(events::LOGGED_IN);
    manager.reqJournalEntryList();
    EXPECT_EQ(next(), NAMED_WITH_IMAGES);

    const struct
    {
        std::string id;
        std::string record;
        Records requests;
    } deletes[] = {
        {"j2", "delete entry KVO_OK j2", {"DELETE " + JOURNAL + "/j2"}},
        {"j2", "delete entry KVO_FAILED j2", {"DELETE " + JOURNAL + "/j2"}},
        {"a/../j1", "delete entry KVO_FAILED a/../j1", {"DELETE " + JOURNAL + "/a%2F..%2Fj1"}},
        {"", "delete entry KVO_FAILED ", {}},
        {".", "delete entry KVO_FAILED .", {}},
        {"..", "delete entry KVO_FAILED ..", {}},
    };
    for (const auto& d : deletes) {
        SCOPED_TRACE(d.id);
        sim->restControl(R"({"clear": true})");
        manager.deleteJournalEntry(phone_data_types::JournalEntryId(d.id));
        EXPECT_EQ(next(), d.record);
        EXPECT_EQ(requestLines(), d.requests);
    }
    sim->restControl(R"({"clear": true})");

    // Still the journal as read: nothing changes before the notice.
    publish("phonebook changed");
    EXPECT_EQ(next(), NAMED_WITH_IMAGES);
    mqtt.deliver("{}");
    EXPECT_EQ(next(), "journal KVO_OK [j1 'Door Front' c1 image, j3 '' - -]");
    EXPECT_EQ(requestLines(), Records{"GET " + JOURNAL});

    sim->restMisbehave(JOURNAL, "status:500");
    manager.deleteJournal();
    EXPECT_EQ(next(), "delete journal KVO_FAILED");
    sim->restControl(R"({"clear": true})");
    manager.deleteJournal();
    EXPECT_EQ(next(), "delete journal KVO_OK");
    EXPECT_EQ(requestLines(), Records{"DELETE " + JOURNAL});
    EXPECT_EQ(sim->gatewayState()["journal"].size(), 0u);
    mqtt.deliver("");
    EXPECT_EQ(next(), "journal KVO_OK []");
}

// The connector keeps a handler after its manager is gone: a late notice reaches nothing.
TEST_F(JournalManagerTest, ANoticeAfterTheManagerIsGoneReachesNothing)
{
    {
        JournalManager gone;
        gone.start(&notifications, &bus, &phoneBook, &mqtt, &server, api->getPhoneApi());
        publishEndpoint(ENDPOINT);
        publish(events::LOGGED_IN);
        // Answered after the subscription, which the worker ran first.
        gone.reqImageForJournalEntry(phone_data_types::CallId(uuid(CALL_1)));
        next();
        ASSERT_EQ(mqtt.subscriptions().size(), 1u);
        gone.stop();
        // The bus runs the manager's removal it queued before the manager goes.
        publish("barrier");
    }
    sim->restControl(R"({"clear": true})");
    const std::size_t shown = sink().records().size();
    mqtt.deliver("{}");
    EXPECT_TRUE(requestLines().empty());
    EXPECT_EQ(sink().records().size(), shown);
}

} // namespace
