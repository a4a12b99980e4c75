// Server manifests through the reply translation and the conversion into the client's record.
#include <hvx_rest_api/init_api.h>

#include <rest_client/json_output_policy.h>

#include <fuzz_check.h>

#include <cstdint>
#include <string>

// Input that translation rejects ends the run. A version exception from convertServerManifest is
// caught, and when the conversion returns true the client count must match the reply's elements.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    rest_client::JsonOutputPolicy<maintenance_rest::maintenance::ServerManifest> policy;
    try {
        policy.translate(std::string(reinterpret_cast<const char*>(data), size), false);
    } catch (const json_utils::Exception&) {
        return 0;
    }
    hvx_rest_api::ServerManifestInfo manifest;
    try {
        if (hvx_rest_api::InitApi::convertServerManifest(*policy.getDto(), manifest))
            FUZZ_CHECK(manifest.clients.size() == policy.getDto()->clients->getElements().size());
    } catch (const types::Version::Exception&) {
    }
    return 0;
}
