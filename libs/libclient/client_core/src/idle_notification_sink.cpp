/*
 * Accepts every client notification and drops it, writing one trace line per call with the status
 * where one is given. The data that come with a notification, such as lists, images, login data
 * and licence text, are not written. The version check on required versions is the one that logs
 * its arguments.
 */
#include <client_core/idle_notification_sink.h>

#include <client_core/client_log.h>

namespace morl2_client {
namespace core {

// Every method logs through this macro at trace level on the client log channel.
#define IDLE_TRACE(...) KVO_LOG(getLogChannel(), logging::TRACE, __VA_ARGS__)

IdleNotificationSink::~IdleNotificationSink() = default;

// The status fills the single % placeholder.
void IdleNotificationSink::notifyLoginImpl(const LoginStatus& status)
{
    IDLE_TRACE("Login-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyLogoutImpl(const NotificationStatus& status)
{
    IDLE_TRACE("Logout-Notification received (%)! Ignoring notification...", status);
}
// The three strings are unnamed and ignored; only the status is logged.
void IdleNotificationSink::notifyClientVersionCheckImpl(const VersionCheckStatus& status,
                                                        const std::string&, const std::string&,
                                                        const std::string&)
{
    IDLE_TRACE("ClientVersionCheck-Notification received (%)! Ignoring notification...", status);
}
// The four feature flags are not logged.
void IdleNotificationSink::notifySystemFeatureImpl(const bool&, const bool&, const bool&,
                                                   const bool&)
{
    IDLE_TRACE("SystemFeature-Notification received! Ignoring notification...");
}
// The login data carry the password: only the status is written.
void IdleNotificationSink::notifyReqSavedLoginDataImpl(const NotificationStatus& status,
                                                       const LoginData&)
{
    IDLE_TRACE("ReqSavedLoginData-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyWaitingForLoginImpl()
{
    IDLE_TRACE("WaitingForLogin-Notification received! Ignoring notification...");
}
void IdleNotificationSink::notifyLoginInProgressImpl(bool)
{
    IDLE_TRACE("LoginInProgress-Notification received! Ignoring notification...");
}
void IdleNotificationSink::notifyServerUpdateRunningImpl()
{
    IDLE_TRACE("ServerUpdateRunning-Notification received! Ignoring notification...");
}
void IdleNotificationSink::notifyUpdateBackendMissingImpl()
{
    IDLE_TRACE("notifyUpdateBackendMissingImpl-Notification received! Ignoring notification...");
}
// This method logs its arguments, filling the four placeholders in order: installed version,
// installed build, required version, required build.
void IdleNotificationSink::notifyMinRequiredVersionNotInstalledImpl(
    const std::string& installedVersion, const int& installedBuild,
    const std::string& requiredVersion, const int& requiredBuild)
{
    IDLE_TRACE("notifyMinRequiredVersionNotInstalledImpl-Notification received! %, %, %, % "
               "Ignoring notification...",
               installedVersion, installedBuild, requiredVersion, requiredBuild);
}
// The second argument is ignored; only the state reaches the log.
void IdleNotificationSink::notifySipStateImpl(const regState& state, const unsigned&)
{
    IDLE_TRACE("SipState-Notification received (%)! Ignoring notification...", state);
}
// Not even the length of the list is logged.
void IdleNotificationSink::notifyServersImpl(const std::vector<ServerListItem>&)
{
    IDLE_TRACE("ServerListData-Notification received! Ignoring notification...");
}
void IdleNotificationSink::notifyReqContactListImpl(const NotificationStatus& status,
                                                    const std::vector<ContactListItem>&)
{
    IDLE_TRACE("ReqContactList-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyReqCamListImpl(const NotificationStatus& status,
                                                const std::vector<CameraListItem>&)
{
    IDLE_TRACE("ReqCamList-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyReqImageListImpl(const NotificationStatus& status,
                                                  const std::vector<ImageListItem>&)
{
    IDLE_TRACE("ReqImageList-Notification received (%)! Ignoring notification...", status);
}
// The image, including its content, is dropped; only the status is logged.
void IdleNotificationSink::notifyReqImageImpl(const NotificationStatus& status, const ImageData&)
{
    IDLE_TRACE("ReqImage-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyDelImageImpl(const NotificationStatus& status)
{
    IDLE_TRACE("DelImage-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyVideoSnapshotImpl(const NotificationStatus& status)
{
    IDLE_TRACE("VideoSnapshot-Notification received (%)! Ignoring notification...", status);
}
// The licence information is dropped; only the status is logged.
void IdleNotificationSink::notifyReqLicenseTextImpl(const NotificationStatus& status,
                                                    const LicenseInformations&)
{
    IDLE_TRACE("notifyReqLicenseTextImpl-Notification received (%)! Ignoring notification...",
               status);
}

} // namespace core
} // namespace morl2_client
