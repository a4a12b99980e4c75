#pragma once
// The phone book as the other managers and the command sink use it.
//
// Threads: any thread. The three look-ups answer on the caller's thread from the contact list
// the phone book manager published last, without waiting for its worker; when the manager does
// not run they return at once and their outputs keep the values the caller gave them. The
// other operations only queue their request. An implementation never calls back into its
// caller.

#include <phone_data_types/phone_data_types.h>
#include <phonebook_data_types/phonebook_data_types.h>

#include <string>
#include <vector>

namespace morl2_client {
namespace gui_base {

class IPhoneBookManager
{
public:
    virtual ~IPhoneBookManager() = default;

    // Loads the directories and contacts from the gateway again.
    virtual void reqPhoneBookContactList() = 0;
    // A copy of every contact; `ok` true once copied.
    virtual void getPhoneBookContacts(std::vector<phonebook_data_types::PhonebookContact>& contacts,
                                      bool& ok) = 0;
    // The found contact's first and last name, joined by one blank when both are set; `found`
    // false and `displayName` unchanged otherwise.
    virtual void getDisplayNameByCallnumber(const std::string& callNumber,
                                            std::string& displayName, bool& found) = 0;
    // `phoneBookPresent`: the phone book holds a contact at all. `found`: a contact has a call
    // number equal to `callNumber` without separators; it is then copied into `contact`,
    // which otherwise keeps its values.
    virtual void findContactByCallnumber(const std::string& callNumber,
                                         phonebook_data_types::PhonebookContact& contact,
                                         bool& phoneBookPresent, bool& found) = 0;
    virtual void clearPhoneBook() = 0;
    virtual void addPhoneBookContact(const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void setPhoneBookContact(const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void deletePhoneBookContact(const phonebook_data_types::PhonebookContact& contact) = 0;
    // The contact of that call number, reported to the GUI.
    virtual void reqPhoneBookContactByCallnumber(const phone_data_types::Extension& extension) = 0;
};

} // namespace gui_base
} // namespace morl2_client
