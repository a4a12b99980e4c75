/*
 * Two DTO records whose constructors register their members in the order of the written JSON keys,
 * with EntryList holding an array of Entry elements.
 */
#pragma once
// A reply record of the shape the gateway's list resources have, for tests, fuzzing and
// benchmarks of the adapter.

#include <dto/array.h>
#include <dto/structure.h>
#include <dto/value.h>

#include <string>

namespace rest_client_test {

class Entry : public dto::Structure<Entry>
{
public:
    // No member is registered as optional, so the JSON reader requires every key to be present in
    // each entry object.
    explicit Entry(const std::string& name = "entry", const bool& optional = false)
        : Structure(name, optional)
        , id(addMember<dto::Value<std::string>>("id"))
        , name(addMember<dto::Value<std::string>>("name"))
        , number(addMember<dto::Value<long long>>("number"))
        , favorite(addMember<dto::Value<bool>>("favorite"))
    {
    }
    dto::MemberPtr<dto::Value<std::string>> id;
    dto::MemberPtr<dto::Value<std::string>> name;
    dto::MemberPtr<dto::Value<long long>> number;
    dto::MemberPtr<dto::Value<bool>> favorite;
};

class EntryList : public dto::Structure<EntryList>
{
public:
    explicit EntryList(const std::string& name = "entryList", const bool& optional = false)
        : Structure(name, optional)
        , total(addMember<dto::Value<long long>>("total"))
        , entries(addMember<dto::Array<Entry>>("entries"))
    {
    }
    // Read and written as its own key; nothing here ties it to the number of entries.
    dto::MemberPtr<dto::Value<long long>> total;
    // Elements added by the reader or by add are default Entry objects, so each one is named
    // "entry".
    dto::MemberPtr<dto::Array<Entry>> entries;
};

} // namespace rest_client_test
