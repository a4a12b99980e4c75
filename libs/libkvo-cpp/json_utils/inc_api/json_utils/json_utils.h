#pragma once
// A thin layer over RapidJSON: typed reads with the system's error texts, typed adds to
// objects and arrays, empty values and documents, parsing and compact writing.
//
// Failures in the data throw json_utils::Exception; adding to a parent that is neither an
// object nor an array is a programming error and ends the process through the check
// reporter. Nothing here logs or keeps state. A document is not synchronised: one thread
// changes it at a time.

#include <basic/printable.h>
#include <basic/sprintf.h>

#include <rapidjson/document.h>

#include <boost/optional.hpp>

#include <exception>
#include <memory>
#include <string>

namespace json_utils {

using Allocator = rapidjson::Document::AllocatorType;

// Its text is fit for a log line as it is: the text it quotes (a payload, a name) is escaped and
// cut by basic::forLog, so a peer's text neither forges a line nor makes it long.
class Exception : public std::exception
{
public:
    // A text of this program's own.
    explicit Exception(const std::string& message)
        : message_(message)
    {
    }
    // `format` with its "%" replaced by `argument` escaped and cut.
    Exception(const char* format, const std::string& argument)
        : message_(basic::sprintf(format, basic::forLog(argument)))
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Typed reads; `name` only goes into the error text. JSON null gives an empty optional.
boost::optional<bool> toOptionalBool(const rapidjson::Value& value, const std::string& name);
// Accepts only numbers stored as floating point (a fraction or an exponent, or an integer
// beyond the 64-bit range): 5 is no double.
boost::optional<double> toOptionalDouble(const rapidjson::Value& value, const std::string& name);
// Accepts only integers that fit a signed 64-bit integer: 5.0 is no int64_t.
boost::optional<long long> toOptionalInt64(const rapidjson::Value& value, const std::string& name);
// The whole text, characters with code 0 ("\u0000") included.
boost::optional<std::string> toOptionalString(const rapidjson::Value& value,
                                              const std::string& name);

// Member lookup: exact key; of two members with one key the first counts.
const rapidjson::Value& getMember(const rapidjson::Value& object, const std::string& key);
const rapidjson::Value* findMember(const rapidjson::Value& object, const std::string& key);
boost::optional<std::string> getOptionalString(const rapidjson::Value& object,
                                               const std::string& key);

// Adds under `key` to an object (appended, even when the key exists; the result is the first
// member with that key) or as the last element of an array (the key is not used). `value` is
// moved into the parent and left null.
rapidjson::Value* addValue(rapidjson::Value& parent, const std::string& key,
                           rapidjson::Value& value, Allocator& allocator);
rapidjson::Value* addBool(rapidjson::Value& parent, const std::string& key,
                          const boost::optional<bool>& value, Allocator& allocator);
rapidjson::Value* addDouble(rapidjson::Value& parent, const std::string& key,
                            const boost::optional<double>& value, Allocator& allocator);
rapidjson::Value* addInt(rapidjson::Value& parent, const std::string& key,
                         const boost::optional<long long>& value, Allocator& allocator);
rapidjson::Value* addString(rapidjson::Value& parent, const std::string& key,
                            const boost::optional<std::string>& value, Allocator& allocator);
rapidjson::Value* addNull(rapidjson::Value& parent, const std::string& key, Allocator& allocator);

rapidjson::Value createArray();
rapidjson::Value createObject();
std::unique_ptr<rapidjson::Document> createArrayDocument();
std::unique_ptr<rapidjson::Document> createObjectDocument();

// Strict JSON (no comments, no trailing commas, one root value), read up to the first
// character with code 0. Throws "Payload is no valid JSON: '<payload>' !" (the payload escaped
// and cut: a reply of megabytes, or one that holds a secret, is not repeated whole), also for
// values nested more than 1000 levels deep (which would otherwise exhaust the stack) and for
// numbers beyond the range of a double (such as 1e400), which could not be written again. Numbers
// are read at full precision, so a written double reads back unchanged.
std::unique_ptr<rapidjson::Document> parse(const std::string& payload);

// Compact JSON text. A value that JSON cannot express (a NaN or infinite number) throws
// instead of giving a cut-off text.
std::string toString(const rapidjson::Value& value);

} // namespace json_utils
