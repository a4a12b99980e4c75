/*
 * Reads typed members of a JSON reply object and turns each type mismatch into a ReplyError that
 * names the key. A null object or a missing member reads as null, and each reader maps null by
 * jsoncpp's conversions: readInt gives 0, readBool gives false and readString gives "". Nested
 * objects come back as further readers. A missing list comes back as an empty array.
 */
#include "rpc_client/reply_reader.h"

#include <basic/sprintf.h>

#include <limits>

namespace rpc_client {

namespace {

const Json::Value& emptyList()
{
    // Static so that readList can return a reference when the list is missing.
    static const Json::Value list(Json::arrayValue);
    return list;
}

ReplyError typeError(const char* key, const char* what)
{
    return ReplyError(basic::sprintf("'%' is no %!", key, what));
}

} // namespace

ReplyReader::ReplyReader(const Json::Value& object)
    : object_(object)
{
    // Null is accepted so that a missing nested object reads like an empty one.
    if (!object_.isObject() && !object_.isNull())
        throw ReplyError("JSON value is no object!");
}

const Json::Value& ReplyReader::member(const char* key) const
{
    if (object_.isNull())
        return Json::Value::nullSingleton();
    // find looks the key up without adding it; a miss yields the shared null value.
    const Json::Value* found = object_.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : Json::Value::nullSingleton();
}

std::int32_t ReplyReader::readInt(const char* key) const
{
    const Json::Value& value = member(key);
    // Besides integers, the conversion check admits null, booleans and in-range reals. For
    // example, 2.7 reads as 2 because asInt truncates.
    if (!value.isConvertibleTo(Json::intValue))
        throw typeError(key, "32-bit integer");
    return value.asInt();
}

std::uint32_t ReplyReader::readUInt(const char* key) const
{
    const Json::Value& value = member(key);
    if (!value.isConvertibleTo(Json::uintValue))
        throw typeError(key, "unsigned 32-bit integer");
    return value.asUInt();
}

std::uint64_t ReplyReader::readUInt64(const char* key) const
{
    const Json::Value& value = member(key);
    // Null and booleans are handled here by hand, since isUInt64 refuses them.
    if (value.isNull())
        return 0;
    if (value.isBool())
        return value.asBool() ? 1 : 0;
    if (!value.isUInt64())
        throw typeError(key, "unsigned 64-bit integer");
    return value.asUInt64();
}

bool ReplyReader::readBool(const char* key) const
{
    const Json::Value& value = member(key);
    if (!value.isConvertibleTo(Json::booleanValue))
        throw typeError(key, "bool");
    return value.asBool();
}

std::string ReplyReader::readString(const char* key) const
{
    const Json::Value& value = member(key);
    if (!value.isConvertibleTo(Json::stringValue))
        throw typeError(key, "string");
    return value.asString();
}

network::Port ReplyReader::readPort(const char* key) const
{
    const Json::Value& value = member(key);
    // For example, 70000 passes the unsigned check but fails the 16-bit bound.
    if (!value.isConvertibleTo(Json::uintValue) ||
        value.asUInt() > std::numeric_limits<std::uint16_t>::max())
        throw typeError(key, "port number");
    return network::Port(static_cast<std::uint16_t>(value.asUInt()));
}

types::CompactUuid ReplyReader::readUuid(const char* key) const
{
    types::CompactUuid uuid;
    // The text comes through readString, so a number or a missing member reaches fromString as
    // text.
    uuid.fromString(readString(key), types::CompactUuid::HEX_DASHED);
    return uuid;
}

ReplyReader ReplyReader::readObject(const char* key) const
{
    const Json::Value& value = member(key);
    if (!value.isObject() && !value.isNull())
        throw typeError(key, "object");
    return ReplyReader(value);
}

const Json::Value& ReplyReader::readList(const char* key) const
{
    const Json::Value& value = member(key);
    if (value.isNull())
        return emptyList();
    if (!value.isArray())
        throw typeError(key, "list");
    // Each element must be an object, so [1, 2] fails even though it is an array.
    for (const Json::Value& element : value) {
        if (!element.isObject())
            throw ReplyError(basic::sprintf("An element of '%' is no object!", key));
    }
    return value;
}

} // namespace rpc_client
