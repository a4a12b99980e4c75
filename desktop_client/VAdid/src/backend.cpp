/*
 * Implements the back end that QML talks to. Every call and observation the GUI knows of is one
 * record in calls_. notifyCallInfoUpdate, doCall and startCameraObservation change these records
 * and emit change signals. The call, background and observation properties are not stored: each
 * read scans calls_ for the first record its predicate accepts. Commands go out through port_;
 * when the port refuses one, the step just taken is undone. createInstance publishes the instance
 * and then runs init, which builds the models before the settings bridge; destroyInstance tears
 * them down in the reverse order of ownership.
 */
#include "backend.h"

#include "list_item_id.h"
#include "local_settings.h"
#include "log_channel.h"

#include <VAdid/command_port.h>

#include <DCsettings/settings.h>

#include <QRegularExpression>

#include <algorithm>

#include <utility>

// Set only by createInstance and cleared only by destroyInstance. Being atomic lets instance() be
// read from any thread.
std::atomic<CBackend*> CBackend::s_instance{nullptr};

namespace {

// The first row of `model` whose `keyRole` equals `key`: its `valueRole`, else "".
// Roles are found by name, as QML finds them.
bool findInModel(const QAbstractItemModel* model, const QByteArray& keyRole, const QString& key,
                 const QByteArray& valueRole, QString* value)
{
    // A null model, or one that lacks either role name, yields false and leaves *value untouched.
    if (!model)
        return false;
    const QHash<int, QByteArray> names = model->roleNames();
    // QHash::key returns the given default, -1, when no role has that name.
    const int keyId = names.key(keyRole, -1);
    const int valueId = names.key(valueRole, -1);
    if (keyId < 0 || valueId < 0)
        return false;
    // A linear scan where the first matching row wins. A null `value` turns this into a pure
    // existence test, as cameraIsCallable uses it.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // Both sides are compared as strings, so a numeric role still matches its text form.
        if (model->data(index, keyId).toString() == key) {
            if (value)
                *value = model->data(index, valueId).toString();
            return true;
        }
    }
    return false;
}

} // namespace

// ---- creation

CBackend* CBackend::createInstance(morl2_client::desktop::ClientInterface& clientInterface)
{
    // Any later call returns the existing back end; the given client interface is then ignored and
    // no second port is made.
    if (s_instance)
        return s_instance;
    return createInstance(std::make_unique<CClientCommandPort>(clientInterface));
}

CBackend* CBackend::createInstance(std::unique_ptr<CCommandPort> port)
{
    // On this early return the passed port is destroyed with the parameter, because nothing takes
    // ownership of it.
    if (s_instance)
        return s_instance;
    // Lets CImageRequestor pointers travel in queued invocations, which is how requestors on other
    // threads reach requestPhotoById.
    qRegisterMetaType<CImageRequestor*>("CImageRequestor*");
    auto* backend = new CBackend(std::move(port));
    // Published before init, so instance() already returns this object while init builds the
    // models and the settings bridge.
    s_instance = backend;
    backend->init();
    return backend;
}

CBackend* CBackend::instance()
{
    return s_instance;
}

void CBackend::destroyInstance()
{
    // The exchange makes instance() null before anything is deleted; a second call finds null and
    // returns.
    CBackend* backend = s_instance.exchange(nullptr);
    if (!backend)
        return;
    // The port is moved out so the back end's destructor does not destroy it. It stays alive while
    // the settings bridge, which was built over *port_, is deleted.
    std::unique_ptr<CCommandPort> port = std::move(backend->port_);
    CLocalSettings* localSettings = backend->localSettings_;
    delete backend; // the models with it
    delete localSettings;
    port.reset();
}

CBackend::CBackend(std::unique_ptr<CCommandPort> port)
    : port_(std::move(port))
{
}

CBackend::~CBackend() = default;

void CBackend::init()
{
    dc_gui::loadListItemIdPassphrase();
    // The models before the settings bridge: whatever the bridge hands the back end while it
    // is built finds them.
    serverModel_ = new CServerModel(this);
    dashboardModel_ = new CDashboardModel(this);
    cameraModel_ = new CCameraModel(this);
    imageModel_ = new CImageModel(this);
    contactModel_ = new CContactModel(this);
    ipCameraModel_ = new CIPCameraModel(this);
    // The bridge holds the port by reference, so port_ must outlive it; destroyInstance keeps that
    // order.
    localSettings_ = new CLocalSettings(*port_);

    // setCtiMode and setAudioMode also emit allowObservationChanged, so they too re-run the
    // dashboard filter through this connection.
    connect(this, &CBackend::allowDoorDirectCallChanged, this, &CBackend::updateDashbordListModel);
    connect(this, &CBackend::allowObservationChanged, this, &CBackend::updateDashbordListModel);

    // Without a settings store every model gets empty lists, and settings() logs its warning once.
    dc_settings::Settings* store = settings();
    const QList<IpCameraItem> ipCameras = store ? store->listIpCameras() : QList<IpCameraItem>();
    ipCameraModel_->setIpCameraList(ipCameras);
    dashboardModel_->setIpCameraList(ipCameras);
    cameraModel_->setIpCameraList(ipCameras);
    dashboardModel_->setFavorites(store ? store->listFavorites() : QList<FavoriteItem>());
    // Applies the first filter; at this point the flags are all false and audioMode_ is 0.
    updateDashbordListModel();
}

dc_settings::Settings* CBackend::settings() const
{
    dc_settings::Settings* store = dc_settings::Settings::instance();
    // The flag is mutable so this const getter can record that it has warned; later calls on the
    // same back end stay silent.
    if (!store && !settingsMissingLogged_) {
        settingsMissingLogged_ = true;
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN,
                "no settings: IP cameras and favourites are not read");
    }
    return store;
}

// ---- value mappings

CBackend::CallState CBackend::toCallState(morl2_client::core::CallState state)
{
    using S = morl2_client::core::CallState;
    // Several client states collapse into one GUI state: READY and TRYING both show as Connecting,
    // and HANGING_UP shows as Disconnected. Any value not listed becomes CallStateInvalid.
    switch (state.value) {
    case S::CS_READY:
    case S::CS_TRYING:
        return CallStateConnecting;
    case S::CS_HIDDEN:
    case S::CS_IN_BACKGROUND:
        return CallStateBackground;
    case S::CS_LOCAL_RINGING:
    case S::CS_REMOTE_RINGING:
        return CallStateRinging;
    case S::CS_CONNECTED:
        return CallStateAccepted;
    case S::CS_HANGING_UP:
        return CallStateDisconnected;
    case S::CS_FINISHED:
        return CallStateFinished;
    case S::CS_DESTROYED:
        return CallStateDestroyed;
    default:
        return CallStateInvalid;
    }
}

CBackend::CallDirection CBackend::toCallDirection(phone_data_types::CallDirection::Value direction)
{
    // Any direction other than incoming or outgoing becomes CallDirectionInvalid.
    switch (direction) {
    case phone_data_types::CallDirection::INCOMING:
        return CallDirectionIncoming;
    case phone_data_types::CallDirection::OUTGOING:
        return CallDirectionOutgoing;
    default:
        return CallDirectionInvalid;
    }
}

CBackend::CallType CBackend::toCallType(morl2_client::core::CallType type)
{
    using T = morl2_client::core::CallType;
    switch (type.value) {
    // Both kinds of door call become CallTypeDoorCall, so the GUI does not tell them apart.
    case T::KVO_DOOR_CALL:
    case T::KVO_DOOR_DIRECT_CALL:
        return CallTypeDoorCall;
    case T::KVO_STANDARD_CALL:
        return CallTypeInternal;
    case T::KVO_STOREY_CALL:
        return CallTypeStoreyCall;
    case T::KVO_OBSERVATION:
        return CallTypeObservation;
    default:
        return CallTypeInvalid;
    }
}

CBackend::RPCLoginStatus CBackend::toRPCLoginStatus(morl2_client::core::LoginStatus status)
{
    using L = morl2_client::core::LoginStatus;
    // The three login failure kinds all become ErrorConnect. Unlisted statuses become
    // ErrorUnknown.
    switch (status.value) {
    case L::KVO_OK:
        return RPCLoginStatusOK;
    case L::KVO_LOGIN_FAILED:
    case L::KVO_SIP_LOGIN_FAILED:
    case L::KVO_MQTT_LOGIN_FAILED:
        return RPCLoginStatusErrorConnect;
    case L::KVO_LOGIN_CREDENTIALS_INVALID:
        return RPCLoginStatusErrorLogin;
    case L::KVO_NO_CFG_DATA:
        return RPCLoginStatusErrorNoConfig;
    case L::KVO_WRONG_CLIENT_VERSION:
        return RPCLoginStatusErrorVersion;
    case L::KVO_WRONG_CLIENT_TYPE:
        return RPCLoginStatusErrorType;
    case L::KVO_ACCOUNT_IN_USE:
        return RPCLoginStatusErrorAccInUse;
    default:
        return RPCLoginStatusErrorUnknown;
    }
}

CBackend::ClientVersionCheckStatusType
CBackend::toClientVersionCheckStatusType(morl2_client::core::VersionCheckStatus status)
{
    using V = morl2_client::core::VersionCheckStatus;
    // The default is Ok: any status other than the three failure values counts as passing.
    switch (status.value) {
    case V::KVO_VERSION_CHECK_FAILED:
        return ClientVersionCheckStatusTypeVersionCheckFailed;
    case V::KVO_WRONG_VERSION:
        return ClientVersionCheckStatusTypeWrongVersion;
    case V::KVO_CLIENT_NOT_SUPPORTED:
        return ClientVersionCheckStatusTypeClientNotSupported;
    default:
        return ClientVersionCheckStatusTypeOk;
    }
}

// ---- derived call properties

namespace {

using CallInfo = CBackend::CallInfo;

// Storey calls count as active here unless they are in the background state; observations never
// do.
bool isActive(const CallInfo& c)
{
    return c.state != CBackend::CallStateBackground && c.type != CBackend::CallTypeObservation;
}

bool isBackground(const CallInfo& c)
{
    // A storey call is a background call whatever its state.
    return c.type != CBackend::CallTypeObservation &&
           (c.state == CBackend::CallStateBackground || c.type == CBackend::CallTypeStoreyCall);
}

CBackend::CallState shown(CBackend::CallState state)
{
    // QML sees one end state: a finished record reads as Disconnected until its Destroyed update
    // removes it.
    return state == CBackend::CallStateFinished ? CBackend::CallStateDisconnected : state;
}

template <typename Predicate>
const CallInfo* first(const std::vector<CallInfo>& calls, Predicate predicate)
{
    for (const CallInfo& c : calls) {
        if (predicate(c))
            return &c;
    }
    return nullptr;
}

} // namespace

CBackend::CallState CBackend::callState() const
{
    // Example: calls_ holds an observation (Connecting) and a door call (Background). Neither is
    // active, the ringing search finds the door call, and the result is Ringing. A lone storey
    // call in Background yields Disconnected.
    if (const CallInfo* c = first(calls_, isActive))
        return shown(c->state);
    const CallInfo* ringing = first(calls_, [](const CallInfo& c) {
        return c.state == CallStateBackground && c.type != CallTypeStoreyCall;
    });
    return ringing ? CallStateRinging : CallStateDisconnected;
}

CBackend::CallDirection CBackend::callDirection() const
{
    const CallInfo* c = first(calls_, isActive);
    return c ? c->direction : CallDirectionInvalid;
}

CBackend::CallType CBackend::callType() const
{
    const CallInfo* c = first(calls_, isActive);
    // Once the last active record is gone, this keeps reporting the type of the call that ended
    // most recently.
    return c ? c->type : lastEndedCallType_;
}

QString CBackend::callDisplayName() const
{
    // Unlike isActive, this test admits observation records and skips storey calls.
    const CallInfo* c = first(calls_, [](const CallInfo& c) {
        return c.state != CallStateBackground && c.type != CallTypeStoreyCall;
    });
    return c ? c->displayName : QString();
}

QString CBackend::outgoingCallDisplayName() const
{
    // Takes the first non-background record of any type, observations included.
    const CallInfo* c =
        first(calls_, [](const CallInfo& c) { return c.state != CallStateBackground; });
    return c ? c->displayName : QString();
}

CBackend::CallState CBackend::backgroundCallState() const
{
    return first(calls_, isBackground) ? CallStateRinging : CallStateDisconnected;
}

CBackend::CallDirection CBackend::backgroundCallDirection() const
{
    const CallInfo* c = first(calls_, isBackground);
    return c ? c->direction : lastEndedCallDirection_;
}

CBackend::CallType CBackend::backgroundCallType() const
{
    const CallInfo* c = first(calls_, isBackground);
    return c ? c->type : CallTypeInvalid;
}

QString CBackend::backgroundCallDisplayName() const
{
    const CallInfo* c = first(calls_, [](const CallInfo& c) {
        return c.state == CallStateBackground && c.type != CallTypeStoreyCall &&
               c.type != CallTypeObservation;
    });
    // The name comes from the contact model row with the record's call number, not from the
    // record's displayName. It is empty when no row matches.
    QString name;
    if (c)
        findInModel(contactModel_, "modelData_CallNumber", c->callNumber, "modelData_ContactName",
                    &name);
    return name;
}

QString CBackend::activeObservationId() const
{
    const CallInfo* c = first(calls_, [](const CallInfo& c) {
        // Relies on the numeric order of CallState: below Disconnected means Invalid, Connecting,
        // Ringing or Accepted. A hanging-up, finished or destroyed observation therefore has no
        // id.
        return c.type == CallTypeObservation && c.state != CallStateBackground &&
               c.state < CallStateDisconnected;
    });
    return c ? c->callId : QString();
}

QString CBackend::activeObservationCameraCallnumber() const
{
    const CallInfo* c = first(calls_, [](const CallInfo& c) {
        // Unlike activeObservationId, this has no upper state limit, so the number stays while the
        // observation is ending.
        return c.type == CallTypeObservation && c.state != CallStateBackground;
    });
    return c ? c->callNumber : QString();
}

CBackend::CallState CBackend::observationState() const
{
    const CallInfo* c =
        first(calls_, [](const CallInfo& c) { return c.type == CallTypeObservation; });
    return c ? shown(c->state) : CallStateDisconnected;
}

int CBackend::clientAudioInputEnabled() const
{
    // Example: audioMode_ 2 with ctiMode_ false gives input 0 and output 1; audioMode_ 1 gives
    // input 1 and output 0.
    return !ctiMode_ && audioMode_ <= 1 ? 1 : 0;
}

int CBackend::clientAudioOutputEnabled() const
{
    // Output is off for audio modes 1 and 3, the same modes that updateDashbordListModel passes as
    // true.
    return audioMode_ != 1 && audioMode_ != 3 ? 1 : 0;
}

int CBackend::clientAudioOutputDuringCallEnabled() const
{
    return !ctiMode_ && audioMode_ != 1 && audioMode_ != 3 ? 1 : 0;
}

int CBackend::clientAudioOutputRingtoneEnabled() const
{
    return clientAudioOutputEnabled();
}

void CBackend::emitCallSignals()
{
    // One record change can move the first match of several predicates at once, so every
    // foreground and background property is re-announced.
    emit callStateChanged();
    emit callTypeChanged();
    emit callDirectionChanged();
    emit callDisplayNameChanged();
    emit backgroundCallStateChanged();
    emit backgroundCallTypeChanged();
    emit backgroundCallDirectionChanged();
    emit outgoingCallDisplayNameChanged();
}

void CBackend::emitObservationUpdateSignals()
{
    emit activeObservationCameraCallnumberChanged();
    // Included because outgoingCallDisplayName's predicate also accepts observation records.
    emit outgoingCallDisplayNameChanged();
    emit activeObservationIdChanged();
    emit observationStateChanged();
}

// ---- call state from the client

void CBackend::notifyCallInfoUpdate(const std::string& callId, const std::string& callNumber,
                                    CallState state, CallDirection direction, CallType type,
                                    const std::string& displayName)
{
    auto& channel = dc_gui::getLogChannel();
    KVO_LOG(channel, logging::INFO, "notifyCallInfoUpdate activeCalls: '%'", calls_.size());
    const QString id = QString::fromStdString(callId);
    // Records are matched by callId only.
    auto found = std::find_if(calls_.begin(), calls_.end(),
                              [&id](const CallInfo& c) { return c.callId == id; });
    if (found != calls_.end()) {
        KVO_LOG(channel, logging::INFO, "Found call... id '%' state % new state %", callId,
                static_cast<int>(found->state), static_cast<int>(state));
        const CallState oldState = found->state;
        const CallDirection oldDirection = found->direction;
        const CallType oldType = found->type;
        found->callNumber = QString::fromStdString(callNumber);
        found->state = state;
        found->type = type;
        found->direction = direction;
        found->displayName = QString::fromStdString(displayName);
        // The fields are overwritten on every update, but signals go out only when the state
        // changed. A new number or name with the same state is therefore not announced.
        if (state != oldState) {
            KVO_LOG(channel, logging::INFO, "call state changed... id '%' from % to %", callId,
                    static_cast<int>(oldState), static_cast<int>(state));
            // A finished record is kept, showing as Disconnected, until its Destroyed update.
            if (state == CallStateFinished) {
                if (oldType != CallTypeObservation) {
                    emitCallSignals();
                    // A call the user ended passes through Disconnected (hanging up) first.
                    if (direction == CallDirectionOutgoing &&
                        (oldState == CallStateConnecting || oldState == CallStateRinging)) {
                        KVO_LOG(channel, logging::INFO, "Call '%' to '%' failed to start.", callId,
                                callNumber);
                        emit callStartFailed();
                    }
                } else if (oldState == CallStateConnecting || oldState == CallStateRinging) {
                    KVO_LOG(channel, logging::INFO, "Emitting callStartFailed!");
                    // Handlers of the signal still see the failed observation; they may
                    // change the records, so it is looked up again before it is removed.
                    emit observationStartFailed(2);
                    const auto failed = std::find_if(
                        calls_.begin(), calls_.end(),
                        [&id](const CallInfo& c) { return c.callId == id; });
                    if (failed != calls_.end())
                        calls_.erase(failed);
                } else {
                    emitObservationUpdateSignals();
                }
            } else if (state == CallStateDestroyed) {
                // Example: an outgoing door call is destroyed and calls_ becomes empty. callType()
                // then still reports DoorCall, and backgroundCallDirection() reports Outgoing.
                lastEndedCallType_ = oldType;
                lastEndedCallDirection_ = oldDirection;
                // `found` is still valid here because nothing was emitted since it was looked up.
                calls_.erase(found);
                if (oldType == CallTypeObservation)
                    emitObservationUpdateSignals();
                else
                    emitCallSignals();
            } else if (oldType == CallTypeObservation) {
                emitObservationUpdateSignals();
            } else {
                emitCallSignals();
            }
        }
    } else if ((state == CallStateRinging || state == CallStateBackground) &&
               direction == CallDirectionIncoming) {
        calls_.push_back({id, QString::fromStdString(callNumber), state, direction, type,
                          QString::fromStdString(displayName)});
        if (type == CallTypeObservation) {
            emit activeObservationIdChanged();
            emit activeObservationCameraCallnumberChanged();
            emit observationStateChanged();
        } else {
            emitCallSignals();
        }
    }
    KVO_LOG(channel, logging::INFO, "notifyCallInfoUpdate end activeCalls: '%'", calls_.size());
}

void CBackend::changeCallId(const std::string& oldCallId, const std::string& newCallId)
{
    // Only the first record with the old id is renamed, and an unknown id is ignored. After this,
    // updates under the client's id find the record.
    const QString oldId = QString::fromStdString(oldCallId);
    for (CallInfo& c : calls_) {
        if (c.callId == oldId) {
            c.callId = QString::fromStdString(newCallId);
            return;
        }
    }
}

void CBackend::setCallVideoState(const std::string& callId, bool active)
{
    const QString id = QString::fromStdString(callId);
    // The feed is switched on only while it is off. The camera id becomes the number of a
    // non-observation record with this call id, and a missing record or empty number leaves the
    // feed off.
    if (!callVideoFeedActive_ && active) {
        const CallInfo* c = first(calls_, [&id](const CallInfo& c) {
            return c.type != CallTypeObservation && c.callId == id;
        });
        if (c && !c->callNumber.isEmpty()) {
            callVideoCameraId_ = c->callNumber;
            callVideoFeedActive_ = true;
            emit callVideoCameraIdChanged();
            emit callVideoFeedActiveChanged();
        }
    } else if (callVideoFeedActive_ && !active) {
        const CallInfo* running = first(calls_, [&id](const CallInfo& c) {
            // Background (5) is below Finished, so a background record still counts as running.
            // Example: switching off call "7" while it is Accepted with a number leaves the feed
            // on.
            return c.type != CallTypeObservation && c.state < CallStateFinished && c.callId == id;
        });
        if (!running || running->callNumber.isEmpty()) {
            callVideoCameraId_.clear();
            callVideoFeedActive_ = false;
            emit callVideoCameraIdChanged();
            emit callVideoFeedActiveChanged();
        }
    }
}

// ---- login

void CBackend::notifyRPCLoginStatusChanged(RPCLoginStatus status)
{
    KVO_LOG(dc_gui::getLogChannel(), logging::DEBUG,
            "notifyRPCLoginStatusChanged m_bLoginInProgress '%' m_bLogoutInProgress '%'",
            loginInProgress_, logoutInProgress_);
    // A logged-out report while logging out becomes Disconnected without systemDisconnect. While
    // logging in, the status is left unchanged. Otherwise it reports that the system disconnected.
    if (status == RPCLoginLoggedOut) {
        if (logoutInProgress_) {
            loginStatus_ = RPCLoginStatusDisconnected;
        } else if (!loginInProgress_) {
            loginStatus_ = RPCLoginLoggedOut;
            emit systemDisconnect();
        }
    } else if (status == RPCLoginStatusOK) {
        loginStatus_ = RPCLoginStatusOK;
        // Only a login this back end started clears lastCallAvailable and the login flag.
        if (loginInProgress_) {
            setLastCallAvailable(false);
            setLoginInProgress(false);
        }
    } else {
        loginStatus_ = RPCLoginStatusDisconnected;
        if (loginInProgress_)
            emit loginFailed(status);
        else
            emit systemDisconnect();
    }
    // Emitted after every report, even when loginStatus_ did not change.
    emit loginStatusChanged();
}

void CBackend::setLoginInProgress(bool inProgress)
{
    // Like the other setters here, it emits only on a real change, so QML bindings are not
    // re-evaluated needlessly.
    if (loginInProgress_ == inProgress)
        return;
    loginInProgress_ = inProgress;
    emit loginInProgressChanged();
}

void CBackend::setLogoutInProgress(bool inProgress)
{
    if (logoutInProgress_ == inProgress)
        return;
    logoutInProgress_ = inProgress;
    emit logoutInProgressChanged();
}

void CBackend::setLastCallAvailable(bool available)
{
    if (lastCallAvailable_ == available)
        return;
    lastCallAvailable_ = available;
    emit lastCallAvailableChanged();
}

void CBackend::startLogin(const QString& server, const QString& userName, const QString& password,
                          bool ignoreAccountInUse, bool autologin, bool login)
{
    // A second login attempt while one is running is ignored without a signal.
    if (loginInProgress_)
        return;
    setLoginInProgress(true);
    bool sent = port_->setLoginData(server.toStdString(), userName.toStdString(),
                                    password.toStdString(), false, ignoreAccountInUse, autologin);
    // With `login` false, the flag stays set once the data are accepted, until an OK status clears
    // it.
    if (sent && login)
        sent = port_->login();
    // A refused command clears the flag at once, so QML can try again.
    if (!sent)
        setLoginInProgress(false);
}

void CBackend::setLoginData(const QString& server, const QString& userName, const QString& password,
                            bool ignoreAccountInUse, bool autologin)
{
    startLogin(server, userName, password, ignoreAccountInUse, autologin, false);
}

void CBackend::doLogin(const QString& server, const QString& userName, const QString& password,
                       bool ignoreAccountInUse, bool autologin)
{
    startLogin(server, userName, password, ignoreAccountInUse, autologin, true);
}

void CBackend::doLogout()
{
    // The flag is set only when the port accepts the logout; a refused logout changes nothing.
    if (port_->logout(false))
        setLogoutInProgress(true);
}

void CBackend::cancelLogin()
{
    port_->cancelLogin();
}

// ---- versions and features

void CBackend::setClientVersion(const QString& version)
{
    if (clientVersion_ == version)
        return;
    clientVersion_ = version;
    emit clientVersionChanged();
}

void CBackend::setRequiredClientVersion(const QString& version)
{
    if (requiredClientVersion_ == version)
        return;
    requiredClientVersion_ = version;
    emit requiredClientVersionChanged();
}

void CBackend::setSystemVersion(const QString& version)
{
    if (systemVersion_ == version)
        return;
    systemVersion_ = version;
    emit systemVersionChanged();
}

void CBackend::setAllowDoorDirectCall(bool allow)
{
    if (allowDoorDirectCall_ == allow)
        return;
    allowDoorDirectCall_ = allow;
    emit allowDoorDirectCallChanged();
}

void CBackend::setAllowManualSnapshot(bool allow)
{
    if (allowManualSnapshot_ == allow)
        return;
    allowManualSnapshot_ = allow;
    emit allowManualSnapshotChanged();
}

void CBackend::setAllowObservation(bool allow)
{
    if (allowObservation_ == allow)
        return;
    allowObservation_ = allow;
    emit allowObservationChanged();
}

void CBackend::setCtiMode(bool ctiMode)
{
    if (ctiMode_ == ctiMode)
        return;
    ctiMode_ = ctiMode;
    // ctiMode and every audio property name allowObservationChanged as their notify signal. This
    // one emission refreshes them all in QML and, through init's connection, refilters the
    // dashboard.
    emit allowObservationChanged();
}

void CBackend::setAudioMode(int audioMode)
{
    if (audioMode_ == audioMode)
        return;
    audioMode_ = audioMode;
    emit allowObservationChanged();
}

// ---- lists

void CBackend::setCameraList(const std::vector<morl2_client::core::CameraListItem>& cameras)
{
    // Kept here as well so cameraDisplayName can look names up without the model.
    cameras_ = cameras;
    cameraModel_->setCameraList(cameras);
    dashboardModel_->setCameraList(cameras);
    // The settings bridge also gets the new camera list.
    localSettings_->removeStaleCameraFavorites(cameras);
}

void CBackend::setContactList(const std::vector<morl2_client::core::ContactListItem>& contacts)
{
    contactModel_->setContactList(contacts);
    dashboardModel_->setContactList(contacts);
    localSettings_->removeStaleContactFavorites(contacts);
}

void CBackend::setImageList(const std::vector<morl2_client::core::ImageListItem>& images)
{
    imageModel_->setImageList(images);
}

void CBackend::setServerList(const std::vector<morl2_client::core::ServerListItem>& servers)
{
    serverModel_->setServerList(servers);
}

void CBackend::setFavorites(const QList<FavoriteItem>& favorites)
{
    // The current filter is re-applied after the favourites change.
    dashboardModel_->setFavorites(favorites);
    updateDashbordListModel();
}

void CBackend::setIpCameraList(const QList<IpCameraItem>& cameras)
{
    ipCameraModel_->setIpCameraList(cameras);
    dashboardModel_->setIpCameraList(cameras);
    cameraModel_->setIpCameraList(cameras);
}

void CBackend::updateDashbordListModel()
{
    // The third argument is true for audio modes 1 and 3.
    dashboardModel_->setFilter(allowObservation_, allowDoorDirectCall_,
                               audioMode_ == 1 || audioMode_ == 3);
}

// ---- door images

void CBackend::requestPhotoById(int id, CImageRequestor* requestor)
{
    if (!CImageRequestor::isAlive(requestor)) {
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN,
                "door image %: its requestor is gone, not requested", id);
        return;
    }
    // The entry is pushed before the request is sent and popped again on refusal. This keeps the
    // FIFO one-to-one with the requests the port accepted.
    pendingImageRequests_.emplace_back(requestor);
    if (!port_->requestPhotoById(id)) {
        pendingImageRequests_.pop_back();
        requestor->setImage(QImage());
    }
}

void CBackend::deliverRequestedImage(const QImage& image)
{
    if (pendingImageRequests_.empty()) {
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN,
                "a door image arrived without a pending request: dropped");
        return;
    }
    // Copied before popping; the QPointer reads null if the requestor was deleted meanwhile, and
    // its image is then dropped.
    const QPointer<CImageRequestor> requestor = pendingImageRequests_.front();
    pendingImageRequests_.pop_front();
    if (requestor)
        requestor->setImage(image);
}

void CBackend::deletePhotos(const QList<int>& photoIdList)
{
    // One delete command per id, followed by one list refresh, even for an empty list.
    for (int id : photoIdList)
        port_->deletePhoto(id);
    port_->requestImageListData();
}

// ---- video sinks

void CBackend::setCallVideoSink(void* sink)
{
    port_->setCallVideoSink(sink);
}

void CBackend::setObservationVideoSink(void* sink)
{
    // Only stored: each startCameraObservation hands it to the port, so a new sink affects the
    // next observation only.
    observationVideoSink_ = sink;
}

// ---- QML actions

void CBackend::requestServerListData()
{
    port_->requestServerListData();
}

void CBackend::requestContactListData()
{
    port_->requestContactListData();
}

void CBackend::requestCameraListData()
{
    port_->requestCameraListData();
}

void CBackend::requestImageListData()
{
    port_->requestImageListData();
}

void CBackend::acceptCall()
{
    port_->acceptActiveCall();
}

void CBackend::endCall()
{
    port_->endActiveCall();
}

void CBackend::doCall(const QString& callNumber, const QString& /*contactName*/)
{
    // Any non-storey, non-observation record with this number blocks a new call, whatever its
    // state or direction.
    const bool running = first(calls_, [&callNumber](const CallInfo& c) {
                             return c.type != CallTypeStoreyCall && c.type != CallTypeObservation &&
                                    c.callNumber == callNumber;
                         }) != nullptr;
    if (running)
        return;
    // Temporary ids share one counter with observations and are never reused. The counter starts
    // at 1, so the first temporary id is "2".
    const QString id = QString::number(++temporaryIdCounter_);
    // A new outgoing record is always typed DoorCall; contactName is not used.
    calls_.push_back(
        {id, callNumber, CallStateConnecting, CallDirectionOutgoing, CallTypeDoorCall, QString()});
    // Emitted before the port is asked, so QML shows Connecting at once; a refusal then removes
    // the record and re-announces everything.
    emit callTypeChanged();
    emit callStateChanged();
    emit callDirectionChanged();
    emit callDisplayNameChanged();
    emit outgoingCallDisplayNameChanged();
    if (!port_->startCall(id.toStdString(), callNumber.toStdString())) {
        calls_.erase(std::find_if(calls_.begin(), calls_.end(),
                                  [&id](const CallInfo& c) { return c.callId == id; }));
        emitCallSignals();
    }
}

void CBackend::startCameraObservation(const QString& cameraCallNumber)
{
    // Any ordinary call, even one ringing in the background, blocks an observation, as does an
    // existing observation of this camera. An observation of another camera does not.
    const bool callExists =
        first(calls_, [](const CallInfo& c) {
            return c.type != CallTypeStoreyCall && c.type != CallTypeObservation;
        }) != nullptr;
    const bool observed =
        first(calls_, [&cameraCallNumber](const CallInfo& c) {
            return c.type == CallTypeObservation && c.callNumber == cameraCallNumber;
        }) != nullptr;
    if (callExists || observed)
        return;
    const QString id = QString::number(++temporaryIdCounter_);
    calls_.push_back({id, cameraCallNumber, CallStateConnecting, CallDirectionOutgoing,
                      CallTypeObservation, QString()});
    emit activeObservationIdChanged();
    emit activeObservationCameraCallnumberChanged();
    emit observationStateChanged();
    if (!port_->startCameraObservation(id.toStdString(), cameraCallNumber.toStdString(),
                                       observationVideoSink_)) {
        calls_.erase(std::find_if(calls_.begin(), calls_.end(),
                                  [&id](const CallInfo& c) { return c.callId == id; }));
        emitObservationUpdateSignals();
    }
}

void CBackend::stopCameraObservation(const QString& observationId)
{
    // The record stays until the client's Finished and Destroyed updates remove it.
    port_->stopCameraObservation(observationId.toStdString());
}

void CBackend::openDoor(const QString& number)
{
    port_->openDoor(number.toStdString());
}

void CBackend::switchLight()
{
    port_->switchLight();
}

void CBackend::takeSnapshot(const QString& number)
{
    // An empty number sends nothing.
    if (!number.isEmpty())
        port_->takeSnapshot(number.toStdString());
}

QString CBackend::maskUrlUserInfo(const QString& text)
{
    // scheme "://" user information "@": everything between is masked, up to the last "@"
    // before the authority ends.
    static const QRegularExpression userInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s]*@"));
    QString masked = text;
    masked.replace(userInfo, QStringLiteral("\\1***@"));
    return masked;
}

void CBackend::log(const QString& logMsg)
{
    KVO_LOG(dc_gui::getLogChannel(), logging::ERROR, "error '%'",
            dc_gui::utf8(maskUrlUserInfo(logMsg)));
}

QString CBackend::cameraDisplayName(const QString& cameraCallNumber) const
{
    const std::string number = cameraCallNumber.toStdString();
    // The first camera with this number wins; with no match, or before any camera list, the result
    // is empty.
    for (const auto& camera : cameras_) {
        if (camera.callNumber == number)
            return QString::fromStdString(camera.name);
    }
    return QString();
}

bool CBackend::cameraIsCallable(const QString& cameraCallNumber) const
{
    // Checks existence only: a contact row with this call number makes the camera callable. The
    // result is false when the model lacks the role.
    return findInModel(contactModel_, "modelData_CallNumber", cameraCallNumber,
                       "modelData_CallNumber", nullptr);
}
