/*
 * Assembles the call journal for the GUI: it fetches entries through the phone API, names them
 * from phone book contacts, marks those with a stored image, and reports the list through the
 * notification interface. Event-bus events and MQTT messages are only turned into queued commands,
 * and the Impl methods those commands run are what change journal_, images_, endpointId_ and
 * subscribedTopic_. subscribe can only build a valid journal-changed topic once
 * CLIENT_CONFIG_CHANGED has delivered the endpoint id, and each message on that topic reloads the
 * whole journal. The MQTT callback holds the shared gate_ rather than this, and the destructor
 * closes the gate before stopping.
 */
#include <client_gui_base/journal_manager.h>

#include "handler_gate.h"

#include <client_gui_base/i_notification_interface.h>
#include <client_gui_base/i_phone_book_manager.h>

#include <client_basic/client_log.h>
#include <client_core/core_events.h>
#include <client_core/i_mqtt_connector.h>
#include <client_core/i_server_requests.h>

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <event_bus/i_event_consumer_manager.h>
#include <execution/generic_command.h>
#include <hvx_rest_api/phone_api.h>
#include <kvomedia/kvomedia_types.h>
#include <mqtt_client/topic.h>
#include <rest_data_types/rest_paths.h>

#include <algorithm>

namespace morl2_client {
namespace gui_base {

namespace {

using phone_data_types::CallId;
using phone_data_types::JournalEntry;
using phone_data_types::JournalEntryId;
using Payload = std::vector<unsigned char>;
using TopicValues = std::multimap<std::string, std::string>;

using Impl = IJournalManagerImpl;
using ReqListCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::reqJournalEntryListImpl>;
using DeleteJournalCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::deleteJournalImpl>;
using DeleteEntryCommand =
    execution::GenericCommandNgWithWithOneParameter<Impl, const JournalEntryId&,
                                                    &Impl::deleteJournalEntryImpl>;
using ReqImageCommand =
    execution::GenericCommandNgWithWithOneParameter<Impl, const CallId&,
                                                    &Impl::reqImageForJournalEntryImpl>;
using SubscribeCommand = execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::subscribe>;
using ClientConfigCommand =
    execution::GenericCommandNgWithWithOneParameter<Impl, const std::string&,
                                                    &Impl::setClientConfigImpl>;
using JournalChangedCommand =
    execution::GenericCommandNgWithWithTwoParameters<Impl, const TopicValues&, const Payload&,
                                                     &Impl::onJournalChanged>;
using ImageDataChangedCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::onImageDataChanged>;
using PhonebookChangedCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::onPhonebookChanged>;
using ForgetSubscriptionCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::forgetSubscription>;

// The phone book manager announces its changes under this name.
const char* const PHONEBOOK_CHANGED = "phonebook changed";

// Ids from the server reach the log escaped and cut.
constexpr std::size_t LOGGED_ID_LENGTH = 64;

// Maps the overall success of a journal step to the notification status.
core::NotificationStatus statusOf(bool ok)
{
    return ok ? core::NotificationStatus::KVO_OK : core::NotificationStatus::KVO_FAILED;
}

// Formats a call id as dashed hex for log lines.
std::string callIdText(const types::CompactUuid& id)
{
    return id.toString(types::CompactUuid::HEX_DASHED);
}

} // namespace

const char* const JournalManager::NAME = "journal book manager";
const char* const JournalManager::CONSUMER_NAME = "JournalManager";

// gate_ wraps this from construction on, so the MQTT callbacks registered later can share it.
JournalManager::JournalManager()
    : AsyncExecutor(NAME, execution::StandardWaitPolicy(), false)
    , gate_(std::make_shared<Gate>(this))
{
}

JournalManager::~JournalManager()
{
    // The gate is closed before stop; the MQTT callbacks keep their own reference to the gate, not
    // to this manager.
    gate_->close();
    stop();
}

void JournalManager::start(INotificationInterface* notifications,
                           event_bus::IEventConsumerManager* eventBus, IPhoneBookManager* phoneBook,
                           core::IMqttConnector* mqttConnector,
                           core::IServerRequests* serverInterface, hvx_rest_api::PhoneApi* phoneApi)
{
    // phoneBook and phoneApi are not checked and may be null; missing either one makes journal
    // loading report KVO_FAILED.
    KVO_CHECK_VALID_POINTER(notifications,
                            "Journal manager started without notification interface!");
    KVO_CHECK_VALID_POINTER(eventBus, "Journal manager started without event bus!");
    KVO_CHECK_VALID_POINTER(mqttConnector, "Journal manager started without MQTT connector!");
    KVO_CHECK_VALID_POINTER(serverInterface, "Journal manager started without server interface!");
    notifications_ = notifications;
    eventBus_ = eventBus;
    phoneBook_ = phoneBook;
    mqttConnector_ = mqttConnector;
    serverInterface_ = serverInterface;
    phoneApi_ = phoneApi;
    AsyncExecutor::start();
    // Six events are watched: three login events to subscribe or forget the subscription, the
    // client config for the endpoint id, and image data and phone book changes to refresh the
    // journal already held.
    const bool registerSuccess = eventBus_->addConsumer(
        this, {events::LOGGED_IN, events::LOGGED_OUT, events::LOGIN_DATA_CHANGED,
               events::CLIENT_CONFIG_CHANGED, events::IMAGE_DATA_CHANGED, PHONEBOOK_CHANGED});
    KVO_CHECK(registerSuccess, "Register did not work! Event bus not running?");
}

void JournalManager::stop()
{
    if (status() != Status::STARTED)
        return;
    // As in the other managers, the consumer is removed before the thread is stopped and joined.
    const bool unregisterSuccess = eventBus_->removeConsumer(this);
    KVO_CHECK(unregisterSuccess, "Unregister did not work! Event bus not running?");
    requestStop(false);
    join(false);
    eventBus_ = nullptr;
}

bool JournalManager::reqJournalEntryList()
{
    return enqueue(std::make_shared<ReqListCommand>());
}

bool JournalManager::deleteJournal()
{
    return enqueue(std::make_shared<DeleteJournalCommand>());
}

// The id is passed on unchanged; checking it is left to the phone API.
bool JournalManager::deleteJournalEntry(const JournalEntryId& entryId)
{
    return enqueue(std::make_shared<DeleteEntryCommand>(entryId));
}

// Answered from images_ as cached at the last journal load or image refresh, without asking the
// server again.
bool JournalManager::reqImageForJournalEntry(const CallId& callId)
{
    return enqueue(std::make_shared<ReqImageCommand>(callId));
}

const std::type_info& JournalManager::getType() const
{
    return typeid(*this);
}

std::string JournalManager::name() const
{
    return CONSUMER_NAME;
}

void JournalManager::onEvent(const event_bus::EventPtr& event)
{
    const std::string& eventName = event->name();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event received %!", eventName);
    // Every branch only queues a command, so no state is touched on the event bus's thread. Events
    // with other names are ignored.
    if (eventName == events::LOGGED_IN) {
        enqueue(std::make_shared<SubscribeCommand>());
    } else if (eventName == events::LOGGED_OUT || eventName == events::LOGIN_DATA_CHANGED) {
        // Both events drop the remembered topic, so the next LOGGED_IN subscribes again; that
        // subscribe also clears the journal.
        enqueue(std::make_shared<ForgetSubscriptionCommand>());
    } else if (eventName == events::IMAGE_DATA_CHANGED) {
        enqueue(std::make_shared<ImageDataChangedCommand>());
    } else if (eventName == events::CLIENT_CONFIG_CHANGED) {
        // Only the endpoint id travels on: the record also holds the SIP password.
        if (const auto* config = event->dataAs<ClientConfigChanged>()) {
            enqueue(std::make_shared<ClientConfigCommand>(config->endpointUuid->valueRef()));
        } else {
            KVO_LOG(getLogChannel(), logging::ERROR, "Event '%' without client configuration!",
                    eventName);
        }
    } else if (eventName == PHONEBOOK_CHANGED) {
        enqueue(std::make_shared<PhonebookChangedCommand>());
    }
}

bool JournalManager::execute(ItemPtr item)
{
    item->execute(*this);
    return true;
}

void JournalManager::reqJournalEntryListImpl()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Getting journal entries.");
    // Emptied first, so a failure sends KVO_FAILED together with whatever was gathered up to that
    // point.
    journal_.clear();
    bool ok = false;
    if (phoneApi_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No phone API!");
    } else {
        // The phone API appends: the journal was emptied above.
        ok = phoneApi_->getJournalEntries(journal_);
        // The steps stop at the first failure: without a phone book no images are looked up, and
        // images_ keeps its earlier contents.
        if (ok)
            ok = fillContactNames();
        if (ok)
            ok = findImageForCall();
    }
    notifications_->notifyReqJournalEntryList(statusOf(ok), journal_);
}

void JournalManager::deleteJournalImpl()
{
    bool ok = false;
    if (phoneApi_ == nullptr)
        KVO_LOG(getLogChannel(), logging::ERROR, "No phone API!");
    else
        ok = phoneApi_->deleteJournal();
    // The journal stays as it is: the gateway's change notice brings the new one.
    notifications_->notifyDeleteJournal(statusOf(ok));
}

void JournalManager::deleteJournalEntryImpl(const JournalEntryId& entryId)
{
    bool ok = false;
    if (phoneApi_ == nullptr)
        KVO_LOG(getLogChannel(), logging::ERROR, "No phone API!");
    else
        // The phone API refuses an empty id, "." and ".." and escapes any other into one
        // path segment.
        ok = phoneApi_->deleteJournalEntry(entryId);
    // The entry id goes back with the status, so the answer can be matched to its request.
    notifications_->notifyDeleteJournalEntry(statusOf(ok), entryId);
}

void JournalManager::reqImageForJournalEntryImpl(const CallId& callId)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "req image for call id '%'", callIdText(callId.get()));
    for (const core::ImageListItem& image : images_) {
        // A null call id never matches, even when an image also has none. The first match in
        // images_ order wins: for a call with images 5 and then 9, the answer is ImageId "5".
        if (image.callId == callId.get() && callId.get() != types::CompactUuid()) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Found image with id %.", image.id);
            notifications_->notifyReqImageForJournalEntry(core::NotificationStatus::KVO_OK,
                                                          core::ImageId(std::to_string(image.id)));
            return;
        }
    }
    // No match sends KVO_FAILED with an empty image id.
    notifications_->notifyReqImageForJournalEntry(core::NotificationStatus::KVO_FAILED,
                                                  core::ImageId(std::string()));
}

void JournalManager::subscribe()
{
    // A new login, maybe at another installation: nothing of the last one is shown again.
    journal_.clear();
    images_.clear();

    // The topic template holds a DEVICE_ID wildcard, which is replaced by the endpoint id below.
    types::Uri topic = rest_paths::NOTIFY_JOURNAL_CHANGED;
    // endpointId_ arrives unchecked from the client config and must be one valid topic level
    // before it goes into the filter. A refused subscription is not tried again before the next
    // LOGGED_IN.
    if (!mqtt_client::isValidTopicLevel(endpointId_)) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Subscribing of '%' refused: endpoint id '%' is no topic level!",
                topic.toString(false), basic::printable(endpointId_, LOGGED_ID_LENGTH));
        return;
    }
    topic.replaceWildcard(rest_paths::param::DEVICE_ID, endpointId_);
    const std::string filter = topic.toString(false);
    // A repeated LOGGED_IN for the same endpoint does not subscribe twice; only forgetSubscription
    // allows it again.
    if (filter == subscribedTopic_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "'%' is subscribed already.", filter);
        return;
    }
    bool ok = false;
    // The callback captures a copy of the shared gate, not this. Each message is packed into a
    // JournalChangedCommand and handed to the manager through gate->pass, which enqueues it.
    std::shared_ptr<Gate> gate = gate_;
    mqttConnector_->subscribe(
        filter, topic, true,
        [gate](const TopicValues& values, const Payload& payload) {
            auto command = std::make_shared<JournalChangedCommand>(values, payload);
            gate->pass([&](JournalManager& manager) { manager.enqueue(command); });
        },
        ok);
    if (ok) {
        // Only a successful filter is remembered, so a failure does not block a later attempt.
        subscribedTopic_ = filter;
        KVO_LOG(getLogChannel(), logging::DEBUG, "Subscribing of '%' successfull!", filter);
    } else {
        // Not repeated before the next login.
        KVO_LOG(getLogChannel(), logging::ERROR, "Subscribing of '%' failed!", filter);
    }
}

void JournalManager::setClientConfigImpl(const std::string& endpointUuid)
{
    // The id is only stored; a subscription made under an older id stays until the next login.
    endpointId_ = endpointUuid;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Received endpointId = %",
            basic::printable(endpointId_, LOGGED_ID_LENGTH));
}

void JournalManager::onJournalChanged(const TopicValues&, const Payload&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Received journal changed via mqtt!");
    // The topic values and payload are not read: any message triggers a full reload and a
    // notifyReqJournalEntryList.
    reqJournalEntryListImpl();
}

void JournalManager::onImageDataChanged()
{
    // Marks are reset first because markJournalEntriesWithImages only ever sets hasImage; an image
    // removed on the server would otherwise stay marked.
    for (JournalEntry& entry : journal_)
        entry.hasImage = false;
    // This also fetches images_ anew. On failure every mark stays false and KVO_FAILED is sent.
    const bool ok = findImageForCall();
    notifications_->notifyReqJournalEntryList(statusOf(ok), journal_);
}

void JournalManager::onPhonebookChanged()
{
    // Only a successful naming is announced; without a phone book or contacts, nothing is sent.
    if (fillContactNames())
        notifications_->notifyReqJournalEntryList(core::NotificationStatus::KVO_OK, journal_);
}

void JournalManager::forgetSubscription()
{
    // Only the remembered filter is dropped; no unsubscribe is sent to the MQTT connector.
    subscribedTopic_.clear();
}

bool JournalManager::fillContactNames()
{
    if (phoneBook_ == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Phonebook manager not found!.");
        return false;
    }
    std::vector<phonebook_data_types::PhonebookContact> contacts;
    bool present = false;
    phoneBook_->getPhoneBookContacts(contacts, present);
    // present false counts as a failure and leaves the names in the journal unchanged.
    if (!present)
        return false;
    nameJournalEntries(journal_, contacts);
    return true;
}

bool JournalManager::findImageForCall()
{
    client_data_types::Statuscode status(client_data_types::Statuscode::UNDEFINED);
    // images_ is filled by the server request. On any status other than OK the journal is not
    // marked.
    serverInterface_->getImageList(images_, status);
    if (status != client_data_types::Statuscode::OK)
        return false;
    markJournalEntriesWithImages(journal_, images_);
    return true;
}

// The name and contact id of every entry are reset first, so an entry whose contact is gone loses
// its old name. Numbers are compared after removeNumberSeparators on both sides, and the first
// contact in vector order with a matching number wins. The name is first name, a space and last
// name, so a contact with only a last name gives a leading space.
void nameJournalEntries(std::vector<JournalEntry>& journal,
                        const std::vector<phonebook_data_types::PhonebookContact>& contacts)
{
    for (JournalEntry& entry : journal) {
        entry.displayName.clear();
        entry.contactId.clear();
        const std::string number = kvoMedia::removeNumberSeparators(entry.callNumber);
        // A call without a number (anonymous, withheld) is nobody's.
        if (number.empty())
            continue;
        bool named = false;
        for (const auto& contact : contacts) {
            for (const auto& phoneEntry : contact.entries_) {
                if (kvoMedia::removeNumberSeparators(phoneEntry.callnumber_) == number) {
                    entry.displayName = contact.firstname_ + " " + contact.lastname_;
                    entry.contactId = contact.id_;
                    named = true;
                    // The break leaves the entry loop, and the named check below leaves the
                    // contact loop, so the first match is kept.
                    break;
                }
            }
            if (named)
                break;
        }
    }
}

// Only sets hasImage to true and never clears it; clearing is left to the caller, as
// onImageDataChanged does.
void markJournalEntriesWithImages(std::vector<JournalEntry>& journal,
                                  const std::vector<core::ImageListItem>& images)
{
    // An entry without a call id belongs to no call, and an image without one to none.
    const auto ofCall = [](const JournalEntry& entry, const core::ImageListItem& image) {
        return entry.callId != types::CompactUuid() && image.callId == entry.callId;
    };
    // Each marked call once, then each of its images.
    for (JournalEntry& entry : journal) {
        // Each entry is tested against every image, so the cost grows with entries times images,
        // in this pass and in the next.
        const bool found = std::any_of(images.begin(), images.end(),
                                       [&](const core::ImageListItem& image) {
                                           return ofCall(entry, image);
                                       });
        if (found) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Found for call %.",
                    callIdText(entry.callId));
            entry.hasImage = true;
        }
    }
    // This second pass only logs each matching image and changes nothing.
    for (const JournalEntry& entry : journal) {
        for (const core::ImageListItem& image : images) {
            if (ofCall(entry, image))
                KVO_LOG(getLogChannel(), logging::DEBUG, "Found image with id % for call %.",
                        image.id, callIdText(image.callId));
        }
    }
}

} // namespace gui_base
} // namespace morl2_client
