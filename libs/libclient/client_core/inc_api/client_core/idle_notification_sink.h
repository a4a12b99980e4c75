/*
 * Supplies a default for every notification of the GUI sink, so a GUI class overrides only what it
 * handles and inherits the logging no-op for the rest.
 */
#pragma once
// The core notification sink that every real sink derives from: each operation writes one
// TRACE line of "CLT_LIB" saying that the notification arrived and is ignored, and returns.
// Stateless; any thread may call it.

#include <client_core/i_notification_sink.h>

namespace morl2_client {
namespace core {

// Virtual inheritance makes this class share one INotificationSink base with any other base of the
// GUI class that also derives from it virtually, so these overrides stay the final ones for every
// notification that class leaves alone; without it each base would bring its own copy with its own
// pure operations.
class IdleNotificationSink : public virtual INotificationSink
{
public:
    // Declared out of line as an override; there is no state for it to release.
    ~IdleNotificationSink() override;

    void notifyLoginImpl(const LoginStatus& status) override;
    void notifyLogoutImpl(const NotificationStatus& status) override;
    void notifyClientVersionCheckImpl(const VersionCheckStatus& status,
                                      const std::string& systemVersion,
                                      const std::string& clientVersion,
                                      const std::string& requiredVersion) override;
    void notifySystemFeatureImpl(const bool& doorCallAllowed, const bool& observationAllowed,
                                 const bool& manualSnapshotAllowed, const bool& ctiMode) override;
    void notifyReqSavedLoginDataImpl(const NotificationStatus& status,
                                     const LoginData& loginData) override;
    void notifyWaitingForLoginImpl() override;
    void notifyLoginInProgressImpl(bool inProgress) override;
    void notifyServerUpdateRunningImpl() override;
    // The core never sends these two notifications, so only code outside the core reaches these
    // overrides.
    void notifyUpdateBackendMissingImpl() override;
    void notifyMinRequiredVersionNotInstalledImpl(const std::string& installedVersion,
                                                  const int& installedBuild,
                                                  const std::string& requiredVersion,
                                                  const int& requiredBuild) override;
    void notifySipStateImpl(const regState& state, const unsigned& statusCode) override;
    void notifyServersImpl(const std::vector<ServerListItem>& servers) override;
    void notifyReqContactListImpl(const NotificationStatus& status,
                                  const std::vector<ContactListItem>& contacts) override;
    void notifyReqCamListImpl(const NotificationStatus& status,
                              const std::vector<CameraListItem>& cameras) override;
    void notifyReqImageListImpl(const NotificationStatus& status,
                                const std::vector<ImageListItem>& images) override;
    void notifyReqImageImpl(const NotificationStatus& status, const ImageData& image) override;
    // Nothing is recorded here, so a derived class that needs the status of a deletion or a
    // snapshot must override the operation itself.
    void notifyDelImageImpl(const NotificationStatus& status) override;
    void notifyVideoSnapshotImpl(const NotificationStatus& status) override;
    void notifyReqLicenseTextImpl(const NotificationStatus& status,
                                  const LicenseInformations& text) override;
};

} // namespace core
} // namespace morl2_client
