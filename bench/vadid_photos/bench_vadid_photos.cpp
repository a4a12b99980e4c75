// What the photos page costs when the image list is rebuilt.
//
// PhotoPage_ResetUntilFrame hands the back end a new list of 1000 door images (a reset of the
// image model) while the main window shows its photos page, and waits for the window's next
// frame. The baseline does the same for a window of the same size holding a plain ListView of
// the same size over the same model, each row one text of the same height (target: at most
// twice its time). The lists alternate between two sets of ids, so every reset changes every
// row. Only the measured window is shown; both exist throughout, so both models' other
// listeners do the same work in both runs.
//
// It needs a display with OpenGL; without DISPLAY it runs itself on an Xvfb of its own. The closing line prints the ratio of the
// medians of several runs (5 unless --benchmark_repetitions says otherwise) and their spread.

#include "backend.h"
#include "ui_engine.h"

#include <VAdid/command_port.h>
#include <VAdid/qml_runtime.h>
#include <client_core/core_types.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A command port that drops every command.
class NullCommandPort : public CCommandPort
{
protected:
    void deliver(const Command&) override {}
};

constexpr int kImages = 1000;

std::vector<morl2_client::core::ImageListItem> imageList(int firstId)
{
    std::vector<morl2_client::core::ImageListItem> images(kImages);
    for (int i = 0; i < kImages; ++i) {
        images[i].id = firstId + i;
        char date[32];
        std::snprintf(date, sizeof date, "2024-%02d-%02dT%02d:%02d:00", 1 + i % 12, 1 + i % 28,
                      i % 24, i % 60);
        images[i].date = date;
        images[i].cameraName = "Door " + std::to_string(i % 7);
    }
    return images;
}

struct Fixture
{
    QQuickWindow* mainWindow = nullptr;
    QQuickWindow* plainWindow = nullptr;
    std::vector<morl2_client::core::ImageListItem> lists[2];
    int next = 0;
};
Fixture* s_fixture = nullptr;

// Counts the frames a window has swapped (the signal comes from the render thread).
class FrameCounter
{
public:
    explicit FrameCounter(QQuickWindow* window)
        : connection_(QObject::connect(window, &QQuickWindow::frameSwapped, window,
                                       [this] { ++frames_; }, Qt::DirectConnection))
    {
    }
    ~FrameCounter() { QObject::disconnect(connection_); }
    int frames() const { return frames_.load(); }

private:
    std::atomic<int> frames_{0};
    QMetaObject::Connection connection_;
};

// Handles events until the window has swapped one more frame than `seen`; false after 10 s.
bool waitForFrame(const FrameCounter& counter, int seen)
{
    QElapsedTimer bound;
    bound.start();
    while (counter.frames() <= seen) {
        if (bound.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Lets the window finish what is pending: handles events until 50 ms pass without a frame.
void settle(const FrameCounter& counter)
{
    QElapsedTimer quiet;
    quiet.start();
    int frames = counter.frames();
    while (quiet.elapsed() < 50) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (counter.frames() != frames) {
            frames = counter.frames();
            quiet.restart();
        }
    }
}

void resetUntilFrame(benchmark::State& state, QQuickWindow* shown, QQuickWindow* hidden)
{
    hidden->hide();
    shown->show();
    FrameCounter counter(shown);
    settle(counter);
    for (auto _ : state) {
        const int seen = counter.frames();
        CBackend::instance()->setImageList(s_fixture->lists[s_fixture->next++ % 2]);
        if (!waitForFrame(counter, seen)) {
            state.SkipWithError("no frame within 10 s");
            break;
        }
        state.PauseTiming();
        settle(counter);
        state.ResumeTiming();
    }
}

void PhotoPage_ResetUntilFrame(benchmark::State& state)
{
    resetUntilFrame(state, s_fixture->mainWindow, s_fixture->plainWindow);
}

void PlainTextList_Baseline(benchmark::State& state)
{
    resetUntilFrame(state, s_fixture->plainWindow, s_fixture->mainWindow);
}

BENCHMARK(PhotoPage_ResetUntilFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainTextList_Baseline)->Unit(benchmark::kMillisecond);

QObject* findNamed(QObject* root, const char* name)
{
    return root->findChild<QObject*>(QLatin1String(name));
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        // Without a display the program runs itself again on an Xvfb of its own, as the GUI
        // tests do.
        if (!std::getenv("KVO_PHOTOS_BENCH_UNDER_XVFB")) {
            setenv("KVO_PHOTOS_BENCH_UNDER_XVFB", "1", 1);
            setenv("QT_FONT_DPI", "96", 0);
            std::vector<char*> command = {const_cast<char*>("python3"),
                                          const_cast<char*>(KVO_XVFB_RUNNER),
                                          const_cast<char*>("--")};
            command.insert(command.end(), argv, argv + argc);
            command.push_back(nullptr);
            execvp(command[0], command.data());
        }
        std::fprintf(stderr, "bench_vadid_photos needs a display (an Xvfb will do)\n");
        return 1;
    }
    QTemporaryDir root;
    setenv("ORVY_DATA_ROOT", root.path().toLocal8Bit().constData(), 1);
    // The QML runtime as the program sets it, for both sides.
    dc_gui::useQmlInterpreter();
    QApplication app(argc, argv);
    CBackend::createInstance(std::make_unique<NullCommandPort>());
    CUIEngine* engine = CUIEngine::createInstance();
    if (engine->qmlEngine()->rootObjects().isEmpty()) {
        std::fprintf(stderr, "main.qml did not load\n");
        return 1;
    }
    QObject* manager = findNamed(engine->qmlEngine()->rootObjects().first(), "windowManager");
    QVariant shown;
    QMetaObject::invokeMethod(manager, "hideLoginWindow");
    QMetaObject::invokeMethod(manager, "showMainWindow", Q_RETURN_ARG(QVariant, shown),
                              Q_ARG(QVariant, false));
    auto* mainWindow = qobject_cast<QQuickWindow*>(shown.value<QObject*>());
    QObject* tab = mainWindow ? findNamed(mainWindow, "mainTab") : nullptr;
    if (!tab) {
        std::fprintf(stderr, "the main window did not open\n");
        return 1;
    }
    tab->setProperty("currentPage", 3);
    QCoreApplication::processEvents();
    auto* list = qobject_cast<QQuickItem*>(findNamed(mainWindow, "imageList"));
    if (!list) {
        std::fprintf(stderr, "the photos page has no list\n");
        return 1;
    }

    // The baseline: a window of the main window's size with a list of the page's size, rows
    // as high as the page's.
    QObject* layout = mainWindow->property("layout").value<QObject*>();
    const double rowHeight =
        layout->property("gridItemSize").toDouble() + layout->property("gridSpacing").toDouble();
    QQmlComponent component(engine->qmlEngine());
    component.setData(QStringLiteral("import QtQuick 2.15\n"
                                     "import QtQuick.Window 2.15\n"
                                     "Window {\n"
                                     "  width: %1; height: %2\n"
                                     "  ListView {\n"
                                     "    width: %3; height: %4\n"
                                     "    model: backend.imageModel\n"
                                     "    delegate: Text { width: %3; height: %5;\n"
                                     "                     text: modelData_ImageName }\n"
                                     "  }\n"
                                     "}\n")
                          .arg(mainWindow->width())
                          .arg(mainWindow->height())
                          .arg(list->width())
                          .arg(list->height())
                          .arg(rowHeight)
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> plain(component.create(engine->qmlEngine()->rootContext()));
    if (!plain) {
        std::fprintf(stderr, "the baseline window did not load: %s\n",
                     qPrintable(component.errorString()));
        return 1;
    }

    Fixture fixture;
    fixture.mainWindow = mainWindow;
    fixture.plainWindow = qobject_cast<QQuickWindow*>(plain.get());
    fixture.lists[0] = imageList(1);
    fixture.lists[1] = imageList(1 + kImages);
    s_fixture = &fixture;

    bench_common::Repeated args(argc, argv, 5);
    benchmark::Initialize(&args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv()))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printSpeedRatio("Photos page, 1000 images reset until the next frame, against a "
                             "plain text list",
                             "PhotoPage_ResetUntilFrame", "PlainTextList_Baseline", 1 / 2.0);
    benchmark::Shutdown();
    s_fixture = nullptr;
    plain.reset();
    CUIEngine::destroyInstance();
    CBackend::destroyInstance();
    return 0;
}
