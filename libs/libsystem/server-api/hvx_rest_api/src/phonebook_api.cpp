/*
 * Works with the gateway's phone book. Each *Rest method builds one path, fills its placeholders,
 * runs one request and throws CommunicationErrorEx on failure. The operations catch that, log it
 * at DEBUG while transfers are being aborted and at ERROR otherwise, and return false. Contacts
 * are translated from reply DTOs with their entries unmarked. Favourite marks then come from the
 * gateway's favourites list or are copied from the caller's contact by call number and type.
 * Favourites are separate gateway records, so adding or updating a contact is followed by creating
 * or deleting them.
 */
#include <hvx_rest_api/phonebook_api.h>

#include <hvx_rest_api/hvx_rest_api_log.h>

#include <basic/printable.h>

#include <http_client/http_request.h>
#include <http_utils/http_constants.h>
#include <rest_client/json_input_policy.h>
#include <rest_client/json_output_policy.h>
#include <rest_data_types/rest_paths.h>

#include <algorithm>
#include <set>

namespace hvx_rest_api {

namespace pb = phonebook_service_rest_api_def::phonebook;
using phonebook_data_types::PhonebookContact;
using phonebook_data_types::PhonebookContactType;
using phonebook_data_types::PhonebookEntry;

namespace {

// Origin value stored in every contact built here from a gateway reply.
constexpr int ORIGIN_GATEWAY = 3;

// Unknown type text is logged and mapped to DEFAULT, so one odd contact does not fail a whole
// list.
PhonebookContactType::Value contactType(const std::string& text)
{
    try {
        return PhonebookContactType::fromString(text);
    } catch (const PhonebookContactType::Exception&) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Unknown phone book contact type '%'!",
                basic::forLog(text));
        return PhonebookContactType::DEFAULT;
    }
}

// Appends the reply's non-null entries with the favourite flag false and keeps the entries already
// in target; the callers set the marks afterwards.
void appendEntries(const pb::Contact& reply, PhonebookContact& target)
{
    for (const auto& entry : reply.entries->getElements()) {
        if (entry->isNull()) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Null entry of contact '%' skipped!",
                    basic::forLog(reply.id->value()));
            continue;
        }
        KVO_LOG(getLogChannel(), logging::TRACE, "ADDING ENTRY '%'!",
                basic::forLog(entry->callnumber->value()));
        target.entries_.emplace_back(entry->id->value(), entry->type->value(),
                                     entry->callnumber->value(), false);
    }
}

// A request that failed because the client aborts its transfers (it shuts down) is no fault.
logging::logLvl_t failureLevel()
{
    return http_client::transferAbort().aborted() ? logging::DEBUG : logging::ERROR;
}

// Runs one request whose reply is needed; a failed request or a missing reply is logged and
// gives nullptr.
template <class Call>
auto fetchReply(Call call, const char* failure) -> decltype(call())
{
    // Starts as an empty shared_ptr, so a caught failure and a missing reply both reach the caller
    // as nullptr; exceptions other than CommunicationErrorEx pass through.
    decltype(call()) reply;
    try {
        reply = call();
    } catch (const rest_client::CommunicationErrorEx&) {
        KVO_LOG(getLogChannel(), failureLevel(), failure);
        return nullptr;
    }
    if (!reply)
        KVO_LOG(getLogChannel(), logging::ERROR, "No valid reply!");
    return reply;
}

// Runs one request without a reply body; a failure is logged and gives false.
template <class Call>
bool succeeds(Call call, const char* failure)
{
    try {
        call();
        return true;
    } catch (const rest_client::CommunicationErrorEx&) {
        KVO_LOG(getLogChannel(), failureLevel(), failure);
        return false;
    }
}

} // namespace

// ---- REST calls ----

std::shared_ptr<pb::Directories> PhonebookApi::getDirectoriesRest()
{
    // GET of the directory list; returns the parsed DTO, possibly null, or throws through run().
    KVO_LOG(getLogChannel(), logging::TRACE, "getDirectoriesRest() begin");
    auto adapter =
        rest_client::createRequestAdapter<rest_client::JsonOutputPolicy<pb::Directories>>(
            http::method::GET, url(path(rest_paths::PHONEBOOK_DIRECTORIES)), timeoutMs_,
            authorizationPolicy_, encryptionPolicy_);
    run(*adapter, http::method::GET, rest_paths::PHONEBOOK_DIRECTORIES.toString(true));
    KVO_LOG(getLogChannel(), logging::TRACE, "getDirectoriesRest() end");
    return adapter->getOutputPolicy().getDto();
}

std::shared_ptr<pb::Contacts> PhonebookApi::getContactsRest()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "getContactsRest() begin");
    // The full URL is built once so that it can be logged and then reused for the adapter.
    const network::Url target = url(path(rest_paths::PHONEBOOK_CONTACTS));
    KVO_LOG(getLogChannel(), logging::TRACE, "URL: '%'", target.toString());
    auto adapter = rest_client::createRequestAdapter<rest_client::JsonOutputPolicy<pb::Contacts>>(
        http::method::GET, target, timeoutMs_, authorizationPolicy_, encryptionPolicy_);
    run(*adapter, http::method::GET, rest_paths::PHONEBOOK_CONTACTS.toString(true));
    KVO_LOG(getLogChannel(), logging::TRACE, "getContactsRest() end");
    return adapter->getOutputPolicy().getDto();
}

std::shared_ptr<pb::Favorites> PhonebookApi::getFavoritesRest()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "getFavoritesRest() begin");
    auto adapter = rest_client::createRequestAdapter<rest_client::JsonOutputPolicy<pb::Favorites>>(
        http::method::GET, url(path(rest_paths::PHONEBOOK_FAVORITES)), timeoutMs_,
        authorizationPolicy_, encryptionPolicy_);
    run(*adapter, http::method::GET, rest_paths::PHONEBOOK_FAVORITES.toString(true));
    KVO_LOG(getLogChannel(), logging::TRACE, "getFavoritesRest() end");
    return adapter->getOutputPolicy().getDto();
}

// POST of a new contact into one directory; an unusable directoryId throws from fill() before any
// request, and fetchReply reports that as a failed add.
std::shared_ptr<pb::Contact> PhonebookApi::createContactRest(const std::string& directoryId,
                                                             const pb::Contact_create& body)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "createContactRest() begin");
    types::Uri requestPath = path(rest_paths::PHONEBOOK_DIRECTORY_CONTACTS);
    fill(requestPath, rest_paths::param::DIRECTORY_ID, directoryId, http::method::POST);
    const network::Url target = url(requestPath);
    KVO_LOG(getLogChannel(), logging::TRACE, "url = '%'", target.toString());
    auto adapter =
        rest_client::createRequestAdapter<rest_client::JsonInputPolicy<pb::Contact_create>,
                                          rest_client::JsonOutputPolicy<pb::Contact>>(
            http::method::POST, target, timeoutMs_, &body, authorizationPolicy_, encryptionPolicy_);
    run(*adapter, http::method::POST, requestPath.toString(true));
    KVO_LOG(getLogChannel(), logging::TRACE, "createContactRest() end");
    return adapter->getOutputPolicy().getDto();
}

// PUT replacing one contact; both ids go through fill(), so an empty contact id throws before a
// request is sent.
std::shared_ptr<pb::Contact> PhonebookApi::updateContactRest(const std::string& directoryId,
                                                             const std::string& contactId,
                                                             const pb::Contact_update& body)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "updateContactRest() begin");
    types::Uri requestPath = path(rest_paths::PHONEBOOK_DIRECTORY_CONTACT);
    fill(requestPath, rest_paths::param::DIRECTORY_ID, directoryId, http::method::PUT);
    fill(requestPath, rest_paths::param::CONTACT_ID, contactId, http::method::PUT);
    auto adapter =
        rest_client::createRequestAdapter<rest_client::JsonInputPolicy<pb::Contact_update>,
                                          rest_client::JsonOutputPolicy<pb::Contact>>(
            http::method::PUT, url(requestPath), timeoutMs_, &body, authorizationPolicy_,
            encryptionPolicy_);
    run(*adapter, http::method::PUT, requestPath.toString(true));
    KVO_LOG(getLogChannel(), logging::TRACE, "updateContactRest() end");
    return adapter->getOutputPolicy().getDto();
}

void PhonebookApi::deleteContactRest(const std::string& directoryId, const std::string& contactId)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "deleteContactRest() begin");
    types::Uri requestPath = path(rest_paths::PHONEBOOK_DIRECTORY_CONTACT);
    fill(requestPath, rest_paths::param::DIRECTORY_ID, directoryId, http::method::DELETE);
    fill(requestPath, rest_paths::param::CONTACT_ID, contactId, http::method::DELETE);
    auto adapter = rest_client::createRequestAdapter<rest_client::NoOutputPolicy>(
        http::method::DELETE, url(requestPath), timeoutMs_, authorizationPolicy_,
        encryptionPolicy_);
    run(*adapter, http::method::DELETE, requestPath.toString(true));
    KVO_LOG(getLogChannel(), logging::TRACE, "deleteContactRest() end");
}

// POST of a favourite to the collection; no reply body is read, so this method does not give the
// new favourite's id.
void PhonebookApi::createFavoriteRest(const pb::Favorite_update& body)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "createFavoriteRest() begin");
    const types::Uri requestPath = path(rest_paths::PHONEBOOK_FAVORITES);
    auto adapter =
        rest_client::createRequestAdapter<rest_client::JsonInputPolicy<pb::Favorite_update>,
                                          rest_client::NoOutputPolicy>(
            http::method::POST, url(requestPath), timeoutMs_, &body, authorizationPolicy_,
            encryptionPolicy_);
    run(*adapter, http::method::POST, requestPath.toString(true));
    KVO_LOG(getLogChannel(), logging::TRACE, "createFavoriteRest() end");
}

// DELETE of one favourite by the favourite's own id, not by its entry id.
void PhonebookApi::deleteFavoriteRest(const std::string& favoriteId)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "deleteFavoriteRest() begin");
    types::Uri requestPath = path(rest_paths::PHONEBOOK_FAVORITE);
    fill(requestPath, rest_paths::param::FAVORITE_ID, favoriteId, http::method::DELETE);
    auto adapter = rest_client::createRequestAdapter<rest_client::NoOutputPolicy>(
        http::method::DELETE, url(requestPath), timeoutMs_, authorizationPolicy_,
        encryptionPolicy_);
    run(*adapter, http::method::DELETE, requestPath.toString(true));
    KVO_LOG(getLogChannel(), logging::TRACE, "deleteFavoriteRest() end");
}

// ---- operations ----

bool PhonebookApi::getDirectories(
    std::vector<phonebook_data_types::PhonebookDirectory>& directories)
{
    const auto reply =
        fetchReply([this] { return getDirectoriesRest(); }, "Getting directories failed!");
    if (!reply)
        return false;
    // Directories are appended; a missing writable or standard flag counts as false.
    for (const auto& dto : reply->directories->getElements()) {
        if (dto->isNull()) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Null directory skipped!");
            continue;
        }
        phonebook_data_types::PhonebookDirectory directory;
        directory.id = dto->id->value();
        directory.name = dto->name->value();
        directory.writable = dto->writable->getOptional().value_or(false);
        directory.standard = dto->standard->getOptional().value_or(false);
        KVO_LOG(getLogChannel(), logging::TRACE, "ADDING DIRECTORY '%'!",
                basic::forLog(directory.name));
        directories.push_back(std::move(directory));
    }
    return true;
}

bool PhonebookApi::getContacts(std::vector<PhonebookContact>& contacts)
{
    // Contacts are appended to whatever the vector already holds, and the marks below are applied
    // to every contact in it, including ones there before the call.
    const auto reply = fetchReply([this] { return getContactsRest(); }, "Getting contacts failed!");
    if (!reply)
        return false;
    for (const auto& dto : reply->contacts->getElements()) {
        if (dto->isNull()) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Null contact skipped!");
            continue;
        }
        PhonebookContact contact(dto->firstname->value(), dto->lastname->value(),
                                 dto->company->value(), contactType(dto->type->value()),
                                 ORIGIN_GATEWAY, dto->id->value());
        appendEntries(*dto, contact);
        // The directory id comes from each contact's nested directory object.
        contact.directoryId_ = dto->directory->id->value();
        KVO_LOG(getLogChannel(), logging::TRACE, "ADDING CONTACT '%'!", basic::forLog(contact.id_));
        contacts.push_back(std::move(contact));
    }
    for (const auto& contact : contacts)
        for (const auto& entry : contact.entries_)
            KVO_LOG(getLogChannel(), logging::DEBUG, "Got contact entry '%'",
                    basic::forLog(entry.id_));

    // Favourites are fetched only once all contacts are in place, because one favourite list
    // covers the entries of every contact.
    std::shared_ptr<pb::Favorites> favorites;
    // When this request fails, the contacts are kept unmarked and the call still returns true.
    try {
        favorites = getFavoritesRest();
    } catch (const rest_client::CommunicationErrorEx&) {
        KVO_LOG(getLogChannel(), failureLevel(), "Getting favorites failed!");
        return true;
    }
    if (!favorites) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No valid reply!");
        return false;
    }
    // Entry ids that have a favourite on the gateway, with null favourites skipped. Marks are only
    // set to true here, since appendEntries left every new entry unmarked.
    std::set<std::string> marked;
    for (const auto& favorite : favorites->favorites->getElements())
        if (!favorite->isNull())
            marked.insert(favorite->entry->id->value());
    for (auto& contact : contacts) {
        for (auto& entry : contact.entries_) {
            if (marked.count(entry.id_)) {
                entry.favorite_ = true;
                KVO_LOG(getLogChannel(), logging::TRACE, "ENTRY '%' is favorite!",
                        basic::forLog(entry.id_));
            }
        }
    }
    return true;
}

// Overwrites type, id, names, company and origin, appends the reply's entries after any already in
// target, and leaves directoryId_ as it was.
void PhonebookApi::fillContact(const pb::Contact& reply, PhonebookContact& target)
{
    target.type_ = contactType(reply.type->value());
    target.id_ = reply.id->value();
    target.firstname_ = reply.firstname->value();
    target.lastname_ = reply.lastname->value();
    target.company_ = reply.company->value();
    target.origin_ = ORIGIN_GATEWAY;
    appendEntries(reply, target);
    KVO_LOG(getLogChannel(), logging::TRACE, "ADDED CONTACT '%'!",
            basic::forLog(target.firstname_));
}

// Each source entry claims at most one target entry: the same position first, else the first
// untaken match anywhere, so two equal source entries map to two distinct targets. Example: from =
// [A(1, t1, marked), B(2, t2)] and to = [B'(2, t2), A'(1, t1)]. For i=0 position 0 does not match,
// so the scan takes 1 and A' is marked. For i=1 position 1 is taken, so the scan takes 0 and B'
// stays unmarked. Target entries that are never matched keep their flag.
void PhonebookApi::copyFavoriteMarks(const PhonebookContact& from, PhonebookContact& to)
{
    const auto same = [](const PhonebookEntry& a, const PhonebookEntry& b) {
        return a.callnumber_ == b.callnumber_ && a.type_ == b.type_;
    };
    std::vector<bool> taken(to.entries_.size(), false);
    for (std::size_t i = 0; i < from.entries_.size(); ++i) {
        const PhonebookEntry& source = from.entries_[i];
        std::size_t match = to.entries_.size();
        if (i < to.entries_.size() && !taken[i] && same(source, to.entries_[i])) {
            match = i;
        } else {
            for (std::size_t j = 0; j < to.entries_.size(); ++j) {
                if (!taken[j] && same(source, to.entries_[j])) {
                    match = j;
                    break;
                }
            }
        }
        // A match equal to the size means no target entry was found; only a lost mark is logged.
        if (match == to.entries_.size()) {
            if (source.favorite_)
                KVO_LOG(getLogChannel(), logging::ERROR,
                        "No entry '%' in the gateway's reply: favourite mark not copied!",
                        basic::forLog(source.callnumber_));
            continue;
        }
        taken[match] = true;
        to.entries_[match].favorite_ = source.favorite_;
    }
}

bool PhonebookApi::addContact(const std::string& directoryId, const PhonebookContact& contact,
                              PhonebookContact& created)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "addContact '%'", basic::forLog(contact.id_));
    // The create body carries the names, the company and each entry's number and type; local entry
    // ids and favourite flags are not sent.
    pb::Contact_create body("contact_create");
    *body.firstname = contact.firstname_;
    *body.lastname = contact.lastname_;
    *body.company = contact.company_;
    for (const auto& entry : contact.entries_) {
        pb::Entry_create_update element("entry_create_update");
        *element.callnumber = entry.callnumber_;
        *element.type = entry.type_;
        body.entries->add(element);
    }
    const auto reply =
        fetchReply([&] { return createContactRest(directoryId, body); }, "Adding contact failed!");
    if (!reply)
        return false;
    // created is filled from the reply, so its entries carry the gateway's new ids, which the
    // favourites below need.
    fillContact(*reply, created);
    for (const auto& entry : created.entries_)
        KVO_LOG(getLogChannel(), logging::DEBUG, "Added contact entry '%'",
                basic::forLog(entry.id_));
    copyFavoriteMarks(contact, created);
    // Returns false at the first favourite that cannot be created; the contact is already on the
    // gateway by then, and favourites created before that point stay.
    for (const auto& entry : created.entries_) {
        if (entry.favorite_ && !createFavorite(entry.id_))
            return false;
    }
    return true;
}

bool PhonebookApi::setContact(const std::string& directoryId, const PhonebookContact& contact,
                              PhonebookContact& updated)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "setContact '%'", basic::forLog(contact.id_));
    pb::Contact_update body("contact_update");
    *body.firstname = contact.firstname_;
    *body.lastname = contact.lastname_;
    *body.company = contact.company_;
    for (const auto& entry : contact.entries_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Found contact entry '%'",
                basic::forLog(entry.id_));
        pb::Entry_update_with_id element("entry_update_with_id");
        if (entry.id_.empty() || entry.id_ == "0")
            element.id->setNull(); // new to the gateway
        else
            *element.id = entry.id_;
        *element.callnumber = entry.callnumber_;
        *element.type = entry.type_;
        body.entries->add(element);
    }
    bool updatedOk = false;
    try {
        const auto reply = updateContactRest(directoryId, contact.id_, body);
        if (reply) {
            fillContact(*reply, updated);
            updatedOk = true;
        } else {
            KVO_LOG(getLogChannel(), logging::ERROR, "No valid reply!");
        }
    } catch (const rest_client::CommunicationErrorEx&) {
        KVO_LOG(getLogChannel(), failureLevel(), "Updating contact failed!");
    }
    // After a failed update the caller's contact is synchronised with its ids and marks as they
    // stand, and that result is discarded.
    if (!updatedOk) {
        syncFavorites(contact);
        return false;
    }
    // On success the marks move to updated first, because only there do new entries have gateway
    // ids, and syncFavorites matches favourites by entry id.
    copyFavoriteMarks(contact, updated);
    return syncFavorites(updated);
}

// The parameters are copies, captured by reference in a lambda that runs within this call.
bool PhonebookApi::deleteContact(std::string directoryId, std::string contactId)
{
    return succeeds([&] { deleteContactRest(directoryId, contactId); }, "Deleting contact failed!");
}

// Sends only the entry id; true when the POST did not throw.
bool PhonebookApi::createFavorite(const std::string& entryId)
{
    pb::Favorite_update body("favorite_update");
    *body.entryId = entryId;
    return succeeds([&] { createFavoriteRest(body); }, "Adding favorite failed!");
}

bool PhonebookApi::deleteFavorite(const std::string& favoriteId)
{
    return succeeds([&] { deleteFavoriteRest(favoriteId); }, "Deleting favorite failed!");
}

// Example: entries e1 (marked), e2 and e3 (marked); gateway favourites f1 for e1, f2 for e2 and f9
// for another contact's entry. wanted and toCreate both start as [e1, e3]. f1 is wanted, so e1
// leaves toCreate; f2 is ours but unmarked, so f2 goes to toDelete; f9 is skipped. Then e3 is
// created and f2 deleted.
bool PhonebookApi::syncFavorites(const PhonebookContact& contact)
{
    const auto favorites =
        fetchReply([this] { return getFavoritesRest(); }, "Getting favorites failed!");
    if (!favorites)
        return false;
    std::vector<std::string> wanted;
    for (const auto& entry : contact.entries_)
        if (entry.favorite_)
            wanted.push_back(entry.id_);
    std::vector<std::string> toCreate = wanted;
    std::vector<std::string> toDelete;
    for (const auto& favorite : favorites->favorites->getElements()) {
        if (favorite->isNull())
            continue;
        const std::string entryId = favorite->entry->id->value();
        // Only favourites whose entry belongs to this contact are touched, matched by entry id.
        const bool ours =
            std::any_of(contact.entries_.begin(), contact.entries_.end(),
                        [&entryId](const PhonebookEntry& entry) { return entry.id_ == entryId; });
        if (!ours)
            continue; // another contact's favourite
        // Several favourites for one wanted entry each just remove it from toCreate, so none of
        // them is deleted.
        if (std::find(wanted.begin(), wanted.end(), entryId) != wanted.end())
            toCreate.erase(std::remove(toCreate.begin(), toCreate.end(), entryId), toCreate.end());
        else
            toDelete.push_back(favorite->id->value());
    }
    // Creations run before deletions, and both stop at the first failure, leaving the changes made
    // so far in place.
    for (const auto& entryId : toCreate)
        if (!createFavorite(entryId))
            return false;
    for (const auto& favoriteId : toDelete)
        if (!deleteFavorite(favoriteId))
            return false;
    return true;
}

} // namespace hvx_rest_api
