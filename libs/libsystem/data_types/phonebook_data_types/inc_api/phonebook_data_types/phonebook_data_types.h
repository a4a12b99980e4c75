#pragma once
// The client's own phone-book records, filled from the gateway's replies and sent back to it.

#include <exception>
#include <string>
#include <vector>

namespace phonebook_data_types {

class PhonebookContactType
{
public:
    enum Value { DOOR = 0, INTERNAL = 1, GROUP = 2, DEFAULT = 3 };

    class Exception : public std::exception
    {
    public:
        explicit Exception(std::string message)
            : message_(std::move(message))
        {
        }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    // "DOOR", "INTERNAL", "GROUP", "DEFAULT", compared exactly; anything else throws.
    static Value fromString(const std::string& text);
    static std::string toString(Value value);
};

struct PhonebookEntry
{
    PhonebookEntry() = default;
    PhonebookEntry(std::string id, std::string type, std::string callnumber, bool favorite)
        : id_(std::move(id))
        , type_(std::move(type))
        , callnumber_(std::move(callnumber))
        , favorite_(favorite)
    {
    }
    std::string getId() const { return id_; }
    std::string getType() const { return type_; }
    std::string getCallnumber() const { return callnumber_; }

    std::string id_;
    std::string type_; // the entry type as the gateway names it
    std::string callnumber_;
    bool favorite_ = false;
};

struct PhonebookContact
{
    PhonebookContact() = default;
    PhonebookContact(std::string firstname, std::string lastname, std::string company,
                     PhonebookContactType::Value type, int origin, std::string id)
        : id_(std::move(id))
        , firstname_(std::move(firstname))
        , lastname_(std::move(lastname))
        , company_(std::move(company))
        , type_(type)
        , origin_(origin)
    {
    }

    std::string id_;
    std::string directoryId_;
    std::string firstname_;
    std::string lastname_;
    std::string company_;
    std::vector<PhonebookEntry> entries_;
    PhonebookContactType::Value type_ = PhonebookContactType::DEFAULT;
    int origin_ = 0; // 3: from or for the gateway
};

// Entries are equal when type, call number and favourite mark are; the entry id does not count.
bool operator==(const PhonebookEntry& left, const PhonebookEntry& right);
bool operator!=(const PhonebookEntry& left, const PhonebookEntry& right);
// Contacts are equal when id, directory id, names, company, type, origin and the entries (in
// order, as above) are. The first unequal entry is logged (module "PHSDT", INFO) with both
// entries.
bool operator==(const PhonebookContact& left, const PhonebookContact& right);
bool operator!=(const PhonebookContact& left, const PhonebookContact& right);

struct PhonebookDirectory
{
    std::string id;
    std::string name;
    bool writable = false;
    bool standard = false;
};

} // namespace phonebook_data_types
