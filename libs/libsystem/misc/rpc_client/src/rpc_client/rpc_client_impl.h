/*
 * State RpcClient keeps between calls: the connection, which is null until connect or after
 * disconnect, plus the machine id, timeout and abort handle that connect reuses.
 */
#pragma once

#include "json_rpc_connection_secure/i_connection.h"
#include "json_rpc_connection_secure/json_rpc_connection_secure.h"

#include <http_utils/transfer_abort.h>

#include <memory>
#include <string>

namespace rpc_client {

class RpcClientImpl
{
public:
    std::unique_ptr<IConnection> connection_;
    std::string machineId_;
    long callTimeoutMs_ = JsonRpcConnectionSecure::DEFAULT_CALL_TIMEOUT_MS;
    std::shared_ptr<http::TransferAbort> abort_;
};

} // namespace rpc_client
