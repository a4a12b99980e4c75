// The main window in the whole GUI: navigation, the dashboard's commands, the lists with
// their favourites, the photo selection with delete and save, and the close button with and
// without a tray host. Clicks land at item centres on the test's own X server; every command
// is read from the recording port.
#include "gui_rig.h"

#include <gui_test/gui_test.h>
#include <gui_test/screenshot.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "list_models.h"
#include "qml_file_dialog.h"

namespace mainwindow_test {
namespace {

namespace core = morl2_client::core;
using LS = CLocalSettings;
using gui_rig::Start;
using gui_rig::toObject;
using gui_rig::tr;
using Commands = std::vector<std::string>;

enum Page { Dashboard = 0, Contacts = 1, Cameras = 2, Photos = 3 };

core::ContactListItem contact(int id, const char* name, const char* number)
{
    core::ContactListItem c;
    c.id = id;
    c.name = name;
    c.callNumber = number;
    return c;
}

core::CameraListItem camera(int id, const char* name, const char* number)
{
    core::CameraListItem c;
    c.id = id;
    c.name = name;
    c.callNumber = number;
    return c;
}

core::ImageListItem image(int id, const char* date, const char* name)
{
    core::ImageListItem i;
    i.id = id;
    i.date = date;
    i.cameraName = name;
    return i;
}

// The first item of the tree below `root` (the root included) that satisfies the predicate.
QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& matches)
{
    if (!root)
        return nullptr;
    if (matches(root))
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, matches))
            return found;
    }
    return nullptr;
}

// A visible item by object name; list rows are reached through the item tree, as a view
// creates them without a QObject parent.
QQuickItem* visibleItem(QQuickWindow* w, const QString& name)
{
    return findItem(w->contentItem(), [&](QQuickItem* i) {
        return i->objectName() == name && i->isVisible();
    });
}

// The image of a row whose source names the given base (the star, the check mark).
QQuickItem* rowImage(QQuickItem* row, const char* base)
{
    return findItem(row, [&](QQuickItem* i) {
        return i != row && i->isVisible() && i->property("source").toUrl().toString().contains(base);
    });
}

// Each command matches its pattern (a regular expression: call and observation commands
// carry an id of the back end's choosing).
testing::AssertionResult commandsMatch(const Commands& actual, const std::vector<std::string>& patterns)
{
    std::string all;
    for (const std::string& command : actual)
        all += command + "; ";
    if (actual.size() != patterns.size())
        return testing::AssertionFailure() << "commands: " << all;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (!std::regex_match(actual[i], std::regex(patterns[i])))
            return testing::AssertionFailure() << actual[i] << " does not match " << patterns[i]
                                               << " in " << all;
    }
    return testing::AssertionSuccess();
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

QString imageSource(QQuickItem* image)
{
    const QString path = image->property("source").toUrl().path();
    return QFileInfo(path).baseName();
}

class MainWindowTest : public gui_rig::GuiTest
{
protected:
    // Logs in and waits until the main window can take clicks; the start's commands are
    // taken from the port.
    void open(const Start& start = {})
    {
        buildGui(start);
        login();
        main_ = window("mainWindow");
        ASSERT_NE(main_, nullptr);
        ASSERT_TRUE(gui_test::waitFor([&] { return main_->isExposed(); }));
        tab_ = item(main_, "mainTab");
        ASSERT_NE(tab_, nullptr);
        settle();
        port_->take();
    }

    // Lets bindings, layouts and the scene catch up.
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    int currentPage() const { return tab_->property("currentPage").toInt(); }

    void showPage(Page page)
    {
        static const char* icons[] = {"dashboardIcon", "contactsIcon", "camerasIcon", "photosIcon"};
        press(icons[page]);
        ASSERT_EQ(currentPage(), page);
    }

    void press(const char* name)
    {
        QQuickItem* target = visibleItem(main_, QString::fromLatin1(name));
        ASSERT_NE(target, nullptr) << name;
        click(main_, target);
        settle();
    }

    // A visible list row, once its view has laid it out.
    QQuickItem* row(const QString& name)
    {
        QQuickItem* found = nullptr;
        gui_test::waitFor([&] {
            settle();
            found = visibleItem(main_, name);
            return found != nullptr;
        });
        return found;
    }

    void clickRow(const QString& name)
    {
        QQuickItem* r = row(name);
        ASSERT_NE(r, nullptr) << name.toStdString();
        click(main_, r);
        settle();
    }

    // Contacts, cameras and IP cameras of the fixture; the rights allow both kinds of rows.
    void fillLists()
    {
        backend_->setAllowDoorDirectCall(true);
        backend_->setAllowObservation(true);
        backend_->setContactList({contact(1, "Front door", "**71"), contact(2, "Garage", "**72")});
        backend_->setCameraList({camera(10, "Yard", "**81")});
        backend_->localSettings()->addIPCamera(QStringLiteral("Gate"),
                                               QStringLiteral("file:///tmp/gate.mjpeg"));
        settle();
    }

    QString contactId(int row) const
    {
        return backend_->contactModel()->data(backend_->contactModel()->index(row),
                                              CContactModel::ContactUniqueIdRole).toString();
    }
    QString cameraId(int row) const
    {
        return backend_->cameraModel()->data(backend_->cameraModel()->index(row),
                                             CCameraModel::CameraUniqueIdRole).toString();
    }

    QQuickWindow* main_ = nullptr;
    QQuickItem* tab_ = nullptr;
};

// ---- navigation

TEST_F(MainWindowTest, NavigationIconsFollowTheRightsAndTheHeaderNamesThePage)
{
    open();
    struct Row
    {
        bool doorDirectCall, observation;
    };
    for (const Row& rights : {Row{false, false}, Row{true, false}, Row{false, true}, Row{true, true}}) {
        SCOPED_TRACE(testing::Message() << "doors " << rights.doorDirectCall << " cameras "
                                        << rights.observation);
        backend_->setAllowDoorDirectCall(rights.doorDirectCall);
        backend_->setAllowObservation(rights.observation);
        showPage(Dashboard);
        settle();
        // A covered icon ignores the click.
        press("contactsIcon");
        EXPECT_EQ(currentPage(), rights.doorDirectCall ? Contacts : Dashboard);
        showPage(Dashboard);
        press("camerasIcon");
        EXPECT_EQ(currentPage(), rights.observation ? Cameras : Dashboard);
        press("photosIcon");
        EXPECT_EQ(currentPage(), Photos);
    }
    QQuickItem* header = item(main_, "tabHeader");
    ASSERT_NE(header, nullptr);
    const char* const pages[][2] = {{"DashboardList", "Start"}, {"ContactList", "Doors"},
                                    {"CameraList", "Cameras"}, {"DoorImageList", "Photos"}};
    for (int page = Dashboard; page <= Photos; ++page) {
        showPage(Page(page));
        EXPECT_EQ(header->property("text").toString(), tr(pages[page][0], pages[page][1]));
    }
    // A new login and a lost connection return to the dashboard.
    QMetaObject::invokeMethod(main_, "init");
    EXPECT_EQ(currentPage(), Dashboard);
    showPage(Photos);
    emit backend_->systemDisconnect();
    EXPECT_EQ(currentPage(), Dashboard);
}

TEST_F(MainWindowTest, APageThatBecomesVisibleRequestsItsList)
{
    open();
    backend_->setAllowDoorDirectCall(true);
    backend_->setAllowObservation(true);
    struct Row
    {
        Page page;
        Commands requests;
    };
    const Row rows[] = {
        {Contacts, {"requestContactListData()"}},
        {Cameras, {"requestCameraListData()"}},
        {Photos, {"requestImageListData()"}},
        {Dashboard, {"requestContactListData()", "requestCameraListData()"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        showPage(row.page);
        EXPECT_EQ(port_->take(), row.requests);
        // Pressing the current page's icon again changes nothing.
        showPage(row.page);
        EXPECT_TRUE(port_->take().empty());
    }
}

// ---- the dashboard

TEST_F(MainWindowTest, DashboardRowsGiveOneCommandEach)
{
    open();
    fillLists();
    LS* settings = backend_->localSettings();
    settings->setContactFavorite(contactId(0), true);
    settings->setCameraFavorite(cameraId(0), true);
    settings->setIPCameraFavorite(cameraId(1), true);
    settle();
    port_->take();
    // Built-in rows first, then the favourites in the stored order.
    ASSERT_EQ(backend_->dashboardModel()->rowCount(), 6);

    struct Row
    {
        int row;
        Commands commands;
    };
    // The observation goes first: a running call would refuse it.
    const Row rows[] = {
        {0, {R"(setRingtoneMute\(true\))"}},
        {0, {R"(setRingtoneMute\(false\))"}},
        {2, {R"(switchLight\(\))"}},
        {4, {R"(startCameraObservation\("\d+", "\*\*81", (null|0x[0-9a-f]+)\))"}},
        {3, {R"(startCall\("\d+", "\*\*71"\))"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commands.front());
        clickRow(QStringLiteral("dashboardRow_%1").arg(row.row));
        EXPECT_TRUE(commandsMatch(port_->take(), row.commands));
    }

    // The mute row shows the ringer's state; the tool row's indicator switches it off.
    settings->setRingerMute(true);
    settle();
    QQuickItem* muteRow = row(QStringLiteral("dashboardRow_0"));
    ASSERT_NE(muteRow, nullptr);
    EXPECT_TRUE(muteRow->property("active").toBool());
    press("ringerMuteButton");
    EXPECT_FALSE(settings->ringerMute());
    EXPECT_FALSE(muteRow->property("active").toBool());
    EXPECT_EQ(visibleItem(main_, QStringLiteral("ringerMuteButton")), nullptr);
    port_->take();

    // The IP camera's favourite opens its window, named after the camera.
    clickRow(QStringLiteral("dashboardRow_5"));
    EXPECT_TRUE(port_->take().empty());
    EXPECT_TRUE(visibleWindows().contains("IPCameraObservation"))
        << visibleWindows().join(',').toStdString();
    const QVariantMap cameras = manager_->property("ipCameraWindowMapping").toMap();
    ASSERT_TRUE(cameras.contains(QStringLiteral("file:///tmp/gate.mjpeg")));
    QObject* cameraWindow = toObject(cameras.value(QStringLiteral("file:///tmp/gate.mjpeg")));
    ASSERT_NE(cameraWindow, nullptr);
    EXPECT_EQ(cameraWindow->property("caption").toString(), QStringLiteral("Gate"));
}

TEST_F(MainWindowTest, OpenLastDoorWaitsForADoorCall)
{
    open();
    QQuickItem* openDoor = row(QStringLiteral("dashboardRow_1"));
    ASSERT_NE(openDoor, nullptr);
    EXPECT_FALSE(openDoor->isEnabled());
    click(main_, openDoor);
    settle();
    EXPECT_TRUE(port_->take().empty());

    backend_->setLastCallAvailable(true);
    settle();
    EXPECT_TRUE(openDoor->isEnabled());
    for (int i = 0; i < 2; ++i) {
        click(main_, openDoor);
        settle();
    }
    EXPECT_EQ(port_->take(), (Commands{R"(openDoor(""))", R"(openDoor(""))"}));
}

// ---- the lists

TEST_F(MainWindowTest, ListRowsCallObserveAndOpen)
{
    open();
    fillLists();
    // The observation goes first: a running call would refuse it.
    showPage(Cameras);
    port_->take();
    QQuickItem* yard = row(QStringLiteral("cameraRow_0"));
    ASSERT_NE(yard, nullptr);
    ASSERT_NE(rowImage(yard, "kamera"), nullptr);
    click(main_, yard);
    settle();
    EXPECT_TRUE(commandsMatch(port_->take(), {R"(startCameraObservation\("\d+", "\*\*81", (null|0x[0-9a-f]+)\))"}));
    QQuickItem* gate = row(QStringLiteral("cameraRow_1"));
    ASSERT_NE(gate, nullptr);
    ASSERT_NE(rowImage(gate, "ip_kamera"), nullptr);
    click(main_, gate);
    settle();
    EXPECT_TRUE(port_->take().empty());
    EXPECT_TRUE(manager_->property("ipCameraWindowMapping").toMap().contains(
        QStringLiteral("file:///tmp/gate.mjpeg")));

    showPage(Contacts);
    port_->take();
    clickRow(QStringLiteral("contactRow_1"));
    EXPECT_TRUE(commandsMatch(port_->take(), {R"(startCall\("\d+", "\*\*72"\))"}));
}

TEST_F(MainWindowTest, TheStarTogglesTheFavouriteAndShowsTheStoredValue)
{
    open();
    fillLists();
    LS* settings = backend_->localSettings();
    struct Row
    {
        Page page;
        const char* row;
        std::function<bool()> stored;
    };
    const Row rows[] = {
        {Contacts, "contactRow_0", [&] { return settings->isContactFavorite(contactId(0)); }},
        {Cameras, "cameraRow_0", [&] { return settings->isCameraFavorite(cameraId(0)); }},
        {Cameras, "cameraRow_1", [&] { return settings->isIPCameraFavorite(cameraId(1)); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        showPage(r.page);
        port_->take();
        for (const bool expected : {true, false}) {
            QQuickItem* listRow = row(QString::fromLatin1(r.row));
            ASSERT_NE(listRow, nullptr);
            QQuickItem* star = rowImage(listRow, "favorit");
            ASSERT_NE(star, nullptr);
            click(main_, star);
            settle();
            EXPECT_EQ(r.stored(), expected);
            EXPECT_EQ(listRow->property("favorite").toBool(), expected);
            EXPECT_EQ(imageSource(star), expected ? "favorit_aktiv" : "favorit");
        }
        // The star gives no call and no observation.
        for (const std::string& command : port_->take())
            EXPECT_EQ(command.find("doCall"), std::string::npos) << command;
    }
}

// ---- photos

class PhotoPage : public MainWindowTest
{
protected:
    void openPhotos()
    {
        open();
        showPage(Photos);
        backend_->setImageList({image(31, "2024-03-01T10:15:00", "Front door"),
                                image(32, "2024-03-02T11:20:00", "Garage"),
                                image(33, "2024-03-03T12:25:00", "Yard")});
        settle();
        port_->take();
    }

    // Row 0 is the newest image.
    void toggle(int row)
    {
        QQuickItem* r = this->row(QStringLiteral("imageRow_%1").arg(row));
        ASSERT_NE(r, nullptr);
        QQuickItem* box = rowImage(r, "auswahl");
        ASSERT_NE(box, nullptr);
        click(main_, box);
        settle();
    }

    int selectedCount() const
    {
        QObject* group = toObject(tab_->property("selectedPhotos"));
        return group ? group->property("count").toInt() : -1;
    }

    // Presses the bin and returns the query it opened.
    QQuickWindow* askToDelete()
    {
        press("deletePhotosIcon");
        const auto boxes = messageBoxes();
        if (boxes.size() != 1)
            return nullptr;
        QQuickWindow* query = boxes.first();
        if (!gui_test::waitFor([&] { return query->isExposed(); }))
            return nullptr;
        return query;
    }

    // The interface state shared by the windows, read and written as the QML does.
    QVariant evaluate(const QString& expression) const
    {
        QQmlExpression e(qmlContext(tab_), tab_, expression);
        const QVariant result = e.evaluate();
        EXPECT_FALSE(e.hasError()) << e.error().toString().toStdString();
        return result;
    }
    int currentPhotoId() const { return evaluate(QStringLiteral("uiState.currentPhotoId")).toInt(); }
    void setCurrentPhotoId(int id) const
    {
        evaluate(QStringLiteral("uiState.currentPhotoId = %1").arg(id));
    }
};

TEST_F(PhotoPage, RowsShowNameAndFixedDateFormat)
{
    openPhotos();
    QQuickItem* newest = row(QStringLiteral("imageRow_0"));
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->property("imageName").toString(), QStringLiteral("Yard"));
    EXPECT_EQ(newest->property("descText").toString(), QStringLiteral("03.03.2024 | 12:25"));
}

TEST_F(PhotoPage, ALongDoorNameEndsWithAGapBeforeTheDateWhichIsShownWhole)
{
    open();
    showPage(Photos);
    // The demo installation's doors.
    backend_->setImageList({image(21, "2026-12-11T08:02:40", "Front door"),
                            image(23, "2026-12-13T12:20:19", "Garden gate")});
    settle();
    // The name's column ends 70 pixels left of the row's centre: at the window's smallest
    // (and first) width it holds about 60 pixels, and the names are elided there; a wider
    // window gives them room.
    struct Row
    {
        int width;
        bool namesWhole;
    };
    for (const Row& r : {Row{401, false}, Row{601, true}, Row{401, false}}) {
        SCOPED_TRACE(r.width);
        // The window's size is the one asked for at once; its content follows when the X
        // server has resized it.
        main_->setWidth(r.width);
        ASSERT_TRUE(gui_test::waitFor([&] { return main_->contentItem()->width() == r.width; }));
        ASSERT_TRUE(drawn(main_));
        for (const char* name : {"imageRow_0", "imageRow_1"}) {
            SCOPED_TRACE(name);
            QQuickItem* listRow = row(QString::fromLatin1(name));
            ASSERT_NE(listRow, nullptr);
            QQuickItem* nameText = findItem(listRow, [](QQuickItem* i) {
                return i->objectName() == QLatin1String("imageNameText");
            });
            QQuickItem* date = findItem(listRow, [](QQuickItem* i) {
                return i->objectName() == QLatin1String("imageDescriptionText");
            });
            ASSERT_NE(nameText, nullptr);
            ASSERT_NE(date, nullptr);
            EXPECT_EQ(nameText->property("truncated").toBool(), !r.namesWhole)
                << nameText->property("text").toString().toStdString();
            EXPECT_FALSE(date->property("truncated").toBool());
            // What the name shows ends a few pixels before the date begins.
            const qreal nameEnd = nameText->x() + nameText->property("leftPadding").toReal()
                                  + nameText->property("contentWidth").toReal();
            EXPECT_LE(nameEnd + 4, date->x()) << nameEnd << " " << date->x();
        }
    }
}

TEST_F(PhotoPage, TheDeleteQueryNamesOneOrSeveralPhotosAndDeletesInSelectionOrder)
{
    openPhotos();
    // Nothing selected: the bar's buttons are covered.
    EXPECT_FALSE(item(main_, "deletePhotosIcon")->isEnabled());
    EXPECT_FALSE(item(main_, "savePhotosIcon")->isEnabled());

    toggle(1); // 32
    ASSERT_EQ(selectedCount(), 1);
    EXPECT_EQ(currentPhotoId(), 32);
    QPointer<QQuickWindow> query = askToDelete();
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->property("titleString").toString(), tr("MainTab", "Confirmation required"));
    EXPECT_EQ(query->property("msgString").toString(),
              tr("MainTab", "Do you really want to delete the selected photo?"));
    EXPECT_EQ(query->property("acceptString").toString(), tr("MainTab", "Delete"));
    EXPECT_EQ(query->property("rejectString").toString(), tr("MainTab", "Cancel"));
    EXPECT_EQ(query->transientParent(), main_);
    click(query, "rejectButton");
    EXPECT_TRUE(gui_test::waitFor([&] { return messageBoxes().isEmpty(); }));
    EXPECT_TRUE(port_->take().empty());

    // Selected out of list order: the deletion keeps the order of the clicks.
    toggle(2); // 31
    toggle(0); // 33
    ASSERT_EQ(selectedCount(), 3);
    toggle(1); // 32 off
    toggle(1); // 32 on again, now the last one
    query = askToDelete();
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->property("msgString").toString(),
              tr("MainTab", "Do you really want to delete the selected photos?"));
    click(query, "acceptButton");
    EXPECT_TRUE(gui_test::waitFor([&] { return messageBoxes().isEmpty(); }));
    EXPECT_EQ(port_->take(), (Commands{"deletePhoto(31)", "deletePhoto(33)", "deletePhoto(32)",
                                       "requestImageListData()"}));
}

TEST_F(PhotoPage, TheSelectionSurvivesAPageSwitchAndGoesWithARebuiltList)
{
    openPhotos();
    toggle(0);
    toggle(2);
    showPage(Dashboard);
    showPage(Photos);
    EXPECT_EQ(selectedCount(), 2);
    for (int r : {0, 2}) {
        QQuickItem* listRow = row(QStringLiteral("imageRow_%1").arg(r));
        ASSERT_NE(listRow, nullptr);
        EXPECT_TRUE(listRow->property("checked").toBool()) << r;
    }
    backend_->setImageList({image(40, "2024-04-01T08:00:00", "Front door")});
    settle();
    EXPECT_EQ(selectedCount(), 0);
    EXPECT_FALSE(item(main_, "deletePhotosIcon")->isEnabled());
}

TEST_F(PhotoPage, TheCurrentRowAndTheSharedPhotoIdFollowEachOther)
{
    openPhotos();
    QObject* list = visibleItem(main_, QStringLiteral("imageList"));
    ASSERT_NE(list, nullptr);
    setCurrentPhotoId(31);
    EXPECT_EQ(list->property("index").toInt(), 2);
    setCurrentPhotoId(33);
    EXPECT_EQ(list->property("index").toInt(), 0);

    // A click on a row opens the photo window on that image.
    clickRow(QStringLiteral("imageRow_1"));
    EXPECT_EQ(currentPhotoId(), 32);
    EXPECT_EQ(list->property("index").toInt(), 1);
    EXPECT_TRUE(visibleWindows().contains("PhotoView")) << visibleWindows().join(',').toStdString();
}

TEST_F(PhotoPage, SaveHandsTheSelectedIdsAndTheChosenFileToTheImageHandler)
{
    openPhotos();
    toggle(0); // 33
    toggle(2); // 31
    press("savePhotosIcon");
    auto* saveDialog = tab_->findChild<CQmlQFileDialog*>(QStringLiteral("photoSaveDialog"));
    ASSERT_NE(saveDialog, nullptr);
    QFileDialog* dialog = saveDialog->dialog();
    ASSERT_TRUE(gui_test::waitFor([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->windowHandle()->transientParent(), main_);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"PNG (*.png)", "JPG (*.jpg)"}));
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("PNG (*.png)"));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    dialog->setDirectory(folder.path());
    dialog->selectFile(folder.filePath(QStringLiteral("door")));
    QMetaObject::invokeMethod(dialog, "accept");
    settle();
    EXPECT_EQ(port_->take(), (Commands{"requestPhotoById(33)", "requestPhotoById(31)"}));

    // The handler writes each answer under the chosen name with the filter's suffix.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    backend_->deliverRequestedImage(picture);
    backend_->deliverRequestedImage(picture);
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("door1.png"))));
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("door2.png"))));

    // Hiding the main window closes an open save dialog.
    press("savePhotosIcon");
    ASSERT_TRUE(gui_test::waitFor([&] { return dialog->isVisible(); }));
    main_->hide();
    EXPECT_TRUE(gui_test::waitFor([&] { return !dialog->isVisible(); }));
}

// ---- closing and panel mode

TEST_F(MainWindowTest, InPanelModeTheMainWindowHasNeitherCloseNorMinimiseButton)
{
    open();
    QQuickItem* close = item(main_, "closeButton");
    QQuickItem* minimise = item(main_, "minimizeButton");
    ASSERT_NE(close, nullptr);
    ASSERT_NE(minimise, nullptr);
    EXPECT_TRUE(close->isVisible());
    EXPECT_TRUE(minimise->isVisible());
    backend_->localSettings()->setPanelMode(true);
    EXPECT_FALSE(close->isVisible());
    EXPECT_FALSE(minimise->isVisible());
    backend_->localSettings()->setPanelMode(false);
    EXPECT_TRUE(close->isVisible());
    EXPECT_TRUE(minimise->isVisible());
}

// With trayer as the tray host (the program's TRAY run).
TEST_F(MainWindowTest, CloseHidesEverythingWhileTheTrayIconIsOnAndAHostRuns)
{
    ASSERT_TRUE(gui_test::waitForSystemTray());
    for (const bool trayIcon : {true, false}) {
        SCOPED_TRACE(trayIcon ? "tray icon on" : "tray icon off");
        open();
        ASSERT_TRUE(engine_->systemTrayAvailable());
        backend_->localSettings()->setShowIconInNotificationArea(trayIcon);
        // Windows that leave the main window usable (the settings dialog would block it).
        QMetaObject::invokeMethod(manager_, "showCameraViewWindow");
        QMetaObject::invokeMethod(manager_, "showPhotoViewWindow");
        ASSERT_EQ(visibleWindows(), (QStringList{"Main", "Observation", "PhotoView"}));
        clickClose(main_);
        settle();
        EXPECT_TRUE(visibleWindows().isEmpty()) << visibleWindows().join(',').toStdString();
        EXPECT_EQ(quit_->count(), trayIcon ? 0 : 1);
        // Hidden windows are kept for the tray; closed ones are gone.
        EXPECT_EQ(windowNamed("mainWindow") != nullptr, trayIcon);
    }
}

// On a desktop without a tray host (the program's run without TRAY): the icon setting alone
// would leave no way back to the windows.
class NoTray : public MainWindowTest
{
};

TEST_F(NoTray, CloseEndsTheProgramEvenWithTheTrayIconOn)
{
    open();
    ASSERT_FALSE(engine_->systemTrayAvailable());
    backend_->localSettings()->setShowIconInNotificationArea(true);
    clickClose(main_);
    settle();
    EXPECT_EQ(quit_->count(), 1);
    EXPECT_TRUE(visibleWindows().isEmpty()) << visibleWindows().join(',').toStdString();
    EXPECT_EQ(windowNamed("mainWindow"), nullptr);
}

// ---- screenshot

TEST_F(MainWindowTest, DashboardWithTwoFavouritesScreenshot)
{
    Start start;
    start.designIsBlack = true;
    open(start);
    fillLists();
    backend_->localSettings()->setContactFavorite(contactId(0), true);
    backend_->localSettings()->setCameraFavorite(cameraId(0), true);
    settle();
    ASSERT_NE(row(QStringLiteral("dashboardRow_4")), nullptr);
    EXPECT_TRUE(gui_test::matchesScreenshot(main_, QStringLiteral("dashboard-two-favourites-black")));
}

} // namespace
} // namespace mainwindow_test

int main(int argc, char** argv)
{
    return gui_rig::runAll(argc, argv);
}
