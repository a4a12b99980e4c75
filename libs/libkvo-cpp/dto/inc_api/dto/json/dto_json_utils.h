#pragma once
// JSON text straight into a record.

#include <dto/dto_log.h>
#include <dto/json/json_to_dto_translator.h>

#include <json_utils/json_utils.h>

#include <string>

namespace dto {
namespace json {

// Parses `payload` and fills `item`. False, after an ERROR line, when the text is no JSON or
// does not fit the record; the item keeps what was filled before the failure.
inline bool fromJson(const std::string& payload, Item& item)
{
    try {
        auto document = json_utils::parse(payload);
        JsonToDtoTranslator translator;
        translator.translate(*document, item);
        return true;
    } catch (const json_utils::Exception& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot translate JSON to DTO: %", e.what());
        return false;
    }
}

} // namespace json
} // namespace dto
