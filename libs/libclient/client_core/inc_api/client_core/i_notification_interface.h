#pragma once
// The client core's notifications to the GUI. Each operation copies its arguments, queues
// them for the GUI thread and returns at once: it never waits for the GUI and reports
// nothing back. Any thread may call any operation.

#include <client_core/core_types.h>

#include <string>
#include <vector>

namespace morl2_client {
namespace core {

class INotificationInterface
{
public:
    virtual ~INotificationInterface() = default;

    virtual void notifyLogin(const LoginStatus& status) = 0;
    virtual void notifyLogout(const NotificationStatus& status) = 0;
    virtual void notifyClientVersionCheck(const VersionCheckStatus& status,
                                          const std::string& systemVersion,
                                          const std::string& clientVersion,
                                          const std::string& requiredVersion) = 0;
    virtual void notifySystemFeature(const bool& doorCallAllowed, const bool& observationAllowed,
                                     const bool& manualSnapshotAllowed, const bool& ctiMode) = 0;
    virtual void notifyReqSavedLoginData(const NotificationStatus& status,
                                         const LoginData& loginData) = 0;
    virtual void notifyWaitingForLogin() = 0;
    virtual void notifyLoginInProgress(bool inProgress) = 0;
    virtual void notifyServerUpdateRunning() = 0;
    // Part of the GUI's interface; the client core never sends these two.
    virtual void notifyUpdateBackendMissing() = 0;
    virtual void notifyMinRequiredVersionNotInstalled(const std::string& installedVersion,
                                                      const int& installedBuild,
                                                      const std::string& requiredVersion,
                                                      const int& requiredBuild) = 0;
    virtual void notifySipState(const regState& state, const unsigned& statusCode) = 0;
    virtual void notifyServers(const std::vector<ServerListItem>& servers) = 0;
    virtual void notifyReqContactList(const NotificationStatus& status,
                                      const std::vector<ContactListItem>& contacts) = 0;
    virtual void notifyReqCamList(const NotificationStatus& status,
                                  const std::vector<CameraListItem>& cameras) = 0;
    virtual void notifyReqImageList(const NotificationStatus& status,
                                    const std::vector<ImageListItem>& images) = 0;
    virtual void notifyReqImage(const NotificationStatus& status, const ImageData& image) = 0;
    // Both the deletion of one image and of all images.
    virtual void notifyDelImage(const NotificationStatus& status) = 0;
    virtual void notifyVideoSnapshot(const NotificationStatus& status) = 0;
    virtual void notifyReqLicenseText(const NotificationStatus& status,
                                      const LicenseInformations& text) = 0;
};

} // namespace core
} // namespace morl2_client
