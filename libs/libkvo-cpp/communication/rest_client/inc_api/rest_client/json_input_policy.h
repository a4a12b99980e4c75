#pragma once

#include <rest_client/rest_client_log.h>

#include <dto/json/dto_to_json_translator.h>
#include <json_utils/json_utils.h>

#include <basic/sprintf.h>

#include <string>

namespace rest_client {

std::string jsonContentType();

// The body is the JSON of a record the caller keeps alive until the adapter is gone.
template <typename T>
class JsonInputPolicy
{
public:
    explicit JsonInputPolicy(const T* input)
        : input_(input)
    {
        KVO_CHECK(input_, "No input data!");
    }
    std::string getContentType() const { return jsonContentType(); }
    std::string getBody() const
    {
        KVO_CHECK(input_, "No input!");
        KVO_LOG(getLogChannel(), logging::TRACE, "Translating input DTO to JSON.");
        dto::json::DtoToJsonTranslator translator;
        const auto document = translator.translate(*input_);
        std::string text = json_utils::toString(*document);
        KVO_LOG(getLogChannel(), logging::TRACE, "Translated input DTO to JSON.");
        return text;
    }

private:
    const T* input_;
};

} // namespace rest_client
