// JSON text read into a record of every item kind: reading never crashes and fails only with
// the library's exception; a record that was read is written, and the written text reads
// into a new record that is written to the same text.

#include <dto/dto.h>
#include <dto/json/dto_json_utils.h>
#include <dto/json/dto_to_json_translator.h>
#include <dto/json/json_to_dto_translator.h>

#include <json_utils/json_utils.h>

#include <fuzz_check.h>

#include <cstdint>
#include <string>

namespace {

class Element : public dto::Structure<Element>
{
public:
    explicit Element(const std::string& name = "element", const bool& optional = false)
        : Structure(name, optional)
        , type(addMember<dto::Value<std::string>>("type"))
        , value(addMember<dto::Value<long long>>("value", true))
    {
    }
    dto::MemberPtr<dto::Value<std::string>> type;
    dto::MemberPtr<dto::Value<long long>> value;
};

class Inner : public dto::Structure<Inner>
{
public:
    explicit Inner(const std::string& name = "inner", const bool& optional = false)
        : Structure(name, optional)
        , low(addMember<dto::Value<double>>("low", true))
        , flag(addMember<dto::Value<bool>>("flag", true))
    {
    }
    dto::MemberPtr<dto::Value<double>> low;
    dto::MemberPtr<dto::Value<bool>> flag;
};

class Record : public dto::Structure<Record>
{
public:
    explicit Record(const std::string& name = "record", const bool& optional = false)
        : Structure(name, optional)
        , text(addMember<dto::Value<std::string>>("text", true))
        , number(addMember<dto::Value<long long>>("number", true))
        , flag(addMember<dto::Value<bool>>("flag", true))
        , real(addMember<dto::Value<double>>("real", true))
        , inner(addMember<Inner>("inner", true))
        , list(addMember<dto::Array<Element>>("list", true))
        , extra(addMember<dto::JsonText>("extra", true))
    {
    }
    dto::MemberPtr<dto::Value<std::string>> text;
    dto::MemberPtr<dto::Value<long long>> number;
    dto::MemberPtr<dto::Value<bool>> flag;
    dto::MemberPtr<dto::Value<double>> real;
    dto::MemberPtr<Inner> inner;
    dto::MemberPtr<dto::Array<Element>> list;
    dto::MemberPtr<dto::JsonText> extra;
};

std::string write(const dto::Item& item)
{
    dto::json::DtoToJsonTranslator writer;
    return json_utils::toString(*writer.translate(item));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string payload = fuzz::text(data, size);
    Record record;
    std::unique_ptr<rapidjson::Document> document;
    try {
        document = json_utils::parse(payload);
        dto::json::JsonToDtoTranslator reader;
        reader.translate(*document, record);
    } catch (const json_utils::Exception&) {
        return 0;
    }
    // A record read from JSON can always be written (its JSON text member too).
    const std::string written = write(record);
    Record copy;
    FUZZ_CHECK(dto::json::fromJson(written, copy));
    FUZZ_CHECK(write(copy) == written);
    auto clone = record.clone();
    FUZZ_CHECK(write(*clone) == written);
    return 0;
}
