#include <json_utils/json_utils.h>

#include "parse_text.h"

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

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
    bool Double(double d) { return document_.Double(d); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool copy)
    {
        return document_.RawNumber(str, length, copy);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy)
    {
        return document_.String(str, length, copy);
    }
    bool Key(const char* str, rapidjson::SizeType length, bool copy)
    {
        return document_.Key(str, length, copy);
    }
    bool StartObject() { return enter() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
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
    bool enter() { return ++depth_ <= MAX_NESTING_DEPTH; }

    rapidjson::Document& document_;
    unsigned depth_ = 0;
};

} // namespace

bool parseText(rapidjson::Document& document, const char* text)
{
    bool parsed = false;
    auto generate = [&parsed, text](rapidjson::Document& handler) {
        NestingLimit limited(handler);
        rapidjson::StringStream stream(text);
        rapidjson::Reader reader;
        parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, limited).IsError();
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
    return std::string(value.GetString());
}

const rapidjson::Value* findMember(const rapidjson::Value& object, const std::string& key)
{
    if (!object.IsObject())
        return nullptr;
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
    return &array[array.Size() - 1];
}

} // namespace

rapidjson::Value* addValue(rapidjson::Value& parent, const std::string& key,
                           rapidjson::Value& value, Allocator& allocator)
{
    if (parent.IsObject()) {
        rapidjson::Value name(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator);
        parent.AddMember(name, value, allocator);
        return const_cast<rapidjson::Value*>(findMember(parent, key));
    }
    KVO_CHECK(parent.IsArray(), "Parent is neither object nor array!");
    return addToArray(parent, value, allocator);
}

rapidjson::Value* addBool(rapidjson::Value& parent, const std::string& key,
                          const boost::optional<bool>& value, Allocator& allocator)
{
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
    if (!parseText(*document, payload.c_str()))
        throw Exception("Payload is no valid JSON: '" + payload + "' !");
    return document;
}

std::string toString(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!value.Accept(writer))
        throw Exception("Value cannot be written as JSON!");
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace json_utils
