/*
 * Decides whether a Qt message is a QML warning. For the program's message handler, it then either
 * collects the warning for an active ExpectedQmlWarnings or fails the running test. The expected
 * pattern and the seen list are globals guarded by g_mutex. The constructor replaces any earlier
 * pattern and clears the list; the destructor drops the pattern but keeps the list. waitFor polls
 * a condition while processing events.
 */
#include <gui_test/gui_test.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace gui_test {

namespace {

QMutex g_mutex;
QRegularExpression* g_expected = nullptr;
QStringList g_seen;

bool startsWithQmlUrl(const char* file)
{
    if (!file)
        return false;
    const QString name = QString::fromUtf8(file);
    return name.startsWith("qrc:") || name.startsWith("file:") || name.endsWith(".qml")
           || name.endsWith(".js");
}

} // namespace

bool isQmlWarning(const QString& category, const char* file, const QString& text)
{
    // The category is checked first, then the source file, then the text. For example, a message
    // beginning "Main.qml:12:" or naming QQmlComponent counts as a QML warning.
    if (category == "qml" || category == "js" || category.startsWith("qt.qml"))
        return true;
    if (startsWithQmlUrl(file))
        return true;
    static const QRegularExpression qmlLocation(
        R"(^(qrc:|file:|<Unknown File>|\S+\.qml:)|QQmlApplicationEngine failed|QQmlComponent)");
    return qmlLocation.match(text).hasMatch();
}

namespace detail {
// Called by the program's message handler; true when the message was taken as a QML warning.
bool reportQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Debug and info messages are never taken as warnings, whatever their source.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    if (!isQmlWarning(QString::fromUtf8(context.category ? context.category : ""), context.file,
                      text))
        return false;
    {
        QMutexLocker lock(&g_mutex);
        // A message matching the expected pattern is only collected. A QML warning that does not
        // match still fails the test.
        if (g_expected && g_expected->match(text).hasMatch()) {
            g_seen << text;
            return true;
        }
    }
    // Outside a running test there is no test to fail, so the message goes to stderr. Returning
    // true still tells the caller it was a QML warning.
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << "QML warning: " << text.toStdString();
    else
        std::fprintf(stderr, "QML warning outside a test: %s\n", text.toUtf8().constData());
    return true;
}
} // namespace detail

ExpectedQmlWarnings::ExpectedQmlWarnings(const QString& pattern)
{
    QMutexLocker lock(&g_mutex);
    delete g_expected;
    g_expected = new QRegularExpression(pattern);
    g_seen.clear();
}

ExpectedQmlWarnings::~ExpectedQmlWarnings()
{
    QMutexLocker lock(&g_mutex);
    delete g_expected;
    g_expected = nullptr;
}

QStringList ExpectedQmlWarnings::seen() const
{
    QMutexLocker lock(&g_mutex);
    return g_seen;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    QElapsedTimer timer;
    timer.start();
    // After the bound runs out, the condition is evaluated once more, so a change made by the last
    // event pass is still seen. Each round handles events for up to 20 ms and then sleeps for 5
    // ms.
    while (!condition()) {
        if (timer.elapsed() > bound.count())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

bool waitForSystemTray(std::chrono::milliseconds bound)
{
    return waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, bound);
}

} // namespace gui_test
