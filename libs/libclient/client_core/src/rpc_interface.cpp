/*
 * Serializes every JSON-RPC exchange with the server through one worker that owns the RPC client
 * and remembers whether a connect was made. Each public method wraps its work in a job and hands
 * it to runAndWait. runAndWait admits the job only between start and stop, counts it, and runs it
 * under the exchange lock, so requests never overlap. stop blocks until the count of admitted jobs
 * falls to zero. abortRequests only signals the transfer-abort object the client received at
 * construction and takes no lock, so another thread can call it while a job runs. Results come
 * back through reference parameters, and a job refused after stop leaves them and the status
 * untouched.
 */
#include <client_core/rpc_interface.h>

#include <client_core/client_log.h>

#include <basic/printable.h>
#include <http_utils/transfer_abort.h>
#include <rpc_client/rpc_client.h>

#include <cstdint>

namespace morl2_client {
namespace core {

namespace {
// Reason code from reqVideoStreamWithPort that is mapped to VSF_MAX_STREAM_COUNT_EXCEEDED; any
// other code leaves the caller's reason as it was.
constexpr std::uint64_t MAX_STREAM_COUNT_EXCEEDED_REASON = 10107;
} // namespace

// The JSON-RPC client and its connection; used under the interface's exchange lock only.
class RpcInterface::Worker
{
public:
    // The abort object is shared with the owning interface, which keeps its own pointer, so an
    // abort signalled there reaches transfers this client is running.
    explicit Worker(std::shared_ptr<http::TransferAbort> abort)
    {
        client_.setTransferAbort(std::move(abort));
    }

    void connect(const std::string& url)
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Connecting to RPC server @ %", url);
        // connected_ is set only after this returns; if the call throws, the flag keeps its
        // previous value.
        client_.connect(url);
        // The flag records that a connect was made, not that the connection is still alive.
        connected_ = true;
    }

    // Logs even when nothing is connected; repeated calls do no harm because the client is
    // disconnected only while the flag is set.
    void disconnect()
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Disonnecting from RPC server.");
        if (!connected_)
            return;
        client_.disconnect();
        connected_ = false;
    }

    // The common shape of every request after its DEBUG line: -5 without a connection
    // object (the JSON-RPC client requires one), else the client's call. True when the call
    // was made.
    template <typename Call>
    bool request(Statuscode& status, Call&& call)
    {
        if (!connected_) {
            status = Statuscode::CONNECT;
            return false;
        }
        status = call(client_);
        return true;
    }

    // Opens a door in at most two calls: the first sends an empty nonce, and when it fails, the
    // nonce returned by that first reply is sent in a second call. A status other than OK after
    // that is logged as an error and left in status.
    void openDoor2(const std::string& extension, Statuscode& status)
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Opening door.");
        if (!connected_) {
            status = Statuscode::CONNECT;
            return;
        }
        std::string nonce;
        // The second argument is the nonce sent, the third receives the one the server returns.
        status = client_.openDoor2(extension, std::string(), nonce);
        if (status != Statuscode::OK) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Retrying openDoor2().");
            // Copied so that the input and the output of the second call are distinct objects;
            // nonce is cleared so it holds only the new reply.
            const std::string next = nonce;
            nonce.clear();
            status = client_.openDoor2(extension, next, nonce);
        }
        if (status != Statuscode::OK)
            KVO_LOG(getLogChannel(), logging::ERROR, "openDoor2() returned '%'!", status.value());
    }

private:
    rpc_client::RpcClient client_;
    // While false, request and openDoor2 report CONNECT without touching the client.
    bool connected_ = false;
};

// worker_ is built from abort_, so abort_ has to be initialized first, which depends on its
// declaration coming before worker_.
RpcInterface::RpcInterface()
    : abort_(std::make_shared<http::TransferAbort>())
    , worker_(std::make_unique<Worker>(abort_))
{
}

RpcInterface::~RpcInterface() = default;

void RpcInterface::start()
{
    // The reset comes before admission reopens, so a job admitted after start does not see an
    // abort left over from the previous run.
    abort_->reset();
    std::lock_guard<std::mutex> lock(stateMutex_);
    accepting_ = true;
}

void RpcInterface::abortRequests()
{
    // Takes neither mutex, so it can be called while another thread is inside a job or blocked in
    // stop.
    abort_->abort();
}

// New jobs are refused from here on. The call then blocks until every admitted job has left,
// whether it is running or still waiting for the exchange lock. It does not abort transfers
// itself.
void RpcInterface::stop()
{
    std::unique_lock<std::mutex> lock(stateMutex_);
    accepting_ = false;
    idle_.wait(lock, [this] { return admitted_ == 0; });
}

// Returns false without running the job when the interface is not accepting; every caller here
// ignores the result, so a refused call leaves its outputs as they were.
bool RpcInterface::runAndWait(const std::function<void(Worker&)>& job)
{
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!accepting_)
            return false;
        // Counting starts before the exchange lock is taken, so stop also waits for jobs queued on
        // that lock, not only the one running.
        ++admitted_;
    }
    // Leaves the count also when the job throws.
    struct Admission
    {
        RpcInterface& owner;
        ~Admission()
        {
            std::lock_guard<std::mutex> lock(owner.stateMutex_);
            // Example: with two jobs admitted, the first exit leaves 1 and wakes nobody; the
            // second leaves 0 and wakes stop.
            if (--owner.admitted_ == 0)
                owner.idle_.notify_all();
        }
    } admission{*this};
    // One exchange at a time: the client and connected_ are touched only under this lock.
    std::lock_guard<std::mutex> exchange(exchangeMutex_);
    job(*worker_);
    return true;
}

void RpcInterface::connect(const std::string& url)
{
    runAndWait([&](Worker& w) { w.connect(url); });
}

void RpcInterface::disconnect()
{
    runAndWait([](Worker& w) { w.disconnect(); });
}

void RpcInterface::login(const std::string& user, const std::string& password,
                         client_data_types::IpDeviceType deviceType, Statuscode& status,
                         bool passwordHashed)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Login in user '%', device type '%'.",
                basic::forLog(user), deviceType.toString());
        w.request(status, [&](rpc_client::RpcClient& c) {
            return c.login(user, password, deviceType, passwordHashed);
        });
    });
}

void RpcInterface::logout(Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Login out.");
        w.request(status, [](rpc_client::RpcClient& c) { return c.logout(); });
    });
}

void RpcInterface::isAccountInUse(const std::string& user, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Checking if account '%' is in use.",
                basic::forLog(user));
        w.request(status, [&](rpc_client::RpcClient& c) { return c.accountInUse(user); });
    });
}

void RpcInterface::reqConfig(client_data_types::KVOClientCfgData& config, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting configuration.");
        w.request(status, [&](rpc_client::RpcClient& c) { return c.reqConfig(config); });
    });
}

void RpcInterface::startCall(const DeviceId& callerDeviceId, const Extension& calleeExtension,
                             CallId& callId, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Starting call for device '%' (extension '%').",
                callerDeviceId.get().toString(types::CompactUuid::HEX_DASHED),
                calleeExtension.get());
        w.request(status, [&](rpc_client::RpcClient& c) {
            return c.startCall(callerDeviceId.get(), calleeExtension.get(), callId.get());
        });
    });
}

void RpcInterface::endCall(const DeviceId& callerDeviceId, const CallId& callId, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Ending call for device '%' (call ID '%').",
                callerDeviceId.get().toString(types::CompactUuid::HEX_DASHED), callId.get());
        w.request(status, [&](rpc_client::RpcClient& c) {
            return c.endCall(callerDeviceId.get(), callId.get());
        });
    });
}

void RpcInterface::reqVideoStreamWithPort(const Extension& extension, const network::Port& port,
                                          std::vector<video_data_types::VideoStream>& streams,
                                          VideoStartFailedReason& reason, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Subscribing video for extension '%' @ port '%'.",
                extension.get(), port.value());
        // Starts at 0, so a request that was never made, or a reply without this code, keeps the
        // caller's reason.
        std::uint64_t serverReason = 0;
        w.request(status, [&](rpc_client::RpcClient& c) {
            return c.reqVideoStreamWithPort(extension.get(), port, streams, serverReason);
        });
        if (serverReason == MAX_STREAM_COUNT_EXCEEDED_REASON)
            reason = VideoStartFailedReason(VideoStartFailedReason::VSF_MAX_STREAM_COUNT_EXCEEDED);
    });
}

void RpcInterface::stopVideoStream(const Extension& extension, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Unsubscribing video for extension '%'.",
                extension.get());
        w.request(status,
                  [&](rpc_client::RpcClient& c) { return c.stopVideoStream(extension.get()); });
    });
}

void RpcInterface::reqDoorList(std::vector<client_data_types::KVODoorDevData>& doors,
                               Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting door list.");
        w.request(status, [&](rpc_client::RpcClient& c) { return c.reqDoorList(doors); });
    });
}

void RpcInterface::reqCamList(std::vector<client_data_types::KVOCamDevData>& cameras,
                              Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting camera list.");
        w.request(status, [&](rpc_client::RpcClient& c) { return c.reqCamList(cameras); });
    });
}

void RpcInterface::reqImageList(std::vector<video_data_types::Image>& images, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting image list.");
        w.request(status, [&](rpc_client::RpcClient& c) { return c.reqImageList(images); });
    });
}

void RpcInterface::reqImage(int imageId, video_data_types::Image& image, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting image with ID '%'.", imageId);
        w.request(status, [&](rpc_client::RpcClient& c) { return c.reqImage(imageId, image); });
    });
}

void RpcInterface::delImage(int imageId, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting image with ID '%'.", imageId);
        w.request(status, [&](rpc_client::RpcClient& c) { return c.delImage(imageId); });
    });
}

void RpcInterface::delAllImages(Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting all images");
        w.request(status, [](rpc_client::RpcClient& c) { return c.delAllImages(); });
    });
}

void RpcInterface::reqServerVersion(std::string& serverName, std::string& serverVersion,
                                    Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting server version.");
        w.request(status, [&](rpc_client::RpcClient& c) {
            return c.reqServerVersion(serverName, serverVersion);
        });
    });
}

void RpcInterface::takeSnapshot(const Extension& remoteExtension, const CallId& callId,
                                Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Taking snapshot.");
        w.request(status, [&](rpc_client::RpcClient& c) {
            return c.takeSnapshot(remoteExtension.get(), callId.get());
        });
    });
}

void RpcInterface::openDoor2(const Extension& extension, Statuscode& status)
{
    runAndWait([&](Worker& w) { w.openDoor2(extension.get(), status); });
}

void RpcInterface::switchLight(Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Switching light.");
        // Logs an error only when the call was actually made; the CONNECT status from a missing
        // connection is not logged here.
        if (w.request(status, [](rpc_client::RpcClient& c) { return c.switchLight(); }) &&
            status != Statuscode::OK)
            KVO_LOG(getLogChannel(), logging::ERROR, "switchLight() returned '%'!", status.value());
    });
}

void RpcInterface::reqTimeConfig(config_data_types::KVOTimeCfgData& timeConfig, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting time config.");
        // Without a connection nothing is logged beyond the request line, and timeConfig stays as
        // given.
        if (!w.request(status,
                       [&](rpc_client::RpcClient& c) { return c.reqTimeConfig(timeConfig); }))
            return;
        // The time zone is logged whatever the status, so on failure it shows what reqTimeConfig
        // left in timeConfig.
        KVO_LOG(getLogChannel(), logging::DEBUG, "posixTimeZone = '%'!", timeConfig.posixTimezone);
        if (status != Statuscode::OK)
            KVO_LOG(getLogChannel(), logging::ERROR, "Request time config returned '%'!",
                    status.value());
    });
}

} // namespace core
} // namespace morl2_client
