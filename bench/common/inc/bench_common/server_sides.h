#pragma once
// The two sides of a benchmark against the installation simulator: the client's server
// interface over its RPC interface and event bus, logged in as one user, and the JSON-RPC
// client on the calling thread, logged in as another, since a new login replaces the previous
// session of its user. For benchmarks that link the client core, the JSON-RPC client and the
// simulator's launcher.

#include <client_core/i_notification_interface.h>
#include <client_core/i_rpc_relogin.h>
#include <client_core/rpc_interface.h>
#include <client_core/server_interface.h>

#include <event_bus/event_bus.h>
#include <installation_sim/installation_sim_process.h>
#include <rpc_client/rpc_client.h>

#include <string>

namespace bench_common {

// The one simulator of the benchmark program, started on first use.
inline installation_sim::InstallationSimProcess& simulator()
{
    static installation_sim::InstallationSimProcess sim;
    return sim;
}

class ServerSides
{
    // The server keeps the login: no relogin is asked for while the benchmark runs.
    class NoRelogin : public morl2_client::core::IRpcRelogin
    {
    public:
        void rpcRelogin(bool&) override {}
    };

    NoRelogin relogin_;
    bool loggedIn_ = false;

public:
    // Logs both sides in at the simulator at `url` and starts the server interface with
    // `notifications`.
    ServerSides(const std::string& url, morl2_client::core::INotificationInterface& notifications)
    {
        using client_data_types::IpDeviceType;
        using client_data_types::Statuscode;
        bus.start();
        rpc.start();
        rpc.connect(url);
        Statuscode status;
        rpc.login("anna", "Door-Bell 42", IpDeviceType::PCSOFTWARE, status, false);
        server.start(&relogin_, &rpc, &notifications, &bus, &bus);
        client.connect(url);
        loggedIn_ = status == Statuscode::OK &&
                    client.login("ben", "ben's pass", IpDeviceType::PCSOFTWARE, false) ==
                        Statuscode::OK;
    }
    // Stop what uses the server interface first.
    ~ServerSides()
    {
        server.stop();
        rpc.stop();
        bus.halt();
    }
    ServerSides(const ServerSides&) = delete;
    ServerSides& operator=(const ServerSides&) = delete;

    bool loggedIn() const { return loggedIn_; }

    event_bus::EventBus bus{"Client event bus"};
    morl2_client::core::RpcInterface rpc;
    morl2_client::core::ServerInterface server;
    rpc_client::RpcClient client;
};

} // namespace bench_common
