/*
 * Declares the phone-book records as dto::Structure subclasses. Each one registers its JSON
 * members with addMember in its constructor and keeps the returned MemberPtr handles as public
 * fields, which callers use to read and write values. Records nest by registering another
 * Structure, or a dto::Array of one, as a member, so a translator walking a Contacts reaches each
 * Contact, then its directory and its entries list. The create and update variants register fewer
 * members than, or the same members as, the records they mirror, under other default names. The
 * clearest difference is whether their entries carry an id.
 */
#pragma once
// The phone-book service's JSON bodies. Every member is required and written in the order
// registered; a JSON null leaves a text or flag unset (read as "" or false).

#include <dto/array.h>
#include <dto/structure.h>
#include <dto/value.h>

#include <string>

namespace phonebook_service_rest_api_def {
namespace phonebook {

using Text = dto::MemberPtr<dto::Value<std::string>>;
using Flag = dto::MemberPtr<dto::Value<bool>>;

class Entry : public dto::Structure<Entry>
{
public:
    // name is the key this record has when it is a member of another record; optional is handed to
    // Structure unchanged. The addMember calls run in the order the fields are declared, not the
    // order the initializers are written, so field order is the JSON member order.
    explicit Entry(const std::string& name = "entry", const bool& optional = false)
        : Structure(name, optional)
        , id(addMember<dto::Value<std::string>>("id"))
        , callnumber(addMember<dto::Value<std::string>>("callnumber"))
        , type(addMember<dto::Value<std::string>>("type"))
    {
    }
    Text id;
    Text callnumber;
    Text type;
};

class Entry_create_update : public dto::Structure<Entry_create_update>
{
public:
    // This is Entry without id, so an entry written with it never has an id member.
    explicit Entry_create_update(const std::string& name = "entry_create_update",
                                 const bool& optional = false)
        : Structure(name, optional)
        , callnumber(addMember<dto::Value<std::string>>("callnumber"))
        , type(addMember<dto::Value<std::string>>("type"))
    {
    }
    Text callnumber;
    Text type;
};

class Entry_update_with_id : public dto::Structure<Entry_update_with_id>
{
public:
    // Registers the same three members as Entry. A new entry is sent with id->setNull(), which
    // writes "id":null, while a known entry carries its id string, as
    // RequestBodiesAreWrittenInMemberOrderWithNullIds checks.
    explicit Entry_update_with_id(const std::string& name = "entry_update_with_id",
                                  const bool& optional = false)
        : Structure(name, optional)
        , id(addMember<dto::Value<std::string>>("id"))
        , callnumber(addMember<dto::Value<std::string>>("callnumber"))
        , type(addMember<dto::Value<std::string>>("type"))
    {
    }
    Text id;
    Text callnumber;
    Text type;
};

class Contact : public dto::Structure<Contact>
{
public:
    // Holds only the id of the contact's directory. Inside Contact it hides phonebook::Directory,
    // so the addMember<Directory> below registers this one-member record.
    class Directory : public dto::Structure<Directory>
    {
    public:
        explicit Directory(const std::string& name = "directory", const bool& optional = false)
            : Structure(name, optional)
            , id(addMember<dto::Value<std::string>>("id"))
        {
        }
        Text id;
    };

    // A JSON null for directory reads as a null nested record whose id is "". A null entries fails
    // with "JSON value is no array!", while an empty array is accepted.
    explicit Contact(const std::string& name = "contact", const bool& optional = false)
        : Structure(name, optional)
        , id(addMember<dto::Value<std::string>>("id"))
        , firstname(addMember<dto::Value<std::string>>("firstname"))
        , lastname(addMember<dto::Value<std::string>>("lastname"))
        , company(addMember<dto::Value<std::string>>("company"))
        , type(addMember<dto::Value<std::string>>("type"))
        , directory(addMember<Directory>("directory"))
        , entries(addMember<dto::Array<Entry>>("entries"))
    {
    }
    Text id;
    Text firstname;
    Text lastname;
    Text company;
    Text type;
    dto::MemberPtr<Directory> directory;
    dto::MemberPtr<dto::Array<Entry>> entries;
};

class Contact_create : public dto::Structure<Contact_create>
{
public:
    // A fresh record writes every text as "" and entries as [], because no member is left out of
    // the output.
    explicit Contact_create(const std::string& name = "contact_create",
                            const bool& optional = false)
        : Structure(name, optional)
        , firstname(addMember<dto::Value<std::string>>("firstname"))
        , lastname(addMember<dto::Value<std::string>>("lastname"))
        , company(addMember<dto::Value<std::string>>("company"))
        , entries(addMember<dto::Array<Entry_create_update>>("entries"))
    {
    }
    Text firstname;
    Text lastname;
    Text company;
    dto::MemberPtr<dto::Array<Entry_create_update>> entries;
};

class Contact_update : public dto::Structure<Contact_update>
{
public:
    // Entries are Entry_update_with_id, so each element can carry an existing id or an explicit
    // null.
    explicit Contact_update(const std::string& name = "contact_update",
                            const bool& optional = false)
        : Structure(name, optional)
        , firstname(addMember<dto::Value<std::string>>("firstname"))
        , lastname(addMember<dto::Value<std::string>>("lastname"))
        , company(addMember<dto::Value<std::string>>("company"))
        , entries(addMember<dto::Array<Entry_update_with_id>>("entries"))
    {
    }
    Text firstname;
    Text lastname;
    Text company;
    dto::MemberPtr<dto::Array<Entry_update_with_id>> entries;
};

class Contacts : public dto::Structure<Contacts>
{
public:
    explicit Contacts(const std::string& name = "contacts", const bool& optional = false)
        : Structure(name, optional)
        , contacts(addMember<dto::Array<Contact>>("contacts"))
    {
    }
    dto::MemberPtr<dto::Array<Contact>> contacts;
};

// Reading a non-bool for a Flag fails rather than converting it; for example, "writable":"yes"
// gives "'writable' is no bool!".
class Directory : public dto::Structure<Directory>
{
public:
    explicit Directory(const std::string& name = "directory", const bool& optional = false)
        : Structure(name, optional)
        , id(addMember<dto::Value<std::string>>("id"))
        , name(addMember<dto::Value<std::string>>("name"))
        , writable(addMember<dto::Value<bool>>("writable"))
        , standard(addMember<dto::Value<bool>>("standard"))
    {
    }
    Text id;
    Text name;
    Flag writable;
    Flag standard;
};

class Directories : public dto::Structure<Directories>
{
public:
    explicit Directories(const std::string& name = "directories", const bool& optional = false)
        : Structure(name, optional)
        , directories(addMember<dto::Array<Directory>>("directories"))
    {
    }
    dto::MemberPtr<dto::Array<Directory>> directories;
};

class Favorite : public dto::Structure<Favorite>
{
public:
    // Hides phonebook::Entry within Favorite, so the entry member below holds only an id, without
    // callnumber and type.
    class Entry : public dto::Structure<Entry>
    {
    public:
        explicit Entry(const std::string& name = "entry", const bool& optional = false)
            : Structure(name, optional)
            , id(addMember<dto::Value<std::string>>("id"))
        {
        }
        Text id;
    };

    explicit Favorite(const std::string& name = "favorite", const bool& optional = false)
        : Structure(name, optional)
        , id(addMember<dto::Value<std::string>>("id"))
        , entry(addMember<Entry>("entry"))
    {
    }
    Text id;
    dto::MemberPtr<Entry> entry;
};

class Favorite_update : public dto::Structure<Favorite_update>
{
public:
    // Its only key is written exactly as entryId, in camel case, unlike the other records' keys.
    explicit Favorite_update(const std::string& name = "favorite_update",
                             const bool& optional = false)
        : Structure(name, optional)
        , entryId(addMember<dto::Value<std::string>>("entryId"))
    {
    }
    Text entryId;
};

class Favorites : public dto::Structure<Favorites>
{
public:
    explicit Favorites(const std::string& name = "favorites", const bool& optional = false)
        : Structure(name, optional)
        , favorites(addMember<dto::Array<Favorite>>("favorites"))
    {
    }
    dto::MemberPtr<dto::Array<Favorite>> favorites;
};

} // namespace phonebook
} // namespace phonebook_service_rest_api_def
