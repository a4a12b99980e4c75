// With no sound device at all, the first-device master fails and the null port works.

#include "test_support.h"

#include <nukmedia/wrapper_pj.h>

using namespace nukMedia;
using nuktest::SystemTest;

namespace {

using NoDeviceTest = SystemTest;

// The first create must fail without initialising the wrapper; the second start, with the null
// port in the same settings, then shows that a failed master device leaves nothing behind that
// blocks a later start.
TEST_F(NoDeviceTest, FirstDeviceFailsWith1005AndTheNullPortWorks)
{
    CSystemSettings settings = nuktest::loopbackSettings(port_);
    settings.audio.masterDeviceName = "USE_FIRST_DEVICE";
    EXPECT_EQ(CSystem::create(settings, &logger_), nullptr);
    EXPECT_EQ(CErrors::getLastError(), ERROR_SYSTEM_NO_AUDIO_DEVICE);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "There is no hardware audio device to use"));
    EXPECT_FALSE(CWrapperPj::isInitialised());

    settings.audio.masterDeviceName = "USE_NULL_PORT";
    startSystem(settings);
    EXPECT_TRUE(CWrapperPj::isInitialised());
}

// A device name that matches nothing fails with the same error code as having no device at all,
// but its log line names the device that was tried.
TEST_F(NoDeviceTest, UnknownDeviceNameFailsWith1005)
{
    CSystemSettings settings = nuktest::loopbackSettings(port_);
    settings.audio.masterDeviceName = "ALSA:does-not-exist";
    EXPECT_EQ(CSystem::create(settings, &logger_), nullptr);
    EXPECT_EQ(CErrors::getLastError(), ERROR_SYSTEM_NO_AUDIO_DEVICE);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Can't create master device using 'ALSA:does-not-exist'"));
}

} // namespace
