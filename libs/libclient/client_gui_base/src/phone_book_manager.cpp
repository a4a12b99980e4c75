/*
 * Keeps the phone book of the logged-in user and serves it to the GUI and the event bus. Every
 * change runs as a command on the manager's own executor thread. Public calls, event-bus events
 * (login data changed, logged in, logged out, client config changed) and MQTT change notices only
 * queue commands. The worker fetches from the REST phonebook API, edits contacts_, and reports to
 * the notification interface and the event bus. After each change of contacts_, the worker
 * publishes an immutable Published snapshot under snapshotMutex_, and the synchronous queries of
 * other threads read only that snapshot. start() must come before any use, and a failed reload is
 * retried later through the delayed requester with a growing delay.
 */
#include <client_gui_base/phone_book_manager.h>

#include "handler_gate.h"

#include <client_gui_base/i_notification_interface.h>

#include <client_basic/client_log.h>
#include <client_core/core_events.h>
#include <client_core/core_types.h>
#include <client_core/i_mqtt_connector.h>

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <event_bus/i_event_acceptor.h>
#include <event_bus/i_event_consumer_manager.h>
#include <execution/delayed_command.h>
#include <http_client/http_request.h>
#include <execution/generic_command.h>
#include <hvx_rest_api/phonebook_api.h>
#include <kvomedia/kvomedia_types.h>
#include <mqtt_client/topic.h>
#include <rest_data_types/rest_paths.h>
#include <types/uri.h>

#include <algorithm>
#include <chrono>

namespace morl2_client {
namespace gui_base {

namespace {

// A fetch that failed because the client aborts its transfers (it shuts down) is no fault.
logging::logLvl_t failureLevel()
{
    // transferAbort() is asked at the time of logging, so a failure while the client shuts down
    // lands at DEBUG and any other at ERROR.
    return http_client::transferAbort().aborted() ? logging::DEBUG : logging::ERROR;
}


using phonebook_data_types::PhonebookContact;
using phonebook_data_types::PhonebookContactType;
using Result = core::NotificationStatus;
using Values = std::multimap<std::string, std::string>;
using Payload = std::vector<std::uint8_t>;
using Impl = IPhoneBookManagerImpl;

using ReloadCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::reqPhoneBookContactListImpl>;
using ClearCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::clearPhoneBookImpl>;
using ClientConfigCommand =
    execution::GenericCommandNgWithWithOneParameter<Impl, const std::string&,
                                                    &Impl::setClientConfigImpl>;
using AddCommand = execution::GenericCommandNgWithWithOneParameter<Impl, const PhonebookContact&,
                                                                   &Impl::addPhoneBookContactImpl>;
using SetCommand = execution::GenericCommandNgWithWithOneParameter<Impl, const PhonebookContact&,
                                                                   &Impl::setContactImpl>;
using DeleteCommand =
    execution::GenericCommandNgWithWithOneParameter<Impl, const PhonebookContact&,
                                                    &Impl::deletePhoneBookContactImpl>;
using LookupCommand =
    execution::GenericCommandNgWithWithOneParameter<Impl, const phone_data_types::Extension&,
                                                    &Impl::reqPhoneBookContactByCallnumberImpl>;
using DirectoryChangedCommand = execution::GenericCommandNgWithWithThreeParameters<
    Impl, const std::string&, const Values&, const Payload&, &Impl::onDirectoryChangedImpl>;
using FavoritesChangedCommand =
    execution::GenericCommandNgWithWithTwoParameters<Impl, const Values&, const Payload&,
                                                     &Impl::onFavoritesChangedImpl>;
using LoggedInCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::loggedInImpl>;
using ForgetSubscriptionsCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::forgetSubscriptionsImpl>;

// Event names put on the bus. PHONEBOOK_CHANGED follows every reload and every contact operation
// that reached the gateway. PHONEBOOK_LOADED follows the first changed reload after a login.
const char* const PHONEBOOK_CHANGED = "phonebook changed";
const char* const PHONEBOOK_LOADED = "phonebook loaded successfully";

// Texts from the gateway, the broker or the GUI reach the log escaped and cut.
constexpr std::size_t LOGGED_TEXT_LENGTH = 64;

std::string forLog(const std::string& text)
{
    return basic::printable(text, LOGGED_TEXT_LENGTH);
}

// Id "0", no names, no entries: what a result holds until a contact fills it.
PhonebookContact placeholder(PhonebookContactType::Value type, int origin)
{
    return PhonebookContact("", "", "", type, origin, "0");
}

bool hasNumber(const PhonebookContact& contact, const std::string& strippedNumber)
{
    // The caller passes an already stripped number and the entry's number is stripped here, so
    // numbers that differ only in separators match.
    return std::any_of(contact.entries_.begin(), contact.entries_.end(), [&](const auto& entry) {
        return kvoMedia::removeNumberSeparators(entry.callnumber_) == strippedNumber;
    });
}

} // namespace

// A look-up compares the asked number with every entry's: stripping each entry's number
// there would cost more than the comparisons, so it is done once per published list.
struct PhoneBookManager::Published
{
    // One Number is recorded per entry, in contact order, so findFirst scanning front to back
    // meets contacts in list order. A contact without entries adds none and can never be found.
    explicit Published(const Contacts& list)
        : contacts(list)
    {
        for (std::size_t c = 0; c < contacts.size(); ++c)
            for (const auto& entry : contacts[c].entries_)
                numbers.push_back({kvoMedia::removeNumberSeparators(entry.callnumber_), c});
    }

    // The first contact in list order with an entry of that number, or null.
    const PhonebookContact* findFirst(const std::string& callNumber) const
    {
        const std::string stripped = kvoMedia::removeNumberSeparators(callNumber);
        for (const auto& number : numbers)
            if (number.stripped == stripped)
                return &contacts[number.contact];
        return nullptr;
    }

    struct Number
    {
        std::string stripped;
        std::size_t contact; // index into `contacts`
    };
    // Const, so a published snapshot never changes and a reader holding its shared pointer can use
    // it after the lock is released.
    const Contacts contacts;
    std::vector<Number> numbers;
};

// ---- DelayedPhoneBookRequester ------------------------------------------------------------

const char* const DelayedPhoneBookRequester::NAME = "DelayedPhoneBookRequester";

DelayedPhoneBookRequester::DelayedPhoneBookRequester(IPhoneBookManager* phoneBook)
    : phoneBook_(phoneBook)
    , executor_(NAME)
{
    // The executor runs from construction, so the first failed reload can already schedule its
    // retry.
    executor_.start();
}

void DelayedPhoneBookRequester::requestDelayed(const std::int64_t& seconds)
{
    // Only the manager pointer is captured, so the delayed command needs nothing of this
    // requester. The command calls the public reqPhoneBookContactList, which just queues a reload
    // on the manager's worker. Seconds become milliseconds, for example 30 becomes 30000.
    IPhoneBookManager* phoneBook = phoneBook_;
    executor_.enqueue(std::make_shared<execution::DelayedCommand>(
        [phoneBook] { phoneBook->reqPhoneBookContactList(); },
        std::chrono::milliseconds(seconds * 1000)));
}

// ---- PhoneBookManager ---------------------------------------------------------------------

const char* const PhoneBookManager::NAME = "phone book manager";
const char* const PhoneBookManager::CONSUMER_NAME = "PhoneBookManager";

PhoneBookManager::PhoneBookManager()
    : PhoneBookManager(nullptr)
{
}

// snapshot_ starts as an empty list, so a query before the first reload sees no contacts rather
// than no answer.
PhoneBookManager::PhoneBookManager(std::unique_ptr<IDelayedPhoneBookRequester> requester)
    : AsyncExecutor(NAME, execution::StandardWaitPolicy(), false)
    , requester_(std::move(requester))
    , gate_(std::make_shared<Gate>(this))
    , snapshot_(std::make_shared<const Published>(Contacts()))
{
    // Without an injected requester, a DelayedPhoneBookRequester on this manager is made.
    if (!requester_)
        requester_ = std::make_unique<DelayedPhoneBookRequester>(this);
}

PhoneBookManager::~PhoneBookManager()
{
    // MQTT handlers reach the manager only through gate_; it is closed before the worker stops and
    // the members are destroyed.
    gate_->close();
    stop();
    // A due job that is running completes first; it only queues, and the executor refuses.
    requester_.reset();
}

void PhoneBookManager::start(INotificationInterface* notificationInterface,
                             event_bus::IEventConsumerManager* consumerManager,
                             event_bus::IEventAcceptor* acceptor,
                             core::IMqttConnector* mqttConnector,
                             hvx_rest_api::PhonebookApi* phonebookApi)
{
    // Every collaborator except phonebookApi is required. A missing phonebook API is accepted, and
    // the reload, add, change and delete operations then log an error and do no gateway call.
    KVO_CHECK_VALID_POINTER(notificationInterface,
                            "Phone book manager started without notification interface!");
    KVO_CHECK_VALID_POINTER(consumerManager, "Phone book manager started without event bus!");
    KVO_CHECK_VALID_POINTER(acceptor, "Phone book manager started without event acceptor!");
    KVO_CHECK_VALID_POINTER(mqttConnector, "Phone book manager started without MQTT connector!");
    notificationInterface_ = notificationInterface;
    consumerManager_ = consumerManager;
    acceptor_ = acceptor;
    mqttConnector_ = mqttConnector;
    phonebookApi_ = phonebookApi;
    // The executor starts before the consumer is registered, so events arriving at once can be
    // queued. running_ is set only after the start, and until then queries answer nothing.
    AsyncExecutor::start();
    running_ = true;
    const bool registerSuccess =
        consumerManager_->addConsumer(this, {events::LOGIN_DATA_CHANGED, events::LOGGED_IN,
                                             events::LOGGED_OUT, events::CLIENT_CONFIG_CHANGED});
    KVO_CHECK(registerSuccess, "Register did not work! Event bus not running?");
}

void PhoneBookManager::stop()
{
    // Returns at once unless the executor reports STARTED, so a second stop, such as the one in
    // the destructor after an explicit stop, does nothing.
    if (status() != Status::STARTED)
        return;
    // Cleared first, so queries from other threads stop reading snapshots while the worker winds
    // down.
    running_ = false;
    const bool unregisterSuccess = consumerManager_->removeConsumer(this);
    KVO_CHECK(unregisterSuccess, "Unregister did not work! Event bus not running?");
    requestStop(false);
    join(false);
}

bool PhoneBookManager::queue(std::shared_ptr<execution::Command<IPhoneBookManagerImpl>> command)
{
    // Every operation of other threads and every MQTT notice ends here, and the worker runs each
    // through execute().
    return enqueue(std::move(command));
}

// ---- the operations of the other threads ----------------------------------------------------

void PhoneBookManager::reqPhoneBookContactList()
{
    queue(std::make_shared<ReloadCommand>());
}

std::shared_ptr<const PhoneBookManager::Published>
PhoneBookManager::snapshot(const char* query) const
{
    // A null result means no answer. Callers then leave their out-parameters untouched, so ok and
    // found keep whatever the caller set.
    if (!running_) {
        KVO_LOG(getLogChannel(), logging::WARN, "% not answered: % is not running!", query, NAME);
        return nullptr;
    }
    // Only the copy of the pointer is locked. The list stays alive for this caller even if the
    // worker publishes a new one meanwhile.
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return snapshot_;
}

void PhoneBookManager::getPhoneBookContacts(std::vector<PhonebookContact>& contacts, bool& ok)
{
    const auto list = snapshot("getPhoneBookContacts");
    if (!list)
        return;
    contacts = list->contacts;
    ok = true;
}

void PhoneBookManager::getDisplayNameByCallnumber(const std::string& callNumber,
                                                  std::string& displayName, bool& found)
{
    const auto list = snapshot("getDisplayNameByCallnumber");
    if (!list)
        return;
    // When several contacts share the number, the first in list order wins.
    const PhonebookContact* contact = list->findFirst(callNumber);
    found = contact != nullptr;
    if (!found)
        return;
    // A space joins the names only when both exist: "Ann" and "Lee" give "Ann Lee", while an empty
    // first name gives "Lee".
    displayName = contact->firstname_;
    if (!contact->firstname_.empty() && !contact->lastname_.empty())
        displayName += ' ';
    displayName += contact->lastname_;
}

void PhoneBookManager::findContactByCallnumber(const std::string& callNumber,
                                               PhonebookContact& contact, bool& phoneBookPresent,
                                               bool& found)
{
    const auto list = snapshot("findContactByCallnumber");
    if (!list)
        return;
    // Tells an empty phone book apart from a number that is not in it.
    phoneBookPresent = !list->contacts.empty();
    const PhonebookContact* match = list->findFirst(callNumber);
    found = match != nullptr;
    if (found)
        contact = *match;
}

void PhoneBookManager::clearPhoneBook()
{
    queue(std::make_shared<ClearCommand>());
}

void PhoneBookManager::addPhoneBookContact(const PhonebookContact& contact)
{
    queue(std::make_shared<AddCommand>(contact));
}

void PhoneBookManager::setPhoneBookContact(const PhonebookContact& contact)
{
    queue(std::make_shared<SetCommand>(contact));
}

void PhoneBookManager::deletePhoneBookContact(const PhonebookContact& contact)
{
    queue(std::make_shared<DeleteCommand>(contact));
}

void PhoneBookManager::reqPhoneBookContactByCallnumber(const phone_data_types::Extension& extension)
{
    queue(std::make_shared<LookupCommand>(extension));
}

const std::type_info& PhoneBookManager::getType() const
{
    return typeid(*this);
}

std::string PhoneBookManager::name() const
{
    return CONSUMER_NAME;
}

void PhoneBookManager::onEvent(const event_bus::EventPtr& event)
{
    const std::string& name = event->name();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event received %!", forLog(name));
    if (name == events::LOGIN_DATA_CHANGED) {
        // A LOGIN_DATA_CHANGED without LoginChangedData is ignored. Otherwise the clear and the
        // forgetting are queued in that order, so the next reload fetches directories and
        // subscribes again.
        if (event->dataAs<LoginChangedData>() == nullptr)
            return;
        clearPhoneBook();
        queue(std::make_shared<ForgetSubscriptionsCommand>());
    } else if (name == events::LOGGED_IN) {
        queue(std::make_shared<LoggedInCommand>());
    } else if (name == events::LOGGED_OUT) {
        queue(std::make_shared<ForgetSubscriptionsCommand>());
    } else if (name == events::CLIENT_CONFIG_CHANGED) {
        const auto* config = event->dataAs<ClientConfigChanged>();
        // The endpoint id takes effect with the next subscribe(), which builds the favourite
        // topics from it.
        if (config != nullptr)
            queue(std::make_shared<ClientConfigCommand>(config->endpointUuid->valueRef()));
    }
}

bool PhoneBookManager::execute(ItemPtr item)
{
    // Always reports success to the executor; each command reports its own failures.
    item->execute(*this);
    return true;
}

// ---- the worker ---------------------------------------------------------------------------

void PhoneBookManager::publishContacts()
{
    // Built outside the lock, because indexing every entry may take a while; queries wait only for
    // the pointer swap.
    auto list = std::make_shared<const Published>(contacts_);
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    snapshot_ = std::move(list);
}

void PhoneBookManager::publishEvent(const char* name)
{
    acceptor_->acceptEvent(event_bus::makeEvent(name));
}

void PhoneBookManager::reqPhoneBookContactListImpl()
{
    // Directories, and subscriptions with them, come before contacts. Any failure goes to
    // reloadFailed, which schedules a retry and leaves contacts_ as it was.
    if (phonebookApi_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No phonebook API!");
        reloadFailed();
        return;
    }
    if (!updateUserDirectory()) {
        KVO_LOG(getLogChannel(), failureLevel(), "Update of directories failed!.");
        reloadFailed();
        return;
    }
    Contacts fresh;
    if (!phonebookApi_->getContacts(fresh)) {
        KVO_LOG(getLogChannel(), failureLevel(), "Update of contacts failed!.");
        reloadFailed();
        return;
    }
    // A successful reload resets the retry delay, so the next failure starts from the first delay
    // again.
    retryDelay_ = FIRST_RETRY_DELAY_S;
    // The fresh list is kept also when it counts as unchanged: its entry ids are the ones the
    // gateway knows now.
    const bool changed = fresh != contacts_;
    const std::size_t oldSize = contacts_.size();
    contacts_ = std::move(fresh);
    publishContacts();
    if (!changed) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "No sending notification to UI because nothing changed!");
        return;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "size: '%', '%'.", oldSize, contacts_.size());
    // loggedInImpl empties contacts_, so an empty list fetched right after login counts as
    // unchanged. It then sends neither PHONEBOOK_LOADED nor a notification, and the flag stays
    // false until a reload changes the list.
    if (!phoneBookLoaded_) {
        phoneBookLoaded_ = true;
        publishEvent(PHONEBOOK_LOADED);
    }
    notificationInterface_->notifyReqPhoneBookContactList(Result::KVO_OK, contacts_);
    publishEvent(PHONEBOOK_CHANGED);
}

void PhoneBookManager::reloadFailed()
{
    // The retry waits the current delay, then the delay doubles up to MAX_RETRY_DELAY_S. Starting
    // from d, failures in a row wait d, 2d, 4d and so on until the cap. The GUI still gets the
    // unchanged list, marked KVO_FAILED.
    requester_->requestDelayed(retryDelay_);
    retryDelay_ = std::min(2 * retryDelay_, MAX_RETRY_DELAY_S);
    notificationInterface_->notifyReqPhoneBookContactList(Result::KVO_FAILED, contacts_);
    publishEvent(PHONEBOOK_CHANGED);
}

bool PhoneBookManager::updateUserDirectory()
{
    // Directories are fetched once and kept until clearPhoneBookImpl or loggedInImpl empties
    // directoryIds_. subscribe() runs only after such a fresh fetch.
    if (!directoryIds_.empty())
        return true;
    std::vector<phonebook_data_types::PhonebookDirectory> directories;
    if (!phonebookApi_->getDirectories(directories)) {
        KVO_LOG(getLogChannel(), failureLevel(), "Get of directories failed!.");
        return false;
    }
    for (const auto& directory : directories) {
        directoryIds_.push_back(directory.id);
        // When several directories are writable and standard, the last one becomes the user
        // directory. With none, userDirectoryId_ keeps its earlier value, and after a login that
        // value is cleared, so add, change and delete refuse.
        if (directory.writable && directory.standard) {
            userDirectoryId_ = directory.id;
            KVO_LOG(getLogChannel(), logging::DEBUG, "Set userDirectoryId_ = %",
                    forLog(userDirectoryId_));
        }
    }
    subscribe();
    return true;
}

void PhoneBookManager::clearPhoneBookImpl()
{
    contacts_.clear();
    // The next reload fetches directories again. userDirectoryId_ and the record of subscriptions
    // stay as they are.
    directoryIds_.clear();
    publishContacts();
}

void PhoneBookManager::loggedInImpl()
{
    // Maybe another user or installation: nothing of the previous login is kept.
    phoneBookLoaded_ = false;
    contacts_.clear();
    directoryIds_.clear();
    userDirectoryId_.clear();
    publishContacts();
    reqPhoneBookContactListImpl();
}

void PhoneBookManager::forgetSubscriptionsImpl()
{
    // Only the record is cleared and nothing is unsubscribed, so the next directory fetch passes
    // every filter to the connector again.
    subscribedFilters_.clear();
}

void PhoneBookManager::setClientConfigImpl(const std::string& endpointId)
{
    endpointId_ = endpointId;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Received endpointId = %", forLog(endpointId_));
}

void PhoneBookManager::subscribe()
{
    for (const auto& id : directoryIds_) {
        types::Uri path = rest_paths::NOTIFY_DIRECTORY_CHANGED;
        // An id that is no valid topic level is not put into the path, and subscribeTopic then
        // logs and skips it.
        const bool usable = mqtt_client::isValidTopicLevel(id);
        if (usable)
            path.replaceWildcard(rest_paths::param::DIRECTORY_ID, id);
        subscribeTopic(path.toString(false), path.toString(false), usable,
                       "phonebook/directories/" + forLog(id) + "/changed", true, id);
    }
    // Both favourite topics, added and deleted, take the endpoint id as the user id. When that id
    // is no usable topic level, neither is subscribed.
    const bool usable = mqtt_client::isValidTopicLevel(endpointId_);
    for (const char* change : {"added", "deleted"}) {
        const bool added = std::string(change) == "added";
        types::Uri filter =
            added ? rest_paths::NOTIFY_ANY_FAVORITE_ADDED : rest_paths::NOTIFY_ANY_FAVORITE_DELETED;
        types::Uri path =
            added ? rest_paths::NOTIFY_FAVORITE_ADDED : rest_paths::NOTIFY_FAVORITE_DELETED;
        if (usable) {
            filter.replaceWildcard(rest_paths::param::USER_ID, endpointId_);
            path.replaceWildcard(rest_paths::param::USER_ID, endpointId_);
        }
        subscribeTopic(filter.toString(false), path.toString(false), usable,
                       "phonebook/" + forLog(endpointId_) + "/favorites/+/" + change, false, "");
    }
}

void PhoneBookManager::subscribeTopic(const std::string& filter, const std::string& path,
                                      bool usable, const std::string& shownFilter, bool directory,
                                      const std::string& directoryId)
{
    if (!usable) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Not subscribing '%': an id is no usable topic level!", shownFilter);
        return;
    }
    // subscribedFilters_ is keyed on the filter, so each one is subscribed once until
    // forgetSubscriptionsImpl clears the record. A failed subscription is not recorded and is
    // tried again with the next subscribe().
    if (subscribedFilters_.count(filter) != 0) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "'%' is subscribed already.", shownFilter);
        return;
    }
    // Handlers capture the shared gate, not this, and only build a command and queue it through
    // the gate, so the change itself runs on the worker.
    std::shared_ptr<Gate> gate = gate_;
    core::IMqttConnector::MessageHandler handler;
    if (directory) {
        handler = [gate, directoryId](const Values& values, const Payload& payload) {
            auto command = std::make_shared<DirectoryChangedCommand>(directoryId, values, payload);
            gate->pass([&](PhoneBookManager& manager) { manager.queue(command); });
        };
    } else {
        handler = [gate](const Values& values, const Payload& payload) {
            auto command = std::make_shared<FavoritesChangedCommand>(values, payload);
            gate->pass([&](PhoneBookManager& manager) { manager.queue(command); });
        };
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Subscribing '%' ...!", shownFilter);
    bool ok = false;
    mqttConnector_->subscribe(filter, types::Uri(path), true, handler, ok);
    if (!ok) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Subscribing of '%' failed!", shownFilter);
        return;
    }
    subscribedFilters_.insert(filter);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Subscribing of '%' successfull!", shownFilter);
}

void PhoneBookManager::onDirectoryChangedImpl(const std::string& directoryId, const Values&,
                                              const Payload&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Received phonebook changed via mqtt. Directory Id : %!", forLog(directoryId));
    // A notice for any directory reloads the whole list. CONTACT_DATA_UPDATED goes out only for
    // directories other than the user's own.
    reqPhoneBookContactListImpl();
    if (directoryId != userDirectoryId_)
        publishEvent(events::CONTACT_DATA_UPDATED);
}

void PhoneBookManager::onFavoritesChangedImpl(const Values&, const Payload&)
{
    // Favourite notices are only logged and do not reload the list.
    KVO_LOG(getLogChannel(), logging::DEBUG, "Received favorites changed via mqtt!");
}

void PhoneBookManager::addPhoneBookContactImpl(const PhonebookContact& contact)
{
    // When no gateway call is made, the GUI receives this placeholder marked KVO_FAILED.
    PhonebookContact result = placeholder(PhonebookContactType::DEFAULT, 3);
    bool ok = false;
    if (phonebookApi_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No phonebook API!");
    } else if (userDirectoryId_.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No user directory: contact not added!");
    } else {
        ok = phonebookApi_->addContact(userDirectoryId_, contact, result);
        // A failed add leaves the list as it was.
        if (ok) {
            // The contact as the gateway returned it is appended, so local look-ups find it before
            // the next reload.
            contacts_.push_back(result);
            publishContacts();
        }
        // Sent after every attempt that reached the gateway, whether it succeeded or not.
        publishEvent(PHONEBOOK_CHANGED);
    }
    notificationInterface_->notifyAddPhoneBookContact(ok ? Result::KVO_OK : Result::KVO_FAILED,
                                                      result);
}

bool PhoneBookManager::isContactInUserDirectory(const PhonebookContact& contact) const
{
    // Matches by id in the current list, and the first match decides. An empty id, an unknown id
    // or a contact of another directory all give false.
    if (contact.id_.empty())
        return false;
    for (const auto& candidate : contacts_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "checking % == %", forLog(contact.id_),
                forLog(candidate.id_));
        if (candidate.id_ != contact.id_)
            continue;
        KVO_LOG(getLogChannel(), logging::DEBUG, "checking href % == %", forLog(userDirectoryId_),
                forLog(candidate.directoryId_));
        const bool inUserDirectory = candidate.directoryId_ == userDirectoryId_;
        KVO_LOG(getLogChannel(), logging::DEBUG,
                inUserDirectory ? "contact % is in user directory."
                                : "contact % is not in user directory.",
                forLog(contact.id_));
        return inUserDirectory;
    }
    return false;
}

void PhoneBookManager::setContactImpl(const PhonebookContact& contact)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "setContactImpl");
    if (phonebookApi_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No phonebook API!");
        return;
    }
    if (userDirectoryId_.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No user directory: contact not changed!");
        notificationInterface_->notifySetPhoneBookContact(Result::KVO_FAILED, contact);
        return;
    }
    PhonebookContact result = placeholder(PhonebookContactType::DEFAULT, 3);
    bool ok = false;
    if (isContactInUserDirectory(contact)) {
        ok = phonebookApi_->setContact(userDirectoryId_, contact, result);
    } else {
        // A contact of another directory keeps everything but its favourite marks.
        ok = phonebookApi_->syncFavorites(contact);
        result = contact;
    }
    if (!ok) {
        // A success shows with the next reload; a refusal would show nowhere.
        KVO_LOG(getLogChannel(), logging::ERROR, "Gateway refused the change of contact %!",
                forLog(contact.id_));
        notificationInterface_->notifySetPhoneBookContact(Result::KVO_FAILED, contact);
        return;
    }
    // The result is found by id. A result whose id is not in contacts_ changes nothing locally,
    // but the event still goes out.
    const auto kept = std::find_if(contacts_.begin(), contacts_.end(),
                                   [&](const auto& c) { return c.id_ == result.id_; });
    if (kept != contacts_.end()) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Found changed contact!");
        // The listed contact keeps its own directory id across the overwrite, since that id
        // decides isContactInUserDirectory for later changes.
        const std::string directoryId = kept->directoryId_;
        *kept = result;
        kept->directoryId_ = directoryId;
        publishContacts();
    }
    publishEvent(PHONEBOOK_CHANGED);
}

void PhoneBookManager::deletePhoneBookContactImpl(const PhonebookContact& contact)
{
    bool ok = false;
    if (phonebookApi_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No phonebook API!");
    } else if (userDirectoryId_.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No user directory: contact not deleted!");
    } else {
        // The contact leaves the list with the reload that the gateway's notice brings.
        ok = phonebookApi_->deleteContact(userDirectoryId_, contact.id_);
        if (!ok)
            KVO_LOG(getLogChannel(), logging::ERROR, "Deleting contact '%' failed!",
                    forLog(contact.id_));
        publishEvent(PHONEBOOK_CHANGED);
    }
    // The GUI learns the outcome at once, while contacts_ still holds the contact until that
    // reload.
    notificationInterface_->notifyDeletePhoneBookContact(ok ? Result::KVO_OK : Result::KVO_FAILED);
}

void PhoneBookManager::reqPhoneBookContactByCallnumberImpl(
    const phone_data_types::Extension& extension)
{
    const std::string& number = extension.get();
    KVO_LOG(getLogChannel(), logging::DEBUG, "reqPhoneBookContactByCallnumberImpl %",
            forLog(number));
    // Without a match, the GUI receives this placeholder marked KVO_FAILED.
    PhonebookContact result = placeholder(PhonebookContactType::DEFAULT, 0);
    bool found = false;
    // The last contact in list order with a matching entry.
    const std::string stripped = kvoMedia::removeNumberSeparators(number);
    // Runs on the worker over contacts_, not over the published snapshot, and strips every entry's
    // number again on each request through hasNumber.
    for (const auto& contact : contacts_) {
        if (hasNumber(contact, stripped)) {
            result = contact;
            found = true;
        }
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "reqPhoneBookContactByCallnumberImpl. 4");
    notificationInterface_->notifyReqPhoneBookContactByCallnumber(
        found ? Result::KVO_OK : Result::KVO_FAILED, result);
}

} // namespace gui_base
} // namespace morl2_client
