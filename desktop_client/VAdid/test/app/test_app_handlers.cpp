// What the GUI does with each notification, through the real dispatch: one row per
// behaviour, each row's notification pushed as the client pushes it and run on the GUI
// thread before its effect is read.

#include "app_test_support.h"

#include "backend.h"
#include "image_requestor.h"
#include "list_models.h"
#include "signal_log.h"
#include "log_channel.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QSignalSpy>

#include <functional>

namespace app_test {
namespace {

namespace core = morl2_client::core;
namespace gui_base = morl2_client::gui_base;
using phone_data_types::CallDirection;
using Status = core::NotificationStatus;

// The pusher of the queue-only client: each call pushes one notification, which is handled once
// the event loop runs.
auto& notifications()
{
    return client().notifications();
}

CBackend& backend()
{
    return *CBackend::instance();
}

// Each test starts with an empty queue, no recorded runs, no recorded commands and a fresh log
// capture.
class Handlers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The enums are registered so that QSignalSpy can store the signal arguments and value<>()
        // can read them back.
        qRegisterMetaType<CBackend::RPCLoginStatus>("CBackend::RPCLoginStatus");
        qRegisterMetaType<CBackend::ClientVersionCheckStatusType>(
            "CBackend::ClientVersionCheckStatusType");
        ASSERT_TRUE(drained());
        app().takeRuns();
        // Commands recorded so far are discarded, so a later take returns only this test's
        // commands.
        port().take();
        log_ = std::make_unique<log_testing::LogCapture>(dc_gui::getLogChannel());
    }
    void TearDown() override { log_.reset(); }

    std::unique_ptr<log_testing::LogCapture> log_;
};

// ---- login, versions, features ------------------------------------------------------------

TEST_F(Handlers, LoginLogoutVersionAndFeatures)
{
    // before sets up the back end, notify pushes one notification, and check reads its effect once
    // the queue has drained.
    struct Row
    {
        const char* what;
        std::function<void()> before;
        std::function<void()> notify;
        std::function<void()> check;
    };
    // The spies are made once for all rows and cleared before each row's push.
    QSignalSpy loginFailed(&backend(), &CBackend::loginFailed);
    QSignalSpy disconnect(&backend(), &CBackend::systemDisconnect);
    QSignalSpy versionType(&backend(), &CBackend::clientVersionCheckTypeChanged);

    const std::vector<Row> rows = {
        {"a login status outside the table is an unknown error",
         [] { backend().setLoginInProgress(true); },
         [] { notifications().notifyLogin(core::LoginStatus(99u)); },
         [&] {
             // Status 99 is outside the known values: loginFailed carries ErrorUnknown and the log
             // shows "_ENUM_MACRO_FAILURE_" for the state's name.
             ASSERT_EQ(loginFailed.count(), 1);
             EXPECT_EQ(loginFailed.at(0).at(0).value<CBackend::RPCLoginStatus>(),
                       CBackend::RPCLoginStatusErrorUnknown);
             EXPECT_TRUE(log_->contains(
                 logging::INFO, "notifyLoginImpl - LoginNotification state: _ENUM_MACRO_FAILURE_"));
         }},
        {"a failed logout still logs out",
         [] {
             backend().setLoginInProgress(false);
             backend().setLogoutInProgress(false);
         },
         [] { notifications().notifyLogout(Status::KVO_FAILED); },
         [&] {
             // With no logout in progress, a failed logout still sets LoggedOut and emits
             // systemDisconnect once.
             EXPECT_EQ(backend().loginStatus(), CBackend::RPCLoginLoggedOut);
             EXPECT_EQ(disconnect.count(), 1);
         }},
        {"a failed logout clears the logout in progress",
         [] { backend().setLogoutInProgress(true); },
         [] { notifications().notifyLogout(Status::KVO_FAILED); },
         [&] {
             EXPECT_FALSE(backend().logoutInProgress());
             // With a logout in progress, the same failure clears the flag and leaves the status
             // Disconnected instead.
             EXPECT_EQ(backend().loginStatus(), CBackend::RPCLoginStatusDisconnected);
         }},
        {"versions: system, client, required in that argument order",
         [] {},
         [] {
             notifications().notifyClientVersionCheck(core::VersionCheckStatus::KVO_WRONG_VERSION,
                                                      "sys 4.2", "client 1.9", "required 2.0");
         },
         [&] {
             EXPECT_EQ(backend().systemVersion(), QStringLiteral("sys 4.2"));
             EXPECT_EQ(backend().clientVersion(), QStringLiteral("client 1.9"));
             EXPECT_EQ(backend().requiredClientVersion(), QStringLiteral("required 2.0"));
             ASSERT_EQ(versionType.count(), 1);
             EXPECT_EQ(versionType.at(0).at(0).value<CBackend::ClientVersionCheckStatusType>(),
                       CBackend::ClientVersionCheckStatusTypeWrongVersion);
             EXPECT_TRUE(log_->contains(logging::INFO,
                                        "state KVO_WRONG_VERSION, required version required 2.0"));
         }},
        {"features: door call, observation, snapshot, CTI",
         [] {},
         [] { notifications().notifySystemFeature(true, false, true, false); },
         [&] {
             // The four flags map in order to door call, observation, snapshot and CTI; the next
             // row inverts each, so any two swapped flags fail in one of the rows.
             EXPECT_TRUE(backend().allowDoorDirectCall());
             EXPECT_FALSE(backend().allowObservation());
             EXPECT_TRUE(backend().allowManualSnapshot());
             EXPECT_FALSE(backend().ctiMode());
         }},
        {"features the other way round",
         [] {},
         [] { notifications().notifySystemFeature(false, true, false, true); },
         [&] {
             EXPECT_FALSE(backend().allowDoorDirectCall());
             EXPECT_TRUE(backend().allowObservation());
             EXPECT_FALSE(backend().allowManualSnapshot());
             EXPECT_TRUE(backend().ctiMode());
         }},
        {"waiting for login ends the login in progress",
         [] { backend().setLoginInProgress(true); },
         [] { notifications().notifyWaitingForLogin(); },
         [&] {
             // The INFO line repeats the handler's name after the dash.
             EXPECT_FALSE(backend().loginInProgress());
             EXPECT_TRUE(log_->contains(logging::INFO,
                                        "notifyWaitingForLoginImpl - notifyWaitingForLoginImpl"));
         }},
        {"audio mode by its number",
         [] {},
         [] { notifications().notifyAudioMode(gui_base::ClientAudioMode::AM_OUTPUT_ONLY); },
         [&] { EXPECT_EQ(backend().audioMode(), 2); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // before runs ahead of the clearing, so signals emitted by its setters are not counted for
        // the row.
        row.before();
        loginFailed.clear();
        disconnect.clear();
        versionType.clear();
        log_->clear();
        row.notify();
        ASSERT_TRUE(drained());
        row.check();
    }
}

// ---- lists ---------------------------------------------------------------------------------

TEST_F(Handlers, AFailedListChangesNothingAnEmptyOneEmptiesTheModel)
{
    // Two contacts, one camera and three images: the full row counts the table expects.
    const std::vector<core::ContactListItem> contacts = {{1, "Front door", "1001", 1, 3},
                                                         {2, "Back door", "1002", 1, 1}};
    const std::vector<core::CameraListItem> cameras = {{0, "Yard", "2001"}};
    const std::vector<core::ImageListItem> images = {{5, "2026-01-02 10:00", "Yard", {}},
                                                     {6, "2026-01-02 11:00", "Yard", {}},
                                                     {7, "2026-01-02 12:00", "Yard", {}}};
    struct List
    {
        const char* name;
        std::function<void(Status, bool empty)> notify;
        std::function<int()> rows;
        int full;
    };
    const std::vector<List> lists = {
        {"contacts",
         [&](Status s, bool empty) {
             // empty selects an empty vector of the same type, for a failed or an emptied list.
             notifications().notifyReqContactList(s, empty ? decltype(contacts){} : contacts);
         },
         [] { return backend().contactModel()->rowCount(); }, 2},
        {"cameras",
         [&](Status s, bool empty) {
             notifications().notifyReqCamList(s, empty ? decltype(cameras){} : cameras);
         },
         [] { return backend().cameraModel()->rowCount(); }, 1},
        {"images",
         [&](Status s, bool empty) {
             notifications().notifyReqImageList(s, empty ? decltype(images){} : images);
         },
         [] { return backend().imageModel()->rowCount(); }, 3},
    };
    for (const List& list : lists) {
        SCOPED_TRACE(list.name);
        // The sequence is full with OK, then an empty FAILED list that leaves the rows as they
        // were, then an empty OK list that clears them to 0.
        list.notify(Status::KVO_OK, false);
        ASSERT_TRUE(drained());
        ASSERT_EQ(list.rows(), list.full);
        list.notify(Status::KVO_FAILED, true);
        ASSERT_TRUE(drained());
        EXPECT_EQ(list.rows(), list.full);
        list.notify(Status::KVO_OK, true);
        ASSERT_TRUE(drained());
        EXPECT_EQ(list.rows(), 0);
    }
    // The server list has no status: empty empties.
    notifications().notifyServers({core::ServerListItem{"h", "10.0.0.9", "", "", "Srv", "", ""}});
    // An empty server list clears the model, as there is no failure status to keep the old rows.
    ASSERT_TRUE(drained());
    EXPECT_EQ(backend().serverModel()->rowCount(), 1);
    notifications().notifyServers({});
    ASSERT_TRUE(drained());
    EXPECT_EQ(backend().serverModel()->rowCount(), 0);
}

// ---- calls and the last door ----------------------------------------------------------------

TEST_F(Handlers, CallTypesDirectionsAndTheLastDoor)
{
    struct Row
    {
        const char* id;
        CallDirection::Value direction;
        core::CallType::Value type;
        CBackend::CallDirection shownDirection;
        CBackend::CallType shownType;
    };
    // An outgoing standard call is shown as a door call, an incoming standard call as internal,
    // and an incoming door call as a door call.
    const std::vector<Row> rows = {
        {"c-out-std", CallDirection::OUTGOING, core::CallType::KVO_STANDARD_CALL,
         CBackend::CallDirectionOutgoing, CBackend::CallTypeDoorCall},
        {"c-in-std", CallDirection::INCOMING, core::CallType::KVO_STANDARD_CALL,
         CBackend::CallDirectionIncoming, CBackend::CallTypeInternal},
        {"c-in-door", CallDirection::INCOMING, core::CallType::KVO_DOOR_CALL,
         CBackend::CallDirectionIncoming, CBackend::CallTypeDoorCall},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        log_->clear();
        if (row.direction == CallDirection::OUTGOING) {
            // A call the user places: the back end's record gets the client's id first.
            backend().doCall(QStringLiteral("1001"), QString());
            ASSERT_FALSE(backend().calls().empty());
            // The id that doCall stored for the new call; the notification renames it to the row's
            // id, so that the state notification that follows finds this record.
            const std::string temporary = backend().calls().back().callId.toStdString();
            notifications().notifyCallIdChanged(core::CallId(temporary), core::CallId(row.id));
        }
        notifications().notifyCallState(core::CallId(row.id), phone_data_types::Extension("1001"),
                                        core::CallState::CS_LOCAL_RINGING, row.direction,
                                        row.type, core::CallPartnerDisplayName("Front door"),
                                        "contact-7");
        ASSERT_TRUE(drained());
        const auto& calls = backend().calls();
        // The call is looked up by id, since earlier rows' calls may still be in the list.
        const auto call = std::find_if(calls.begin(), calls.end(), [&](const auto& c) {
            return c.callId == QString::fromLatin1(row.id);
        });
        ASSERT_NE(call, calls.end());
        EXPECT_EQ(call->callNumber, QStringLiteral("1001"));
        EXPECT_EQ(call->direction, row.shownDirection);
        EXPECT_EQ(call->type, row.shownType);
        EXPECT_EQ(call->displayName, QStringLiteral("Front door"));
        // Ended again, so that the next row starts from no call.
        notifications().notifyCallState(core::CallId(row.id), phone_data_types::Extension("1001"),
                                        core::CallState::CS_DESTROYED, row.direction, row.type,
                                        core::CallPartnerDisplayName("Front door"), "");
        ASSERT_TRUE(drained());
    }

    // A non-empty extension makes the last call available and an empty one takes it away; the
    // empty value appears twice, each time after a non-empty one.
    for (const char* extension : {"1001", "", "x", ""}) {
        notifications().notifyLastDoorSet(phone_data_types::Extension(extension));
        ASSERT_TRUE(drained());
        // *extension != '\0' is true exactly for a non-empty extension.
        EXPECT_EQ(backend().lastCallAvailable(), *extension != '\0') << "'" << extension << "'";
    }
}

// ---- door images ------------------------------------------------------------------------------

class Requestor : public CImageRequestor
{
public:
    // Every image delivered to this requestor is kept, so the test can count the deliveries.
    void setImage(const QImage& image) override { images.push_back(image); }
    std::vector<QImage> images;
};

std::string base64(const QByteArray& bytes)
{
    return bytes.toBase64().toStdString();
}

// An image of the given size filled with one colour, encoded in the given format into memory.
QByteArray encoded(const char* format, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG whose frame header claims 30000 x 30000 pixels (the rest of the file is that of a
// small image).
QByteArray hugeJpegHeader()
{
    QByteArray bytes = encoded("JPG", 16, 16);
    // The scan starts after the two start-of-image bytes. Each segment is 0xFF, a marker byte and
    // a big-endian length that counts itself but not the marker, so the next segment starts at i +
    // 2 + length; i + 8 must be inside the data for the frame header's fields to be written.
    for (int i = 2; i + 8 < bytes.size();) {
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        const int length = (static_cast<unsigned char>(bytes[i + 2]) << 8) |
                           static_cast<unsigned char>(bytes[i + 3]);
        // 0xC0 and 0xC2 are the baseline and progressive frame headers; after the length and the
        // precision byte, the height sits at i + 5 and the width at i + 7, each two bytes
        // big-endian (30000 gives 117 and 48).
        if (marker == 0xC0 || marker == 0xC2) {
            for (int at : {i + 5, i + 7}) {
                bytes[at] = static_cast<char>(30000 >> 8);
                bytes[at + 1] = static_cast<char>(30000 & 0xff);
            }
            return bytes;
        }
        i += 2 + length;
    }
    // No frame header was found, so the bytes are returned unchanged and the test is marked
    // failed.
    ADD_FAILURE() << "no frame header";
    return bytes;
}

TEST_F(Handlers, EveryImageNotificationDeliversExactlyOneImage)
{
    struct Row
    {
        const char* what;
        Status status;
        std::string content;
        QSize size; // invalid: a null image
    };
    // Only the two JPEG rows yield a sized image, the one with a NUL followed by text decoding to
    // 8 x 6; PNG, garbage, non-base64 text, a failed request and the oversized header each yield a
    // null image.
    const std::vector<Row> rows = {
        {"JPEG", Status::KVO_OK, base64(encoded("JPG", 32, 24)), QSize(32, 24)},
        {"JPEG, then a NUL and more text", Status::KVO_OK,
         base64(encoded("JPG", 8, 6)) + std::string(1, '\0') + "trailing", QSize(8, 6)},
        {"PNG", Status::KVO_OK, base64(encoded("PNG", 8, 6)), QSize()},
        {"garbage", Status::KVO_OK, "this is no image at all", QSize()},
        {"not base64 of anything", Status::KVO_OK, "%%%%", QSize()},
        {"failed request", Status::KVO_FAILED, base64(encoded("JPG", 32, 24)), QSize()},
        {"30000 x 30000 header", Status::KVO_OK, base64(hugeJpegHeader()), QSize()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Requestor requestor;
        // Registers the requestor for id 42 and sends one command; seven rows give the seven
        // commands checked at the end.
        backend().requestPhotoById(42, &requestor);
        log_->clear();
        core::ImageData image;
        image.id = 42;
        image.content = row.content;
        notifications().notifyReqImage(row.status, image);
        ASSERT_TRUE(drained());
        // Exactly one delivery, whether or not decoding succeeded.
        ASSERT_EQ(requestor.images.size(), 1u);
        if (row.size.isValid()) {
            EXPECT_EQ(requestor.images[0].size(), row.size);
        } else {
            EXPECT_TRUE(requestor.images[0].isNull());
        }
        // Each reply met the request made for its own row.
        EXPECT_FALSE(log_->containsPart(logging::WARN, "without a pending request"));
    }
    EXPECT_EQ(port().take(), std::vector<std::string>(7, "requestPhotoById(42)"));
}

// ---- notifications that only log --------------------------------------------------------------

TEST_F(Handlers, ALogOnlyNotificationWritesOneInfoLineAndDoesNothingElse)
{
    // line is the one INFO message the notification may produce.
    struct Row
    {
        const char* line;
        std::function<void()> notify;
    };
    const std::vector<Row> rows = {
        {"notifyDoorOpenImpl - ", [] { notifications().notifyDoorOpen(Status::KVO_FAILED); }},
        {"notifyDoorLightImpl - ", [] { notifications().notifyDoorLight(Status::KVO_OK); }},
        {"notifyReqSavedLoginDataImpl - ",
         [] {
             notifications().notifyReqSavedLoginData(
                 Status::KVO_OK, core::LoginData{"srv", "user", "secret-pw", true});
         }},
        {"notifyAudioVolumeSetImpl - ",
         [] {
             notifications().notifyAudioVolumeSet(
                 gui_base::SetAudioVolumeResult(9u), gui_base::AudioType::KVO_VOICE, 70u);
         }},
    };
    // Records the back end's signal emissions; take returns them and starts anew.
    vadid_test::SignalLog backendSignals(&backend());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        log_->clear();
        row.notify();
        ASSERT_TRUE(drained());
        EXPECT_TRUE(backendSignals.take().isEmpty());
        const auto lines = log_->lines();
        // Exactly one line at any level, so nothing else is logged.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, logging::INFO);
        EXPECT_EQ(lines[0].message, row.line);
        EXPECT_TRUE(port().take().empty());
    }
    // The password carried in the login data never reaches the log.
    EXPECT_FALSE(log_->anyLineContains("secret-pw"));
}

} // namespace
} // namespace app_test
