#pragma once
// The door system's call headers: the names of the call types ("X-Calltype"), the keys and
// boolean values of the "Subject" tokens, and how a Subject value is built for an outgoing
// call and parsed from an incoming one.
//
// Threads: the three name tables are built once, on first use, under the thread-safe
// initialisation of a function-local static, and never change afterwards. So the lookups may
// run on any thread (the executer, the SIP stack's callbacks) without a lock.

#include <cstdint>
#include <string>

namespace kvoMedia {

enum class SubHdrFields : std::int32_t {
    KVO_INVALID = -1,
    KVO_CALLTYPE = 0,
    KVO_INTERCOM = 1,
    KVO_MAX = 2, // number of keys, not a key
};

// Name of a call type for "X-Calltype" ("???" for a type without a name) and the call type
// of a name (0, not specified, for a name the table does not hold).
std::string callTypeName(std::int32_t callType);
std::int32_t callTypeOfName(const std::string& name);

// Builds and parses the Subject value. Holds no state of its own: any number may exist.
class PeltoUtils
{
public:
    PeltoUtils();
    virtual ~PeltoUtils();

    // "calltype=<name>" and/or "intercom=true", joined by ";". Always 0.
    std::int32_t buildSubject(std::int32_t callType, bool intercom, std::string& out) const;
    // 0 when every token was understood, 1 otherwise (also for an empty value). Bad tokens are
    // logged and skipped; later tokens override earlier ones.
    std::int32_t parseSubject(std::string value, std::int32_t& callType, bool& intercom) const;

    std::string subHdrFieldName(SubHdrFields field) const;     // "???" when missing
    SubHdrFields subHdrFieldOfName(const std::string& name) const; // KVO_INVALID when missing
    std::string boolName(bool value) const;                    // "???" when missing
    bool boolOfName(const std::string& name) const;            // false when missing
    std::string callTypeName(std::int32_t callType) const;     // "???" when missing
    std::int32_t callTypeOfName(const std::string& name) const; // 0 when missing
};

// The display name of a "From" value: the text between a leading double quote and the next
// one (up to the end when there is none); empty when the value does not start with a quote.
std::string displayNameOfFrom(const std::string& from);

} // namespace kvoMedia
