#pragma once

#include <rest_client/rest_client_log.h>

#include <basic/printable.h>
#include <dto/json/json_to_dto_translator.h>
#include <json_utils/json_utils.h>

#include <memory>
#include <string>

namespace rest_client {

std::string jsonContentType();

// Turns a reply into a new record of type T; a reply that is no JSON or does not fit the
// record throws json_utils::Exception (the record then holds what was read before the fault).
template <typename T>
class JsonOutputPolicy
{
public:
    std::string getContentType() const { return jsonContentType(); }
    void translate(const std::string& reply, bool sensitive)
    {
        KVO_LOG(getLogChannel(), logging::TRACE, "Translating JSON to output DTO.");
        if (!sensitive)
            KVO_LOG(getLogChannel(), logging::TRACE, "JSON: %", basic::forLog(reply));
        const auto document = json_utils::parse(reply);
        dto_ = std::make_shared<T>();
        dto::json::JsonToDtoTranslator translator;
        translator.translate(*document, *dto_);
        KVO_LOG(getLogChannel(), logging::TRACE, "Translated JSON to output DTO.");
    }
    std::shared_ptr<T> getDto() const { return dto_; }

private:
    std::shared_ptr<T> dto_;
};

} // namespace rest_client
