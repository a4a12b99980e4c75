/*
 * Declares the client-side call-journal entry and the types it is built from. Empty tag structs
 * give distinct `TypePromoter` types for journal entry ids, call ids and extensions, so ids of
 * different kinds are separate types. Each enumeration pairs its values with
 * `fromString`/`toString` and a nested `Exception` derived from `EnumException`, so a caller can
 * catch one enumeration's failure or any of them. `JournalEntry` is a plain record whose default
 * constructor gives fixed enum defaults.
 */
#pragma once
// The client's call-journal record and its three enumerations.

#include <basic/type_promoter.h>
#include <types/compact_uuid.h>

#include <exception>
#include <string>

namespace phone_data_types {

// Tags only name a type; they carry no data.
struct JournalEntryIdTag
{
};
struct CallIdTag
{
};
struct ExtensionTag
{
};
using JournalEntryId = basic::TypePromoter<std::string, JournalEntryIdTag>;
using CallId = basic::TypePromoter<types::CompactUuid, CallIdTag>;
using Extension = basic::TypePromoter<std::string, ExtensionTag>;

// The message is built once in the constructor and kept, so `what` returns a pointer that stays
// valid for the exception's lifetime.
class EnumException : public std::exception
{
public:
    EnumException(const std::string& text, const char* enumName);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Text forms compared whole and with case; any other text throws the nested Exception
// "'<text>' is not a valid representation for '<name>'!".
struct JournalEntryCallType
{
    enum Value { DOORCALL = 0, STANDARD = 1, EXTERNAL = 2 };
    class Exception : public EnumException
    {
        using EnumException::EnumException;
    };
    static Value fromString(const std::string& text);
    static std::string toString(Value value);
};

struct CallDirection
{
    enum Value { INCOMING = 0, OUTGOING = 1 };
    class Exception : public EnumException
    {
        using EnumException::EnumException;
    };
    static Value fromString(const std::string& text);
    static std::string toString(Value value);
};

struct JournalCallState
{
    enum Value { MISSED = 0, ACCEPTED = 1, REFUSED = 2, GROUP_ACCEPTED = 3 };
    class Exception : public EnumException
    {
        using EnumException::EnumException;
    };
    static Value fromString(const std::string& text);
    static std::string toString(Value value);
};

struct JournalEntry
{
    JournalEntry() = default;
    // The parameter order differs from the member order (displayName before timestamp,
    // groupAcceptPartnerCallNumber after hasImage), so callers must follow the parameter list.
    // Members are initialised in declaration order.
    JournalEntry(std::string id_, types::CompactUuid callId_, JournalEntryCallType::Value callType_,
                 CallDirection::Value callDirection_, std::string callNumber_,
                 std::string displayName_, std::string timestamp_, JournalCallState::Value state_,
                 bool hasImage_, std::string groupAcceptPartnerCallNumber_, std::string contactId_)
        : id(std::move(id_))
        , callId(callId_)
        , callType(callType_)
        , callDirection(callDirection_)
        , callNumber(std::move(callNumber_))
        , groupAcceptPartnerCallNumber(std::move(groupAcceptPartnerCallNumber_))
        , timestamp(std::move(timestamp_))
        , state(state_)
        , displayName(std::move(displayName_))
        , hasImage(hasImage_)
        , contactId(std::move(contactId_))
    {
    }

    std::string id;
    types::CompactUuid callId;
    // A default-constructed entry reads STANDARD, INCOMING and ACCEPTED until filled.
    JournalEntryCallType::Value callType = JournalEntryCallType::STANDARD;
    CallDirection::Value callDirection = CallDirection::INCOMING;
    std::string callNumber;
    std::string groupAcceptPartnerCallNumber;
    std::string timestamp;
    JournalCallState::Value state = JournalCallState::ACCEPTED;
    std::string displayName;
    bool hasImage = false;
    std::string contactId;
};

} // namespace phone_data_types
