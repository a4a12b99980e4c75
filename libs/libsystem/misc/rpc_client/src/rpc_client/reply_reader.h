#pragma once
// Strict reading of reply members: a missing or null member reads as 0, false or the empty
// text; a member of a type that does not convert, a number out of range or a container where
// an object is expected throws ReplyError, so that the operation fails instead of handing on
// half-read data.

#include <network/port.h>
#include <types/compact_uuid.h>

#include <json/value.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace rpc_client {

class ReplyError : public std::runtime_error
{
public:
    explicit ReplyError(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

class ReplyReader
{
public:
    // `object` must be a JSON object (or null, which reads as empty).
    explicit ReplyReader(const Json::Value& object);

    std::int32_t readInt(const char* key) const;
    std::uint32_t readUInt(const char* key) const;
    std::uint64_t readUInt64(const char* key) const;
    bool readBool(const char* key) const;
    std::string readString(const char* key) const;
    // 0 to 65535, else ReplyError.
    network::Port readPort(const char* key) const;
    // The dashed 36-character form; throws types::CompactUuid::Exception otherwise.
    types::CompactUuid readUuid(const char* key) const;
    // A nested object; null or missing reads as empty.
    ReplyReader readObject(const char* key) const;
    // A list; missing or null yields an empty list. Every element must be an object.
    const Json::Value& readList(const char* key) const;

    const Json::Value& member(const char* key) const;

private:
    const Json::Value& object_;
};

} // namespace rpc_client
