// Token endpoint replies through the adapter's translation step into the token record.
#include <oauth_client/authorization.h>

#include <rest_client/json_output_policy.h>

#include <json_utils/json_utils.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    rest_client::JsonOutputPolicy<oauth::user::Authorization> policy;
    try {
        policy.translate(std::string(reinterpret_cast<const char*>(data), size), true);
    } catch (const json_utils::Exception&) {
    }
    return 0;
}
