// Device manifests as a file holds them: JSON text, then the manifest reader.
#include <bsp_definition/device_manifest.h>

#include <json_utils/json_utils.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<rapidjson::Document> document;
    try {
        document = json_utils::parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const json_utils::Exception&) {
        return 0;
    }
    bsp_definition::DeviceManifest manifest;
    try {
        manifest.parse(*document);
    } catch (const bsp_definition::DeviceManifest::Exception&) {
    } catch (const types::Version::Exception&) {
    }
    return 0;
}
