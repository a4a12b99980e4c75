/*
 * Implements the reads, lookups, adds and text conversion declared in json_utils.h, and parseText,
 * the single parse path. parseText drives a non-recursive RapidJSON reader that hands every event
 * to NestingLimit. NestingLimit counts depth at each object and array start and converts each
 * number from its text before passing it on to the document. Reads check the stored kind and throw
 * Exception, with the name escaped. Adds build a local value, move it into an object or array
 * parent and return a pointer to the stored element. toString serialises through a compact writer
 * and throws when the writer refuses a value.
 */
#include <json_utils/json_utils.h>

#include "parse_text.h"

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace json_utils {

namespace {

// Hands the reader's events on to the document and refuses a value nested too deep.
class NestingLimit
{
public:
    explicit NestingLimit(rapidjson::Document& document)
        : document_(document)
    {
    }

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned u) { return document_.Uint(u); }
    bool Int64(int64_t i) { return document_.Int64(i); }
    bool Uint64(uint64_t u) { return document_.Uint64(u); }
    // number() ends here too, so a non-finite double never reaches the document, and toString is
    // never asked to write one.
    bool Double(double d) { return std::isfinite(d) && document_.Double(d); }
    // Every number comes here as its text (see parseText).
    bool RawNumber(const char* str, rapidjson::SizeType length, bool /*copy*/)
    {
        // The copy flag can be ignored because number() turns the text at once into a numeric
        // value, so nothing keeps pointing into the reader's buffer.
        return number(str, str + length);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy)
    {
        return document_.String(str, length, copy);
    }
    bool Key(const char* str, rapidjson::SizeType length, bool copy)
    {
        return document_.Key(str, length, copy);
    }
    // The depth is counted before the document sees the start. Returning false stops the reader,
    // and Parse then reports an error.
    bool StartObject() { return enter() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        // An end event only follows a start that passed enter(), because a refused start stops the
        // reader, so the count stays balanced.
        --depth_;
        return document_.EndObject(members);
    }
    bool StartArray() { return enter() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --depth_;
        return document_.EndArray(elements);
    }

private:
    // The root container is depth 1. For example, 1000 nested objects reach 1000 and pass, while
    // an inner {} inside them makes 1001 and is refused.
    bool enter() { return ++depth_ <= MAX_NESTING_DEPTH; }

    // Stores a number given as its JSON text the way the reader itself would (an integer as
    // the narrowest of int, unsigned, int64 and uint64 that holds it, anything else as a
    // double), but reads doubles correctly rounded, independent of the locale. A number too
    // large for a double is refused: it would be infinity, which no JSON text can hold.
    bool number(const char* begin, const char* end)
    {
        const bool negative = begin != end && *begin == '-';
        // Text without a point or exponent is an integer. When from_chars cannot fit it into 64
        // bits, as with 18446744073709551616, it falls through to the double path below.
        if (std::find_if(begin, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) ==
            end) {
            if (negative) {
                std::int64_t i = 0;
                if (std::from_chars(begin, end, i).ec == std::errc()) {
                    // For example, -5 is stored as int and -3000000000 as int64.
                    return i >= std::numeric_limits<std::int32_t>::min()
                               ? document_.Int(static_cast<int>(i))
                               : document_.Int64(i);
                }
            } else {
                std::uint64_t u = 0;
                if (std::from_chars(begin, end, u).ec == std::errc()) {
                    // For example, 4294967295 is stored as unsigned and 4294967296 as uint64.
                    return u <= std::numeric_limits<std::uint32_t>::max()
                               ? document_.Uint(static_cast<unsigned>(u))
                               : document_.Uint64(u);
                }
            }
        }
        double d = 0.0;
        const auto result = std::from_chars(begin, end, d);
        // Out of range covers both overflow and underflow, and beyondOne tells them apart. 1e400
        // is refused, while 1e-400 becomes zero with the sign of the text.
        if (result.ec == std::errc::result_out_of_range) {
            if (beyondOne(begin, end))
                return false;
            d = negative ? -0.0 : 0.0; // below the smallest double
        } else if (result.ec != std::errc() || result.ptr != end) {
            return false;
        }
        return Double(d);
    }

    // For a number text that does not fit a double: whether it is too large rather than too
    // small, from the position of its first significant digit and its exponent.
    static bool beyondOne(const char* p, const char* end)
    {
        const auto digit = [&] { return p != end && *p >= '0' && *p <= '9'; };
        if (p != end && *p == '-')
            ++p;
        long magnitude = 0; // decimal position of the first significant digit, from the point
        bool significant = false;
        // Each integer digit from the first non-zero one on adds one place. For "00120" the
        // magnitude ends at 3.
        for (; digit(); ++p) {
            significant = significant || *p != '0';
            if (significant)
                ++magnitude;
        }
        // Zeros after the point, before any significant digit, lower the magnitude. For "0.00012"
        // it ends at -3, since the value lies between 10^-4 and 10^-3.
        if (p != end && *p == '.') {
            for (++p; digit(); ++p) {
                if (significant)
                    continue;
                if (*p != '0')
                    significant = true;
                else
                    --magnitude;
            }
        }
        long exponent = 0;
        if (p != end && (*p == 'e' || *p == 'E')) {
            ++p;
            const bool negative = p != end && *p == '-';
            if (p != end && (*p == '-' || *p == '+'))
                ++p;
            for (; digit(); ++p) {
                if (exponent < 1000000) // far beyond any double; keeps the sum in range
                    exponent = exponent * 10 + (*p - '0');
            }
            if (negative)
                exponent = -exponent;
        }
        // With m = magnitude + exponent, the value lies in [10^(m-1), 10^m), so a positive m means
        // at least 1, which for an out-of-range text can only be overflow. For example, "1e400"
        // gives 1 + 400 = 401, "0.000001e315" gives -5 + 315 = 310, and "1e-400" gives -399.
        return magnitude + exponent > 0;
    }

    rapidjson::Document& document_;
    unsigned depth_ = 0;
};

} // namespace

bool parseText(rapidjson::Document& document, const char* text)
{
    // Populate returns the document, not the outcome, so the lambda records the result here for
    // the caller.
    bool parsed = false;
    // Populate only takes the generated value into the document when generate returns true, which
    // is how a failed parse leaves the document as it was.
    auto generate = [&parsed, text](rapidjson::Document& handler) {
        NestingLimit limited(handler);
        rapidjson::StringStream stream(text);
        // Without kParseStopWhenDoneFlag the reader accepts only white space after the root.
        // kParseIterativeFlag makes it keep its own stack instead of recursing.
        rapidjson::Reader reader;
        // Numbers are handed over as text and converted by NestingLimit::number: a double
        // then reads back exactly as it was written. (The reader's own full-precision mode
        // turns numbers beyond the range of a double into arbitrary values.)
        parsed = !reader
                      .Parse<rapidjson::kParseIterativeFlag |
                             rapidjson::kParseNumbersAsStringsFlag>(stream, limited)
                      .IsError();
        return parsed;
    };
    document.Populate(generate);
    return parsed;
}

boost::optional<bool> toOptionalBool(const rapidjson::Value& value, const std::string& name)
{
    if (value.IsNull())
        return boost::none;
    if (!value.IsBool())
        throw Exception("'%' is no bool!", name);
    return value.GetBool();
}

boost::optional<double> toOptionalDouble(const rapidjson::Value& value, const std::string& name)
{
    if (value.IsNull())
        return boost::none;
    if (!value.IsDouble())
        throw Exception("'%' is no double!", name);
    return value.GetDouble();
}

boost::optional<long long> toOptionalInt64(const rapidjson::Value& value, const std::string& name)
{
    if (value.IsNull())
        return boost::none;
    // IsInt64 holds for int, unsigned and int64 storage and for uint64 values up to INT64_MAX.
    // 9223372036854775808, kept as uint64, fails here.
    if (!value.IsInt64())
        throw Exception("'%' is no int64_t!", name);
    return static_cast<long long>(value.GetInt64());
}

boost::optional<std::string> toOptionalString(const rapidjson::Value& value,
                                              const std::string& name)
{
    if (value.IsNull())
        return boost::none;
    if (!value.IsString())
        throw Exception("'%' is no string!", name);
    // The length is passed explicitly so an embedded code 0 does not end the copy.
    return std::string(value.GetString(), value.GetStringLength());
}

const rapidjson::Value* findMember(const rapidjson::Value& object, const std::string& key)
{
    // A non-object gives null rather than an error. getMember then reports it as not found, and
    // getOptionalString treats it as absent.
    if (!object.IsObject())
        return nullptr;
    // Length and bytes are compared, so a key holding a code 0 matches only in full. Members are
    // walked in insertion order, so the first of two equal keys wins, and each lookup is linear in
    // the member count.
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        if (it->name.GetStringLength() == key.size() &&
            std::memcmp(it->name.GetString(), key.data(), key.size()) == 0)
            return &it->value;
    }
    return nullptr;
}

const rapidjson::Value& getMember(const rapidjson::Value& object, const std::string& key)
{
    const rapidjson::Value* member = findMember(object, key);
    if (member == nullptr)
        throw Exception("'%' not found!", key);
    return *member;
}

boost::optional<std::string> getOptionalString(const rapidjson::Value& object,
                                               const std::string& key)
{
    const rapidjson::Value* member = findMember(object, key);
    if (member == nullptr)
        return boost::none;
    return toOptionalString(*member, key);
}

namespace {

rapidjson::Value* addToArray(rapidjson::Value& array, rapidjson::Value& value, Allocator& allocator)
{
    KVO_CHECK(array.IsArray(), "Not an array!");
    array.PushBack(value, allocator);
    // PushBack moves value in and leaves it null, so the stored element is found again as the last
    // one by index.
    return &array[array.Size() - 1];
}

} // namespace

rapidjson::Value* addValue(rapidjson::Value& parent, const std::string& key,
                           rapidjson::Value& value, Allocator& allocator)
{
    if (parent.IsObject()) {
        // The key is copied into the allocator, so the caller's string may go away afterwards.
        rapidjson::Value name(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator);
        parent.AddMember(name, value, allocator);
        // AddMember appends, so with a duplicate key this returns the earlier member, not the one
        // just added. const_cast is needed only because findMember is const.
        return const_cast<rapidjson::Value*>(findMember(parent, key));
    }
    // A fresh Document is null and fails here, which is why createObjectDocument and
    // createArrayDocument set their roots first.
    KVO_CHECK(parent.IsArray(), "Parent is neither object nor array!");
    return addToArray(parent, value, allocator);
}

rapidjson::Value* addBool(rapidjson::Value& parent, const std::string& key,
                          const boost::optional<bool>& value, Allocator& allocator)
{
    // A default Value is null, so an empty optional adds a JSON null under the key. The same holds
    // for each typed add below.
    rapidjson::Value v;
    if (value)
        v.SetBool(*value);
    return addValue(parent, key, v, allocator);
}

rapidjson::Value* addDouble(rapidjson::Value& parent, const std::string& key,
                            const boost::optional<double>& value, Allocator& allocator)
{
    rapidjson::Value v;
    if (value)
        v.SetDouble(*value);
    return addValue(parent, key, v, allocator);
}

rapidjson::Value* addInt(rapidjson::Value& parent, const std::string& key,
                         const boost::optional<long long>& value, Allocator& allocator)
{
    rapidjson::Value v;
    if (value)
        v.SetInt64(*value);
    return addValue(parent, key, v, allocator);
}

rapidjson::Value* addString(rapidjson::Value& parent, const std::string& key,
                            const boost::optional<std::string>& value, Allocator& allocator)
{
    rapidjson::Value v;
    // The string is copied into the allocator with its length, so code 0 characters are kept.
    if (value)
        v.SetString(value->data(), static_cast<rapidjson::SizeType>(value->size()), allocator);
    return addValue(parent, key, v, allocator);
}

rapidjson::Value* addNull(rapidjson::Value& parent, const std::string& key, Allocator& allocator)
{
    rapidjson::Value v;
    return addValue(parent, key, v, allocator);
}

rapidjson::Value createArray()
{
    return rapidjson::Value(rapidjson::kArrayType);
}

rapidjson::Value createObject()
{
    return rapidjson::Value(rapidjson::kObjectType);
}

std::unique_ptr<rapidjson::Document> createArrayDocument()
{
    // A new Document is null; SetArray makes its root an empty array so the add functions accept
    // it.
    auto document = std::make_unique<rapidjson::Document>();
    document->SetArray();
    return document;
}

std::unique_ptr<rapidjson::Document> createObjectDocument()
{
    auto document = std::make_unique<rapidjson::Document>();
    document->SetObject();
    return document;
}

std::unique_ptr<rapidjson::Document> parse(const std::string& payload)
{
    auto document = std::make_unique<rapidjson::Document>();
    // On failure the document is dropped with the throw, so the caller never sees a partial
    // result.
    if (!parseText(*document, payload.c_str()))
        throw Exception("Payload is no valid JSON: '%' !", payload);
    return document;
}

std::string toString(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The writer refuses NaN and infinite doubles by returning false, which stops Accept part way.
    // The partial buffer is then discarded.
    if (!value.Accept(writer))
        throw Exception("Value cannot be written as JSON!");
    // GetSize bounds the copy, so string values holding a code 0 are not cut.
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace json_utils
