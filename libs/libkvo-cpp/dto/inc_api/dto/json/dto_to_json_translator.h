#pragma once
// Builds a new JSON document from a record whose top item is a structure or an array. Each
// item visited writes a TRACE line. One translation at a time per translator object.
//
// The walk feeds the document's own builder, so every JSON object and array is allocated once
// with its final size, in the document's allocator.

#include <dto/dto.h>

#include <rapidjson/document.h>

#include <memory>
#include <vector>

namespace dto {
namespace json {

class DtoToJsonTranslator : public IDtoVisitor<0>
{
public:
    DtoToJsonTranslator() = default;
    ~DtoToJsonTranslator() override;

    // Hands the built document to the caller. A top item that is neither a structure nor an
    // array throws json_utils::Exception: only those make a document.
    std::unique_ptr<rapidjson::Document> translate(const Item& item);

    void visitJson(const JsonText& item) override;
    void visitBool(const Value<bool>& item) override;
    void visitDouble(const Value<double>& item) override;
    void visitInt(const Value<long long>& item) override;
    void visitString(const Value<std::string>& item) override;
    void visitArray(const ArrayBase& item) override;
    void visitStructure(const StructureBase& item) override;

private:
    // An open JSON object or array and the number of values written into it so far.
    struct Container
    {
        bool object;
        rapidjson::SizeType count;
    };

    // Starts the next value of the current container: the key inside an object.
    void beginValue(const Item& item);

    std::unique_ptr<rapidjson::Document> document_;
    std::vector<Container> open_;
};

} // namespace json
} // namespace dto
