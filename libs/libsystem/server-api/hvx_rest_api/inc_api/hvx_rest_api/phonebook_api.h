#pragma once
// The gateway's phone book: directories, contacts with their entries, and the favourites that
// follow the favourite marks of a contact's entries. Operations block their caller; they
// return false after an ERROR line and never throw for a failed request.

#include <hvx_rest_api/service_api.h>
#include <phone_service_rest_api_def/phonebook_records.h>
#include <phonebook_data_types/phonebook_data_types.h>

#include <memory>
#include <string>
#include <vector>

namespace hvx_rest_api {

class PhonebookApi : public ServiceApi
{
public:
    using ServiceApi::ServiceApi;

    bool getDirectories(std::vector<phonebook_data_types::PhonebookDirectory>& directories);
    // Appends every contact of the gateway with its directory id, then marks the entries that
    // have a favourite (over the whole list).
    bool getContacts(std::vector<phonebook_data_types::PhonebookContact>& contacts);
    // Creates the contact, fills `created` from the reply and creates a favourite for every
    // marked entry.
    bool addContact(const std::string& directoryId,
                    const phonebook_data_types::PhonebookContact& contact,
                    phonebook_data_types::PhonebookContact& created);
    // True only when the update and the favourite synchronisation both worked; the
    // favourites are synchronised also after a failed update.
    bool setContact(const std::string& directoryId,
                    const phonebook_data_types::PhonebookContact& contact,
                    phonebook_data_types::PhonebookContact& updated);
    bool deleteContact(std::string directoryId, std::string contactId);
    // Makes the gateway's favourites of this contact's entries match the entries' marks:
    // missing ones are created first, then stale ones deleted.
    bool syncFavorites(const phonebook_data_types::PhonebookContact& contact);

    bool createFavorite(const std::string& entryId);
    bool deleteFavorite(const std::string& favoriteId);

    std::shared_ptr<phonebook_service_rest_api_def::phonebook::Directories> getDirectoriesRest();
    std::shared_ptr<phonebook_service_rest_api_def::phonebook::Contacts> getContactsRest();
    std::shared_ptr<phonebook_service_rest_api_def::phonebook::Favorites> getFavoritesRest();
    std::shared_ptr<phonebook_service_rest_api_def::phonebook::Contact>
    createContactRest(const std::string& directoryId,
                      const phonebook_service_rest_api_def::phonebook::Contact_create& body);
    std::shared_ptr<phonebook_service_rest_api_def::phonebook::Contact>
    updateContactRest(const std::string& directoryId, const std::string& contactId,
                      const phonebook_service_rest_api_def::phonebook::Contact_update& body);
    void deleteContactRest(const std::string& directoryId, const std::string& contactId);
    void createFavoriteRest(const phonebook_service_rest_api_def::phonebook::Favorite_update& body);
    void deleteFavoriteRest(const std::string& favoriteId);

    // The reply's contact into `target` (entries appended, favourites cleared).
    static void fillContact(const phonebook_service_rest_api_def::phonebook::Contact& reply,
                            phonebook_data_types::PhonebookContact& target);
    // Copies the marks of `from`'s entries to `to`'s: entry i where `to`'s entry i has the same
    // call number and type, else the first entry not yet matched that has them.
    static void copyFavoriteMarks(const phonebook_data_types::PhonebookContact& from,
                                  phonebook_data_types::PhonebookContact& to);
};

} // namespace hvx_rest_api
