#pragma once
// The journal manager: the user's call journal as the gateway's phone service keeps it. It
// reads the journal on the GUI's request and whenever the gateway announces a change over MQTT
// ("phone/<endpoint id>/journal/changed"), deletes one entry or the whole journal, names each
// entry after the first phone-book contact with the same call number (separators ignored) and
// marks the entries of calls of which the server holds a door image. Results go to the GUI as
// notifications; the journal is never shared.
//
// Threads: `start`, `stop` and the destructor on the owner's controlling thread. The public
// operations from any thread: they only queue and never wait. `onEvent` runs on the bus
// thread and the change notice's handler on the MQTT connector's thread; both only queue.
// Everything else runs on the worker "journal book manager", which owns the endpoint id, the
// image list, the journal and the subscription. The worker waits in the phone book's contact
// copy and in the server's image list; neither ever waits for this manager.
//
// Each login: "client config changed" brings the endpoint id; "logged in" empties the journal
// and the image list (the next login may be at another installation) and subscribes the
// change notice, once per login: "logged out" and "login data changed" forget it. An endpoint
// id that cannot stand as one topic level (empty, "/", "+", "#", control characters ...) is
// subscribed nowhere, with an ERROR line.
//
// Lifetime: the bus handles the removal queued by `stop` later; the manager must outlive that
// removal (the bus is halted before its consumers go). The MQTT subscription stays with the
// connector (dropped at logout) and its handler reaches a stopped manager's refusing queue.

#include <client_core/core_types.h>

#include <client_basic/manager.h>
#include <event_bus/i_event_consumer.h>
#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/wait_policy.h>
#include <phone_data_types/phone_data_types.h>
#include <phonebook_data_types/phonebook_data_types.h>

#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace event_bus {
class IEventConsumerManager;
}
namespace hvx_rest_api {
class PhoneApi;
}

namespace morl2_client {
namespace core {
class IMqttConnector;
class IServerRequests;
} // namespace core
namespace gui_base {

class INotificationInterface;
class IPhoneBookManager;
template <typename Owner>
class HandlerGate;

// What runs on the journal manager's worker.
class IJournalManagerImpl
{
public:
    virtual ~IJournalManagerImpl() = default;
    virtual void reqJournalEntryListImpl() = 0;
    virtual void deleteJournalImpl() = 0;
    virtual void deleteJournalEntryImpl(const phone_data_types::JournalEntryId& entryId) = 0;
    virtual void reqImageForJournalEntryImpl(const phone_data_types::CallId& callId) = 0;
    // "logged in": the journal and the images are dropped, then the change notice subscribed.
    virtual void subscribe() = 0;
    // "client config changed": the record's endpoint id (empty when unset).
    virtual void setClientConfigImpl(const std::string& endpointUuid) = 0;
    virtual void onJournalChanged(const std::multimap<std::string, std::string>& values,
                                  const std::vector<unsigned char>& payload) = 0;
    virtual void onImageDataChanged() = 0;
    virtual void onPhonebookChanged() = 0;
    // "logged out", "login data changed": the next "logged in" subscribes again.
    virtual void forgetSubscription() = 0;
};

// Names every entry after the first contact (in the phone book's order) with an entry of the
// same call number, separators (" ", "/", "-") ignored: "<first name> <last name>" and the
// contact's id. An entry without such a contact, or without a call number, gets neither.
void nameJournalEntries(std::vector<phone_data_types::JournalEntry>& journal,
                        const std::vector<phonebook_data_types::PhonebookContact>& contacts);
// Sets the image flag of every entry whose call one of the images belongs to; the others keep
// theirs. An entry or an image without a call id belongs to no call.
void markJournalEntriesWithImages(std::vector<phone_data_types::JournalEntry>& journal,
                                  const std::vector<core::ImageListItem>& images);

class JournalManager
    : public bsc::IManager,
      public event_bus::IEventConsumer,
      public execution::AsyncExecutor<execution::Command<IJournalManagerImpl>,
                                      execution::StandardWaitPolicy, std::shared_ptr>,
      public IJournalManagerImpl
{
public:
    static const char* const NAME;          // "journal book manager": the executor, its thread
    static const char* const CONSUMER_NAME; // "JournalManager"

    JournalManager();
    // Stops the manager first when it still runs.
    ~JournalManager() override;

    // The collaborators are not owned and must outlive `stop`; the phone book and the phone
    // API may be null (every read then fails with an ERROR line). Starts the worker, then
    // subscribes to the bus events; a bus that refuses is a failed check.
    void start(INotificationInterface* notifications, event_bus::IEventConsumerManager* eventBus,
               IPhoneBookManager* phoneBook, core::IMqttConnector* mqttConnector,
               core::IServerRequests* serverInterface, hvx_rest_api::PhoneApi* phoneApi);
    // Unregisters from the bus, runs the queued commands and ends the worker. Nothing on a
    // manager that is not running.
    void stop();

    // Each queues its work; false when the manager does not run (nothing happens then).
    bool reqJournalEntryList();
    bool deleteJournal();
    bool deleteJournalEntry(const phone_data_types::JournalEntryId& entryId);
    bool reqImageForJournalEntry(const phone_data_types::CallId& callId);

    // bsc::IManager
    const std::type_info& getType() const override;

    // event_bus::IEventConsumer
    std::string name() const override;
    void onEvent(const event_bus::EventPtr& event) override;

protected:
    bool execute(ItemPtr item) override;

    void reqJournalEntryListImpl() override;
    void deleteJournalImpl() override;
    void deleteJournalEntryImpl(const phone_data_types::JournalEntryId& entryId) override;
    void reqImageForJournalEntryImpl(const phone_data_types::CallId& callId) override;
    void subscribe() override;
    void setClientConfigImpl(const std::string& endpointUuid) override;
    void onJournalChanged(const std::multimap<std::string, std::string>& values,
                          const std::vector<unsigned char>& payload) override;
    void onImageDataChanged() override;
    void onPhonebookChanged() override;
    void forgetSubscription() override;

private:
    using Gate = HandlerGate<JournalManager>;

    // Names every entry after its contact; false (journal untouched) without a phone book
    // or when the phone book did not answer.
    bool fillContactNames();
    // Sets the image flag of every entry whose call has an image; false (flags untouched)
    // when the server's image list could not be read.
    bool findImageForCall();

    INotificationInterface* notifications_ = nullptr;
    event_bus::IEventConsumerManager* eventBus_ = nullptr;
    core::IMqttConnector* mqttConnector_ = nullptr;
    core::IServerRequests* serverInterface_ = nullptr;
    hvx_rest_api::PhoneApi* phoneApi_ = nullptr;
    IPhoneBookManager* phoneBook_ = nullptr;
    // Lets the change notice's handler reach the manager only while it exists.
    std::shared_ptr<Gate> gate_;

    // Worker only.
    std::string endpointId_;
    std::vector<core::ImageListItem> images_;
    std::vector<phone_data_types::JournalEntry> journal_;
    // The topic subscribed in this login; empty: none yet.
    std::string subscribedTopic_;
};

} // namespace gui_base
} // namespace morl2_client
