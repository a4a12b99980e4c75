// A payload of the phone service's call topic read into a call record: reading never crashes and
// fails only with the JSON library's exception; a record that was read writes to a text that
// reads back to the same text; its call state text gives one of the five states, with a check
// report exactly when the text is none of them.
#include <phone_service_rest_api_def/call_records.h>
#include <phone_service_rest_api_def/call_state.h>

#include <basic/sprintf.h>
#include <dto/json/dto_to_json_translator.h>
#include <dto/json/json_to_dto_translator.h>
#include <json_utils/json_utils.h>

#include <fuzz_check.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using phone_service_rest_api_def::CallState;
using phone_service_rest_api_def::phone::Call;

std::size_t reports = 0;

bool read(const std::string& text, Call& record)
{
    try {
        const auto document = json_utils::parse(text);
        dto::json::JsonToDtoTranslator translator;
        translator.translate(*document, record);
        return true;
    } catch (const json_utils::Exception&) {
        return false;
    }
}

std::string write(const Call& record)
{
    dto::json::DtoToJsonTranslator writer;
    return json_utils::toString(*writer.translate(record));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        basic::setCheckHandler([](const std::string&, unsigned int, const std::string&) {
            ++reports;
        });
        return true;
    }();
    (void)quiet;

    Call call;
    if (!read(fuzz::text(data, size), call))
        return 0;

    const std::string written = write(call);
    Call again;
    FUZZ_CHECK(read(written, again));
    FUZZ_CHECK(write(again) == written);
    FUZZ_CHECK(again.isNull() == call.isNull());

    const std::string stateText = call.callState->value();
    const std::size_t before = reports;
    const CallState::Value state = CallState::fromString(stateText);
    FUZZ_CHECK(state >= CallState::PENDING && state <= CallState::UNKNOWN);
    const bool valid = CallState::isValidRepresentation(stateText);
    FUZZ_CHECK(reports - before == (valid ? 0u : 1u));
    FUZZ_CHECK(!valid || CallState::toString(state) == stateText);
    return 0;
}
