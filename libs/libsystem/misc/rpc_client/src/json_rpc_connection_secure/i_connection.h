#pragma once
// A connection to the installation's JSON-RPC server, as the RPC client uses it.

#include <client_data_types/status_code.h>

#include <json/value.h>

#include <string>

namespace rpc_client {

class IConnection
{
public:
    virtual ~IConnection() = default;

    virtual client_data_types::Statuscode login(const std::string& user,
                                                const std::string& password) = 0;
    virtual client_data_types::Statuscode
    loginWithHashedPassword(const std::string& user, const std::string& hashedPassword) = 0;
    // One call; `params` (an object, or null for none) is sent with the signing members
    // added, `result` receives the reply's "result".
    virtual client_data_types::Statuscode call(const std::string& method, const Json::Value& params,
                                               Json::Value& result) = 0;
    virtual void setClientType(int clientType) = 0;
};

} // namespace rpc_client
