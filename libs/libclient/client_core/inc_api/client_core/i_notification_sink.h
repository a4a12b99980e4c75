/*
 * Declares the receiving end of the core's GUI notifications: one pure virtual operation for each
 * notification of the core notification interface, with the same parameters taken by const
 * reference. The core's side queues copies, and the GUI thread later calls the matching operation
 * here, so each implementation runs on that thread and its arguments stay valid for the whole
 * call. A sink that needs only some notifications inherits the rest from the idle sink, which
 * fills in every operation.
 */
#pragma once
// What the GUI does with the client core's notifications: each operation of the core
// notification interface runs the operation of its own name with "Impl" appended, on the GUI
// thread, with copies of the arguments. Derive from IdleNotificationSink, which logs and
// ignores every notification, and override what the GUI handles.

#include <client_core/core_types.h>

#include <string>
#include <vector>

namespace morl2_client {
namespace core {

// A pure interface with no data; the idle sink derives from it virtually, so a GUI class can
// combine several bases of this interface and still have one set of operations.
class INotificationSink
{
public:
    virtual ~INotificationSink() = default;

    virtual void notifyLoginImpl(const LoginStatus& status) = 0;
    virtual void notifyLogoutImpl(const NotificationStatus& status) = 0;
    virtual void notifyClientVersionCheckImpl(const VersionCheckStatus& status,
                                              const std::string& systemVersion,
                                              const std::string& clientVersion,
                                              const std::string& requiredVersion) = 0;
    virtual void notifySystemFeatureImpl(const bool& doorCallAllowed,
                                         const bool& observationAllowed,
                                         const bool& manualSnapshotAllowed,
                                         const bool& ctiMode) = 0;
    virtual void notifyReqSavedLoginDataImpl(const NotificationStatus& status,
                                             const LoginData& loginData) = 0;
    virtual void notifyWaitingForLoginImpl() = 0;
    virtual void notifyLoginInProgressImpl(bool inProgress) = 0;
    virtual void notifyServerUpdateRunningImpl() = 0;
    // The client core never sends notifyUpdateBackendMissing or
    // notifyMinRequiredVersionNotInstalled, so these two run only when other code calls them.
    virtual void notifyUpdateBackendMissingImpl() = 0;
    virtual void notifyMinRequiredVersionNotInstalledImpl(const std::string& installedVersion,
                                                          const int& installedBuild,
                                                          const std::string& requiredVersion,
                                                          const int& requiredBuild) = 0;
    virtual void notifySipStateImpl(const regState& state, const unsigned& statusCode) = 0;
    virtual void notifyServersImpl(const std::vector<ServerListItem>& servers) = 0;
    virtual void notifyReqContactListImpl(const NotificationStatus& status,
                                          const std::vector<ContactListItem>& contacts) = 0;
    virtual void notifyReqCamListImpl(const NotificationStatus& status,
                                      const std::vector<CameraListItem>& cameras) = 0;
    virtual void notifyReqImageListImpl(const NotificationStatus& status,
                                        const std::vector<ImageListItem>& images) = 0;
    virtual void notifyReqImageImpl(const NotificationStatus& status, const ImageData& image) = 0;
    // Answers both the deletion of one image and of all images, so the status alone does not tell
    // which request it belongs to.
    virtual void notifyDelImageImpl(const NotificationStatus& status) = 0;
    virtual void notifyVideoSnapshotImpl(const NotificationStatus& status) = 0;
    virtual void notifyReqLicenseTextImpl(const NotificationStatus& status,
                                          const LicenseInformations& text) = 0;
};

} // namespace core
} // namespace morl2_client
