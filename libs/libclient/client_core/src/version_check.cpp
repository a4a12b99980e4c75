// The version check before the JSON-RPC login: the server manifest names the version and
// build it accepts for this product.
#include <client_core/client_log.h>
#include <client_core/i_notification_interface.h>
#include <client_core/login_state_machine.h>

#include <hvx_rest_api/hvx_rest_api.h>
#include <hvx_rest_api/server_manifest.h>

#include <client_core/login_manager.h>

#include <string>

namespace morl2_client {
namespace core {

namespace {

// Placeholder for every unknown version in reports; also the clientVersion_ value that marks a
// pre-release client, for which checkClientVersion skips the manifest.
const std::string NO_VERSION = "0.0.0";

std::string withBuild(const std::string& version, std::int32_t build)
{
    // For example, version "2.1.0" with build 17 gives "2.1.0 Build 17".
    return version + " Build " + std::to_string(build);
}

} // namespace

// Fills systemVersion_ and the required client version and build for productName_; if no entry
// matches, requiredClientVersion_ stays empty, which decideClientVersion reads as an unsupported
// client.
void LoginStateMachine::readManifestVersions(const hvx_rest_api::ServerManifestInfo& manifest)
{
    systemVersion_ = withBuild(manifest.version.toString(), manifest.buildNo);
    KVO_LOG(getLogChannel(), logging::INFO, "System version: '%'", textForLog(systemVersion_));
    // Each manifest on its own: one without this product must not be checked against the
    // requirement of an earlier one.
    requiredClientVersion_.clear();
    requiredClientBuild_ = 0;
    // Only the first entry whose type equals productName_ counts; later duplicates are never read.
    for (const auto& client : manifest.clients) {
        if (client.type != productName_)
            continue;
        requiredClientVersion_ = client.version.toString();
        requiredClientBuild_ = client.buildNo;
        KVO_LOG(getLogChannel(), logging::INFO, "Required version for client '%' is '%-%'",
                client.type, requiredClientVersion_, requiredClientBuild_);
        break;
    }
}

// The checks run in this order: an empty server address fails, a pre-release client passes without
// a manifest, a manifest that cannot be fetched fails, and otherwise the manifest decides. Only an
// empty serverIp is checked; it is not otherwise used.
VersionCheckStatus LoginStateMachine::checkClientVersion(const std::string& serverIp)
{
    // A report without a notification interface is dropped, and the status is still returned.
    auto report = [this](VersionCheckStatus status, const std::string& system,
                         const std::string& client, const std::string& required) {
        if (notificationInterface_)
            notificationInterface_->notifyClientVersionCheck(status, system, client, required);
    };
    if (serverIp.empty()) {
        KVO_LOG(getLogChannel(), logging::EMERG, "'serverIp' is empty!");
        // Reported even when silent_ is set, unlike the other failures here.
        report(VersionCheckStatus::KVO_VERSION_CHECK_FAILED, NO_VERSION, NO_VERSION, NO_VERSION);
        return VersionCheckStatus::KVO_VERSION_CHECK_FAILED;
    }
    const std::string clientText = withBuild(clientVersion_, clientBuild_);
    if (clientVersion_ == NO_VERSION) {
        KVO_LOG(getLogChannel(), logging::INFO, "Client pre-release. Won't check manifest.");
        if (!silent_)
            report(VersionCheckStatus::KVO_VERSION_OK, NO_VERSION, clientText, NO_VERSION);
        return VersionCheckStatus::KVO_VERSION_OK;
    }
    hvx_rest_api::ServerManifestInfo manifest;
    // checkServerManifest fills manifest and returns false when it cannot be fetched.
    if (!restApi_->getInitApi()->checkServerManifest(manifest)) {
        if (!silent_)
            report(VersionCheckStatus::KVO_VERSION_CHECK_FAILED, NO_VERSION, clientText,
                   NO_VERSION);
        return VersionCheckStatus::KVO_VERSION_CHECK_FAILED;
    }
    return decideClientVersion(manifest);
}

VersionCheckStatus
LoginStateMachine::decideClientVersion(const hvx_rest_api::ServerManifestInfo& manifest)
{
    auto report = [this](VersionCheckStatus status, const std::string& system,
                         const std::string& client, const std::string& required) {
        if (notificationInterface_)
            notificationInterface_->notifyClientVersionCheck(status, system, client, required);
    };
    const std::string clientText = withBuild(clientVersion_, clientBuild_);
    readManifestVersions(manifest);
    const std::string requiredText = withBuild(requiredClientVersion_, requiredClientBuild_);
    // The server version is handed on before the decision, so it is set for wrong and unsupported
    // clients too.
    if (loginManager_)
        loginManager_->setServerVersion(systemVersion_);
    // No manifest entry for this product: auto-login is switched off, and the outcome is reported
    // whatever silent_ says.
    if (requiredClientVersion_.empty()) {
        switchAutoLoginOff();
        KVO_LOG(getLogChannel(), logging::EMERG, "Client type '%' is not supported!",
                productName_);
        report(VersionCheckStatus::KVO_CLIENT_NOT_SUPPORTED, systemVersion_, clientText,
               requiredText);
        return VersionCheckStatus::KVO_CLIENT_NOT_SUPPORTED;
    }
    // The version must match as text, and the build only when clientBuild_ is nonzero. For
    // example, client "2.1.0" build 0 against "2.1.0" build 17 passes; build 16 fails.
    if (clientVersion_ != requiredClientVersion_
        || (clientBuild_ != 0 && clientBuild_ != requiredClientBuild_)) {
        switchAutoLoginOff();
        KVO_LOG(getLogChannel(), logging::EMERG, "Bad version of '%': current % B %, required % B %",
                productName_, clientVersion_, clientBuild_, requiredClientVersion_,
                requiredClientBuild_);
        if (!silent_)
            report(VersionCheckStatus::KVO_WRONG_VERSION, systemVersion_, clientText,
                   requiredText);
        return VersionCheckStatus::KVO_WRONG_VERSION;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Version of '%' is ok: % B %", productName_,
            clientVersion_, clientBuild_);
    if (!silent_)
        report(VersionCheckStatus::KVO_VERSION_OK, systemVersion_, clientText, requiredText);
    return VersionCheckStatus::KVO_VERSION_OK;
}

} // namespace core

namespace desktop_base {

core::VersionCheckStatus LoginStateMachine::checkSystemVersion()
{
    const core::VersionCheckStatus result = checkClientVersion(serverAddress_.toString());
    // Only KVO_VERSION_OK maps to KVO_OK. A failed check and an unsupported client also become
    // KVO_WRONG_CLIENT_VERSION.
    loginStatus_ = result == core::VersionCheckStatus::KVO_VERSION_OK
                       ? core::LoginStatus::KVO_OK
                       : core::LoginStatus::KVO_WRONG_CLIENT_VERSION;
    return result;
}

} // namespace desktop_base
} // namespace morl2_client
