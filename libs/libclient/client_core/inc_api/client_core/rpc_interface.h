#pragma once
// The client core's only path to the server's secured JSON-RPC service.
//
// Threads and ownership:
// - One worker thread, the executor "RPC interface", owns the JSON-RPC client, its
//   connection (session key, nonces) and the `connected` flag; nothing else touches them, so
//   there is no lock. Every exchange with the server runs there, strictly one after another.
// - Every public request queues its job and blocks its caller until the job has run; results
//   come back through the reference parameters. A request refused by the executor (not
//   started, or stopping) returns at once, with nothing sent and every output as the caller
//   left it. The wait has no bound of its own: each JSON-RPC call is bounded below (10 s).
// - Callers: the login steps (connect, account check, login, configuration, logout,
//   disconnect) and the server interface's worker (all other requests). Never call from the
//   worker itself: it would wait for itself.
// - The status codes are handed back unchanged; whether to log in again is the callers'
//   decision. Without a connection object every request answers -5 (CONNECT) without
//   traffic; a connection object says nothing about the server being reachable.

#include <client_core/core_types.h>

#include <basic_system_data_types/device_id.h>
#include <client_data_types/client_cfg_data.h>
#include <client_data_types/dev_data.h>
#include <client_data_types/ip_device_type.h>
#include <client_data_types/status_code.h>
#include <config_data_types/time_cfg_data.h>
#include <network/port.h>
#include <phone_data_types/phone_data_types.h>
#include <video_data_types/image.h>
#include <video_data_types/video_stream.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morl2_client {
namespace core {

class RpcInterface
{
public:
    using Statuscode = client_data_types::Statuscode;
    using Extension = phone_data_types::Extension;
    using DeviceId = basic_system_data_types::DeviceId;

    RpcInterface();
    // The executor must be new or stopped.
    ~RpcInterface();
    RpcInterface(const RpcInterface&) = delete;
    RpcInterface& operator=(const RpcInterface&) = delete;

    void start();
    // Runs what is queued, then refuses every later request.
    void stop();

    // A new connection object for the URL (the previous one and its login go); no traffic.
    void connect(const std::string& url);
    void disconnect();

    void login(const std::string& user, const std::string& password,
               client_data_types::IpDeviceType deviceType, Statuscode& status, bool passwordHashed);
    void logout(Statuscode& status);
    void isAccountInUse(const std::string& user, Statuscode& status);
    void reqConfig(client_data_types::KVOClientCfgData& config, Statuscode& status);
    void startCall(const DeviceId& callerDeviceId, const Extension& calleeExtension, CallId& callId,
                   Statuscode& status);
    void endCall(const DeviceId& callerDeviceId, const CallId& callId, Statuscode& status);
    // `reason` becomes VSF_MAX_STREAM_COUNT_EXCEEDED when the server names reason 10107 and
    // keeps the caller's value otherwise.
    void reqVideoStreamWithPort(const Extension& extension, const network::Port& port,
                                std::vector<video_data_types::VideoStream>& streams,
                                VideoStartFailedReason& reason, Statuscode& status);
    void stopVideoStream(const Extension& extension, Statuscode& status);
    void reqDoorList(std::vector<client_data_types::KVODoorDevData>& doors, Statuscode& status);
    void reqCamList(std::vector<client_data_types::KVOCamDevData>& cameras, Statuscode& status);
    void reqImageList(std::vector<video_data_types::Image>& images, Statuscode& status);
    void reqImage(int imageId, video_data_types::Image& image, Statuscode& status);
    void delImage(int imageId, Statuscode& status);
    void delAllImages(Statuscode& status);
    void reqServerVersion(std::string& serverName, std::string& serverVersion, Statuscode& status);
    void takeSnapshot(const Extension& remoteExtension, const CallId& callId, Statuscode& status);
    // The door's nonce: a first attempt with an empty one, and after any failure exactly one
    // more carrying the nonce of the first reply.
    void openDoor2(const Extension& extension, Statuscode& status);
    void switchLight(Statuscode& status);
    void reqTimeConfig(config_data_types::KVOTimeCfgData& timeConfig, Statuscode& status);

private:
    class Worker;

    // Runs the job on the worker and waits for it; false when the executor refused it.
    bool runAndWait(const std::function<void(Worker&)>& job);

    std::unique_ptr<Worker> worker_;
    class Executor;
    std::unique_ptr<Executor> executor_;
};

} // namespace core
} // namespace morl2_client
