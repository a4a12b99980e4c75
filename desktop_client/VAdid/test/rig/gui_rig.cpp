/*
 * Sets up one GUI per test inside a process-wide rig that runAll creates: the application object,
 * a client interface with only its queues, and a temporary home, all reached through file-level
 * pointers that are valid only while RUN_ALL_TESTS runs. GuiTest::buildGui builds a fresh settings
 * file, a back end over a RecordingCommandPort, and the UI engine through the application's init,
 * then finds the QML window manager that every window lookup uses. Later helpers read the X
 * server's top-level windows by their windowType property, click items by object name, and push
 * client notifications through the real queue, waiting until it drains.
 */
#include "gui_rig.h"

#include "isolated_home.h"

#include <VAdid/qml_runtime.h>
#include <VAdid/vadid_notification_sink.h>

#include <DCsettings/settings.h>
#include <gui_test/gui_test.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJSValue>
#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

namespace gui_test::detail {
// runAll's message handler passes every Qt message here first, then to any handler installed
// before it.
bool reportQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& text);
}

namespace gui_rig {
namespace {

namespace core = morl2_client::core;
using LS = CLocalSettings;

// runAll sets these before the tests run and clears them afterwards; app(), client() and home()
// dereference them unchecked, so they are only valid during a test.
dc_gui::VAdidNotificationSink* s_app = nullptr;
TestClientInterface* s_client = nullptr;
QTemporaryDir* s_home = nullptr;

} // namespace

dc_gui::VAdidNotificationSink& app() { return *s_app; }
TestClientInterface& client() { return *s_client; }
QTemporaryDir& home() { return *s_home; }

// An object held by a QML property may arrive wrapped in a QJSValue; anything else is read as a
// QObject*, which gives null when the variant holds no object.
QObject* toObject(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QJSValue>())
        return value.value<QJSValue>().toQObject();
    return value.value<QObject*>();
}

QString tr(const char* context, const char* key)
{
    return QCoreApplication::translate(context, key);
}

void GuiTest::buildGui(const Start& start, TestClientInterface* client)
{
    // Tests that loop call buildGui once per row, so any previous GUI is torn down first.
    destroyGui();
    static int files = 0;
    // A process-wide counter gives each build its own file, e.g. settings-1.ini and then
    // settings-2.ini, so no build reads what an earlier one saved.
    const QString ini = s_home->path() + QStringLiteral("/config/settings-%1.ini").arg(++files);
    settings_ = dc_settings::Settings::createWithPath(ini, nullptr);
    auto port = std::make_unique<vadid_test::RecordingCommandPort>();
    // Ownership of the port moves into the back end; port_ keeps only a non-owning pointer for
    // reading the recorded commands.
    port_ = port.get();
    backend_ = CBackend::createInstance(std::move(port));
    LS* local = backend_->localSettings();
    local->setAutoLoginEnabled(start.autoLogin);
    local->setApplicationStartMinimized(start.startMinimized);
    local->setDesignIsBlack(start.designIsBlack);
    local->setServerName(QStringLiteral("srv"));
    local->setUserName(QStringLiteral("anna"));
    // The default (-1, -1) stores no geometry; any other point is stored as the main window's
    // position, with a size of 401 x 641.
    if (start.mainPos != QPoint(-1, -1))
        local->saveWindowGeometry(LS::WindowTypeMain, start.mainPos, QSize(401, 641));
    // A test may pass its own interface, for example one whose start fails; destroyGui puts the
    // shared one back.
    s_app->setClientInterface(client ? *client : *s_client);
    s_app->init();
    engine_ = CUIEngine::instance();
    ASSERT_NE(engine_, nullptr);
    // init must have loaded main.qml; its first root object holds the windowManager child that
    // every window lookup goes through.
    ASSERT_FALSE(engine_->qmlEngine()->rootObjects().isEmpty());
    manager_ = engine_->qmlEngine()->rootObjects().first()->findChild<QObject*>(
        QStringLiteral("windowManager"));
    ASSERT_NE(manager_, nullptr);
    // Counts the QML engine's quit() from this build on, so a test can tell whether answering a
    // box ends the program.
    quit_ = std::make_unique<QSignalSpy>(engine_->qmlEngine(), SIGNAL(quit()));
}

void GuiTest::destroyGui()
{
    // Reverse order of buildGui: the spy and raw pointers first, then the UI engine, then the back
    // end, then the settings object.
    quit_.reset();
    manager_ = nullptr;
    engine_ = nullptr;
    CUIEngine::destroyInstance();
    CBackend::destroyInstance();
    delete settings_;
    settings_ = nullptr;
    s_app->setClientInterface(*s_client);
}

bool GuiTest::drained()
{
    // True once the client's notification queue is empty, or false if gui_test::waitFor gives up
    // first.
    return gui_test::waitFor([] { return s_client->getNotificationDequeuer().size() == 0; });
}

QObject* GuiTest::windowNamed(const char* name) const
{
    return toObject(manager_->property(name));
}

QQuickWindow* GuiTest::window(const char* name) const
{
    return qobject_cast<QQuickWindow*>(windowNamed(name));
}

QStringList GuiTest::visibleWindows()
{
    // Each program window carries a windowType holding an LS::WindowType; the enum key minus
    // "WindowType" gives its name, e.g. WindowTypeMain gives "Main". Windows without the property
    // are skipped.
    const QMetaEnum types = QMetaEnum::fromType<LS::WindowType>();
    QStringList names;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (!w->isVisible())
            continue;
        const QVariant type = w->property("windowType");
        if (!type.isValid())
            continue;
        QString name = QString::fromLatin1(types.valueToKey(type.toInt()));
        name.remove(QStringLiteral("WindowType"));
        names << name;
    }
    names.sort();
    return names;
}

QList<QQuickWindow*> GuiTest::messageBoxes()
{
    QList<QQuickWindow*> boxes;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        // Message dialogs are recognised only by their windowType value, not by object name, so
        // boxes opened by any path are found.
        if (w->isVisible() && w->property("windowType").toInt() == LS::WindowTypeMessageDialog)
            boxes << qobject_cast<QQuickWindow*>(w);
    }
    return boxes;
}

QQuickItem* GuiTest::item(QQuickWindow* w, const char* itemName)
{
    return w ? w->findChild<QQuickItem*>(QLatin1String(itemName)) : nullptr;
}

void GuiTest::click(QQuickWindow* w, const char* itemName)
{
    QQuickItem* found = item(w, itemName);
    // A missing item fails the test and names it; the ASSERT returns only from this helper.
    ASSERT_NE(found, nullptr) << itemName;
    click(w, found);
}

void GuiTest::click(QQuickWindow* w, QQuickItem* target)
{
    ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
    // The item's centre is mapped into scene coordinates, which is where the synthetic click is
    // delivered in the window.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void GuiTest::login()
{
    // The client's acceptance is simulated through the real notification queue; the test then
    // waits for the queue to drain and for the main window to replace the login window.
    backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, false);
    client().notifications().notifyLogin(core::LoginStatus::KVO_OK);
    ASSERT_TRUE(drained());
    ASSERT_TRUE(gui_test::waitFor([&] {
        const QStringList visible = visibleWindows();
        return visible.contains("Main") && !visible.contains("Login");
    }))
        << visibleWindows().join(',').toStdString();
    // The login's own commands are dropped, so a test's later take() sees only what it caused.
    port_->take();
}

void GuiTest::failLogin(core::LoginStatus::Value status)
{
    // The same order of notifications the client reports for a refused login: the result, the
    // logout, then the wait for the next login.
    client().notifications().notifyLogin(status);
    client().notifications().notifyLogout(core::NotificationStatus::KVO_OK);
    client().notifications().notifyWaitingForLogin();
    ASSERT_TRUE(drained());
}

bool GuiTest::startupDone()
{
    return CUIEngine::instance()->startupDone();
}

int runAll(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The variable is static so that the captureless lambda, which must convert to a plain
    // function pointer, can reach the previous handler.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                         const QString& text) {
        gui_test::detail::reportQmlWarning(type, context, text);
        if (previous)
            previous(type, context, text);
    });
    QTemporaryDir home;
    // Without a private home no test runs; the exit code 2 tells this apart from a test failure.
    if (!home.isValid())
        return 2;
    s_home = &home;
    // Done before the application object exists, so everything it and the settings create lands
    // under the temporary home.
    vadid_test::isolateProcessHome(home);

    // As the program: the QML runtime's settings, and the application object is the
    // process's application.
    dc_gui::useQmlInterpreter();
    auto application = std::make_unique<dc_gui::VAdidNotificationSink>(argc, argv);
    s_app = application.get();
    auto clientInterface = std::make_unique<TestClientInterface>(application.get());
    // Started once for the whole run; each GUI built by a test attaches to this interface unless
    // it is given another.
    clientInterface->start();
    s_client = clientInterface.get();
    const int result = RUN_ALL_TESTS();
    // Teardown order: the client stops, the application lets go of it, it is destroyed, and only
    // then the application.
    clientInterface->stop();
    application->releaseClientInterface();
    clientInterface.reset();
    s_client = nullptr;
    application.reset();
    s_app = nullptr;
    s_home = nullptr;
    return result;
}

} // namespace gui_rig
