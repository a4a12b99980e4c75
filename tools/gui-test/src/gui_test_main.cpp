// The main of every GUI test program: a QApplication on the X server the runner started, and
// a message handler that fails the running test on a QML warning.
#include <gui_test/gui_test.h>

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>

namespace gui_test::detail {
bool reportQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& text);
}

namespace {

QtMessageHandler g_previous = nullptr;
std::atomic<bool> g_warningOutsideTest{false};

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (gui_test::detail::reportQmlWarning(type, context, text)
        && !::testing::UnitTest::GetInstance()->current_test_info())
        g_warningOutsideTest = true;
    if (g_previous)
        g_previous(type, context, text);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_previous = qInstallMessageHandler(handleMessage);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (g_warningOutsideTest) {
        std::fprintf(stderr, "a QML warning came outside every test\n");
        result = result ? result : 1;
    }
    return result;
}
