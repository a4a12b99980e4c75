/*
 * Describes the call journal's reply as DTO records: `JournalEntries` holds an array under
 * "entries", and each `JournalEntry` has eight members. Every member, including the call id, call
 * type and state, is held as text; turning them into UUIDs and enumerations is left to the reader
 * of these records. The names given to `addMember` are the JSON keys, so a reply must use them
 * exactly.
 */
#pragma once
// The call journal as the gateway's phone service writes it. Every member is required; a JSON
// null leaves it unset.

#include <dto/array.h>
#include <dto/structure.h>
#include <dto/value.h>

#include <string>

namespace phone_service_rest_api_def {
namespace phone {

class JournalEntry : public dto::Structure<JournalEntry>
{
public:
    // An object without one of these keys fails the read, as the journal test's "missing member"
    // row, which lacks "timestamp", shows.
    explicit JournalEntry(const std::string& name = "journalEntry", const bool& optional = false)
        : Structure(name, optional)
        , id(addMember<dto::Value<std::string>>("id"))
        , callId(addMember<dto::Value<std::string>>("callId"))
        , callType(addMember<dto::Value<std::string>>("callType"))
        , callDirection(addMember<dto::Value<std::string>>("callDirection"))
        , callNumber(addMember<dto::Value<std::string>>("callNumber"))
        , groupAcceptPartnerCallNumber(
              addMember<dto::Value<std::string>>("groupAcceptPartnerCallNumber"))
        , timestamp(addMember<dto::Value<std::string>>("timestamp"))
        , state(addMember<dto::Value<std::string>>("state"))
    {
    }
    dto::MemberPtr<dto::Value<std::string>> id;
    dto::MemberPtr<dto::Value<std::string>> callId;
    dto::MemberPtr<dto::Value<std::string>> callType;
    dto::MemberPtr<dto::Value<std::string>> callDirection;
    dto::MemberPtr<dto::Value<std::string>> callNumber;
    dto::MemberPtr<dto::Value<std::string>> groupAcceptPartnerCallNumber;
    dto::MemberPtr<dto::Value<std::string>> timestamp;
    dto::MemberPtr<dto::Value<std::string>> state;
};

class JournalEntries : public dto::Structure<JournalEntries>
{
public:
    // The array may hold null elements, which the journal test expects to be skipped with an error
    // line rather than fail the read.
    explicit JournalEntries(const std::string& name = "journalEntries",
                            const bool& optional = false)
        : Structure(name, optional)
        , entries(addMember<dto::Array<JournalEntry>>("entries"))
    {
    }
    dto::MemberPtr<dto::Array<JournalEntry>> entries;
};

} // namespace phone
} // namespace phone_service_rest_api_def
