/*
 * Checks that Statuscode names each listed code, gives the fallback name for values around and
 * between the listed ones, and agrees with isValidRepresentation on every row. It also checks a
 * few IpDeviceType names.
 */
#include <client_data_types/ip_device_type.h>
#include <client_data_types/status_code.h>

#include <gtest/gtest.h>

using client_data_types::IpDeviceType;
using client_data_types::Statuscode;

TEST(StatuscodeTest, NamesEveryCodeOfTheTableAndRejectsOthers)
{
    // The invalid rows sit just below the table (-19), just above it (102), and in the gap between
    // -18..0 and 100..101 (1, 7, 99).
    const struct
    {
        std::int32_t value;
        const char* name;
        bool valid;
    } cases[] = {
        {0, "OK", true},
        {-1, "UNDEFINED", true},
        {-5, "CONNECT", true},
        {-7, "INVSIGNATURE", true},
        {-13, "INVLOGIN", true},
        {-18, "ACC_IN_USE", true},
        {100, "GENERAL_ERROR", true},
        {101, "UNAUTHORIZED_ACCESS", true},
        {-19, "_ENUM_MACRO_FAILURE_", false},
        {1, "_ENUM_MACRO_FAILURE_", false},
        {7, "_ENUM_MACRO_FAILURE_", false},
        {99, "_ENUM_MACRO_FAILURE_", false},
        {102, "_ENUM_MACRO_FAILURE_", false},
    };
    for (const auto& c : cases) {
        // Streaming the raw value labels a failing row with its input.
        EXPECT_EQ(Statuscode(c.value).toString(), c.name) << c.value;
        EXPECT_EQ(Statuscode::isValidRepresentation(c.value), c.valid) << c.value;
    }
}

TEST(StatuscodeTest, ClientTypeNames)
{
    EXPECT_EQ(IpDeviceType(IpDeviceType::PCSOFTWARE).toString(), "PCSOFTWARE");
    // The constructor takes a plain int, and value() returns it unchanged.
    EXPECT_EQ(IpDeviceType(2).value(), 2);
    // 0 has no case in IpDeviceType::toString, so the fallback name appears.
    EXPECT_EQ(IpDeviceType(0).toString(), "_ENUM_MACRO_FAILURE_");
}
