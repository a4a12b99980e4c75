/*
 * Each instantiation serves one queue's sink type, and every override only forwards to the private
 * post helper, which hands the sink operation and the arguments to enqueueNotification. There the
 * command class is chosen from the sink operation's member-pointer type by its parameter count, so
 * the caller's thread only builds and pushes the command. No override reads or changes any state
 * of this object besides using the enqueuer.
 */
#pragma once
// The client core's notification interface over a notification queue: each operation packs
// the sink operation of its name ("Impl" appended) and copies of its arguments into one
// command, pushes it and returns. No state but the enqueuer, no lock, no check: it queues
// whenever it exists. `Sink` is the queue's sink type, derived from core::INotificationSink.

#include <client_core/i_notification_interface.h>
#include <client_core/i_notification_sink.h>
#include <client_core/notification_command.h>

namespace morl2_client {
namespace core {

// Sink must be reachable from INotificationSink: each operation pointer is taken on
// INotificationSink, while the command and the enqueuer are typed on Sink.
template <typename Sink>
class NotificationInterface : public INotificationInterface
{
public:
    // `enqueuer` is not owned and must outlive this object.
    explicit NotificationInterface(bsc::INotificationEnqueuer<Sink>* enqueuer)
        : enqueuer_(enqueuer)
    {
    }

    void notifyLogin(const LoginStatus& status) override
    {
        post(&INotificationSink::notifyLoginImpl, status);
    }
    void notifyLogout(const NotificationStatus& status) override
    {
        post(&INotificationSink::notifyLogoutImpl, status);
    }
    void notifyClientVersionCheck(const VersionCheckStatus& status,
                                  const std::string& systemVersion,
                                  const std::string& clientVersion,
                                  const std::string& requiredVersion) override
    {
        // The arguments are bound to the command by position, so their order here must follow the
        // parameters of notifyClientVersionCheckImpl; four arguments select the four-parameter
        // command class.
        post(&INotificationSink::notifyClientVersionCheckImpl, status, systemVersion, clientVersion,
             requiredVersion);
    }
    void notifySystemFeature(const bool& doorCallAllowed, const bool& observationAllowed,
                             const bool& manualSnapshotAllowed, const bool& ctiMode) override
    {
        // The command's parameter types come from the sink operation's signature, not from these
        // arguments, so the operation must be declared with exactly four parameters for a
        // specialisation to match.
        post(&INotificationSink::notifySystemFeatureImpl, doorCallAllowed, observationAllowed,
             manualSnapshotAllowed, ctiMode);
    }
    void notifyReqSavedLoginData(const NotificationStatus& status,
                                 const LoginData& loginData) override
    {
        post(&INotificationSink::notifyReqSavedLoginDataImpl, status, loginData);
    }
    // With no arguments the zero-parameter command class is chosen, and it carries only the
    // operation pointer.
    void notifyWaitingForLogin() override { post(&INotificationSink::notifyWaitingForLoginImpl); }
    void notifyLoginInProgress(bool inProgress) override
    {
        // The bool arrives by value but post takes it by const reference; what the command stores
        // is decided by the sink operation's parameter type.
        post(&INotificationSink::notifyLoginInProgressImpl, inProgress);
    }
    void notifyServerUpdateRunning() override
    {
        post(&INotificationSink::notifyServerUpdateRunningImpl);
    }
    void notifyUpdateBackendMissing() override
    {
        post(&INotificationSink::notifyUpdateBackendMissingImpl);
    }
    void notifyMinRequiredVersionNotInstalled(const std::string& installedVersion,
                                              const int& installedBuild,
                                              const std::string& requiredVersion,
                                              const int& requiredBuild) override
    {
        post(&INotificationSink::notifyMinRequiredVersionNotInstalledImpl, installedVersion,
             installedBuild, requiredVersion, requiredBuild);
    }
    void notifySipState(const regState& state, const unsigned& statusCode) override
    {
        post(&INotificationSink::notifySipStateImpl, state, statusCode);
    }
    void notifyServers(const std::vector<ServerListItem>& servers) override
    {
        // The whole list is handed on in a single notification, whatever its size, including an
        // empty one.
        post(&INotificationSink::notifyServersImpl, servers);
    }
    void notifyReqContactList(const NotificationStatus& status,
                              const std::vector<ContactListItem>& contacts) override
    {
        post(&INotificationSink::notifyReqContactListImpl, status, contacts);
    }
    void notifyReqCamList(const NotificationStatus& status,
                          const std::vector<CameraListItem>& cameras) override
    {
        post(&INotificationSink::notifyReqCamListImpl, status, cameras);
    }
    void notifyReqImageList(const NotificationStatus& status,
                            const std::vector<ImageListItem>& images) override
    {
        post(&INotificationSink::notifyReqImageListImpl, status, images);
    }
    void notifyReqImage(const NotificationStatus& status, const ImageData& image) override
    {
        post(&INotificationSink::notifyReqImageImpl, status, image);
    }
    void notifyDelImage(const NotificationStatus& status) override
    {
        post(&INotificationSink::notifyDelImageImpl, status);
    }
    void notifyVideoSnapshot(const NotificationStatus& status) override
    {
        post(&INotificationSink::notifyVideoSnapshotImpl, status);
    }
    void notifyReqLicenseText(const NotificationStatus& status,
                              const LicenseInformations& text) override
    {
        post(&INotificationSink::notifyReqLicenseTextImpl, status, text);
    }

private:
    // Method is deduced as the sink operation's member-pointer type. A sink operation whose
    // parameter count has no NotificationCommandOf specialisation (zero to four and seven exist)
    // fails to compile here rather than at run time.
    template <typename Method, typename... Args>
    void post(Method method, const Args&... args)
    {
        enqueueNotification(*enqueuer_, method, args...);
    }

    // Must not be null: post dereferences it on every notification without a check.
    bsc::INotificationEnqueuer<Sink>* enqueuer_;
};

} // namespace core
} // namespace morl2_client
