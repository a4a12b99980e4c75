#pragma once
// The back end: the one object through which QML reads the client's state and gives its
// commands. It keeps the GUI's view of the login, of every call and the camera observation,
// of the door video, the versions and the system features; it owns the six list models and
// the local settings bridge; every command leaves through its command port, which refuses
// (with a WARN line) while the client is not running, and the back end then undoes its own
// step: a refused login clears loginInProgress, a refused call or observation start removes
// the record it added, a refused image request answers its requestor with a null image.
//
// Door images: each requestPhotoById opens one entry in a FIFO of pending requests, and each
// delivered image answers the oldest entry. The client answers every image request once and
// in order, so each requestor gets the answer to its own request; an entry whose requestor
// is gone swallows its answer.
//
// Threads: the GUI thread only. The image requestors on other threads reach
// requestPhotoById through a queued invocation by name.

#include "image_requestor.h"
#include "list_models.h"

#include <DCsettings/settings_types.h>

#include <client_core/core_types.h>
#include <phone_data_types/phone_data_types.h>

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CCommandPort;
class CLocalSettings;

namespace dc_settings {
class Settings;
}

namespace morl2_client {
namespace desktop {
class ClientInterface;
}
} // namespace morl2_client

class CBackend : public QObject
{
    Q_OBJECT

public:
    enum CallState {
        CallStateInvalid = 0,
        CallStateConnecting = 1,
        CallStateRinging = 2,
        CallStateAccepted = 3,
        CallStateDisconnected = 4,
        CallStateBackground = 5,
        CallStateFinished = 6,
        CallStateDestroyed = 7,
    };
    Q_ENUM(CallState)

    enum CallDirection {
        CallDirectionInvalid = 0,
        CallDirectionIncoming = 1,
        CallDirectionOutgoing = 2,
    };
    Q_ENUM(CallDirection)

    enum CallType {
        CallTypeInvalid = 0,
        CallTypeDoorCall = 1,
        CallTypeInternal = 2,
        CallTypeStoreyCall = 3,
        CallTypeObservation = 4,
    };
    Q_ENUM(CallType)

    enum RPCLoginStatus {
        RPCLoginStatusOK = 0,
        RPCLoginStatusErrorUnknown = 1,
        RPCLoginStatusErrorConnect = 2,
        RPCLoginStatusErrorVersion = 3,
        RPCLoginStatusErrorLogin = 4,
        RPCLoginStatusErrorNoConfig = 5,
        RPCLoginStatusErrorType = 6,
        RPCLoginStatusErrorAccInUse = 7,
        RPCLoginStatusDisconnected = 8,
        RPCLoginLoggedOut = 9,
    };
    Q_ENUM(RPCLoginStatus)

    enum ClientVersionCheckStatusType {
        ClientVersionCheckStatusTypeOk = 0,
        ClientVersionCheckStatusTypeWrongVersion = 1,
        ClientVersionCheckStatusTypeClientNotSupported = 2,
        ClientVersionCheckStatusTypeVersionCheckFailed = 3,
    };
    Q_ENUM(ClientVersionCheckStatusType)

    enum SIPState {
        SIPStateFail = 0,
        SIPStateOffline = 1,
        SIPStateOnline = 2,
        SIPStateTrying = 3,
    };
    Q_ENUM(SIPState)

    // One call or observation the GUI knows of.
    struct CallInfo
    {
        QString callId; // the client's id, or the back end's temporary one until changeCallId
        QString callNumber;
        CallState state = CallStateInvalid;
        CallDirection direction = CallDirectionInvalid;
        CallType type = CallTypeInvalid;
        QString displayName;
    };

private:
    Q_PROPERTY(CServerModel* serverModel READ serverModel CONSTANT)
    Q_PROPERTY(CDashboardModel* dashboardModel READ dashboardModel CONSTANT)
    Q_PROPERTY(CCameraModel* cameraModel READ cameraModel CONSTANT)
    Q_PROPERTY(CImageModel* imageModel READ imageModel CONSTANT)
    Q_PROPERTY(CContactModel* contactModel READ contactModel CONSTANT)
    Q_PROPERTY(CIPCameraModel* ipCameraModel READ ipCameraModel CONSTANT)
    Q_PROPERTY(RPCLoginStatus loginStatus READ loginStatus NOTIFY loginStatusChanged)
    Q_PROPERTY(bool loginInProgress READ loginInProgress NOTIFY loginInProgressChanged)
    Q_PROPERTY(bool logoutInProgress READ logoutInProgress WRITE setLogoutInProgress NOTIFY
                   logoutInProgressChanged)
    Q_PROPERTY(bool lastCallAvailable READ lastCallAvailable NOTIFY lastCallAvailableChanged)
    Q_PROPERTY(CallState callState READ callState NOTIFY callStateChanged)
    Q_PROPERTY(CallDirection callDirection READ callDirection NOTIFY callDirectionChanged)
    Q_PROPERTY(CallType callType READ callType NOTIFY callTypeChanged)
    Q_PROPERTY(QString callDisplayName READ callDisplayName NOTIFY callDisplayNameChanged)
    Q_PROPERTY(QString outgoingCallDisplayName READ outgoingCallDisplayName NOTIFY
                   outgoingCallDisplayNameChanged)
    Q_PROPERTY(QString callVideoCameraId READ callVideoCameraId NOTIFY callVideoCameraIdChanged)
    Q_PROPERTY(bool callVideoFeedActive READ callVideoFeedActive NOTIFY callVideoFeedActiveChanged)
    Q_PROPERTY(
        CallState backgroundCallState READ backgroundCallState NOTIFY backgroundCallStateChanged)
    Q_PROPERTY(CallDirection backgroundCallDirection READ backgroundCallDirection NOTIFY
                   backgroundCallDirectionChanged)
    Q_PROPERTY(CallType backgroundCallType READ backgroundCallType NOTIFY backgroundCallTypeChanged)
    Q_PROPERTY(QString backgroundCallDisplayName READ backgroundCallDisplayName NOTIFY
                   backgroundCallDisplayNameChanged)
    Q_PROPERTY(
        QString activeObservationId READ activeObservationId NOTIFY activeObservationIdChanged)
    Q_PROPERTY(QString activeObservationCameraCallnumber READ activeObservationCameraCallnumber
                   NOTIFY activeObservationCameraCallnumberChanged)
    Q_PROPERTY(CallState observationState READ observationState NOTIFY observationStateChanged)
    Q_PROPERTY(
        QString clientVersion READ clientVersion WRITE setClientVersion NOTIFY clientVersionChanged)
    Q_PROPERTY(QString requiredClientVersion READ requiredClientVersion WRITE
                   setRequiredClientVersion NOTIFY requiredClientVersionChanged)
    Q_PROPERTY(
        QString systemVersion READ systemVersion WRITE setSystemVersion NOTIFY systemVersionChanged)
    Q_PROPERTY(bool allowObservation READ allowObservation WRITE setAllowObservation NOTIFY
                   allowObservationChanged)
    Q_PROPERTY(bool allowDoorDirectCall READ allowDoorDirectCall WRITE setAllowDoorDirectCall NOTIFY
                   allowDoorDirectCallChanged)
    Q_PROPERTY(bool allowManualSnapshot READ allowManualSnapshot WRITE setAllowManualSnapshot NOTIFY
                   allowManualSnapshotChanged)
    Q_PROPERTY(bool ctiMode READ ctiMode WRITE setCtiMode NOTIFY allowObservationChanged)
    Q_PROPERTY(int audioMode READ audioMode WRITE setAudioMode NOTIFY allowObservationChanged)
    Q_PROPERTY(
        int clientAudioInputEnabled READ clientAudioInputEnabled NOTIFY allowObservationChanged)
    Q_PROPERTY(
        int clientAudioOutputEnabled READ clientAudioOutputEnabled NOTIFY allowObservationChanged)
    Q_PROPERTY(int clientAudioOutputDuringCallEnabled READ clientAudioOutputDuringCallEnabled NOTIFY
                   allowObservationChanged)
    Q_PROPERTY(int clientAudioOutputRingtoneEnabled READ clientAudioOutputRingtoneEnabled NOTIFY
                   allowObservationChanged)

public:
    // ---- creation (the GUI object), one instance per process
    // The back end over the running client: its commands go through a CClientCommandPort.
    static CBackend* createInstance(morl2_client::desktop::ClientInterface& clientInterface);
    // The back end over the given port (tests record the commands).
    static CBackend* createInstance(std::unique_ptr<CCommandPort> port);
    // Null before createInstance and after destroyInstance. Any thread.
    static CBackend* instance();
    // Deletes the back end with its models, then the settings bridge, then the port.
    static void destroyInstance();

    CLocalSettings* localSettings() const { return localSettings_; }
    // The port of every command; detach it before the client interface is destroyed.
    CCommandPort& commandPort() const { return *port_; }

    // ---- the client's values as the back end shows them
    static CallState toCallState(morl2_client::core::CallState state);
    static CallDirection toCallDirection(phone_data_types::CallDirection::Value direction);
    static CallType toCallType(morl2_client::core::CallType type);
    static RPCLoginStatus toRPCLoginStatus(morl2_client::core::LoginStatus status);
    static ClientVersionCheckStatusType
    toClientVersionCheckStatusType(morl2_client::core::VersionCheckStatus status);

    // ---- properties
    CServerModel* serverModel() const { return serverModel_; }
    CDashboardModel* dashboardModel() const { return dashboardModel_; }
    CCameraModel* cameraModel() const { return cameraModel_; }
    CImageModel* imageModel() const { return imageModel_; }
    CContactModel* contactModel() const { return contactModel_; }
    CIPCameraModel* ipCameraModel() const { return ipCameraModel_; }
    RPCLoginStatus loginStatus() const { return loginStatus_; }
    bool loginInProgress() const { return loginInProgress_; }
    bool logoutInProgress() const { return logoutInProgress_; }
    bool lastCallAvailable() const { return lastCallAvailable_; }
    CallState callState() const;
    CallDirection callDirection() const;
    CallType callType() const;
    QString callDisplayName() const;
    QString outgoingCallDisplayName() const;
    QString callVideoCameraId() const { return callVideoCameraId_; }
    bool callVideoFeedActive() const { return callVideoFeedActive_; }
    CallState backgroundCallState() const;
    CallDirection backgroundCallDirection() const;
    CallType backgroundCallType() const;
    QString backgroundCallDisplayName() const;
    QString activeObservationId() const;
    QString activeObservationCameraCallnumber() const;
    CallState observationState() const;
    QString clientVersion() const { return clientVersion_; }
    QString requiredClientVersion() const { return requiredClientVersion_; }
    QString systemVersion() const { return systemVersion_; }
    bool allowObservation() const { return allowObservation_; }
    bool allowDoorDirectCall() const { return allowDoorDirectCall_; }
    bool allowManualSnapshot() const { return allowManualSnapshot_; }
    bool ctiMode() const { return ctiMode_; }
    int audioMode() const { return audioMode_; }
    int clientAudioInputEnabled() const;
    int clientAudioOutputEnabled() const;
    int clientAudioOutputDuringCallEnabled() const;
    int clientAudioOutputRingtoneEnabled() const;

    // The call records in order of creation.
    const std::vector<CallInfo>& calls() const { return calls_; }

    // ---- for the notification handlers and the UI engine
    void notifyRPCLoginStatusChanged(RPCLoginStatus status);
    void setLoginInProgress(bool inProgress);
    void setLogoutInProgress(bool inProgress);
    void setLastCallAvailable(bool available);
    void notifyCallInfoUpdate(const std::string& callId, const std::string& callNumber,
                              CallState state, CallDirection direction, CallType type,
                              const std::string& displayName);
    void changeCallId(const std::string& oldCallId, const std::string& newCallId);
    void setCallVideoState(const std::string& callId, bool active);
    void setClientVersion(const QString& version);
    void setRequiredClientVersion(const QString& version);
    void setSystemVersion(const QString& version);
    void setAllowDoorDirectCall(bool allow);
    void setAllowManualSnapshot(bool allow);
    void setAllowObservation(bool allow);
    void setCtiMode(bool ctiMode);
    void setAudioMode(int audioMode);
    void setCameraList(const std::vector<morl2_client::core::CameraListItem>& cameras);
    void setContactList(const std::vector<morl2_client::core::ContactListItem>& contacts);
    void setImageList(const std::vector<morl2_client::core::ImageListItem>& images);
    void setServerList(const std::vector<morl2_client::core::ServerListItem>& servers);
    // Answers the oldest pending image request.
    void deliverRequestedImage(const QImage& image);
    void setCallVideoSink(void* sink);
    void setObservationVideoSink(void* sink);

    // ---- for the local settings bridge
    void setFavorites(const QList<FavoriteItem>& favorites);
    void setIpCameraList(const QList<IpCameraItem>& cameras);

    // ---- QML actions
    Q_INVOKABLE void requestServerListData();
    Q_INVOKABLE void requestContactListData();
    Q_INVOKABLE void requestCameraListData();
    Q_INVOKABLE void requestImageListData();
    Q_INVOKABLE void acceptCall();
    Q_INVOKABLE void endCall();
    Q_INVOKABLE void doCall(const QString& callNumber, const QString& contactName);
    Q_INVOKABLE void setLoginData(const QString& server, const QString& userName,
                                  const QString& password, bool ignoreAccountInUse = false,
                                  bool autologin = false);
    Q_INVOKABLE void doLogin(const QString& server, const QString& userName,
                             const QString& password, bool ignoreAccountInUse = false,
                             bool autologin = false);
    Q_INVOKABLE void doLogout();
    Q_INVOKABLE void cancelLogin();
    Q_INVOKABLE void openDoor(const QString& number);
    Q_INVOKABLE void switchLight();
    Q_INVOKABLE void takeSnapshot(const QString& number);
    // Writes the text at ERROR, with the user information of every URL in it masked.
    Q_INVOKABLE void log(const QString& logMsg);
    Q_INVOKABLE QString cameraDisplayName(const QString& cameraCallNumber) const;
    Q_INVOKABLE void startCameraObservation(const QString& cameraCallNumber);
    Q_INVOKABLE void stopCameraObservation(const QString& observationId);
    // Opens a pending request for `requestor`; a refused request is answered with a null
    // image at once.
    Q_INVOKABLE void requestPhotoById(int id, CImageRequestor* requestor);
    Q_INVOKABLE void deletePhotos(const QList<int>& photoIdList);
    Q_INVOKABLE bool cameraIsCallable(const QString& cameraCallNumber) const;

    // The text with the user information of every URL replaced by "***".
    static QString maskUrlUserInfo(const QString& text);

public slots:
    void updateDashbordListModel();

signals:
    void loginInProgressChanged();
    void sipStateChanged();
    void logoutInProgressChanged();
    void lastCallAvailableChanged();
    void callVideoCameraIdChanged();
    void callVideoFeedActiveChanged();
    void callDisplayNameChanged();
    void outgoingCallDisplayNameChanged();
    void callStateChanged();
    void callDirectionChanged();
    void callTypeChanged();
    void backgroundCallDisplayNameChanged();
    void backgroundCallStateChanged();
    void backgroundCallDirectionChanged();
    void backgroundCallTypeChanged();
    void activeObservationIdChanged();
    void activeObservationCameraCallnumberChanged();
    void observationStateChanged();
    void loginStatusChanged();
    void loginFailed(CBackend::RPCLoginStatus status);
    void clientVersionCheckTypeChanged(CBackend::ClientVersionCheckStatusType status);
    void clientVersionChanged();
    void requiredClientVersionChanged();
    void systemVersionChanged();
    void allowDoorDirectCallChanged();
    void allowManualSnapshotChanged();
    void allowObservationChanged();
    void systemDisconnect();
    void observationStartFailed(int errorCode);
    // An outgoing call ended before it was answered without the user ending it: the server or
    // the called side refused it, or it could not be started.
    void callStartFailed();

private:
    explicit CBackend(std::unique_ptr<CCommandPort> port);
    ~CBackend() override;
    // Creates the settings bridge and the models and fills them from the settings.
    void init();

    void emitCallSignals();
    void emitObservationUpdateSignals();
    // Starts a login: sets the flag, sends the login data and, with `login`, the login.
    void startLogin(const QString& server, const QString& userName, const QString& password,
                    bool ignoreAccountInUse, bool autologin, bool login);
    // The settings facade, or null with one WARN per back end.
    dc_settings::Settings* settings() const;

    // Written on the GUI thread, read also by the image provider's loading threads.
    static std::atomic<CBackend*> s_instance;

    std::unique_ptr<CCommandPort> port_;
    CLocalSettings* localSettings_ = nullptr;
    CServerModel* serverModel_ = nullptr;
    CDashboardModel* dashboardModel_ = nullptr;
    CCameraModel* cameraModel_ = nullptr;
    CImageModel* imageModel_ = nullptr;
    CContactModel* contactModel_ = nullptr;
    CIPCameraModel* ipCameraModel_ = nullptr;

    std::vector<CallInfo> calls_;
    std::vector<morl2_client::core::CameraListItem> cameras_;
    // One entry per open image request, oldest first; an entry whose requestor was deleted
    // swallows its answer.
    std::deque<QPointer<CImageRequestor>> pendingImageRequests_;
    void* observationVideoSink_ = nullptr;

    QString callVideoCameraId_;
    bool callVideoFeedActive_ = false;
    bool lastCallAvailable_ = false;
    bool logoutInProgress_ = false;
    bool loginInProgress_ = false;
    RPCLoginStatus loginStatus_ = RPCLoginStatusDisconnected;
    QString clientVersion_;
    QString requiredClientVersion_;
    QString systemVersion_;
    bool allowManualSnapshot_ = false;
    bool allowObservation_ = false;
    bool allowDoorDirectCall_ = false;
    bool ctiMode_ = false;
    int audioMode_ = 0;
    int temporaryIdCounter_ = 1;
    // What callType and backgroundCallDirection report when no record qualifies.
    CallType lastEndedCallType_ = CallTypeInvalid;
    CallDirection lastEndedCallDirection_ = CallDirectionInvalid;
    mutable bool settingsMissingLogged_ = false;
};
