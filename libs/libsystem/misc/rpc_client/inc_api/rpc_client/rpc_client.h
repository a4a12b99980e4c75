#pragma once
// Typed access to the installation server's JSON-RPC methods over the secured connection.
//
// Every operation blocks its caller for one HTTP exchange (bounded by the call time-out) and
// returns the server's status: 0 on success, the server's code otherwise, -5 (CONNECT) when
// the server was unreachable, answered nonsense or sent a reply that does not convert.
// Outputs change only as each operation says; a failed reply leaves them as they were.
// No lock: the owner calls from one thread at a time.

#include <client_data_types/client_cfg_data.h>
#include <client_data_types/dev_data.h>
#include <client_data_types/ip_device_type.h>
#include <client_data_types/status_code.h>
#include <config_data_types/time_cfg_data.h>
#include <network/port.h>
#include <types/compact_uuid.h>
#include <video_data_types/image.h>
#include <video_data_types/video_stream.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace http {
class TransferAbort;
}

namespace rpc_client {

class IConnection;
class RpcClientImpl;

class RpcClient
{
public:
    using Statuscode = client_data_types::Statuscode;

    RpcClient();
    // Over this connection until connect or disconnect replaces it: tests and fuzz targets
    // feed replies without a socket (IConnection lies in the library's sources).
    explicit RpcClient(std::unique_ptr<IConnection> connection);
    ~RpcClient();

    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;

    // ---- connection
    // A new connection for the complete URL; the previous one (and its session) goes after
    // the new one exists. Nothing is sent.
    void connect(const std::string& url);
    void disconnect();
    // Bound of every later HTTP exchange, this connection's and the next ones'. A bound that
    // is not positive is refused and the current one stays.
    void setCallTimeout(long timeoutMs);
    // The connections made from now on run their exchanges under `abort`: an exchange in
    // flight ends at once when it is aborted (the call fails), and one begun after an abort
    // is bounded by 1 s. Any thread may abort.
    void setTransferAbort(std::shared_ptr<http::TransferAbort> abort);

    Statuscode login(const std::string& user, const std::string& password,
                     client_data_types::IpDeviceType clientType, bool passwordIsHashed);

    // ---- server methods (all but openDoor2 require a connection)
    Statuscode logout();
    Statuscode accountInUse(const std::string& user);
    Statuscode reqConfig(client_data_types::KVOClientCfgData& config);
    Statuscode reqDoorList(std::vector<client_data_types::KVODoorDevData>& doors);
    Statuscode reqCamList(std::vector<client_data_types::KVOCamDevData>& cams);
    Statuscode reqImageList(std::vector<video_data_types::Image>& images);
    Statuscode reqImage(std::int32_t id, video_data_types::Image& image);
    Statuscode delImage(std::int32_t id);
    Statuscode delAllImages();
    // Both texts are assigned whatever the status.
    Statuscode reqServerVersion(std::string& serverName, std::string& serverVersion);
    // On failure: timeManual true, timestamp, timezone, ntp empty, swChange false.
    Statuscode reqTimeConfig(config_data_types::KVOTimeCfgData& timeConfig);
    // On 0 the streams are appended; otherwise `reason` is the server's failure reason.
    Statuscode reqVideoStreamWithPort(const std::string& ruser, network::Port port,
                                      std::vector<video_data_types::VideoStream>& streams,
                                      std::uint64_t& reason);
    Statuscode stopVideoStream(const std::string& ruser);
    // `callId` is the server's call id on 0, empty otherwise.
    Statuscode startCall(const types::CompactUuid& callerDeviceId,
                         const std::string& calleeExtension, std::string& callId);
    Statuscode endCall(const types::CompactUuid& callerDeviceId, const std::string& callId);
    // Sends `nonce`; `nextNonce` is the reply's nonce whatever the status. -2 (NOLOGIN)
    // without a connection.
    Statuscode openDoor2(const std::string& ruser, const std::string& nonce,
                         std::string& nextNonce);
    Statuscode switchLight();
    Statuscode takeSnapshot(const std::string& ruser, const std::string& uid);

private:
    std::unique_ptr<RpcClientImpl> pRpcClientImpl_;
};

} // namespace rpc_client
