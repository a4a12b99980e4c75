#pragma once
// The phone book manager: the contacts of every phone-book directory of the gateway. It loads
// the directories and contacts after each login, loads the contacts again when the gateway
// announces a change of a directory over MQTT, retries a failed load after a delay that
// doubles with every failure (2 s, 4 s, 8 s ... at most 300 s, back to 2 s after a load that
// read the contacts), and adds, changes and deletes contacts in the user's own directory (the
// one that is writable and standard) for the GUI. It announces changes on the client event
// bus ("phonebook changed", "phonebook loaded successfully" once per login, "contact data
// updated" after a notice of another directory) and reports to the GUI.
//
// Threads: `start`, `stop` and the destructor on the owner's controlling thread. The queuing
// operations from any thread: they never wait. The three look-ups (`getPhoneBookContacts`,
// `getDisplayNameByCallnumber`, `findContactByCallnumber`) run on the caller's thread on the
// contact list the worker published last, so a caller never waits behind a request to the
// gateway; before `start` and from `stop` on they answer nothing and leave their outputs as
// given. `onEvent` runs on the bus thread and only queues; the MQTT handlers run on the
// connector's thread and only queue. Everything else runs on the worker "phone book manager",
// the only thread that touches the lists, the directory ids, the delay and the subscriptions.
//
// Lifetime: the bus handles the removal queued by `stop` later; the manager must outlive that
// removal (the bus is halted before its consumers go). MQTT handlers that arrive after the
// manager is gone are dropped.

#include <client_gui_base/i_phone_book_manager.h>

#include <client_basic/manager.h>
#include <event_bus/i_event_consumer.h>
#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/delayed_executor_ng.h>
#include <execution/wait_policy.h>
#include <phone_data_types/phone_data_types.h>
#include <phonebook_data_types/phonebook_data_types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace event_bus {
class IEventAcceptor;
class IEventConsumerManager;
} // namespace event_bus

namespace hvx_rest_api {
class PhonebookApi;
}

namespace morl2_client {
namespace core {
class IMqttConnector;
}
namespace gui_base {

class INotificationInterface;
template <typename Owner>
class HandlerGate;

// Asks the phone book manager for a reload after a delay.
class IDelayedPhoneBookRequester
{
public:
    virtual ~IDelayedPhoneBookRequester() = default;
    virtual void requestDelayed(const std::int64_t& seconds) = 0;
};

// The delayed reloads on a timer thread of their own ("DelayedPhoneBookRequester", running
// from construction): when due, a job only queues `reqPhoneBookContactList`. The destructor
// drops jobs not yet due and joins.
// The delayed executor is a member, not a base: its thread must never see a derived object
// still being built or already torn down. It is started once every other member is built.
class DelayedPhoneBookRequester : public IDelayedPhoneBookRequester
{
public:
    static const char* const NAME; // "DelayedPhoneBookRequester"

    // `phoneBook` is not owned and must outlive this object.
    explicit DelayedPhoneBookRequester(IPhoneBookManager* phoneBook);

    void requestDelayed(const std::int64_t& seconds) override;

private:
    IPhoneBookManager* phoneBook_;
    execution::DelayedExecutorNg executor_; // last: its thread ends first
};

// What runs on the phone book manager's worker.
class IPhoneBookManagerImpl
{
public:
    virtual ~IPhoneBookManagerImpl() = default;
    virtual void reqPhoneBookContactListImpl() = 0;
    virtual void clearPhoneBookImpl() = 0;
    // The endpoint id of the server's client configuration ("endpointUuid").
    virtual void setClientConfigImpl(const std::string& endpointId) = 0;
    virtual void addPhoneBookContactImpl(const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void setContactImpl(const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void
    deletePhoneBookContactImpl(const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void
    reqPhoneBookContactByCallnumberImpl(const phone_data_types::Extension& extension) = 0;
    virtual void subscribe() = 0;
    virtual void onDirectoryChangedImpl(const std::string& directoryId,
                                        const std::multimap<std::string, std::string>& values,
                                        const std::vector<std::uint8_t>& payload) = 0;
    virtual void onFavoritesChangedImpl(const std::multimap<std::string, std::string>& values,
                                        const std::vector<std::uint8_t>& payload) = 0;
    // "logged in": the loaded flag, both lists and the user directory reset, then a reload.
    virtual void loggedInImpl() = 0;
    // "logged out", "login data changed": the next login subscribes every filter again.
    virtual void forgetSubscriptionsImpl() = 0;
};

class PhoneBookManager
    : public bsc::IManager,
      public IPhoneBookManager,
      public event_bus::IEventConsumer,
      public execution::AsyncExecutor<execution::Command<IPhoneBookManagerImpl>,
                                      execution::StandardWaitPolicy, std::shared_ptr>,
      public IPhoneBookManagerImpl
{
public:
    static const char* const NAME;          // "phone book manager": the executor and its thread
    static const char* const CONSUMER_NAME; // "PhoneBookManager"
    static constexpr std::int64_t FIRST_RETRY_DELAY_S = 2;
    static constexpr std::int64_t MAX_RETRY_DELAY_S = 300;

    // With a DelayedPhoneBookRequester of its own.
    PhoneBookManager();
    // With the given requester (tests record the delays); null: one of its own.
    explicit PhoneBookManager(std::unique_ptr<IDelayedPhoneBookRequester> requester);
    // Stops the manager first when it still runs; then the requester goes.
    ~PhoneBookManager() override;

    // The collaborators are not owned and must outlive `stop`; `phonebookApi` may be null (every
    // request then fails). Starts the worker, then registers for "login data changed", "logged
    // in", "logged out" and "client config changed"; a bus that refuses is a failed check.
    void start(INotificationInterface* notificationInterface,
               event_bus::IEventConsumerManager* consumerManager,
               event_bus::IEventAcceptor* acceptor, core::IMqttConnector* mqttConnector,
               hvx_rest_api::PhonebookApi* phonebookApi);
    // Leaves the bus, runs the queued commands and ends the worker. Nothing on a manager that
    // is not running. MQTT subscriptions stay (the login drops them at logout).
    void stop();

    // IPhoneBookManager
    void reqPhoneBookContactList() override;
    void getPhoneBookContacts(std::vector<phonebook_data_types::PhonebookContact>& contacts,
                              bool& ok) override;
    void getDisplayNameByCallnumber(const std::string& callNumber, std::string& displayName,
                                    bool& found) override;
    void findContactByCallnumber(const std::string& callNumber,
                                 phonebook_data_types::PhonebookContact& contact,
                                 bool& phoneBookPresent, bool& found) override;
    void clearPhoneBook() override;
    void addPhoneBookContact(const phonebook_data_types::PhonebookContact& contact) override;
    void setPhoneBookContact(const phonebook_data_types::PhonebookContact& contact) override;
    void deletePhoneBookContact(const phonebook_data_types::PhonebookContact& contact) override;
    void reqPhoneBookContactByCallnumber(const phone_data_types::Extension& extension) override;

    // bsc::IManager
    const std::type_info& getType() const override;

    // event_bus::IEventConsumer
    std::string name() const override;
    void onEvent(const event_bus::EventPtr& event) override;

protected:
    bool execute(ItemPtr item) override;

    void reqPhoneBookContactListImpl() override;
    void clearPhoneBookImpl() override;
    void setClientConfigImpl(const std::string& endpointId) override;
    void addPhoneBookContactImpl(const phonebook_data_types::PhonebookContact& contact) override;
    void setContactImpl(const phonebook_data_types::PhonebookContact& contact) override;
    void deletePhoneBookContactImpl(const phonebook_data_types::PhonebookContact& contact) override;
    void reqPhoneBookContactByCallnumberImpl(const phone_data_types::Extension& extension) override;
    void subscribe() override;
    void onDirectoryChangedImpl(const std::string& directoryId,
                                const std::multimap<std::string, std::string>& values,
                                const std::vector<std::uint8_t>& payload) override;
    void onFavoritesChangedImpl(const std::multimap<std::string, std::string>& values,
                                const std::vector<std::uint8_t>& payload) override;
    void loggedInImpl() override;
    void forgetSubscriptionsImpl() override;

private:
    using Contacts = std::vector<phonebook_data_types::PhonebookContact>;
    using Gate = HandlerGate<PhoneBookManager>;
    // The look-ups' list with each entry's number stripped of separators, in list order.
    struct Published;

    // False (after a log line) when the executor does not take commands.
    bool queue(std::shared_ptr<execution::Command<IPhoneBookManagerImpl>> command);
    // The list the look-ups read; null when the manager does not run.
    std::shared_ptr<const Published> snapshot(const char* query) const;
    // `contacts_` as the look-ups' list from now on, its numbers stripped once here.
    void publishContacts();
    void publishEvent(const char* name);
    // True when the directories are known (read now if needed).
    bool updateUserDirectory();
    bool isContactInUserDirectory(const phonebook_data_types::PhonebookContact& contact) const;
    void reloadFailed();
    // One subscription unless this login made it already or a level is unusable.
    void subscribeTopic(const std::string& filter, const std::string& path, bool usable,
                        const std::string& shownFilter, bool directory,
                        const std::string& directoryId);

    std::unique_ptr<IDelayedPhoneBookRequester> requester_;
    // Lets MQTT handlers reach the manager only while it exists.
    std::shared_ptr<Gate> gate_;
    INotificationInterface* notificationInterface_ = nullptr;
    event_bus::IEventConsumerManager* consumerManager_ = nullptr;
    event_bus::IEventAcceptor* acceptor_ = nullptr;
    core::IMqttConnector* mqttConnector_ = nullptr;
    hvx_rest_api::PhonebookApi* phonebookApi_ = nullptr;
    // True from `start` until `stop` begins: the look-ups answer only then.
    std::atomic<bool> running_{false};

    // Worker only.
    std::string endpointId_;
    std::string userDirectoryId_;
    std::vector<std::string> directoryIds_;
    Contacts contacts_;
    std::int64_t retryDelay_ = FIRST_RETRY_DELAY_S;
    bool phoneBookLoaded_ = false;
    std::set<std::string> subscribedFilters_;

    // The look-ups' list: replaced whole by the worker, never changed in place.
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const Published> snapshot_;
};

} // namespace gui_base
} // namespace morl2_client
