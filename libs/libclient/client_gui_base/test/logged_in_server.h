#pragma once
// Test support for the managers' tests with real peers: the server interface logged in at the
// installation simulator, over the client event bus. A fixture derives from it, gives the
// simulator its data, then starts with logIn() and ends with logOut().

#include "test_rpc_relogin.h"

#include <client_core/rpc_interface.h>
#include <client_core/server_interface.h>
#include <client_core_testing/recording_notifications.h>

#include <event_bus/event_bus.h>
#include <installation_sim/installation_sim_process.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

namespace gui_base_test {

inline Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
}

class LoggedInServerTest : public ::testing::Test
{
protected:
    static constexpr const char* USER = "anna";
    static constexpr const char* PASSWORD = "Door-Bell 42";

    // Call with ASSERT_NO_FATAL_FAILURE: a failed login ends the set-up.
    void logIn()
    {
        bus_.start();
        rpc_.start();
        rpc_.connect(sim_.url());
        client_data_types::Statuscode status;
        rpc_.login(USER, PASSWORD, client_data_types::IpDeviceType::PCSOFTWARE, status, false);
        ASSERT_EQ(status, client_data_types::Statuscode::OK);
        server_.start(&relogin_, &rpc_, &coreNotifications_, &bus_, &bus_);
    }

    // After the manager under test has stopped.
    void logOut()
    {
        server_.stop();
        rpc_.stop();
        bus_.halt();
    }

    installation_sim::InstallationSimProcess sim_;
    event_bus::EventBus bus_{"Client event bus"};
    morl2_client::core::RpcInterface rpc_;
    client_core_test::TestRpcRelogin relogin_{rpc_, USER, PASSWORD};
    morl2_client::core::ServerInterface server_;
    client_core_testing::RecordingNotifications coreNotifications_;
};

} // namespace gui_base_test
