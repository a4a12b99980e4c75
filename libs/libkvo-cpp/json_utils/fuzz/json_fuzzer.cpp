// JSON text from a peer or a file: parsing never crashes, a string reads whole, what parses
// can be written, and the written text reads back as the same values (every double exactly).

#include <json_utils/json_utils.h>

#include <fuzz_check.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Every typed read either gives a value or throws the library's exception.
void readAll(const rapidjson::Value& value, int depth)
{
    try {
        json_utils::toOptionalBool(value, "v");
    } catch (const json_utils::Exception&) {
    }
    try {
        json_utils::toOptionalDouble(value, "v");
    } catch (const json_utils::Exception&) {
    }
    try {
        json_utils::toOptionalInt64(value, "v");
    } catch (const json_utils::Exception&) {
    }
    try {
        // A string reads whole, characters with code 0 included.
        const auto text = json_utils::toOptionalString(value, "v");
        FUZZ_CHECK(text.has_value() == value.IsString());
        if (text) {
            FUZZ_CHECK(text->size() == value.GetStringLength());
            FUZZ_CHECK(std::memcmp(text->data(), value.GetString(), text->size()) == 0);
        }
    } catch (const json_utils::Exception&) {
    }
    if (depth > 20)
        return;
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            const std::string key(it->name.GetString(), it->name.GetStringLength());
            FUZZ_CHECK(json_utils::findMember(value, key) != nullptr);
            readAll(it->value, depth + 1);
        }
    } else if (value.IsArray()) {
        for (const auto& element : value.GetArray())
            readAll(element, depth + 1);
    }
}

// Deep equality in member order (RapidJSON's own comparison looks keys up by name, which
// mixes up the members of an object that has a key twice). Doubles compare exactly.
bool same(const rapidjson::Value& a, const rapidjson::Value& b)
{
    if (a.GetType() != b.GetType())
        return false;
    if (a.IsObject()) {
        if (a.MemberCount() != b.MemberCount())
            return false;
        for (auto i = a.MemberBegin(), j = b.MemberBegin(); i != a.MemberEnd(); ++i, ++j) {
            if (!same(i->name, j->name) || !same(i->value, j->value))
                return false;
        }
        return true;
    }
    if (a.IsArray()) {
        if (a.Size() != b.Size())
            return false;
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            if (!same(a[i], b[i]))
                return false;
        }
        return true;
    }
    if (a.IsString()) {
        return a.GetStringLength() == b.GetStringLength() &&
               std::memcmp(a.GetString(), b.GetString(), a.GetStringLength()) == 0;
    }
    if (a.IsNumber()) {
        if (a.IsDouble() != b.IsDouble())
            return false;
        if (a.IsDouble())
            return a.GetDouble() == b.GetDouble() &&
                   std::signbit(a.GetDouble()) == std::signbit(b.GetDouble());
        return a.IsInt64() ? b.IsInt64() && a.GetInt64() == b.GetInt64()
                           : b.IsUint64() && a.GetUint64() == b.GetUint64();
    }
    return a == b; // null, true, false
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string payload = fuzz::text(data, size);
    std::unique_ptr<rapidjson::Document> document;
    try {
        document = json_utils::parse(payload);
    } catch (const json_utils::Exception&) {
        return 0;
    }
    readAll(*document, 0);
    // Whatever was read can be written, and reads back as the same values.
    const std::string written = json_utils::toString(*document);
    const auto reread = json_utils::parse(written);
    FUZZ_CHECK(same(*reread, *document));
    FUZZ_CHECK(json_utils::toString(*reread) == written);
    return 0;
}
