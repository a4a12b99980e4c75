/*
 * Tests DeviceManifest::parse on JSON text. The helper parses the text and turns the outcome into
 * one string: empty on success, the exception message for a shape error, and "version" for an
 * unreadable version. Each case therefore compares a single string. DEVICE and COMPONENTS are
 * member fragments that the tests join into whole documents.
 */
#include <bsp_definition/device_manifest.h>

#include <json_utils/json_utils.h>

#include <gtest/gtest.h>

using bsp_definition::DeviceManifest;

namespace {

const std::string DEVICE =
    R"("device":{"version":"2.4.1","requiredOriginVersion":"2.0.0","buildNo":1008,)"
    R"("name":"pc","displayName":"PC Client","hwRev":"B"})";
const std::string COMPONENTS =
    R"("components":[{"name":"gui","version":"1.2.3","buildNo":7},{"name":"sip","version":"0.9.0","buildNo":8}])";

// The message of the exception `parse` throws, "" when none.
std::string parse(const std::string& text, DeviceManifest& manifest)
{
    // Only manifest and version exceptions are caught, so every text given here must be valid
    // JSON.
    const auto document = json_utils::parse(text);
    try {
        manifest.parse(*document);
        return "";
    } catch (const DeviceManifest::Exception& e) {
        return e.what();
    } catch (const types::Version::Exception&) {
        return "version";
    }
}

} // namespace

TEST(DeviceManifest, BothLayouts)
{
    DeviceManifest current;
    ASSERT_EQ(parse("{" + DEVICE + "," + COMPONENTS + R"(,"updateService":{"manifest":"u.json"}})",
                    current),
              "");
    EXPECT_EQ(current.version.toString(), "2.4.1");
    EXPECT_EQ(current.requiredOriginVersion.toString(), "2.0.0");
    EXPECT_EQ(current.buildNo, 1008);
    EXPECT_EQ(current.name, "pc");
    EXPECT_EQ(current.displayName, "PC Client");
    EXPECT_EQ(current.hwRev, "B");
    EXPECT_EQ(current.updateServiceManifest, "u.json");
    ASSERT_EQ(current.components.size(), 2u);
    EXPECT_EQ(current.components[1].name, "sip");
    EXPECT_EQ(current.components[1].buildNo, 8);
    // A second document appends its components.
    ASSERT_EQ(parse("{" + DEVICE + "," + COMPONENTS + R"(,"updateService":{}})", current), "");
    EXPECT_EQ(current.components.size(), 4u);

    DeviceManifest older;
    ASSERT_EQ(
        parse(R"({"devVersion":"1.0.2","components":[{"compName":"a","compVersion":"3.2.1"}],)"
              R"("requiredOriginVersion":"1.0.0","hwRev":"A"})",
              older),
        "");
    EXPECT_EQ(older.version.toString(), "1.0.2");
    // parseOlder sets buildNo to 0 and never touches name or displayName, so both stay empty.
    EXPECT_EQ(older.buildNo, 0);
    EXPECT_EQ(older.name, "");
    EXPECT_EQ(older.displayName, "");
    ASSERT_EQ(older.components.size(), 1u);
    EXPECT_EQ(older.components[0].version.toString(), "3.2.1");

    // Without "displayName" the name stands in; "device" wins over "devVersion".
    DeviceManifest both;
    // With both keys present parse checks "device" first, so devVersion 9.9.9 is ignored and the
    // version is 1.0.0.
    ASSERT_EQ(
        parse(
            R"({"devVersion":"9.9.9","device":{"version":"1.0.0","requiredOriginVersion":"1.0.0",)"
            R"("buildNo":1,"name":"n","hwRev":"h"},"components":[],"updateService":{}})",
            both),
        "");
    EXPECT_EQ(both.displayName, "n");
    EXPECT_EQ(both.version.toString(), "1.0.0");
}

TEST(DeviceManifest, ErrorTexts)
{
    const std::string device = R"("device":{"version":"1.0.0","requiredOriginVersion":"1.0.0",)"
                               R"("buildNo":BUILD,"name":"n","hwRev":"h"})";
    // Puts `build` where "BUILD" stands (5 characters), so only the buildNo value differs between
    // these rows.
    const auto withBuild = [&](const std::string& build) {
        std::string d = device;
        d.replace(d.find("BUILD"), 5, build);
        return "{" + d + R"(,"components":[],"updateService":{}})";
    };
    struct Row
    {
        std::string text;
        std::string error;
    };
    // Fields are read in order, so the first missing or mistyped one names the error. "1008" as a
    // string, 10.5 and 4294967296 (2^32, beyond a signed 32-bit int) all fail IsInt. "1.2" is a
    // string that types::Version refuses, giving "version". Without "device" the older layout is
    // tried, so {} reports devVersion.
    const Row rows[] = {
        {"[]", "Document contains no JSON object!"},
        {R"({"device":[]})", "'device' is no object!"},
        {R"({"device":{"version":"1.0.0"}})", "'requiredOriginVersion' not found in device!"},
        {withBuild("\"1008\""), "'buildNo' is no int!"},
        {withBuild("10.5"), "'buildNo' is no int!"},
        {withBuild("4294967296"), "'buildNo' is no int!"},
        {withBuild("1008"), ""},
        {"{" + DEVICE + "}", "'components' not found in document!"},
        {"{" + DEVICE + R"(,"components":{}})", "'components' is no array!"},
        {"{" + DEVICE + R"(,"components":[5]})", "'components' is no object!"},
        {"{" + DEVICE + R"(,"components":[{"name":"a","version":"1.0.0"}]})",
         "'buildNo' not found in components!"},
        {"{" + DEVICE + "," + COMPONENTS + "}", "'updateService' not found in document!"},
        {"{" + DEVICE + "," + COMPONENTS + R"(,"updateService":"x"})",
         "'manifest' not found in updateService!"},
        {"{" + DEVICE + "," + COMPONENTS + R"(,"updateService":{"manifest":1}})",
         "'manifest' is no string!"},
        {R"({"device":{"version":1}})", "'version' is no string!"},
        {R"({"device":{"version":"1.2"}})", "version"},
        {R"({"devVersion":"1.0.0","components":[{"compName":"a"}]})",
         "'compVersion' not found in components!"},
        {R"({"devVersion":"1.0.0","components":[]})",
         "'requiredOriginVersion' not found in document!"},
        {R"({})", "'devVersion' not found in document!"},
    };
    for (const auto& row : rows) {
        DeviceManifest manifest;
        EXPECT_EQ(parse(row.text, manifest), row.error) << row.text;
    }
    // Everything before the failure is filled, the components included.
    DeviceManifest partial;
    // components were pushed and hwRev was set before the missing updateService threw.
    EXPECT_EQ(parse("{" + DEVICE + "," + COMPONENTS + "}", partial),
              "'updateService' not found in document!");
    EXPECT_EQ(partial.components.size(), 2u);
    EXPECT_EQ(partial.hwRev, "B");
}
