// JSON web tokens as they come from the gateway's token endpoint.
#include <rest_client/jwt.h>

#include <json_utils/json_utils.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        rest_client::Jwt jwt(std::string(reinterpret_cast<const char*>(data), size));
        jwt.getDeviceUuid();
    } catch (const rest_client::Jwt::Exception&) {
    } catch (const json_utils::Exception&) {
    }
    return 0;
}
