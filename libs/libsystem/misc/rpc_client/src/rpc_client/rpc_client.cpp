/*
 * Implements the client's remote calls. Each operation builds JSON parameters, sends them through
 * the connection held in RpcClientImpl and, when the call succeeds, reads the reply with
 * ReplyReader inside convertReply. Values are read into a local copy or list first and reach the
 * caller's output only once the whole reply has converted, so a reply that fails to convert leaves
 * the output as it was and returns CONNECT. A connection, from connect or the second constructor,
 * must exist before every operation guarded by REQUIRE_CONNECTION. setCallTimeout and
 * setTransferAbort store values that connect hands to each new connection; the timeout also
 * reaches a live secure connection at once.
 */
#include <rpc_client/rpc_client.h>

#include "json_rpc_connection_secure/http_exchange.h"
#include "json_rpc_connection_secure/json_rpc_connection_secure.h"
#include "json_rpc_connection_secure/json_rpc_transport.h"
#include "rpc_client/reply_reader.h"
#include "rpc_client/rpc_client_impl.h"
#include "rpc_client_log.h"

#include <rpc_client/crypto_helper.h>

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <network/device_info.h>

#include <json/value.h>

#include <exception>
#include <utility>

using client_data_types::Statuscode;

namespace rpc_client {

namespace {

// Runs the conversion of a reply; a reply that does not convert fails the request.
template <typename Conversion>
Statuscode convertReply(const char* operation, Conversion&& conversion)
{
    // The conversion writes only into the caller's locals. An exception stops it at the member
    // that failed, so later members stay unread and nothing half-read escapes.
    try {
        conversion();
        return Statuscode::OK;
    } catch (const types::CompactUuid::Exception& e) {
        // Its text quotes the reply's identifier escaped and cut already.
        KVO_LOG(getLogChannel(), logging::ERROR, "%() - reply does not convert: %", operation,
                e.what());
        // The request fails with CONNECT, the same status reqConfig gives when no session key can
        // be had.
        return Statuscode::CONNECT;
    } catch (const std::exception& e) {
        // The reason may quote the reply.
        KVO_LOG(getLogChannel(), logging::ERROR, "%() - reply does not convert: %", operation,
                basic::forLog(e.what()));
        // ReplyError and any other std::exception also map to CONNECT. Exceptions not derived from
        // std::exception are not caught here and pass on to the caller.
        return Statuscode::CONNECT;
    }
}

// Params for operations that send none: a JSON null, not an empty object.
Json::Value noParams()
{
    return Json::Value(Json::nullValue);
}

} // namespace

// Every operation but connect, disconnect and openDoor2 needs a connection; the owner calls
// them only while connected, so a missing one is a contract violation.
#define REQUIRE_CONNECTION()                                                                       \
    KVO_CHECK_VALID_POINTER(pRpcClientImpl_->connection_, "Connection is nullptr")

// Reads the machine id once; connect and accountInUse reuse the stored value.
RpcClient::RpcClient()
    : pRpcClientImpl_(std::make_unique<RpcClientImpl>())
{
    pRpcClientImpl_->machineId_ = network::getMacAddress("");
}

// Delegates first so the machine id is set, then takes the given connection, with which the
// operations work without calling connect.
RpcClient::RpcClient(std::unique_ptr<IConnection> connection)
    : RpcClient()
{
    pRpcClientImpl_->connection_ = std::move(connection);
}

RpcClient::~RpcClient() = default;

void RpcClient::connect(const std::string& url)
{
    // Each connect builds a fresh secure connection over an HTTP exchange that takes the abort
    // handle and call timeout stored at this moment. Setters must therefore run before connect to
    // affect this connection, except for the timeout, which setCallTimeout also pushes to a live
    // one.
    std::unique_ptr<IConnection> connection = std::make_unique<JsonRpcConnectionSecure>(
        std::make_unique<JsonRpcTransport>(makeCurlHttpExchange(url, pRpcClientImpl_->abort_),
                                           pRpcClientImpl_->callTimeoutMs_),
        pRpcClientImpl_->machineId_);
    // The new connection exists before the previous one goes.
    std::swap(pRpcClientImpl_->connection_, connection);
}

void RpcClient::disconnect()
{
    // Afterwards, operations guarded by REQUIRE_CONNECTION fail the pointer check and openDoor2
    // returns NOLOGIN until connect runs again.
    pRpcClientImpl_->connection_.reset();
}

void RpcClient::setTransferAbort(std::shared_ptr<http::TransferAbort> abort)
{
    pRpcClientImpl_->abort_ = std::move(abort);
}

void RpcClient::setCallTimeout(long timeoutMs)
{
    // A timeout outside the accepted range is dropped without a log; the earlier value stays in
    // force.
    if (!JsonRpcConnectionSecure::isValidCallTimeout(timeoutMs))
        return;
    pRpcClientImpl_->callTimeoutMs_ = timeoutMs;
    // Only a secure connection has a timeout to change. Another IConnection given to the
    // constructor keeps its own timeout, though later connects use the stored value.
    auto* secure = dynamic_cast<JsonRpcConnectionSecure*>(pRpcClientImpl_->connection_.get());
    if (secure)
        secure->setCallTimeout(timeoutMs);
}

Statuscode RpcClient::login(const std::string& user, const std::string& password,
                            client_data_types::IpDeviceType clientType, bool passwordIsHashed)
{
    REQUIRE_CONNECTION();
    IConnection& connection = *pRpcClientImpl_->connection_;
    // The client type is set on the connection before the login call. passwordIsHashed only
    // chooses which of the two login methods receives the password text.
    connection.setClientType(clientType.value());
    return passwordIsHashed ? connection.loginWithHashedPassword(user, password)
                            : connection.login(user, password);
}

Statuscode RpcClient::logout()
{
    REQUIRE_CONNECTION();
    Json::Value result;
    return pRpcClientImpl_->connection_->call("logout", noParams(), result);
}

Statuscode RpcClient::accountInUse(const std::string& user)
{
    REQUIRE_CONNECTION();
    Json::Value params(Json::objectValue);
    params["user"] = user;
    // The stored machine id goes with the user name. Only the call status is returned, and the
    // result is not read.
    params["machineId"] = pRpcClientImpl_->machineId_;
    Json::Value result;
    return pRpcClientImpl_->connection_->call("accountInUse", params, result);
}

Statuscode RpcClient::reqConfig(client_data_types::KVOClientCfgData& config)
{
    REQUIRE_CONNECTION();
    Json::Value result;
    const Statuscode status = pRpcClientImpl_->connection_->call("reqConfig", noParams(), result);
    // On a failed call, config is left as it was and the call status is returned unchanged.
    if (status != Statuscode::OK)
        return status;

    // The password in the reply is decrypted with the session key of the secure connection. With
    // any other connection type, the config cannot be read and the call fails with CONNECT.
    auto* secure = dynamic_cast<JsonRpcConnectionSecure*>(pRpcClientImpl_->connection_.get());
    if (!secure) {
        KVO_LOG(getLogChannel(), logging::ERROR, "%() - connection holds no session key", __func__);
        return Statuscode::CONNECT;
    }

    // Starts from a copy of the caller's config, so a failed read leaves config untouched.
    client_data_types::KVOClientCfgData read = config;
    const Statuscode converted = convertReply(__func__, [&] {
        const ReplyReader reply(result);
        CryptoHelper crypto;
        std::string sessionKey = secure->getSessionKey();
        crypto.setKey(sessionKey);
        // The local copy of the key is wiped as soon as the crypto helper holds it.
        secureWipe(sessionKey);
        read.account = reply.readString("account");
        read.password = crypto.decrypt(reply.readString("password"));
        read.number = reply.readString("number");
        read.name = reply.readString("name");
        read.ip = reply.readString("ip");
        read.port = reply.readPort("port");
        read.refresh = reply.readUInt("refresh");
        read.ihConfigured = reply.readBool("ihConfigured");
        read.lastDoorNo = reply.readString("lastDoorNo");
        read.manPictureStore = reply.readBool("manPictureStore");
        read.allowDoorDirectCall = reply.readBool("allowDoorDirectCall");
        read.allowObservation = reply.readBool("allowObservation");
        // readObject yields an empty reader for a missing or null member. A reply without nat or
        // stun therefore gives an empty stun address and port 0 instead of failing.
        const ReplyReader stun = reply.readObject("nat").readObject("stun");
        read.stunIp = stun.readString("ip");
        read.stunPort = stun.readPort("port");
        read.hwId = reply.readString("hwId");
        read.dyndnsname = reply.readString("dyndnsname");
        read.rpcPort = reply.readPort("rpcPort");
        read.sipExtern = reply.readPort("sipExtern");
        // Only 1 keeps the CTI mode; any other number, for example 2, reads as 0.
        read.ctiMode = reply.readUInt("ctiMode") == 1 ? 1 : 0;
        read.ctiPhoneEndpointId = reply.readUuid("ctiPhoneEndpointId");
        // Any non-zero number counts as displayed; for example, 3 gives true.
        read.automationDisplayed = reply.readUInt("automationDisplayed") != 0;
        read.automationUrl = reply.readString("automationUrl");
        read.endpointUuid = reply.readUuid("endpointUuid");
    });
    if (converted == Statuscode::OK)
        config = std::move(read);
    // Wipes whatever decrypted password read still holds. This matters after a failed conversion,
    // when it was never moved into config.
    secureWipe(read.password);
    return converted;
}

Statuscode RpcClient::reqDoorList(std::vector<client_data_types::KVODoorDevData>& doors)
{
    REQUIRE_CONNECTION();
    Json::Value result;
    const Statuscode status = pRpcClientImpl_->connection_->call("reqDoorList", noParams(), result);
    if (status != Statuscode::OK)
        return status;
    std::vector<client_data_types::KVODoorDevData> read;
    const Statuscode converted = convertReply(__func__, [&] {
        // Each element of door becomes one entry, and a missing or null list gives none. An
        // element that is not an object fails the whole read.
        for (const Json::Value& element : ReplyReader(result).readList("door")) {
            const ReplyReader door(element);
            client_data_types::KVODoorDevData data;
            data.id = door.readInt("id");
            data.hasAudio = door.readBool("hasAudio");
            data.hasVideo = door.readBool("hasVideo");
            data.name = door.readString("name");
            data.number = door.readString("number");
            read.push_back(std::move(data));
        }
    });
    // Appends rather than replaces, so a caller that reuses the vector keeps its earlier entries.
    // Nothing is appended unless every element converted.
    if (converted == Statuscode::OK)
        doors.insert(doors.end(), read.begin(), read.end());
    return converted;
}

Statuscode RpcClient::reqCamList(std::vector<client_data_types::KVOCamDevData>& cams)
{
    REQUIRE_CONNECTION();
    Json::Value result;
    const Statuscode status = pRpcClientImpl_->connection_->call("reqCamList", noParams(), result);
    if (status != Statuscode::OK)
        return status;
    std::vector<client_data_types::KVOCamDevData> read;
    const Statuscode converted = convertReply(__func__, [&] {
        // Same collect-then-append scheme as reqDoorList, over cam, with name and number only.
        for (const Json::Value& element : ReplyReader(result).readList("cam")) {
            const ReplyReader cam(element);
            client_data_types::KVOCamDevData data;
            data.name = cam.readString("name");
            data.number = cam.readString("number");
            read.push_back(std::move(data));
        }
    });
    if (converted == Statuscode::OK)
        cams.insert(cams.end(), read.begin(), read.end());
    return converted;
}

Statuscode RpcClient::reqImageList(std::vector<video_data_types::Image>& images)
{
    REQUIRE_CONNECTION();
    Json::Value result;
    const Statuscode status =
        pRpcClientImpl_->connection_->call("reqImageList", noParams(), result);
    if (status != Statuscode::OK)
        return status;
    std::vector<video_data_types::Image> read;
    const Statuscode converted = convertReply(__func__, [&] {
        for (const Json::Value& element : ReplyReader(result).readList("pictures")) {
            const ReplyReader picture(element);
            video_data_types::Image image;
            image.id = picture.readInt("id");
            image.time = picture.readString("time");
            image.name = picture.readString("name");
            // A uuid not in the dashed form fails the whole list, not only this picture.
            image.uuid = picture.readUuid("uuid");
            read.push_back(std::move(image));
        }
    });
    if (converted == Statuscode::OK)
        images.insert(images.end(), read.begin(), read.end());
    return converted;
}

Statuscode RpcClient::reqImage(std::int32_t id, video_data_types::Image& image)
{
    REQUIRE_CONNECTION();
    Json::Value params(Json::objectValue);
    params["id"] = id;
    Json::Value result;
    const Statuscode status = pRpcClientImpl_->connection_->call("reqImage", params, result);
    if (status != Statuscode::OK)
        return status;
    // Starts from the caller's image so a failed read leaves it as it was. The name comes from
    // displayName here, unlike the name member that reqImageList reads.
    video_data_types::Image read = image;
    const Statuscode converted = convertReply(__func__, [&] {
        const ReplyReader reply(result);
        read.id = reply.readInt("id");
        read.time = reply.readString("time");
        read.name = reply.readString("displayName");
        read.content = reply.readString("content");
        read.uuid = reply.readUuid("uuid");
    });
    if (converted == Statuscode::OK)
        image = std::move(read);
    return converted;
}

Statuscode RpcClient::delImage(std::int32_t id)
{
    REQUIRE_CONNECTION();
    Json::Value params(Json::objectValue);
    params["id"] = id;
    Json::Value result;
    return pRpcClientImpl_->connection_->call("delImage", params, result);
}

Statuscode RpcClient::delAllImages()
{
    REQUIRE_CONNECTION();
    Json::Value result;
    return pRpcClientImpl_->connection_->call("delAllImages", noParams(), result);
}

Statuscode RpcClient::reqServerVersion(std::string& serverName, std::string& serverVersion)
{
    REQUIRE_CONNECTION();
    Json::Value result;
    // Unlike most operations, the reply is read whatever the call status, so a failed call can
    // still report a name and version.
    const Statuscode status =
        pRpcClientImpl_->connection_->call("reqServerVersion", noParams(), result);
    std::string name;
    std::string version;
    const Statuscode converted = convertReply(__func__, [&] {
        // A result that is not an object, for example after a failed call, is read as empty and
        // gives empty strings instead of ReplyError.
        const ReplyReader reply(result.isObject() ? result : Json::Value::nullSingleton());
        name = reply.readString("serverName");
        version = reply.readString("serverVersion");
    });
    // A conversion failure wins over the call status. Otherwise, the call status is returned even
    // when it is not OK, together with the names read.
    if (converted != Statuscode::OK)
        return converted;
    serverName = std::move(name);
    serverVersion = std::move(version);
    return status;
}

Statuscode RpcClient::reqTimeConfig(config_data_types::KVOTimeCfgData& timeConfig)
{
    REQUIRE_CONNECTION();
    Json::Value result;
    Statuscode status = pRpcClientImpl_->connection_->call("reqTimeConfig", noParams(), result);
    if (status == Statuscode::OK) {
        // Reads into a copy, so a failed conversion falls through to the reset below rather than
        // leaving half-read values.
        config_data_types::KVOTimeCfgData read = timeConfig;
        status = convertReply(__func__, [&] {
            const ReplyReader reply(result);
            read.timeManual = reply.readBool("timeManual");
            read.timestamp = reply.readString("timestamp");
            read.timezone = reply.readString("timezone");
            read.swChange = reply.readBool("swChange");
            read.ntp = reply.readString("ntp");
            read.posixTimezone = reply.readString("posixTimezone");
        });
        if (status == Statuscode::OK) {
            timeConfig = std::move(read);
            KVO_LOG(getLogChannel(), logging::DEBUG, "timeCfgData->posixTimezone_: '%'",
                    timeConfig.posixTimezone);
            return status;
        }
    }
    // Reached after a failed call or a failed conversion. The status is returned after the
    // caller's config is set to manual time, with timestamp, timezone and ntp empty and swChange
    // false; posixTimezone and the remaining fields keep their values.
    KVO_LOG(getLogChannel(), logging::ERROR, "reqTimeConfig failed!");
    timeConfig.timeManual = true;
    timeConfig.timestamp.clear();
    timeConfig.timezone.clear();
    timeConfig.ntp.clear();
    timeConfig.swChange = false;
    return status;
}

Statuscode RpcClient::reqVideoStreamWithPort(const std::string& ruser, network::Port port,
                                             std::vector<video_data_types::VideoStream>& streams,
                                             std::uint64_t& reason)
{
    REQUIRE_CONNECTION();
    Json::Value params(Json::objectValue);
    params["ruser"] = ruser;
    params["port"] = static_cast<int>(port.value());
    Json::Value result;
    const Statuscode status =
        pRpcClientImpl_->connection_->call("reqVideoStreamWithPort", params, result);
    // A failed call may still carry a reason, read as an unsigned 64-bit number; a missing one
    // gives 0. reason is written only on this path and only if it converted, never on success.
    if (status != Statuscode::OK) {
        std::uint64_t failure = 0;
        const Statuscode converted = convertReply(__func__, [&] {
            failure = ReplyReader(result.isObject() ? result : Json::Value::nullSingleton())
                          .readUInt64("reason");
        });
        if (converted != Statuscode::OK)
            return converted;
        reason = failure;
        return status;
    }
    std::vector<video_data_types::VideoStream> read;
    const Statuscode converted = convertReply(__func__, [&] {
        // Each vidStream element becomes one stream filled from its streamUrlsByType list. A
        // stream without that list is still added, with no URLs.
        for (const Json::Value& element : ReplyReader(result).readList("vidStream")) {
            video_data_types::VideoStream stream;
            for (const Json::Value& entry : ReplyReader(element).readList("streamUrlsByType")) {
                const ReplyReader url(entry);
                const std::string text = url.readString("url");
                // Keeps the low 32 bits of the type and reinterprets them as signed: 5 stays 5,
                // 4294967295 becomes -1, and 4294967301 wraps to 5.
                const auto type = static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(url.readUInt64("type") & 0xffffffffu));
                stream.setUrl(type, text);
            }
            read.push_back(std::move(stream));
        }
    });
    if (converted == Statuscode::OK)
        streams.insert(streams.end(), read.begin(), read.end());
    return converted;
}

Statuscode RpcClient::stopVideoStream(const std::string& ruser)
{
    REQUIRE_CONNECTION();
    Json::Value params(Json::objectValue);
    params["ruser"] = ruser;
    Json::Value result;
    return pRpcClientImpl_->connection_->call("stopVideoStream", params, result);
}

Statuscode RpcClient::startCall(const types::CompactUuid& callerDeviceId,
                                const std::string& calleeExtension, std::string& callId)
{
    REQUIRE_CONNECTION();
    Json::Value params(Json::objectValue);
    params["callerDeviceId"] = callerDeviceId.toString(types::CompactUuid::HEX_DASHED);
    params["calleeExtension"] = calleeExtension;
    Json::Value result;
    const Statuscode status = pRpcClientImpl_->connection_->call("startCall", params, result);
    if (status != Statuscode::OK) {
        // A failed call clears callId, so the caller never keeps an id from an earlier call.
        callId.clear();
        return status;
    }
    std::string read;
    const Statuscode converted =
        convertReply(__func__, [&] { read = ReplyReader(result).readString("callId"); });
    // A reply that does not convert also leaves callId empty.
    callId = converted == Statuscode::OK ? read : std::string();
    return converted;
}

Statuscode RpcClient::endCall(const types::CompactUuid& callerDeviceId, const std::string& callId)
{
    REQUIRE_CONNECTION();
    Json::Value params(Json::objectValue);
    params["callerDeviceId"] = callerDeviceId.toString(types::CompactUuid::HEX_DASHED);
    params["callId"] = callId;
    Json::Value result;
    return pRpcClientImpl_->connection_->call("endCall", params, result);
}

Statuscode RpcClient::openDoor2(const std::string& ruser, const std::string& nonce,
                                std::string& nextNonce)
{
    // Checked by hand instead of REQUIRE_CONNECTION, so that without a connection the caller gets
    // NOLOGIN rather than a failed pointer check.
    if (!pRpcClientImpl_->connection_)
        return Statuscode::NOLOGIN;
    Json::Value params(Json::objectValue);
    params["nonce"] = nonce;
    params["ruser"] = ruser;
    Json::Value result;
    const Statuscode status = pRpcClientImpl_->connection_->call("openDoor2", params, result);
    std::string read;
    // As in reqServerVersion, the nonce is read whatever the call status, so a refused open can
    // still pass on the next nonce. A missing nonce gives the empty text.
    const Statuscode converted = convertReply(__func__, [&] {
        read = ReplyReader(result.isObject() ? result : Json::Value::nullSingleton())
                   .readString("nonce");
    });
    if (converted != Statuscode::OK)
        return converted;
    // nextNonce changes only when the reply converted, and the call status is returned then.
    nextNonce = std::move(read);
    return status;
}

Statuscode RpcClient::switchLight()
{
    REQUIRE_CONNECTION();
    Json::Value result;
    return pRpcClientImpl_->connection_->call("switchLight", noParams(), result);
}

// Only the call status counts here; the result member is discarded.
Statuscode RpcClient::takeSnapshot(const std::string& ruser, const std::string& uid)
{
    REQUIRE_CONNECTION();
    Json::Value params(Json::objectValue);
    params["ruser"] = ruser;
    params["uid"] = uid;
    Json::Value result;
    return pRpcClientImpl_->connection_->call("takeSnapshot", params, result);
}

#undef REQUIRE_CONNECTION

} // namespace rpc_client
