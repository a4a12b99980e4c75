/*
 * Reads a device manifest from a parsed rapidjson value into DeviceManifest's public fields. parse
 * checks for an object, then picks parseCurrent when a "device" member exists and parseOlder
 * otherwise. Both go through the helpers here, which look up a key, check its JSON type and throw
 * Exception on a mismatch with a text like "'key' not found in container!". Fields are assigned as
 * they are read, so after a throw the fields read earlier keep their new values and components
 * already appended stay.
 */
#include <bsp_definition/device_manifest.h>

#include <basic/sprintf.h>

#include <limits>

namespace bsp_definition {

namespace {

using Exception = DeviceManifest::Exception;

// Every missing key is reported here; for example, no "hwRev" in the device object gives "'hwRev'
// not found in device!".
const rapidjson::Value& member(const rapidjson::Value& object, const char* key,
                               const char* container)
{
    const auto found = object.FindMember(key);
    if (found == object.MemberEnd())
        throw Exception("'%' not found in %!", key, container);
    return found->value;
}

std::string text(const rapidjson::Value& value, const char* key)
{
    if (!value.IsString())
        throw Exception("'%' is no %!", key, "string");
    return std::string(value.GetString(), value.GetStringLength());
}

std::string requiredText(const rapidjson::Value& object, const char* key, const char* container)
{
    return text(member(object, key, container), key);
}

// types::Version::parse throws its own exception for text it cannot read, and parse does not catch
// it.
types::Version version(const rapidjson::Value& object, const char* key, const char* container)
{
    types::Version parsed;
    parsed.parse(requiredText(object, key, container));
    return parsed;
}

// IsInt holds only for integral numbers that fit a signed 32-bit int, so 10.5, 4294967296 and the
// string "1008" are all refused.
std::int32_t int32(const rapidjson::Value& object, const char* key, const char* container)
{
    const rapidjson::Value& value = member(object, key, container);
    if (!value.IsInt())
        throw Exception("'%' is no %!", key, "int");
    return value.GetInt();
}

// The container is always named "document", since both layouts keep "components" at the top level.
const rapidjson::Value& array(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value& value = member(object, key, "document");
    if (!value.IsArray())
        throw Exception("'%' is no %!", key, "array");
    return value;
}

} // namespace

DeviceManifest::Exception::Exception(const char* format, const std::string& name,
                                     const std::string& kind)
    : message_(basic::sprintf(format, name, kind))
{
}

DeviceManifest::Exception::Exception(std::string message)
    : message_(std::move(message))
{
}

void DeviceManifest::parse(const rapidjson::Value& document)
{
    if (!document.IsObject())
        throw Exception("Document contains no JSON object!");
    if (document.HasMember("device"))
        parseCurrent(document);
    else
        parseOlder(document);
}

void DeviceManifest::parseCurrent(const rapidjson::Value& document)
{
    // operator[] is used without a check because parse has already seen the "device" member.
    const rapidjson::Value& device = document["device"];
    if (!device.IsObject())
        throw Exception("'%' is no %!", "device", "object");
    version = bsp_definition::version(device, "version", "device");
    requiredOriginVersion = bsp_definition::version(device, "requiredOriginVersion", "device");
    buildNo = int32(device, "buildNo", "device");
    name = requiredText(device, "name", "device");
    const auto display = device.FindMember("displayName");
    // A missing "displayName" falls back to name; a present but non-string one throws.
    displayName = display != device.MemberEnd() ? text(display->value, "displayName") : name;
    hwRev = requiredText(device, "hwRev", "device");

    // Components are appended, not replaced, so parsing a second document into the same object
    // grows the list.
    for (const auto& element : array(document, "components").GetArray()) {
        if (!element.IsObject())
            throw Exception("'%' is no %!", "components", "object");
        Component component;
        component.name = requiredText(element, "name", "components");
        component.version = bsp_definition::version(element, "version", "components");
        component.buildNo = int32(element, "buildNo", "components");
        components.push_back(std::move(component));
    }

    // updateService must be an object, but its "manifest" member is optional; when that member is
    // absent, the previous updateServiceManifest stays.
    const rapidjson::Value& update = member(document, "updateService", "document");
    if (!update.IsObject())
        throw Exception("'%' not found in %!", "manifest", "updateService");
    const auto manifest = update.FindMember("manifest");
    if (manifest != update.MemberEnd())
        updateServiceManifest = text(manifest->value, "manifest");
}

// The older layout reads no name, displayName or component build numbers, so those fields keep
// whatever they held, while buildNo is set to 0.
void DeviceManifest::parseOlder(const rapidjson::Value& document)
{
    version = bsp_definition::version(document, "devVersion", "document");
    for (const auto& element : array(document, "components").GetArray()) {
        if (!element.IsObject())
            throw Exception("'%' is no %!", "components", "object");
        Component component;
        component.name = requiredText(element, "compName", "components");
        component.version = bsp_definition::version(element, "compVersion", "components");
        components.push_back(std::move(component));
    }
    requiredOriginVersion = bsp_definition::version(document, "requiredOriginVersion", "document");
    hwRev = requiredText(document, "hwRev", "document");
    buildNo = 0;
}

} // namespace bsp_definition
