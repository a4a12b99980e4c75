// What it costs to bring up the call window for a ringing door call.
//
// CallWindow_RingingToFirstFrame: the back end reports a ringing door call; the root document
// shows the call window (created before and hidden), which is timed until its first swapped
// frame. Between runs the call ends and the window is hidden again. The baseline runs the
// same way with a bare WindowDecorated of the same size in the window manager's place of the
// call window (target: at most twice its time).
//
// Without DISPLAY the program runs on the offscreen platform with Qt Quick's software
// renderer; on a display, with the display's OpenGL. The closing line prints the
// ratio of the medians of several runs (5 unless --benchmark_repetitions says otherwise) and
// their spread.

#include "backend.h"
#include "ui_engine.h"

#include <VAdid/command_port.h>
#include <VAdid/qml_runtime.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A command port that drops every command.
class NullCommandPort : public CCommandPort
{
protected:
    void deliver(const Command&) override {}
};

QObject* g_manager = nullptr;
QQuickWindow* g_callWindow = nullptr;
QQuickWindow* g_bareWindow = nullptr;
int g_callNumber = 0;

QObject* rootObject()
{
    return CUIEngine::instance()->qmlEngine()->rootObjects().first();
}

void ring(const std::string& id)
{
    CBackend::instance()->notifyCallInfoUpdate(id, "door1", CBackend::CallStateRinging,
                                               CBackend::CallDirectionIncoming,
                                               CBackend::CallTypeDoorCall, "Front door");
}

void endCall(const std::string& id, QQuickWindow* window)
{
    CBackend::instance()->notifyCallInfoUpdate(id, "door1", CBackend::CallStateDestroyed,
                                               CBackend::CallDirectionIncoming,
                                               CBackend::CallTypeDoorCall, "");
    window->hide();
    QCoreApplication::processEvents();
}

// The window shows for a ringing call until its first frame is swapped; the iteration's time.
void ringUntilFirstFrame(benchmark::State& state, QQuickWindow* window)
{
    g_manager->setProperty("callWindow", QVariant::fromValue<QObject*>(window));
    for (auto _ : state) {
        const std::string id = "c" + std::to_string(++g_callNumber);
        bool swapped = false;
        const auto connection =
            QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
        QElapsedTimer clock;
        clock.start();
        ring(id);
        while (!swapped && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        QObject::disconnect(connection);
        if (!swapped) {
            state.SkipWithError("no frame within 10 s");
            break;
        }
        state.SetIterationTime(seconds);
        endCall(id, window);
    }
}

void CallWindow_RingingToFirstFrame(benchmark::State& state)
{
    ringUntilFirstFrame(state, g_callWindow);
}

void BareWindow_Baseline(benchmark::State& state)
{
    ringUntilFirstFrame(state, g_bareWindow);
}

BENCHMARK(CallWindow_RingingToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareWindow_Baseline)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Without a display: the offscreen platform, which has no OpenGL, with Qt Quick's
    // software renderer.
    if (!std::getenv("DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_QUICK_BACKEND", "software", 0);
    }
    QTemporaryDir root;
    setenv("ORVY_DATA_ROOT", root.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", root.path().toLocal8Bit().constData(), 1);
    // The QML runtime as the program sets it, for both sides.
    dc_gui::useQmlInterpreter();
    QApplication app(argc, argv);
    CBackend::createInstance(std::make_unique<NullCommandPort>());
    CUIEngine* engine = CUIEngine::createInstance();
    if (engine->qmlEngine()->rootObjects().isEmpty()) {
        std::fprintf(stderr, "main.qml did not load\n");
        return 1;
    }
    g_manager = rootObject()->findChild<QObject*>(QStringLiteral("windowManager"));

    // The call window, created by a first call and hidden again.
    ring("warm-up");
    g_callWindow = qobject_cast<QQuickWindow*>(g_manager->property("callWindow").value<QObject*>());
    if (!g_callWindow) {
        std::fprintf(stderr, "no call window\n");
        return 1;
    }
    while (!g_callWindow->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    endCall("warm-up", g_callWindow);

    // The bare window: the root document's context, the call window's type and size.
    QQmlComponent component(engine->qmlEngine());
    component.setData("import QtQuick 2.15\n"
                      "import backend 1.0\n"
                      "import windows 1.0\n"
                      "WindowDecorated {\n"
                      "    windowType: LocalSettings.WindowTypeCall\n"
                      "    width: 641; height: 721\n"
                      "}\n",
                      QUrl());
    g_bareWindow = qobject_cast<QQuickWindow*>(component.create(qmlContext(rootObject())));
    if (!g_bareWindow) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    g_bareWindow->resize(g_callWindow->size());
    // Its first showing as well (the call window had its own above).
    g_manager->setProperty("callWindow", QVariant::fromValue<QObject*>(g_bareWindow));
    ring("warm-up-bare");
    while (!g_bareWindow->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    endCall("warm-up-bare", g_bareWindow);

    bench_common::Repeated args(argc, argv, 5);
    benchmark::Initialize(&args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv()))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printSpeedRatio("Call window from a ringing call to its first frame, against a bare "
                             "window",
                             "CallWindow_RingingToFirstFrame", "BareWindow_Baseline", 0.5);
    benchmark::Shutdown();
    g_manager->setProperty("callWindow", QVariant::fromValue<QObject*>(g_callWindow));
    delete g_bareWindow;
    CUIEngine::destroyInstance();
    CBackend::destroyInstance();
    return 0;
}
