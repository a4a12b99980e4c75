#pragma once
// Fills a record from a parsed JSON value. Throws json_utils::Exception at the first value
// that does not fit; what was filled before it stays. Each item visited writes a TRACE line.
// One translation at a time per translator object.

#include <dto/dto.h>

#include <rapidjson/document.h>

namespace dto {
namespace json {

class JsonToDtoTranslator : public IDtoVisitor<1>
{
public:
    JsonToDtoTranslator() = default;

    void translate(const rapidjson::Value& json, Item& item);

    void visitJson(JsonText& item) override;
    void visitBool(Value<bool>& item) override;
    void visitDouble(Value<double>& item) override;
    void visitInt(Value<long long>& item) override;
    void visitString(Value<std::string>& item) override;
    // Reads the JSON array's elements into new elements; elements the array held before are
    // removed first, so the record holds what the JSON holds.
    void visitArray(ArrayBase& item) override;
    void visitStructure(StructureBase& item) override;

private:
    const rapidjson::Value* current_ = nullptr;
};

} // namespace json
} // namespace dto
