/*
 * Fills a DTO item tree from a rapidjson value by visiting the items while current_ points at the
 * JSON value that belongs to the item being visited. translate points current_ at the root.
 * Structures and arrays move current_ to each member or element in turn and restore it afterwards,
 * so each visit reads only its own value. A mismatch is thrown as a json_utils exception and stops
 * the walk, and whatever was filled before it stays in place.
 */
#include <dto/dto_log.h>
#include <dto/json/json_to_dto_translator.h>

#include <json_utils/json_utils.h>

namespace dto {
namespace json {

namespace {

// An empty optional, which a JSON null yields, sets the item null; otherwise the read value is
// moved into the item.
template <typename T>
void assign(Value<T>& item, boost::optional<T>&& value)
{
    if (value)
        item = std::move(*value);
    else
        item.setNull();
}

} // namespace

void JsonToDtoTranslator::translate(const rapidjson::Value& json, Item& item)
{
    // Every call starts again from the root, also after an earlier walk threw and left current_
    // elsewhere.
    current_ = &json;
    item.accept(*this);
}

void JsonToDtoTranslator::visitJson(JsonText& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Reading Json '%'.", item.nameRef());
    // Any non-null value, whether object, array or scalar, is stored as its serialized text.
    if (current_->IsNull())
        item.setNull();
    else
        item = json_utils::toString(*current_);
}

void JsonToDtoTranslator::visitBool(Value<bool>& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Reading Bool '%'.", item.nameRef());
    assign(item, json_utils::toOptionalBool(*current_, item.nameRef()));
}

void JsonToDtoTranslator::visitDouble(Value<double>& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Reading Double '%'.", item.nameRef());
    assign(item, json_utils::toOptionalDouble(*current_, item.nameRef()));
}

void JsonToDtoTranslator::visitInt(Value<long long>& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Reading Int '%'.", item.nameRef());
    assign(item, json_utils::toOptionalInt64(*current_, item.nameRef()));
}

void JsonToDtoTranslator::visitString(Value<std::string>& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Reading String '%'.", item.nameRef());
    assign(item, json_utils::toOptionalString(*current_, item.nameRef()));
}

void JsonToDtoTranslator::visitArray(ArrayBase& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Reading Array '%'.", item.nameRef());
    // Unlike a structure, an array accepts no null: a null JSON value is rejected here too.
    if (!current_->IsArray())
        throw json_utils::Exception("JSON value is no array!");
    const rapidjson::Value* array = current_;
    // Earlier elements are dropped, so reading the same JSON twice does not append to them.
    item.clearItems();
    for (auto it = array->Begin(); it != array->End(); ++it) {
        current_ = &*it;
        // Each JSON element gets a newly made DTO element, filled through its own visit.
        item.addNewItem()->accept(*this);
    }
    current_ = array;
}

void JsonToDtoTranslator::visitStructure(StructureBase& item)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Reading Structure '%'.", item.nameRef());
    // A JSON null sets the null flag and leaves every member as it was. A non-null object never
    // clears this flag.
    if (current_->IsNull()) {
        item.setNull();
        return;
    }
    if (!current_->IsObject())
        throw json_utils::Exception("JSON value is no object!");
    const rapidjson::Value* object = current_;
    // The loop runs over the DTO members, so JSON keys without a member are ignored and members
    // are read in registration order.
    for (const auto& member : item.getMembers()) {
        const std::string& key = member->nameRef();
        const rapidjson::Value* value = json_utils::findMember(*object, key);
        if (value == nullptr) {
            // Only an absent key is handled here. A present null still goes through the member's
            // visit.
            if (!member->isOptional())
                throw json_utils::Exception("'%' not found!", key);
            member->setNull();
            continue;
        }
        current_ = value;
        member->accept(*this);
    }
    current_ = object;
}

} // namespace json
} // namespace dto
