// The back end's creation from the settings, its feature flags and audio mode, the value
// mappings of the client's enumerations and the masking of QML's log texts.

#include "backend_test_support.h"
#include "list_item_id.h"

#include <DCsettings/settings.h>

namespace {

using vadid_test::BackendTest;
using B = CBackend;
namespace core = morl2_client::core;

TEST_F(BackendTest, CallStatesMapAsTheGuiShowsThem)
{
    using S = core::CallState;
    const std::vector<std::pair<core::CallState, B::CallState>> cases = {
        {S::CS_READY, B::CallStateConnecting},
        {S::CS_TRYING, B::CallStateConnecting},
        {S::CS_HIDDEN, B::CallStateBackground},
        {S::CS_IN_BACKGROUND, B::CallStateBackground},
        {S::CS_LOCAL_RINGING, B::CallStateRinging},
        {S::CS_REMOTE_RINGING, B::CallStateRinging},
        {S::CS_CONNECTED, B::CallStateAccepted},
        {S::CS_HANGING_UP, B::CallStateDisconnected},
        {S::CS_FINISHED, B::CallStateFinished},
        {S::CS_DESTROYED, B::CallStateDestroyed},
        {S::CS_ON_HOLD_LOCAL, B::CallStateInvalid},
        {S::CS_ON_HOLD_REMOTE, B::CallStateInvalid},
        {S::CS_ON_HOLD_LOCAL_AND_REMOTE, B::CallStateInvalid},
        {core::CallState(99u), B::CallStateInvalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(B::toCallState(c.first), c.second) << c.first.toString();
}

TEST_F(BackendTest, CallTypesDirectionsLoginAndVersionResultsMap)
{
    using T = core::CallType;
    const std::vector<std::pair<core::CallType, B::CallType>> types = {
        {T::KVO_DOOR_CALL, B::CallTypeDoorCall},
        {T::KVO_DOOR_DIRECT_CALL, B::CallTypeDoorCall},
        {T::KVO_STANDARD_CALL, B::CallTypeInternal},
        {T::KVO_STOREY_CALL, B::CallTypeStoreyCall},
        {T::KVO_OBSERVATION, B::CallTypeObservation},
        {T::KVO_NOT_SPECIFIED, B::CallTypeInvalid},
        {core::CallType(42u), B::CallTypeInvalid},
    };
    for (const auto& c : types)
        EXPECT_EQ(B::toCallType(c.first), c.second) << c.first.toString();

    using D = phone_data_types::CallDirection;
    EXPECT_EQ(B::toCallDirection(D::INCOMING), B::CallDirectionIncoming);
    EXPECT_EQ(B::toCallDirection(D::OUTGOING), B::CallDirectionOutgoing);
    EXPECT_EQ(B::toCallDirection(static_cast<D::Value>(5)), B::CallDirectionInvalid);

    using L = core::LoginStatus;
    const std::vector<std::pair<core::LoginStatus, B::RPCLoginStatus>> logins = {
        {L::KVO_OK, B::RPCLoginStatusOK},
        {L::KVO_LOGIN_FAILED, B::RPCLoginStatusErrorConnect},
        {L::KVO_SIP_LOGIN_FAILED, B::RPCLoginStatusErrorConnect},
        {L::KVO_MQTT_LOGIN_FAILED, B::RPCLoginStatusErrorConnect},
        {L::KVO_LOGIN_CREDENTIALS_INVALID, B::RPCLoginStatusErrorLogin},
        {L::KVO_NO_CFG_DATA, B::RPCLoginStatusErrorNoConfig},
        {L::KVO_WRONG_CLIENT_VERSION, B::RPCLoginStatusErrorVersion},
        {L::KVO_WRONG_CLIENT_TYPE, B::RPCLoginStatusErrorType},
        {L::KVO_ACCOUNT_IN_USE, B::RPCLoginStatusErrorAccInUse},
        {L::KVO_WRONG_MIN_VERSION, B::RPCLoginStatusErrorUnknown},
        {L::KVO_INTERNAL_ERROR, B::RPCLoginStatusErrorUnknown},
        {core::LoginStatus(77u), B::RPCLoginStatusErrorUnknown},
    };
    for (const auto& c : logins)
        EXPECT_EQ(B::toRPCLoginStatus(c.first), c.second) << c.first.toString();

    using V = core::VersionCheckStatus;
    const std::vector<std::pair<core::VersionCheckStatus, B::ClientVersionCheckStatusType>>
        versions = {
            {V::KVO_VERSION_OK, B::ClientVersionCheckStatusTypeOk},
            {V::KVO_VERSION_CHECK_FAILED, B::ClientVersionCheckStatusTypeVersionCheckFailed},
            {V::KVO_WRONG_VERSION, B::ClientVersionCheckStatusTypeWrongVersion},
            {V::KVO_CLIENT_NOT_SUPPORTED, B::ClientVersionCheckStatusTypeClientNotSupported},
            {core::VersionCheckStatus(9u), B::ClientVersionCheckStatusTypeOk},
        };
    for (const auto& c : versions)
        EXPECT_EQ(B::toClientVersionCheckStatusType(c.first), c.second) << c.first.toString();
}

TEST_F(BackendTest, LogMasksTheUserInformationOfEveryUrl)
{
    const std::vector<std::pair<QString, std::string>> cases = {
        {"could not open rtsp://admin:geheim@10.0.0.5:554/live",
         "error 'could not open rtsp://***@10.0.0.5:554/live'"},
        {"http://user@cam/x and https://a:b@c@host/y?q=u:v@w",
         "error 'http://***@cam/x and https://***@host/y?q=u:v@w'"},
        {"no address here: mail@example.org", "error 'no address here: mail@example.org'"},
        {"rtsp://cam.local/stream", "error 'rtsp://cam.local/stream'"},
        {"", "error ''"},
    };
    for (const auto& c : cases) {
        log_->clear();
        backend_->log(c.first);
        EXPECT_EQ(log_->messages(logging::ERROR), std::vector<std::string>{c.second});
    }
    EXPECT_FALSE(log_->anyLineContains("geheim"));
}

TEST_F(BackendTest, FeatureFlagsAndAudioModeNotifyOnChangeOnly)
{
    struct Case
    {
        const char* what;
        std::function<void()> action;
        QStringList signalNames;
        int input, output, outputDuringCall, ringtone;
    };
    const std::vector<Case> cases = {
        {"observation allowed",
         [&] { backend_->setAllowObservation(true); },
         {"allowObservationChanged"},
         1,
         1,
         1,
         1},
        {"again", [&] { backend_->setAllowObservation(true); }, {}, 1, 1, 1, 1},
        {"door direct call",
         [&] { backend_->setAllowDoorDirectCall(true); },
         {"allowDoorDirectCallChanged"},
         1,
         1,
         1,
         1},
        {"manual snapshot",
         [&] { backend_->setAllowManualSnapshot(true); },
         {"allowManualSnapshotChanged"},
         1,
         1,
         1,
         1},
        {"input only", [&] { backend_->setAudioMode(1); }, {"allowObservationChanged"}, 1, 0, 0, 0},
        {"output only",
         [&] { backend_->setAudioMode(2); },
         {"allowObservationChanged"},
         0,
         1,
         1,
         1},
        {"cti mode", [&] { backend_->setCtiMode(true); }, {"allowObservationChanged"}, 0, 1, 0, 1},
        {"audio on in cti mode",
         [&] { backend_->setAudioMode(0); },
         {"allowObservationChanged"},
         0,
         1,
         0,
         1},
        {"no audio", [&] { backend_->setAudioMode(3); }, {"allowObservationChanged"}, 0, 0, 0, 0},
        {"same mode", [&] { backend_->setAudioMode(3); }, {}, 0, 0, 0, 0},
        {"versions",
         [&] {
             backend_->setClientVersion("1.9.0");
             backend_->setRequiredClientVersion("1.8.0");
             backend_->setSystemVersion("4.2");
             backend_->setSystemVersion("4.2");
         },
         {"clientVersionChanged", "requiredClientVersionChanged", "systemVersionChanged"},
         0,
         0,
         0,
         0},
    };
    signalsOut();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.action();
        EXPECT_EQ(signalsOut(), c.signalNames);
        EXPECT_EQ(backend_->clientAudioInputEnabled(), c.input);
        EXPECT_EQ(backend_->clientAudioOutputEnabled(), c.output);
        EXPECT_EQ(backend_->clientAudioOutputDuringCallEnabled(), c.outputDuringCall);
        EXPECT_EQ(backend_->clientAudioOutputRingtoneEnabled(), c.ringtone);
    }
}

TEST_F(BackendTest, StartsFromTheStoredIpCamerasAndFavouritesAndFiltersTheDashboard)
{
    const IpCameraItem camera("Garage", "rtsp://10.0.0.9/live");
    settings_->addIpCamera(camera);
    settings_->addFavorite(FavoriteItem(3, QString::number(camera.id)));
    createBackend();

    EXPECT_EQ(backend_->ipCameraModel()->rowCount(), 1);
    EXPECT_EQ(backend_->cameraModel()->rowCount(), 1);
    // Built-in rows only while observation is not allowed; the mute row goes with the
    // ringtone output.
    struct Case
    {
        const char* what;
        std::function<void()> action;
        int rows;
    };
    const std::vector<Case> cases = {
        {"created", [] {}, 3},
        {"observation allowed", [&] { backend_->setAllowObservation(true); }, 4},
        {"input only: no ringtone output", [&] { backend_->setAudioMode(1); }, 3},
        {"output only", [&] { backend_->setAudioMode(2); }, 4},
        {"favourites replaced by none", [&] { backend_->setFavorites({}); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.action();
        EXPECT_EQ(backend_->dashboardModel()->rowCount(), c.rows);
    }
}

TEST_F(BackendTest, NewCameraListDropsStaleCameraFavouritesFromSettingsAndDashboard)
{
    core::CameraListItem garden;
    garden.id = 7;
    garden.name = "Garden";
    garden.callNumber = "700";
    core::CameraListItem gone = garden;
    gone.name = "Old gate";
    gone.callNumber = "701";
    const QString gardenId = QString::fromStdString(dc_gui::getUniqueId(garden));
    settings_->addFavorite(FavoriteItem(2, gardenId));
    settings_->addFavorite(FavoriteItem(2, QString::fromStdString(dc_gui::getUniqueId(gone))));
    createBackend();
    backend_->setAllowObservation(true);
    EXPECT_EQ(backend_->dashboardModel()->rowCount(), 5);

    backend_->setCameraList({garden});

    EXPECT_EQ(settings_->listFavorites(), QList<FavoriteItem>({FavoriteItem(2, gardenId)}));
    ASSERT_EQ(backend_->dashboardModel()->rowCount(), 4);
    const QModelIndex row = backend_->dashboardModel()->index(3, 0);
    EXPECT_EQ(row.data(CDashboardModel::FavoriteNameRole).toString(), "Garden");
    EXPECT_EQ(row.data(CDashboardModel::FavoriteCameraIdRole).toInt(), 7);
}

TEST_F(BackendTest, WithoutSettingsTheBackEndStartsEmptyWithOneWarning)
{
    closeSettings();
    log_->clear();
    createBackend();
    EXPECT_EQ(backend_->ipCameraModel()->rowCount(), 0);
    EXPECT_EQ(backend_->dashboardModel()->rowCount(), 3);
    EXPECT_EQ(log_->count(logging::WARN, "no settings: IP cameras and favourites are not read"),
              1u);
}

TEST_F(BackendTest, InHomeCamerasNameTheirCallNumbers)
{
    core::CameraListItem garden;
    garden.id = 7;
    garden.name = "Garden";
    garden.callNumber = "700";
    backend_->setCameraList({garden});
    EXPECT_EQ(backend_->cameraDisplayName("700"), "Garden");
    EXPECT_EQ(backend_->cameraDisplayName("701"), "");
    EXPECT_EQ(backend_->cameraModel()->rowCount(), 1);
}

} // namespace
