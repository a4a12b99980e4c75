#pragma once
// The client core's only path to the server's secured JSON-RPC service.
//
// Threads and ownership:
// - The JSON-RPC client, its connection (session key, nonces) and the `connected` flag are
//   owned by the exchange lock: every request runs on its caller's thread while it holds the
//   lock, so the exchanges with the server run strictly one after another and nothing else
//   touches them. The interface has no thread of its own: a caller that waits for its answer
//   anyway is not handed over to another thread and back.
// - Every public request blocks its caller until it has run; results come back through the
//   reference parameters. A request refused (before start, or after stop began) returns at
//   once, with nothing sent and every output as the caller left it. The wait has no bound of
//   its own: each JSON-RPC call is bounded below (10 s), and a request waits for the lock at
//   most as long as the requests before it.
// - Callers: the login steps (connect, account check, login, configuration, logout,
//   disconnect) and the server interface's worker (all other requests). Never call from
//   inside a request: it would wait for itself.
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

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace http {
class TransferAbort;
}

namespace morl2_client {
namespace core {

class RpcInterface
{
public:
    using Statuscode = client_data_types::Statuscode;
    using Extension = phone_data_types::Extension;
    using DeviceId = basic_system_data_types::DeviceId;

    RpcInterface();
    // Not while a request runs.
    ~RpcInterface();
    RpcInterface(const RpcInterface&) = delete;
    RpcInterface& operator=(const RpcInterface&) = delete;

    void start();
    // Refuses every later request and waits until the requests already taken in have run.
    void stop();
    // Any thread: the exchange in flight ends at once (its request fails as a broken
    // connection), and until the next start every exchange is bounded by 1 s, so that a
    // logout still reaches a server that answers.
    void abortRequests();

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

    // Runs the job on the calling thread under the exchange lock; false when refused. The
    // requests drop the answer on purpose: one that did not run leaves every output as the
    // caller gave it.
    bool runAndWait(const std::function<void(Worker&)>& job);

    std::shared_ptr<http::TransferAbort> abort_;
    std::unique_ptr<Worker> worker_;
    // Held while a request runs: the owner of the worker.
    std::mutex exchangeMutex_;
    // Guards the admission: whether requests are taken in, and how many are in.
    std::mutex stateMutex_;
    std::condition_variable idle_;
    bool accepting_ = false;
    std::size_t admitted_ = 0;
};

} // namespace core
} // namespace morl2_client
