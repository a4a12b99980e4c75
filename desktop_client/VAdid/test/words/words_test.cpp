// Every window in every language of the interface: no text of the interface is cut off. Each
// test sets one language, opens every window in the states a user meets and walks their item
// trees; every visible NativeRenderedText must show its whole text: not elided (its
// `truncated`) and not running out of its box. The fixture's names (callers, cameras, servers,
// photos) are short, so the texts that elide long user data on purpose show them whole too and
// need no exception.
#include "gui_rig.h"

#include <VAdid/vadid_notification_sink.h>

#include <gui_test/gui_test.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>

#include "list_models.h"

#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace words_test {
namespace {

namespace core = morl2_client::core;
using B = CBackend;
using LS = CLocalSettings;
using gui_rig::client;
using gui_rig::toObject;
using gui_rig::tr;

struct Language
{
    const char* code;
    const char* name; // UTF-8, as the language page lists it
};

const Language kLanguages[] = {
    {"da", "Dansk"},      {"de", "Deutsch"}, {"en", "English"},     {"es", "Espa\xc3\xb1ol"},
    {"fr", "Fran\xc3\xa7" "ais"}, {"it", "Italiano"}, {"nl", "Nederlands"}, {"pl", "Polski"},
    {"ru", "\xd0\xa0\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9"}, {"sv", "Svenska"},
};

// Whether the item is a NativeRenderedText or a QML type built on it (its meta-object chain
// holds the QML type's class, "NativeRenderedText_QMLTYPE_<n>").
bool isInterfaceText(const QQuickItem* item)
{
    for (const QMetaObject* m = item->metaObject(); m; m = m->superClass()) {
        if (qstrncmp(m->className(), "NativeRenderedText_QML", 22) == 0)
            return true;
    }
    return false;
}

// The visible interface texts under `root` that do not show their whole text, one line each;
// `checked` counts the visible texts looked at.
void collectCutTexts(QQuickItem* root, QStringList& faults, int& checked)
{
    if (!root->isVisible())
        return;
    if (isInterfaceText(root)) {
        ++checked;
        const qreal width = root->width();
        const qreal height = root->height();
        const qreal contentWidth = root->property("contentWidth").toReal();
        const qreal contentHeight = root->property("contentHeight").toReal();
        QStringList why;
        if (root->property("truncated").toBool())
            why << QStringLiteral("elided");
        // Half a pixel for the rounding of the box's geometry.
        if (contentWidth > width + 0.5)
            why << QStringLiteral("%1 px wide").arg(contentWidth);
        if (contentHeight > height + 0.5)
            why << QStringLiteral("%1 px high").arg(contentHeight);
        if (!why.isEmpty()) {
            faults << QStringLiteral("'%1' (%2) in a box %3 x %4: %5")
                          .arg(root->property("text").toString(),
                               root->objectName().isEmpty() ? QStringLiteral("no name")
                                                            : root->objectName())
                          .arg(width)
                          .arg(height)
                          .arg(why.join(QStringLiteral(", ")));
        }
    }
    for (QQuickItem* child : root->childItems())
        collectCutTexts(child, faults, checked);
}

// Whether every image under `parent` has loaded (a view's delegates hang in its item tree).
bool allImagesReady(QQuickItem* parent)
{
    for (QQuickItem* child : parent->childItems()) {
        if (child->inherits("QQuickImage") && child->property("status").toInt() != 1)
            return false;
        if (!allImagesReady(child))
            return false;
    }
    return true;
}

// Waits until the window has drawn a frame after everything so far: bindings, positioners and
// text layouts have then settled. The render thread emits frameSwapped: its call is queued to a
// receiver of this thread, whose end drops a call still on the way.
bool drawn(QQuickWindow* w)
{
    QObject receiver;
    bool swapped = false;
    QObject::connect(
        w, &QQuickWindow::frameSwapped, &receiver, [&swapped] { swapped = true; },
        Qt::QueuedConnection);
    w->update();
    return gui_test::waitFor([&] { return swapped; });
}

class Words : public gui_rig::GuiTest, public testing::WithParamInterface<int>
{
protected:
    const Language& language() const { return kLanguages[GetParam()]; }

    // The GUI in the test's language: the catalog is the one of the language (every catalog
    // but the English one says "Cancel" in its own words).
    void buildInLanguage()
    {
        installRingtones();
        buildGui();
        backend_->localSettings()->setLanguage(QString::fromUtf8(language().name));
        ASSERT_EQ(backend_->localSettings()->currentLanguageCode(),
                  QLatin1String(language().code));
        if (qstrcmp(language().code, "en") != 0) {
            ASSERT_NE(tr("SettingsDialog", "Cancel"), QStringLiteral("Cancel"));
        }
    }

    // Checks every visible interface text of a shown window; `what` names the window and its
    // state in the failure.
    void expectWholeTexts(QQuickWindow* w, const QString& what)
    {
        ASSERT_NE(w, nullptr) << what.toStdString();
        ASSERT_TRUE(gui_test::waitFor([&] { return w->isExposed(); })) << what.toStdString();
        ASSERT_TRUE(drawn(w)) << what.toStdString();
        QStringList faults;
        int checked = 0;
        collectCutTexts(w->contentItem(), faults, checked);
        // Every window shows at least one text (its title or caption, a header, a label).
        EXPECT_GT(checked, 0) << what.toStdString();
        for (const QString& fault : faults)
            ADD_FAILURE() << what.toStdString() << " in " << language().name << " ("
                          << language().code << "): " << fault.toStdString();
    }

    QObject* root() const { return engine_->qmlEngine()->rootObjects().first(); }
    QVariant evaluate(const QString& script) const
    {
        QQmlExpression expression(qmlContext(root()), root(), script);
        const QVariant result = expression.evaluate();
        EXPECT_FALSE(expression.hasError()) << expression.error().toString().toStdString();
        return result;
    }

    // A visible item of a window by object name, delegates and loaded items included.
    static QQuickItem* visibleItem(QQuickWindow* w, const QString& name)
    {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* parent) -> QQuickItem* {
            if (!parent->isVisible())
                return nullptr;
            if (parent->objectName() == name)
                return parent;
            for (QQuickItem* child : parent->childItems()) {
                if (QQuickItem* found = find(child))
                    return found;
            }
            return nullptr;
        };
        return find(w->contentItem());
    }
    static void clickVisible(QQuickWindow* w, const QString& name)
    {
        QQuickItem* target = nullptr;
        ASSERT_TRUE(gui_test::waitFor([&] { return (target = visibleItem(w, name)) != nullptr; }))
            << name.toStdString();
        click(w, target);
    }

    // The message box on the screen, checked and answered with its reject (or only) button.
    void expectMessageBox(const QString& what)
    {
        ASSERT_TRUE(drained());
        const auto boxes = messageBoxes();
        ASSERT_EQ(boxes.size(), 1) << what.toStdString();
        QQuickWindow* box = boxes.first();
        expectWholeTexts(box, QStringLiteral("message box: ") + what);
        click(box, box->property("rejectButtonVisible").toBool() ? "rejectButton" : "acceptButton");
        ASSERT_TRUE(gui_test::waitFor([&] { return messageBoxes().isEmpty(); }))
            << what.toStdString();
    }

    static void installRingtones();
    // The windows in turn, on one GUI: each returns early at a fault that stops it, and the
    // next one goes on from the GUI's state at that point.
    void loginWindows();
    void startErrors();
    void mainWindow();
    void callWindows();
    void settingsDialog();
};

// ---- login window, server finder, version dialog, message boxes

void Words::loginWindows()
{
    client().notifications().notifyWaitingForLogin();
    ASSERT_TRUE(drained());
    QQuickWindow* login = window("loginWindow");
    expectWholeTexts(login, QStringLiteral("login window"));

    click(login, "serverFinderButton");
    QQuickWindow* finder = window("serverFinderDialog");
    std::vector<core::ServerListItem> servers(2);
    servers[0].serverName = "Haus";
    servers[0].ipAddress = "192.168.1.20";
    servers[0].macAddress = "00:11:22:33:44:50";
    servers[1].serverName = "Hof";
    servers[1].ipAddress = "192.168.1.21";
    servers[1].macAddress = "00:11:22:33:44:51";
    client().notifications().notifyServers(servers);
    ASSERT_TRUE(drained());
    ASSERT_NE(finder, nullptr);
    ASSERT_TRUE(gui_test::waitFor([&] { return visibleItem(finder, "serverRow1") != nullptr; }));
    expectWholeTexts(finder, QStringLiteral("server finder"));
    click(finder, "cancelButton");
    ASSERT_TRUE(gui_test::waitFor([&] { return !finder->isVisible(); }));

    client().notifications().notifyClientVersionCheck(core::VersionCheckStatus::KVO_WRONG_VERSION,
                                                      "4.2", "1.9", "2.0");
    ASSERT_TRUE(drained());
    QQuickWindow* version = window("systemSynchronizationDialog");
    expectWholeTexts(version, QStringLiteral("version dialog"));
    click(version, "cancelButton");
    ASSERT_TRUE(gui_test::waitFor([&] { return !version->isVisible(); }));

    // Every message of a failed login, the account-in-use query among them.
    using L = core::LoginStatus;
    for (const auto& [status, what] :
         {std::pair{L::KVO_LOGIN_CREDENTIALS_INVALID, "invalid credentials"},
          std::pair{L::KVO_LOGIN_FAILED, "login failed"},
          std::pair{L::KVO_WRONG_CLIENT_TYPE, "wrong client type"},
          std::pair{L::KVO_NO_CFG_DATA, "unknown error"},
          std::pair{L::KVO_ACCOUNT_IN_USE, "account in use"}}) {
        backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, false);
        failLogin(status);
        expectMessageBox(QString::fromLatin1(what));
    }
}

// The message boxes of a failed start: answering them ends the program, so they come last.
void Words::startErrors()
{
    using E = dc_gui::VAdidErrorMsg;
    for (const auto& [kind, what] : {std::pair{E::KVO_ERROR_MSG_SIP_PORT_IN_USE, "SIP port in use"},
                                     std::pair{E::KVO_ERROR_MSG_NO_AUDIO_DEVICE, "no audio device"}}) {
        gui_rig::app().showErrorMsg(E(kind));
        expectMessageBox(QString::fromLatin1(what));
    }
}

// ---- main window with each page, the photo page's delete query

core::ImageListItem image(int id, const char* date, const char* name)
{
    core::ImageListItem i;
    i.id = id;
    i.date = date;
    i.cameraName = name;
    return i;
}

void Words::mainWindow()
{
    QQuickWindow* main = window("mainWindow");
    ASSERT_NE(main, nullptr);
    backend_->setAllowDoorDirectCall(true);
    backend_->setAllowObservation(true);
    core::ContactListItem door;
    door.id = 1;
    door.name = "Front door";
    door.callNumber = "**71";
    backend_->setContactList({door});
    core::CameraListItem camera;
    camera.id = 10;
    camera.name = "Yard";
    camera.callNumber = "**81";
    backend_->setCameraList({camera});
    LS* settings = backend_->localSettings();
    settings->addIPCamera(QStringLiteral("Gate"), QStringLiteral("file:///tmp/gate.mjpeg"));
    settings->setRingerMute(true);
    // The dashboard lists one favourite of each kind below its own rows.
    settings->setContactFavorite(
        backend_->contactModel()->data(backend_->contactModel()->index(0),
                                       CContactModel::ContactUniqueIdRole).toString(),
        true);
    const auto cameraId = [&](int row) {
        return backend_->cameraModel()->data(backend_->cameraModel()->index(row),
                                             CCameraModel::CameraUniqueIdRole).toString();
    };
    settings->setCameraFavorite(cameraId(0), true);
    settings->setIPCameraFavorite(cameraId(1), true);
    ASSERT_EQ(backend_->dashboardModel()->rowCount(), 6);

    const char* const pages[][2] = {{"dashboardIcon", "dashboard"},
                                    {"contactsIcon", "doors"},
                                    {"camerasIcon", "cameras"},
                                    {"photosIcon", "photos"}};
    for (int page = 0; page < 4; ++page) {
        clickVisible(main, QString::fromLatin1(pages[page][0]));
        ASSERT_EQ(item(main, "mainTab")->property("currentPage").toInt(), page);
        if (page == 3) {
            // The name column of a photo row is about 60 px wide at the window's smallest
            // width: camera names longer than a short word elide there by design.
            backend_->setImageList({image(31, "2024-03-01T10:15:00", "Door"),
                                    image(32, "2024-03-02T11:20:00", "Yard")});
            ASSERT_TRUE(gui_test::waitFor([&] { return visibleItem(main, "imageRow_1") != nullptr; }));
        }
        expectWholeTexts(main, QStringLiteral("main window, %1 page").arg(pages[page][1]));
    }

    // One photo chosen, then the bin's query.
    QQuickItem* row = visibleItem(main, QStringLiteral("imageRow_0"));
    ASSERT_NE(row, nullptr);
    std::function<QQuickItem*(QQuickItem*)> checkBox = [&](QQuickItem* parent) -> QQuickItem* {
        for (QQuickItem* child : parent->childItems()) {
            if (child->isVisible() && child->property("source").toUrl().toString().contains("auswahl"))
                return child;
            if (QQuickItem* found = checkBox(child))
                return found;
        }
        return nullptr;
    };
    QQuickItem* box = checkBox(row);
    ASSERT_NE(box, nullptr);
    click(main, box);
    clickVisible(main, QStringLiteral("deletePhotosIcon"));
    expectMessageBox(QStringLiteral("delete the chosen photo"));
}

// ---- call window in its main states, camera, photo and IP-camera windows

void Words::callWindows()
{
    struct State
    {
        B::CallState state;
        B::CallDirection direction;
        B::CallType type;
        const char* what;
    };
    const State states[] = {
        {B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeDoorCall, "ringing door call"},
        {B::CallStateAccepted, B::CallDirectionIncoming, B::CallTypeDoorCall, "accepted door call"},
        {B::CallStateRinging, B::CallDirectionIncoming, B::CallTypeStoreyCall, "storey call"},
        {B::CallStateConnecting, B::CallDirectionOutgoing, B::CallTypeInternal,
         "outgoing internal call"},
    };
    backend_->setAllowManualSnapshot(true);
    int n = 0;
    std::string previous;
    for (const State& s : states) {
        if (!previous.empty()) {
            backend_->notifyCallInfoUpdate(previous, "door1", B::CallStateDestroyed,
                                           B::CallDirectionIncoming, B::CallTypeDoorCall, "");
        }
        previous = "c" + std::to_string(++n);
        backend_->notifyCallInfoUpdate(previous, "door1", B::CallStateRinging,
                                       B::CallDirectionIncoming, s.type, "Front door");
        if (s.state != B::CallStateRinging || s.direction != B::CallDirectionIncoming)
            backend_->notifyCallInfoUpdate(previous, "door1", s.state, s.direction, s.type,
                                           "Front door");
        expectWholeTexts(window("callWindow"), QStringLiteral("call window, ") + s.what);
    }
    backend_->notifyCallInfoUpdate(previous, "door1", B::CallStateDestroyed,
                                   B::CallDirectionIncoming, B::CallTypeDoorCall, "");

    // The message of a call that could not be started.
    emit backend_->callStartFailed();
    expectMessageBox(QStringLiteral("call failed"));

    // The camera window: a failed start, then an accepted observation.
    emit backend_->observationStartFailed(7);
    expectWholeTexts(window("cameraViewWindow"), QStringLiteral("camera window, start failed"));
    core::CameraListItem camera;
    camera.name = "Entrance";
    camera.callNumber = "cam1";
    backend_->setCameraList({camera});
    backend_->setAllowDoorDirectCall(true);
    core::ContactListItem callable;
    callable.name = "Entrance";
    callable.callNumber = "cam1";
    backend_->setContactList({callable});
    backend_->startCameraObservation(QStringLiteral("cam1"));
    const QString observation = backend_->activeObservationId();
    backend_->notifyCallInfoUpdate(observation.toStdString(), "cam1", B::CallStateAccepted,
                                   B::CallDirectionOutgoing, B::CallTypeObservation, "");
    expectWholeTexts(window("cameraViewWindow"), QStringLiteral("camera window, observing"));
    backend_->notifyCallInfoUpdate(observation.toStdString(), "cam1", B::CallStateDestroyed,
                                   B::CallDirectionOutgoing, B::CallTypeObservation, "");

    // The photo window on the second of two photos.
    std::vector<core::ImageListItem> images{image(11, "2026-03-09T14:30:00", "Door"),
                                            image(12, "2026-03-08T14:31:00", "Yard")};
    backend_->setImageList(images);
    evaluate(QStringLiteral("uiState.currentPhotoId = 12"));
    QMetaObject::invokeMethod(manager_, "showPhotoViewWindow");
    QQuickWindow* photo = window("photoViewWindow");
    ASSERT_NE(photo, nullptr);
    // Every photo the window asks for is answered until each page shows its picture: a
    // request left open would end in the image provider's warning.
    ASSERT_TRUE(gui_test::waitFor([&] {
        for (const std::string& line : port_->take()) {
            if (line.rfind("requestPhotoById(", 0) == 0)
                backend_->deliverRequestedImage(QImage(64, 48, QImage::Format_RGB32));
        }
        return allImagesReady(item(photo, "photoList"))
               && !photo->property("caption").toString().isEmpty();
    }));
    expectWholeTexts(photo, QStringLiteral("photo window"));

    // The IP-camera window on a stream that cannot be read: its error text.
    gst_init(nullptr, nullptr);
    const QString missing = QUrl::fromLocalFile(gui_rig::home().filePath("missing.avi")).toString();
    QVariant result;
    QMetaObject::invokeMethod(manager_, "showIPCameraViewWindow", Q_RETURN_ARG(QVariant, result),
                              Q_ARG(QVariant, missing), Q_ARG(QVariant, QStringLiteral("Gate")));
    auto* ipCamera = qobject_cast<QQuickWindow*>(toObject(result));
    ASSERT_NE(ipCamera, nullptr);
    ASSERT_TRUE(gui_test::waitFor([&] { return item(ipCamera, "errorText")->isVisible(); }));
    expectWholeTexts(ipCamera, QStringLiteral("IP-camera window, stream error"));
}

// ---- settings dialog with each page, the IP-camera edit dialog

// The generated ringtones where the settings look for them when they are created.
void Words::installRingtones()
{
    const QString tones = gui_rig::home().path() + QStringLiteral("/root/ringtones");
    QDir().mkpath(tones);
    const QDir source(QStringLiteral(KVO_TEST_RINGTONES));
    for (const QString& name : source.entryList(QDir::Files, QDir::Name)) {
        if (!QFileInfo::exists(tones + '/' + name))
            QFile::copy(source.filePath(name), tones + '/' + name);
    }
}

void Words::settingsDialog()
{
    backend_->setCtiMode(false);
    backend_->setAudioMode(0);
    backend_->setClientVersion(QStringLiteral("4.2.0"));
    backend_->setSystemVersion(QStringLiteral("3.1.7"));
    QVariant result;
    QMetaObject::invokeMethod(manager_, "showSettingsDialog", Q_RETURN_ARG(QVariant, result));
    auto* dialog = qobject_cast<QQuickWindow*>(toObject(result));
    ASSERT_NE(dialog, nullptr);
    for (const char* page : {"login", "general", "audio", "ringtone", "ipCamera", "design",
                             "language", "license", "logout"}) {
        clickVisible(dialog, QString::fromLatin1(page) + "PageButton");
        ASSERT_TRUE(gui_test::waitFor([&] {
            return visibleItem(dialog, QString::fromLatin1(page) + "Page") != nullptr;
        })) << page;
        expectWholeTexts(dialog, QStringLiteral("settings, %1 page").arg(page));
    }
    // The operating mode's longest text.
    backend_->setAudioMode(3);
    clickVisible(dialog, QStringLiteral("licensePageButton"));
    expectWholeTexts(dialog, QStringLiteral("settings, license page without audio"));

    clickVisible(dialog, QStringLiteral("ipCameraPageButton"));
    clickVisible(dialog, QStringLiteral("addIPCameraButton"));
    expectWholeTexts(window("ipCameraEditDialog"), QStringLiteral("IP-camera edit dialog"));
    QMetaObject::invokeMethod(manager_, "hideIPCameraEditDialog");
    QMetaObject::invokeMethod(manager_, "hideSettingsDialog");
}

TEST_P(Words, EveryTextIsShownWhole)
{
    buildInLanguage();
    if (HasFatalFailure())
        return;
    {
        SCOPED_TRACE("login windows");
        loginWindows();
    }
    login();
    if (HasFatalFailure())
        return;
    {
        SCOPED_TRACE("main window");
        mainWindow();
    }
    {
        SCOPED_TRACE("call windows");
        callWindows();
    }
    {
        SCOPED_TRACE("settings dialog");
        settingsDialog();
    }
    {
        SCOPED_TRACE("start errors");
        startErrors();
    }
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, Words, testing::Range(0, int(std::size(kLanguages))),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(kLanguages[info.param].code);
                         });

} // namespace
} // namespace words_test

int main(int argc, char** argv)
{
    return gui_rig::runAll(argc, argv);
}
