// The phone book manager with the gateway's phone book at the installation simulator (REST over
// TLS with the test PKI), the real client event bus, a fake MQTT connector that records the
// subscriptions and delivers notices, a requester that records the delays, and the gui_base
// notification interface over a recording sink.
#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/notification_interface.h>
#include <client_gui_base/phone_book_manager.h>

#include <client_basic/client_log.h>
#include <client_core/core_events.h>
#include <client_core/i_mqtt_connector.h>

#include <event_bus/event_bus.h>
#include <event_bus_testing/recording_consumer.h>
#include <execution/thread_name.h>
#include <hvx_rest_api/hvx_rest_api.h>
#include <hvx_rest_api/phonebook_api.h>
#include <installation_sim/installation_sim_process.h>
#include <log_testing/log_capture.h>
#include <oauth_client/token_manager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using morl2_client::gui_base::IDelayedPhoneBookRequester;
using morl2_client::gui_base::PhoneBookManager;
using phonebook_data_types::PhonebookContact;
using phonebook_data_types::PhonebookContactType;
using phonebook_data_types::PhonebookEntry;
using Status = morl2_client::core::NotificationStatus;

constexpr auto LIMIT = std::chrono::seconds(30);
const char* const ENDPOINT = "3f2c6a10-8b7e-4c1d-9a55-0e6f1b2c3d4e";
const std::string OWN_CONTACTS = "/api/op/v1.0/phonebook/directories/d-own/contacts";
const std::string ALL_CONTACTS = "/api/op/v1.0/phonebook/contacts";

// Two directories (the user's own second), three contacts; "c3" shares a number with "c1".
const char* const BOOK = R"({
  "directories": [{"id": "d-house", "name": "House", "writable": false, "standard": true},
                  {"id": "d-own", "name": "Mine", "writable": true, "standard": true}],
  "contacts": [
    {"id": "c1", "firstname": "Door", "lastname": "", "company": "", "type": "DOOR",
     "directory": {"id": "d-house"},
     "entries": [{"id": "e1", "callnumber": "030/55577", "type": "DOOR"}]},
    {"id": "c2", "firstname": "", "lastname": "Stone", "company": "Acme", "type": "INTERNAL",
     "directory": {"id": "d-own"},
     "entries": [{"id": "e2", "callnumber": "4930", "type": "HOME"},
                 {"id": "e3", "callnumber": " - ", "type": "MOBILE"}]},
    {"id": "c3", "firstname": "Eva", "lastname": "Stone", "company": "", "type": "DEFAULT",
     "directory": {"id": "d-own"},
     "entries": [{"id": "e4", "callnumber": "03055577", "type": "HOME"}]}],
  "favorites": []})";

std::string withBook(const std::string& book)
{
    return R"({"clear": true, "gateway": {"phonebook": )" + book + "}}";
}

// A phone book of read-only directories with these ids, without contacts.
std::string readOnlyDirectories(const std::vector<std::string>& ids)
{
    std::string directories;
    for (const auto& id : ids)
        directories += std::string(directories.empty() ? "" : ", ") + R"({"id": ")" + id +
                       R"(", "name": "n", "writable": false, "standard": false})";
    return R"({"directories": [)" + directories + R"(], "contacts": [], "favorites": []})";
}

// What the GUI receives, as text: "list KVO_OK 3", "add KVO_FAILED 0", "delete KVO_OK",
// "lookup KVO_OK c3", "set KVO_FAILED c2".
class Sink : public morl2_client::gui_base::IdleNotificationSink
{
public:
    void notifyReqPhoneBookContactListImpl(const Status& status,
                                           const std::vector<PhonebookContact>& contacts) override
    {
        record("list " + status.toString() + " " + std::to_string(contacts.size()));
    }
    void notifyAddPhoneBookContactImpl(const Status& status,
                                       const PhonebookContact& contact) override
    {
        record("add " + status.toString() + " " + contact.id_);
    }
    void notifySetPhoneBookContactImpl(const Status& status,
                                       const PhonebookContact& contact) override
    {
        record("set " + status.toString() + " " + contact.id_);
    }
    void notifyDeletePhoneBookContactImpl(const Status& status) override
    {
        record("delete " + status.toString());
    }
    void notifyReqPhoneBookContactByCallnumberImpl(const Status& status,
                                                   const PhonebookContact& contact) override
    {
        record("lookup " + status.toString() + " " + contact.id_);
    }

    // True once a record starting with `prefix` is there beyond the first `skip` of them.
    bool waitFor(const std::string& prefix, std::size_t skip = 0)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, LIMIT, [&] {
            std::size_t seen = 0;
            for (const auto& r : records_)
                if (r.compare(0, prefix.size(), prefix) == 0 && ++seen > skip)
                    return true;
            return false;
        });
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> taken;
        taken.swap(records_);
        return taken;
    }

private:
    void record(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(text);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> records_;
};

class DirectEnqueuer : public morl2_client::bsc::INotificationEnqueuer<Sink>
{
public:
    void push(NotificationPtr notification) override { notification->execute(sink); }

    Sink sink;
};

// Subscriptions as "filter | path"; filters in `refused` fail. Notices are delivered on the
// test's thread through the recorded handler.
class FakeMqtt : public morl2_client::core::IMqttConnector
{
public:
    void subscribe(const std::string& topic, const types::Uri& topicPath, bool temporary,
                   const MessageHandler& handler, bool& result) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_TRUE(temporary) << topic;
        subscriptions_.push_back(topic + " | " + topicPath.toString(false));
        result = refused_.count(topic) == 0;
        if (result)
            handlers_[topic] = handler;
    }
    void unsubscribe(const std::string&, const types::Uri&, bool& result) override
    {
        result = true;
    }
    void unsubscribeTemporaries(bool& result) override { result = true; }

    void refuse(const std::string& filter)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refused_.insert(filter);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> taken;
        taken.swap(subscriptions_);
        return taken;
    }
    void deliver(const std::string& filter)
    {
        MessageHandler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handler = handlers_.at(filter);
        }
        handler({}, {'{', '}'});
    }

private:
    std::mutex mutex_;
    std::set<std::string> refused_;
    std::vector<std::string> subscriptions_;
    std::map<std::string, MessageHandler> handlers_;
};

class RecordingRequester : public IDelayedPhoneBookRequester
{
public:
    explicit RecordingRequester(std::vector<std::int64_t>* delays, std::mutex* mutex)
        : delays_(delays)
        , mutex_(mutex)
    {
    }
    void requestDelayed(const std::int64_t& seconds) override
    {
        std::lock_guard<std::mutex> lock(*mutex_);
        delays_->push_back(seconds);
    }

private:
    std::vector<std::int64_t>* delays_;
    std::mutex* mutex_;
};

class PhoneBookManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pki_ = std::make_unique<installation_sim::TestPki>();
        installation_sim::InstallationSimProcess::Options options;
        options.rest = true;
        options.pkiDir = pki_->dir();
        sim_ = std::make_unique<installation_sim::InstallationSimProcess>(options);
    }
    static void TearDownTestSuite()
    {
        sim_.reset();
        pki_.reset();
    }

    void SetUp() override
    {
        sim_->restControl(withBook(BOOK));
        const std::string ca = pki_->file("ca.pem");
        encryption_ = std::make_unique<rest_client::TlsCaEncryptionPolicy>(
            std::u16string(ca.begin(), ca.end()), true);
        tokens_ = std::make_unique<oauth_client::TokenManager>("pc-client", false,
                                                               std::chrono::seconds(60));
        authorization_ =
            std::make_unique<oauth_client::TokenAuthorizationPolicy>(tokens_.get(), nullptr);
        const types::Uri base("api/op/v1.0");
        api_ = std::make_unique<hvx_rest_api::HvxRestApi>(
            "https", "http", "", static_cast<unsigned short>(sim_->restPort()),
            network::Port(static_cast<std::uint16_t>(sim_->restPort())), 5000, ca,
            authorization_.get(), encryption_.get(), base, base / "system/oauth/token",
            network::Port(static_cast<std::uint16_t>(sim_->restPort())));
        api_->setServerAddress("127.0.0.1");
        tokens_->start(api_->getTokenApi());
        authorization_->startObserving();
        bool authorized = false;
        oauth_client::TokenApi::GetTokenResult result = oauth_client::TokenApi::GITR_ERROR;
        oauth::AccessToken token;
        tokens_->authorize("anna", "pc-client", "Door-Bell 42", authorized, result, &token);
        ASSERT_TRUE(authorized);
        sim_->restControl(R"({"clear": true})");
        bus_.start();
        ASSERT_TRUE(
            bus_.addConsumer(&events_, {"phonebook changed", "phonebook loaded successfully",
                                        "contact data updated"}));
    }
    void TearDown() override
    {
        destroyManager();
        bus_.halt();
        tokens_->stop();
        authorization_->stopObserving();
    }

    void startManager(bool withApi = true)
    {
        manager_ = std::make_unique<PhoneBookManager>(
            std::make_unique<RecordingRequester>(&delays_, &delaysMutex_));
        manager_->start(&notifications_, &bus_, &bus_, &mqtt_,
                        withApi ? api_->getPhonebookApi() : nullptr);
    }
    // The manager must outlive its removal from the bus, which its stop only queues.
    void destroyManager()
    {
        if (!manager_)
            return;
        manager_->stop();
        EXPECT_TRUE(bus_.acceptEventAndWait(event_bus::makeEvent("marker")));
        manager_.reset();
    }
    void publish(const std::string& name, std::unique_ptr<dto::Item> record = nullptr)
    {
        ASSERT_TRUE(bus_.acceptEventAndWait(event_bus::makeEvent(name, std::move(record))));
    }
    void configure(const std::string& endpoint)
    {
        auto config = std::make_unique<morl2_client::ClientConfigChanged>();
        *config->endpointUuid = endpoint;
        publish(morl2_client::events::CLIENT_CONFIG_CHANGED, std::move(config));
    }
    // Returns once the worker has run everything queued before; keeps the GUI's records but
    // the look-up's own.
    void drain()
    {
        manager_->reqPhoneBookContactByCallnumber(phone_data_types::Extension("drain"));
        ASSERT_TRUE(sink().waitFor("lookup"));
        for (const auto& r : sink().take())
            if (r.rfind("lookup", 0) != 0)
                kept_.push_back(r);
    }
    // The GUI's records since the last call (after a drain).
    std::vector<std::string> gui()
    {
        drain();
        std::vector<std::string> taken;
        taken.swap(kept_);
        return taken;
    }
    void logIn(const std::string& endpoint = ENDPOINT)
    {
        configure(endpoint);
        publish(morl2_client::events::LOGGED_IN);
        drain();
    }
    std::vector<std::string> eventNames()
    {
        // The bus delivers in order: once a later event is through, so are the earlier ones.
        EXPECT_TRUE(bus_.acceptEventAndWait(event_bus::makeEvent("marker")));
        auto names = events_.eventNames();
        events_.clear();
        return names;
    }
    std::vector<std::int64_t> delays()
    {
        std::lock_guard<std::mutex> lock(delaysMutex_);
        std::vector<std::int64_t> taken;
        taken.swap(delays_);
        return taken;
    }
    // The simulator's requests since the last call as "METHOD path", token requests left out.
    std::vector<std::string> requests()
    {
        std::vector<std::string> lines;
        for (const auto& request : sim_->restRequests()) {
            const std::string path = request["path"].asString();
            if (path.find("/oauth/token") == std::string::npos)
                lines.push_back(request["method"].asString() + " " + path);
        }
        sim_->restControl(R"({"clear": true})");
        return lines;
    }
    std::vector<PhonebookContact> contacts()
    {
        std::vector<PhonebookContact> list;
        bool ok = false;
        manager_->getPhoneBookContacts(list, ok);
        EXPECT_TRUE(ok);
        return list;
    }
    Sink& sink() { return enqueuer_.sink; }

    inline static std::unique_ptr<installation_sim::TestPki> pki_;
    inline static std::unique_ptr<installation_sim::InstallationSimProcess> sim_;

    log_testing::LogCapture lines_{morl2_client::getLogChannel()};
    std::unique_ptr<rest_client::TlsCaEncryptionPolicy> encryption_;
    std::unique_ptr<oauth_client::TokenManager> tokens_;
    std::unique_ptr<oauth_client::TokenAuthorizationPolicy> authorization_;
    std::unique_ptr<hvx_rest_api::HvxRestApi> api_;
    event_bus::EventBus bus_{"Client event bus"};
    event_bus_testing::RecordingConsumer events_;
    DirectEnqueuer enqueuer_;
    morl2_client::gui_base::NotificationInterface<Sink> notifications_{&enqueuer_};
    FakeMqtt mqtt_;
    std::mutex delaysMutex_;
    std::vector<std::int64_t> delays_;
    std::unique_ptr<PhoneBookManager> manager_;
    std::vector<std::string> kept_;
};

// After "logged in": directories, the subscriptions (each directory, then the favourites of
// the endpoint), contacts; the list once to the GUI with the loaded event before the change
// event. A reload that finds the same list tells nobody.
TEST_F(PhoneBookManagerTest, LoginLoadsSubscribesAndReportsOnlyChanges)
{
    startManager();
    logIn();
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/op/v1.0/phonebook/directories",
                                                    "GET " + ALL_CONTACTS,
                                                    "GET /api/op/v1.0/phonebook/favorites"}));
    const std::string user = std::string("phonebook/") + ENDPOINT;
    EXPECT_EQ(mqtt_.take(),
              (std::vector<std::string>{
                  "phonebook/directories/d-house/changed | phonebook/directories/d-house/changed",
                  "phonebook/directories/d-own/changed | phonebook/directories/d-own/changed",
                  user + "/favorites/+/added | " + user + "/favorites/{favoriteId}/added",
                  user + "/favorites/+/deleted | " + user + "/favorites/{favoriteId}/deleted"}));
    EXPECT_EQ(gui(), std::vector<std::string>{"list KVO_OK 3"});
    EXPECT_EQ(eventNames(),
              (std::vector<std::string>{"phonebook loaded successfully", "phonebook changed"}));

    manager_->reqPhoneBookContactList();
    EXPECT_TRUE(gui().empty());
    EXPECT_TRUE(eventNames().empty());
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET " + ALL_CONTACTS,
                                                    "GET /api/op/v1.0/phonebook/favorites"}));
    EXPECT_TRUE(mqtt_.take().empty());
    EXPECT_TRUE(delays().empty());
}

TEST_F(PhoneBookManagerTest, EmptyPhoneBookAfterLoginTellsNobody)
{
    sim_->restControl(withBook(R"({"directories": [], "contacts": [], "favorites": []})"));
    startManager();
    logIn();
    EXPECT_TRUE(gui().empty());
    EXPECT_TRUE(eventNames().empty());
    bool present = true, found = true;
    PhonebookContact contact;
    manager_->findContactByCallnumber("1", contact, present, found);
    EXPECT_FALSE(present);
    EXPECT_FALSE(found);
}

// Failed reloads wait 2, 4, 8 ... seconds, never more than 300; a reload that reads the
// contacts starts again at 2. Each failure reports the kept list and publishes a change.
TEST_F(PhoneBookManagerTest, RetryDelaysDoubleUpToTheCapAndResetOnSuccess)
{
    startManager();
    logIn();
    gui();
    eventNames();
    sim_->restMisbehave(ALL_CONTACTS, "status:500");
    for (int i = 0; i < 10; ++i)
        manager_->reqPhoneBookContactList();
    EXPECT_EQ(gui(), std::vector<std::string>(10, "list KVO_FAILED 3"));
    EXPECT_EQ(delays(), (std::vector<std::int64_t>{2, 4, 8, 16, 32, 64, 128, 256, 300, 300}));
    EXPECT_EQ(eventNames(), std::vector<std::string>(10, "phonebook changed"));

    sim_->restControl(R"({"clear": true})");
    manager_->reqPhoneBookContactList(); // unchanged, but read
    drain();
    sim_->restMisbehave(ALL_CONTACTS, "status:500");
    manager_->reqPhoneBookContactList();
    manager_->reqPhoneBookContactList();
    EXPECT_EQ(gui().size(), 2u);
    EXPECT_EQ(delays(), (std::vector<std::int64_t>{2, 4}));

    // Without a phone-book API every reload fails the same way.
    destroyManager();
    startManager(false);
    logIn();
    manager_->reqPhoneBookContactList();
    EXPECT_EQ(gui(), (std::vector<std::string>{"list KVO_FAILED 0", "list KVO_FAILED 0"}));
    EXPECT_EQ(delays(), (std::vector<std::int64_t>{2, 4}));
}

// Entry ids do not make a list differ, but the fresh ids are the ones served from then on.
TEST_F(PhoneBookManagerTest, EntryIdOnlyChangeTellsNobodyButServesTheFreshIds)
{
    startManager();
    logIn();
    gui();
    eventNames();
    std::string book = BOOK;
    book.replace(book.find("\"e4\""), 4, "\"e9\"");
    sim_->restControl(withBook(book));
    manager_->reqPhoneBookContactList();
    EXPECT_TRUE(gui().empty());
    EXPECT_TRUE(eventNames().empty());
    EXPECT_EQ(contacts().at(2).entries_.at(0).id_, "e9");

    // A changed call number is a change.
    book.replace(book.find("\"4930\""), 6, "\"4931\"");
    sim_->restControl(withBook(book));
    manager_->reqPhoneBookContactList();
    EXPECT_EQ(gui(), std::vector<std::string>{"list KVO_OK 3"});
    EXPECT_EQ(eventNames(), std::vector<std::string>{"phonebook changed"});
}

// Call numbers match without blanks, "/" and "-" only. The synchronous look-ups take the
// first contact in list order, the GUI's look-up the last.
TEST_F(PhoneBookManagerTest, LookupsMatchNumbersWithoutSeparators)
{
    startManager();
    logIn();
    struct Case
    {
        std::string number;
        const char* first;   // findContactByCallnumber, nullptr: none
        const char* last;    // reqPhoneBookContactByCallnumber, "0": none
        std::string display; // getDisplayNameByCallnumber, "unchanged": none
    };
    const Case cases[] = {
        {"030-555 77", "c1", "c3", "Door"},
        {"03055577", "c1", "c3", "Door"},
        {"4930", "c2", "c2", "Stone"},
        {"+4930", nullptr, "0", "unchanged"},
        {"004930", nullptr, "0", "unchanged"},
        {"", "c2", "c2", "Stone"}, // the entry of separators only
    };
    for (const auto& c : cases) {
        PhonebookContact contact("keep", "", "", PhonebookContactType::GROUP, 0, "given");
        bool present = false, found = true;
        manager_->findContactByCallnumber(c.number, contact, present, found);
        EXPECT_TRUE(present) << c.number;
        EXPECT_EQ(found, c.first != nullptr) << c.number;
        EXPECT_EQ(contact.id_, c.first ? c.first : "given") << c.number;

        std::string name = "unchanged";
        manager_->getDisplayNameByCallnumber(c.number, name, found);
        EXPECT_EQ(name, c.display) << c.number;

        manager_->reqPhoneBookContactByCallnumber(phone_data_types::Extension(c.number));
        ASSERT_TRUE(sink().waitFor("lookup"));
        EXPECT_EQ(sink().take(),
                  std::vector<std::string>{
                      std::string("lookup ") +
                      (std::string(c.last) == "0" ? "KVO_FAILED " : "KVO_OK ") + c.last})
            << c.number;
    }
    std::string name;
    bool found = false;
    manager_->getDisplayNameByCallnumber("0172", name, found);
    EXPECT_FALSE(found);
}

// Add, change and delete go to the user's directory; the GUI hears the gateway's answer.
TEST_F(PhoneBookManagerTest, AddChangeDeleteReportTheGatewaysAnswer)
{
    startManager();
    logIn();
    gui();
    eventNames();
    requests();
    PhonebookContact fresh("New", "One", "", PhonebookContactType::DEFAULT, 3, "");
    fresh.entries_.push_back(PhonebookEntry("", "HOME", "77", false));

    struct Case
    {
        const char* name;
        const char* misbehaviour; // on the request's path, nullptr: none
        std::string gui;
        std::size_t listSize; // afterwards, as the look-ups see it
    };
    // A failed add keeps the list; a refused delete is a failure (the list waits for the
    // gateway's notice either way).
    const Case adds[] = {{"add ok", nullptr, "add KVO_OK c", 4},
                         {"add refused", "status:500", "add KVO_FAILED 0", 4}};
    for (const auto& c : adds) {
        if (c.misbehaviour)
            sim_->restMisbehave(OWN_CONTACTS, c.misbehaviour);
        manager_->addPhoneBookContact(fresh);
        const auto records = gui();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].substr(0, c.gui.size()), c.gui) << c.name;
        EXPECT_EQ(contacts().size(), c.listSize) << c.name;
        EXPECT_EQ(eventNames(), std::vector<std::string>{"phonebook changed"}) << c.name;
        EXPECT_EQ(requests().at(0), "POST " + OWN_CONTACTS) << c.name;
    }
    const Case deletes[] = {{"delete refused", "status:500", "delete KVO_FAILED", 4},
                            {"delete ok", nullptr, "delete KVO_OK", 4}};
    for (const auto& c : deletes) {
        if (c.misbehaviour)
            sim_->restMisbehave(OWN_CONTACTS + "/c3", c.misbehaviour);
        manager_->deletePhoneBookContact(contacts().at(2));
        EXPECT_EQ(gui(), std::vector<std::string>{c.gui}) << c.name;
        EXPECT_EQ(contacts().size(), c.listSize) << c.name;
        EXPECT_EQ(eventNames(), std::vector<std::string>{"phonebook changed"}) << c.name;
        EXPECT_EQ(requests(), std::vector<std::string>{"DELETE " + OWN_CONTACTS + "/c3"}) << c.name;
    }

    // A change: own contacts in full, others only their favourite marks; the kept entry
    // takes the answer but keeps its directory. An accepted change is not answered.
    PhonebookContact own = contacts().at(1);
    own.firstname_ = "Ada";
    manager_->setPhoneBookContact(own);
    EXPECT_TRUE(gui().empty());
    EXPECT_EQ(eventNames(), std::vector<std::string>{"phonebook changed"});
    EXPECT_EQ(requests().at(0), "PUT " + OWN_CONTACTS + "/c2");
    EXPECT_EQ(contacts().at(1).firstname_, "Ada");
    EXPECT_EQ(contacts().at(1).directoryId_, "d-own");

    PhonebookContact house = contacts().at(0);
    house.firstname_ = "Gate";
    house.entries_.at(0).favorite_ = true;
    manager_->setPhoneBookContact(house);
    gui();
    const auto houseRequests = requests();
    EXPECT_EQ(std::count_if(houseRequests.begin(), houseRequests.end(),
                            [](const auto& r) { return r.rfind("PUT", 0) == 0; }),
              0);
    EXPECT_NE(std::find(houseRequests.begin(), houseRequests.end(),
                        "POST /api/op/v1.0/phonebook/favorites"),
              houseRequests.end());
    EXPECT_EQ(contacts().at(0).firstname_, "Gate");
    EXPECT_EQ(contacts().at(0).directoryId_, "d-house");
    EXPECT_EQ(eventNames(), std::vector<std::string>{"phonebook changed"});

    // A refused change leaves everything as it was; only the GUI hears of it.
    sim_->restMisbehave(OWN_CONTACTS + "/c2", "status:500");
    own.firstname_ = "Bea";
    manager_->setPhoneBookContact(own);
    EXPECT_EQ(gui(), std::vector<std::string>{"set KVO_FAILED c2"});
    EXPECT_TRUE(eventNames().empty());
    EXPECT_EQ(contacts().at(1).firstname_, "Ada");
}

// The next user has no writable standard directory: nothing is written into the previous
// user's directory, and nothing is sent at all.
TEST_F(PhoneBookManagerTest, UserWithoutOwnDirectoryWritesNothing)
{
    startManager();
    logIn();
    sim_->restControl(withBook(
        R"({"directories": [{"id": "d-house", "name": "House", "writable": false,
                              "standard": true}],
            "contacts": [{"id": "c1", "firstname": "Door", "lastname": "", "company": "",
                          "type": "DOOR", "directory": {"id": "d-house"},
                          "entries": [{"id": "e1", "callnumber": "1", "type": "DOOR"}]}],
            "favorites": []})"));
    publish(morl2_client::events::LOGGED_OUT);
    publish(morl2_client::events::LOGGED_IN);
    gui();
    eventNames();
    requests();
    const PhonebookContact contact = contacts().at(0);
    manager_->addPhoneBookContact(contact);
    manager_->setPhoneBookContact(contact);
    manager_->deletePhoneBookContact(contact);
    EXPECT_EQ(gui(), (std::vector<std::string>{"add KVO_FAILED 0", "set KVO_FAILED c1",
                                               "delete KVO_FAILED"}));
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(eventNames().empty());
}

// Ids that are no single topic level subscribe nothing and say which topic; a failed
// subscription is logged. Each filter once per login: again only after "logged out" or
// "login data changed".
TEST_F(PhoneBookManagerTest, SubscribesUsableFiltersOncePerLogin)
{
    sim_->restControl(withBook(readOnlyDirectories({"a/b", "+", "ok", "no"})));
    mqtt_.refuse("phonebook/directories/no/changed");
    startManager();
    logIn("");
    EXPECT_EQ(mqtt_.take(),
              (std::vector<std::string>{
                  "phonebook/directories/ok/changed | phonebook/directories/ok/changed",
                  "phonebook/directories/no/changed | phonebook/directories/no/changed"}));
    std::vector<std::string> errors;
    for (const auto& line : lines_.lines())
        if (line.level == logging::ERROR)
            errors.push_back(line.message);
    EXPECT_EQ(
        errors,
        (std::vector<std::string>{
            "Not subscribing 'phonebook/directories/a/b/changed': an id is no usable topic level!",
            "Not subscribing 'phonebook/directories/+/changed': an id is no usable topic level!",
            "Subscribing of 'phonebook/directories/no/changed' failed!",
            "Not subscribing 'phonebook//favorites/+/added': an id is no usable topic level!",
            "Not subscribing 'phonebook//favorites/+/deleted': an id is no usable topic "
            "level!"}));

    // A relogin reads the directories again without subscribing again, except what failed
    // (here also the favourites, now with an endpoint); so does a cleared phone book.
    sim_->restControl(withBook(readOnlyDirectories({"ok", "no"})));
    configure(ENDPOINT);
    publish(morl2_client::events::LOGGED_IN);
    drain();
    const std::string user = std::string("phonebook/") + ENDPOINT;
    const std::vector<std::string> once = {
        "phonebook/directories/no/changed | phonebook/directories/no/changed",
        user + "/favorites/+/added | " + user + "/favorites/{favoriteId}/added",
        user + "/favorites/+/deleted | " + user + "/favorites/{favoriteId}/deleted"};
    EXPECT_EQ(mqtt_.take(), once);
    manager_->clearPhoneBook();
    manager_->reqPhoneBookContactList();
    drain();
    EXPECT_EQ(mqtt_.take(), std::vector<std::string>{once.front()});

    for (const char* end :
         {morl2_client::events::LOGGED_OUT, morl2_client::events::LOGIN_DATA_CHANGED}) {
        if (std::string(end) == morl2_client::events::LOGIN_DATA_CHANGED)
            publish(end, std::make_unique<morl2_client::LoginChangedData>());
        else
            publish(end);
        publish(morl2_client::events::LOGGED_IN);
        drain();
        EXPECT_EQ(mqtt_.take().size(), 4u) << end;
    }
}

// A notice of a directory reloads; one of another directory than the user's also tells the
// server interface ("contact data updated"). Notices after the manager is gone are dropped.
TEST_F(PhoneBookManagerTest, DirectoryNoticesReload)
{
    startManager();
    logIn();
    gui();
    eventNames();
    requests();
    std::string book = BOOK;
    book.replace(book.find("\"Eva\""), 5, "\"Eve\"");
    sim_->restControl(withBook(book));
    mqtt_.deliver("phonebook/directories/d-own/changed");
    EXPECT_EQ(gui(), std::vector<std::string>{"list KVO_OK 3"});
    EXPECT_EQ(eventNames(), std::vector<std::string>{"phonebook changed"});
    mqtt_.deliver("phonebook/directories/d-house/changed");
    EXPECT_TRUE(gui().empty());
    EXPECT_EQ(eventNames(), std::vector<std::string>{"contact data updated"});
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "GET " + ALL_CONTACTS, "GET /api/op/v1.0/phonebook/favorites",
                              "GET " + ALL_CONTACTS, "GET /api/op/v1.0/phonebook/favorites"}));
    destroyManager();
    mqtt_.deliver("phonebook/directories/d-own/changed");
}

// The look-ups never wait behind a request to the gateway: they answer from the list the
// worker published last. A stopped manager answers nothing.
TEST_F(PhoneBookManagerTest, LookupsAnswerWhileAReloadHangsAndNotWhenStopped)
{
    startManager();
    logIn();
    sim_->restControl(R"({"clear": true})");
    sim_->restMisbehave(ALL_CONTACTS, "hang");
    manager_->reqPhoneBookContactList();
    const auto deadline = std::chrono::steady_clock::now() + LIMIT;
    while (sim_->restRequests().size() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sim_->restRequests().size(), 1u);

    PhonebookContact contact;
    bool present = false, found = false;
    manager_->findContactByCallnumber("4930", contact, present, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(contact.id_, "c2");
    std::string name;
    manager_->getDisplayNameByCallnumber("4930", name, found);
    EXPECT_EQ(name, "Stone");
    EXPECT_EQ(contacts().size(), 3u);

    manager_->stop(); // returns once the hanging request has timed out
    present = found = true;
    contact.id_ = "given";
    manager_->findContactByCallnumber("4930", contact, present, found);
    EXPECT_TRUE(present);
    EXPECT_TRUE(found);
    EXPECT_EQ(contact.id_, "given");
    std::vector<PhonebookContact> list;
    bool ok = false;
    manager_->getPhoneBookContacts(list, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(list.empty());
}

// The requester's jobs only queue a reload, on its own thread; a job not yet due goes with it.
TEST(DelayedPhoneBookRequesterTest, DueJobQueuesAReloadOnItsThread)
{
    struct Reloads : morl2_client::gui_base::IPhoneBookManager
    {
        void reqPhoneBookContactList() override
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                threads.push_back(execution::currentThreadName());
            }
            changed.notify_all();
        }
        void getPhoneBookContacts(std::vector<PhonebookContact>&, bool&) override {}
        void getDisplayNameByCallnumber(const std::string&, std::string&, bool&) override {}
        void findContactByCallnumber(const std::string&, PhonebookContact&, bool&, bool&) override
        {
        }
        void clearPhoneBook() override {}
        void addPhoneBookContact(const PhonebookContact&) override {}
        void setPhoneBookContact(const PhonebookContact&) override {}
        void deletePhoneBookContact(const PhonebookContact&) override {}
        void reqPhoneBookContactByCallnumber(const phone_data_types::Extension&) override {}

        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> threads;
    } reloads;
    {
        morl2_client::gui_base::DelayedPhoneBookRequester requester(&reloads);
        requester.requestDelayed(0);
        {
            std::unique_lock<std::mutex> lock(reloads.mutex);
            ASSERT_TRUE(
                reloads.changed.wait_for(lock, LIMIT, [&] { return !reloads.threads.empty(); }));
        }
        requester.requestDelayed(3600);
    }
    std::lock_guard<std::mutex> lock(reloads.mutex);
    EXPECT_EQ(reloads.threads, std::vector<std::string>{"DelayedPhoneBookRequester"});
}

} // namespace
