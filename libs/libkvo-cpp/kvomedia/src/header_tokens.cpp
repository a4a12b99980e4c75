/*
 * Keeps three two-way name tables (subject keys, boolean words and call types) in one lazily built
 * static, and answers lookups in both directions with a fallback for anything missing. The free
 * call-type functions and the PeltoUtils methods all read these same tables. buildSubject joins
 * key=value tokens taken from them. parseSubject splits a Subject value into tokens and maps them
 * back to a call type and an intercom flag through the reverse lookups.
 */
#include "header_tokens.h"

#include <kvomedia/kvomedia_types.h>

#include <log/log.h>

#include <basic/sprintf.h>

#include <boost/bimap.hpp>

#include <algorithm>
#include <cctype>

namespace kvoMedia {

namespace {

// Must equal the number of callTypes entries inserted below, which are the names for 0 through 4.
constexpr std::int32_t CALL_TYPE_COUNT = 5; // KvoCall::KVO_MAX

using CallTypeNames = boost::bimap<std::int32_t, std::string>;
using SubjectKeyNames = boost::bimap<SubHdrFields, std::string>;
using BoolNames = boost::bimap<bool, std::string>;

struct Tables
{
    SubjectKeyNames subjectKeys;
    BoolNames bools;
    CallTypeNames callTypes;

    Tables()
    {
        subjectKeys.insert({SubHdrFields::KVO_INVALID, "invalid"});
        subjectKeys.insert({SubHdrFields::KVO_CALLTYPE, "calltype"});
        subjectKeys.insert({SubHdrFields::KVO_INTERCOM, "intercom"});
        // A bimap keeps both sides unique, so a repeated key or a repeated name is dropped on
        // insert and this count comes out short; the expected 3 is KVO_MAX plus one for
        // KVO_INVALID.
        KVO_CHECK(subjectKeys.size() ==
                      static_cast<std::size_t>(static_cast<int>(SubHdrFields::KVO_MAX) + 1),
                  "Incorrect number of elements in subjectHdrFieldNameMap!");
        bools.insert({true, "true"});
        bools.insert({false, "false"});
        KVO_CHECK(bools.size() == 2, "Incorrect number of elements in boolNameMap!");
        // Call type 0 is the unspecified type. buildSubject never writes it, and a name missing
        // from this table also reads back as 0.
        callTypes.insert({0, ""});
        callTypes.insert({1, "standard"});
        callTypes.insert({2, "doorcall"});
        callTypes.insert({3, "storeycall"});
        callTypes.insert({4, "observation"});
        KVO_CHECK(callTypes.size() == static_cast<std::size_t>(CALL_TYPE_COUNT),
                  "Incorrect number of elements in callTypeNameMap!");
    }
};

// Built once and read-only afterwards: lookups from any thread need no lock.
const Tables& tables()
{
    static const Tables instance;
    return instance;
}

// Looks up a key on the left side and returns the matching right-side value, or the fallback. For
// example, leftToRight(callTypes, 2, ...) gives doorcall, and 9 gives the fallback.
template <typename Map, typename Key, typename Value>
Value leftToRight(const Map& map, const Key& key, const Value& fallback)
{
    const auto found = map.left.find(key);
    return found == map.left.end() ? fallback : found->second;
}

// The reverse of leftToRight, from name to key. The name must match exactly, case included, so
// Doorcall finds nothing and returns the fallback.
template <typename Map, typename Key, typename Value>
Value rightToLeft(const Map& map, const Key& name, const Value& fallback)
{
    const auto found = map.right.find(name);
    return found == map.right.end() ? fallback : found->second;
}

const std::string UNKNOWN_NAME = "???";

} // namespace

std::string callTypeName(std::int32_t callType)
{
    return leftToRight(tables().callTypes, callType, UNKNOWN_NAME);
}

std::int32_t callTypeOfName(const std::string& name)
{
    return rightToLeft(tables().callTypes, name, std::int32_t{0});
}

PeltoUtils::PeltoUtils()
{
    tables(); // the size checks run on first use
}

PeltoUtils::~PeltoUtils() = default;

std::string PeltoUtils::subHdrFieldName(SubHdrFields field) const
{
    return leftToRight(tables().subjectKeys, field, UNKNOWN_NAME);
}

SubHdrFields PeltoUtils::subHdrFieldOfName(const std::string& name) const
{
    return rightToLeft(tables().subjectKeys, name, SubHdrFields::KVO_INVALID);
}

std::string PeltoUtils::boolName(bool value) const
{
    return leftToRight(tables().bools, value, UNKNOWN_NAME);
}

bool PeltoUtils::boolOfName(const std::string& name) const
{
    return rightToLeft(tables().bools, name, false);
}

std::string PeltoUtils::callTypeName(std::int32_t callType) const
{
    return kvoMedia::callTypeName(callType);
}

std::int32_t PeltoUtils::callTypeOfName(const std::string& name) const
{
    return kvoMedia::callTypeOfName(name);
}

std::int32_t PeltoUtils::buildSubject(std::int32_t callType, bool intercom,
                                      std::string& out) const
{
    out.clear();
    if (callType != 0)
        out += subHdrFieldName(SubHdrFields::KVO_CALLTYPE) + "=" + callTypeName(callType);
    if (intercom) {
        // The separator is added only when a call-type token was written, so a lone intercom token
        // has no leading semicolon.
        if (!out.empty())
            out += ";";
        out += subHdrFieldName(SubHdrFields::KVO_INTERCOM) + "=" + boolName(true);
    }
    return 0;
}

std::int32_t PeltoUtils::parseSubject(std::string value, std::int32_t& callType,
                                      bool& intercom) const
{
    callType = 0;
    intercom = false;
    // All whitespace is removed, including whitespace inside names, so " calltype = storey call "
    // becomes calltype=storeycall.
    value.erase(std::remove_if(value.begin(), value.end(),
                               [](unsigned char c) { return std::isspace(c) != 0; }),
                value.end());
    if (value.empty())
        return 1;
    bool failed = false;
    std::size_t start = 0;
    while (start < value.size()) {
        std::size_t end = value.find(';', start);
        if (end == std::string::npos)
            end = value.size();
        const std::string token = value.substr(start, end - start);
        // Steps past the semicolon. A trailing semicolon ends the loop cleanly, but an empty token
        // at the start or between two semicolons has no '=' and is logged as a failure.
        start = end + 1;
        KVO_LOG(getLogChannel(), logging::DEBUG, "parse token '%' of subject header", token);
        const std::size_t equals = token.find('=');
        if (equals == std::string::npos) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "invalid key value pair in subject header: '%'", token);
            failed = true;
            continue;
        }
        const std::string key = token.substr(0, equals);
        // Everything after the first '=' is taken as the value, so calltype=a=b looks up the name
        // a=b.
        const std::string text = token.substr(equals + 1);
        switch (subHdrFieldOfName(key)) {
        case SubHdrFields::KVO_CALLTYPE:
            // An unknown call-type name sets 0, and an unknown boolean word sets false. Neither
            // marks the parse as failed; only a missing '=' or an unknown key does.
            callType = callTypeOfName(text);
            break;
        case SubHdrFields::KVO_INTERCOM:
            intercom = boolOfName(text);
            break;
        default:
            KVO_LOG(getLogChannel(), logging::ERROR, "invalid key in subject header: '%'", key);
            failed = true;
            break;
        }
    }
    return failed ? 1 : 0;
}

std::string displayNameOfFrom(const std::string& from)
{
    // Example: a value that starts with a quote, then Door 1, then a closing quote and more text,
    // gives Door 1. An unclosed quote returns everything after it.
    if (from.empty() || from[0] != '"')
        return std::string();
    const std::size_t close = from.find('"', 1);
    return close == std::string::npos ? from.substr(1) : from.substr(1, close - 1);
}

} // namespace kvoMedia
