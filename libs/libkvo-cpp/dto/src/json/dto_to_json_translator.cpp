/*
 * Writes a DTO item tree into a new rapidjson document by visiting the items and sending SAX
 * events straight into the document through its Populate generator. The stack open_ holds one
 * entry per array or object still being written, telling whether it takes keys and how many values
 * it holds so far. beginValue writes the key and counts the value, and the matching End call
 * passes that count on. Only a structure or an array may be the root. A JSON text member is parsed
 * into a separate document and replayed through CopyingHandler. translate resets the stack and
 * hands the finished document to the caller, leaving document_ empty.
 */
#include <dto/dto_log.h>
#include <dto/json/dto_to_json_translator.h>

#include <basic/printable.h>
#include <json_utils/json_utils.h>

namespace dto {
namespace json {

namespace {

// Passes the events of a parsed value on to the document, copying every text into it.
class CopyingHandler
{
public:
    explicit CopyingHandler(rapidjson::Document& target)
        : target_(target)
    {
    }
    bool Null() { return target_.Null(); }
    bool Bool(bool b) { return target_.Bool(b); }
    bool Int(int i) { return target_.Int(i); }
    bool Uint(unsigned u) { return target_.Uint(u); }
    bool Int64(int64_t i) { return target_.Int64(i); }
    bool Uint64(uint64_t u) { return target_.Uint64(u); }
    bool Double(double d) { return target_.Double(d); }
    // The copy flag is forced to true whatever the source passes, because the parsed document that
    // owns these characters is destroyed when visitJson returns.
    bool RawNumber(const char* s, rapidjson::SizeType n, bool)
    {
        return target_.RawNumber(s, n, true);
    }
    bool String(const char* s, rapidjson::SizeType n, bool) { return target_.String(s, n, true); }
    bool StartObject() { return target_.StartObject(); }
    bool Key(const char* s, rapidjson::SizeType n, bool) { return target_.Key(s, n, true); }
    bool EndObject(rapidjson::SizeType n) { return target_.EndObject(n); }
    bool StartArray() { return target_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return target_.EndArray(n); }

private:
    rapidjson::Document& target_;
};

} // namespace

DtoToJsonTranslator::~DtoToJsonTranslator() = default;

// Each call starts from a fresh document and an empty stack, so a walk that threw part-way leaves
// nothing behind that reaches the next call.
std::unique_ptr<rapidjson::Document> DtoToJsonTranslator::translate(const Item& item)
{
    document_ = std::make_unique<rapidjson::Document>();
    open_.clear();
    // The lambda ignores the handler it is given and writes through document_, which is that same
    // document; returning true lets Populate take the written value as the result.
    auto walk = [this, &item](rapidjson::Document&) {
        item.accept(*this);
        return true;
    };
    document_->Populate(walk);
    return std::move(document_);
}

// Each visit calls this before writing its value or null. Inside an object it first writes the
// item's name as key, copied into the document.
void DtoToJsonTranslator::beginValue(const Item& item)
{
    if (open_.empty()) {
        // Only a structure or an array may stand at the top.
        throw json_utils::Exception(
            "'%' cannot be translated: a JSON document needs a structure or an array!",
            item.nameRef());
    }
    Container& parent = open_.back();
    if (parent.object) {
        const std::string& name = item.nameRef();
        document_->Key(name.data(), static_cast<rapidjson::SizeType>(name.size()), true);
    }
    // This count is what the closing EndObject or EndArray reports for this container, so every
    // written value must pass through here exactly once.
    ++parent.count;
}

void DtoToJsonTranslator::visitJson(const JsonText& item)
{
    const std::string& text = item.valueRef();
    KVO_LOG(getLogChannel(), logging::TRACE, "Translating Json '%'. JSON is '%'.", item.nameRef(),
            basic::forLog(text));
    // A null item and an empty text both become JSON null. They are checked before parsing, since
    // empty text is no valid JSON.
    if (item.isNull() || text.empty()) {
        beginValue(item);
        document_->Null();
        return;
    }
    // Parsed before anything is written, so that invalid text leaves no half value behind.
    auto parsed = json_utils::parse(text);
    beginValue(item);
    // The events of the parsed value become this item's value, right after the key written by
    // beginValue.
    CopyingHandler copying(*document_);
    parsed->Accept(copying);
}

void DtoToJsonTranslator::visitBool(const Value<bool>& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Translating Bool '%'. Value is '%'.", item.nameRef(),
            item.value());
    // beginValue comes first, so the key precedes both the value and the null.
    beginValue(item);
    if (item.isNull())
        document_->Null();
    else
        document_->Bool(item.value());
}

void DtoToJsonTranslator::visitDouble(const Value<double>& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Translating Double '%'. Value is '%'.",
            item.nameRef(), item.value());
    beginValue(item);
    if (item.isNull())
        document_->Null();
    else
        document_->Double(item.value());
}

void DtoToJsonTranslator::visitInt(const Value<long long>& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Translating Int '%'. Value is '%'.", item.nameRef(),
            item.value());
    beginValue(item);
    // long long goes through Int64, so values beyond 32 bits are written exactly.
    if (item.isNull())
        document_->Null();
    else
        document_->Int64(item.value());
}

void DtoToJsonTranslator::visitString(const Value<std::string>& item)
{
    const std::string& text = item.valueRef();
    KVO_LOG(getLogChannel(), logging::TRACE, "Translating String '%'. Value is '%'.",
            item.nameRef(), basic::forLog(text));
    beginValue(item);
    if (item.isNull())
        document_->Null();
    else
        document_->String(text.data(), static_cast<rapidjson::SizeType>(text.size()), true);
}

void DtoToJsonTranslator::visitArray(const ArrayBase& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Translating Array '%'.", item.nameRef());
    // At the top there is no parent to key or count this array.
    if (!open_.empty())
        beginValue(item);
    // The null flag is not consulted: a null array is written with its elements.
    document_->StartArray();
    open_.push_back({false, 0});
    for (Item* element : item.getItems())
        element->accept(*this);
    // Read before popping: this is this array's own count, raised once by each element's
    // beginValue.
    const rapidjson::SizeType count = open_.back().count;
    open_.pop_back();
    document_->EndArray(count);
}

void DtoToJsonTranslator::visitStructure(const StructureBase& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Translating Structure '%'.", item.nameRef());
    if (!open_.empty())
        beginValue(item);
    // A null structure writes null in place of its object and opens no container, so its members
    // are not visited at all.
    if (item.isNull()) {
        document_->Null();
        return;
    }
    document_->StartObject();
    open_.push_back({true, 0});
    for (const auto& member : item.getMembers())
        member->accept(*this);
    const rapidjson::SizeType count = open_.back().count;
    open_.pop_back();
    document_->EndObject(count);
}

} // namespace json
} // namespace dto
