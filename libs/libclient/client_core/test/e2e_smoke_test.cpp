// The shortest road through the whole client core: the login data entered through the
// command sink, the login over the TLS gateway, the contact list, the logout.

#include "env_fixture.h"

#include <client_core/command_sink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using morl2_client::core::LoginStatus;

TEST(ClientCoreEndToEnd, LogsInFetchesTheContactsAndLogsOut)
{
    env_e2e::EnvFixture fixture(env_e2e::EnvFixture::Options{});
    std::string error;
    ASSERT_TRUE(fixture.start(error)) << error;
    fixture.enterLoginData(false);
    fixture.sink->login();
    LoginStatus status{};
    ASSERT_TRUE(fixture.waitForLogin(1, status));
    EXPECT_EQ(status, LoginStatus::KVO_OK);

    fixture.sink->requestContactListData();
    ASSERT_TRUE(fixture.notifications.waitFor("notifyReqContactList").has_value());

    fixture.sink->logout(false);
    ASSERT_TRUE(fixture.notifications.waitFor("notifyLogout").has_value());
    // The server hears of the logout too (the GUI may be told first).
    const auto end = std::chrono::steady_clock::now() + event_bus_testing::DEFAULT_WAIT;
    auto methods = fixture.rpcMethods();
    while (std::find(methods.begin(), methods.end(), "logout") == methods.end() &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        methods = fixture.rpcMethods();
    }
    EXPECT_NE(std::find(methods.begin(), methods.end(), "logout"), methods.end());
    fixture.stop();
}
