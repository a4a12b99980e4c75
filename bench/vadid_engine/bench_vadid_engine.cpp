// What a start of the GUI costs on the QML side.
//
// Engine_CreateUntilMainLoaded creates the UI engine (QML engine, types, root context, the
// root document loaded from the resources, tray icon and menu) and destroys it again; the
// back end it needs exists beforehand. The baseline loads one Controls 1 window (hidden) into
// a bare QQmlApplicationEngine and destroys it (target: at most 3 times its time). Both are
// measured warm: GStreamer, the types and the QML modules are loaded by a first run. The
// process runs with the program's heap policy and QML runtime settings.
//
// Without DISPLAY the program runs on the offscreen platform. The closing line prints the
// ratio of the medians of several runs (5 unless --benchmark_repetitions says otherwise) and
// their spread.

#include "backend.h"
#include "ui_engine.h"

#include <VAdid/command_port.h>
#include <VAdid/qml_runtime.h>
#include <utils/heap.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A command port that drops every command.
class NullCommandPort : public CCommandPort
{
protected:
    void deliver(const Command&) override {}
};

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void Engine_CreateUntilMainLoaded(benchmark::State& state)
{
    for (auto _ : state) {
        CUIEngine* engine = CUIEngine::createInstance();
        if (engine->qmlEngine()->rootObjects().isEmpty()) {
            state.SkipWithError("main.qml did not load");
            break;
        }
        CUIEngine::destroyInstance();
        settle();
    }
}

void Controls1Window_Baseline(benchmark::State& state)
{
    for (auto _ : state) {
        auto engine = std::make_unique<QQmlApplicationEngine>();
        engine->loadData("import QtQuick 2.15\n"
                         "import QtQuick.Controls 1.4\n"
                         "ApplicationWindow { visible: false; width: 400; height: 300 }\n");
        if (engine->rootObjects().isEmpty()) {
            state.SkipWithError("the Controls 1 window did not load");
            break;
        }
        engine.reset();
        settle();
    }
}

BENCHMARK(Engine_CreateUntilMainLoaded)->Unit(benchmark::kMillisecond);
BENCHMARK(Controls1Window_Baseline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir root;
    setenv("ORVY_DATA_ROOT", root.path().toLocal8Bit().constData(), 1);
    // The heap policy and the QML runtime as the program sets them, for both sides.
    utils::keepFreedHeap();
    dc_gui::useQmlInterpreter();
    QApplication app(argc, argv);
    CBackend::createInstance(std::make_unique<NullCommandPort>());
    // Warm-up: GStreamer, the registrations and the QML modules of both sides.
    CUIEngine::createInstance();
    CUIEngine::destroyInstance();
    {
        QQmlApplicationEngine warm;
        warm.loadData("import QtQuick 2.15\nimport QtQuick.Controls 1.4\n"
                      "ApplicationWindow { visible: false }\n");
    }
    settle();

    bench_common::Repeated args(argc, argv, 5);
    benchmark::Initialize(&args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv()))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printSpeedRatio("UI engine until main.qml loaded, against one Controls 1 window",
                             "Engine_CreateUntilMainLoaded", "Controls1Window_Baseline", 1 / 3.0);
    benchmark::Shutdown();
    CBackend::destroyInstance();
    return 0;
}
