#pragma once
// A device manifest: the small JSON document that names a software release. Two layouts are
// read: the current one with a "device" object and the older flat one with "devVersion".

#include <types/version.h>

#include <rapidjson/document.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace bsp_definition {

class DeviceManifest
{
public:
    class Exception : public std::exception
    {
    public:
        // `format` with its two "%" filled by `name` and `kind`.
        Exception(const char* format, const std::string& name, const std::string& kind);
        explicit Exception(std::string message);
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    struct Component
    {
        std::string name;
        types::Version version;
        std::int32_t buildNo = 0;
    };

    DeviceManifest() = default;

    // Fills the manifest from a parsed document. Throws Exception for a document of the wrong
    // shape and types::Version::Exception for a version that is not three numbers; what was
    // read before stays. Components are appended.
    void parse(const rapidjson::Value& document);

    types::Version version;
    std::int32_t buildNo = 0;
    std::vector<Component> components;
    types::Version requiredOriginVersion;
    std::string updateServiceManifest;
    std::string name;
    std::string displayName;
    std::string hwRev;

private:
    void parseCurrent(const rapidjson::Value& document);
    void parseOlder(const rapidjson::Value& document);
};

} // namespace bsp_definition
