#pragma once
// Test support: the relogin that the login manager does for the server interface, done here
// by logging in again through the RPC interface with fixed credentials. Counts its calls;
// `refuse` makes it answer false without trying.

#include <client_core/i_rpc_relogin.h>
#include <client_core/rpc_interface.h>

#include <atomic>
#include <string>

namespace client_core_test {

class TestRpcRelogin : public morl2_client::core::IRpcRelogin
{
public:
    TestRpcRelogin(morl2_client::core::RpcInterface& rpc, std::string user, std::string password)
        : rpc_(rpc)
        , user_(std::move(user))
        , password_(std::move(password))
    {
    }

    void rpcRelogin(bool& result) override
    {
        ++calls;
        if (refuse)
            return;
        client_data_types::Statuscode status = client_data_types::Statuscode::UNDEFINED;
        rpc_.login(user_, password_, client_data_types::IpDeviceType::PCSOFTWARE, status, false);
        result = status == client_data_types::Statuscode::OK;
    }

    std::atomic<int> calls{0};
    std::atomic<bool> refuse{false};

private:
    morl2_client::core::RpcInterface& rpc_;
    std::string user_;
    std::string password_;
};

} // namespace client_core_test
