// Windows, screens and the file dialog: the geometry rules as tables over plain values, then
// the mouse path of a real window on the test's X server.
#include "app_window.h"
#include "qml_file_dialog.h"
#include "screen_manager.h"

#include <gui_test/gui_test.h>

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace {

using Edge = CAppWindow::ResizeEdge;

// Formats a rectangle as "x,y wxh", so failure messages, and the comparisons done as strings, show
// readable rectangles.
std::string str(const QRect& r)
{
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// ---- hit test and drag step -----------------------------------------------------------

TEST(AppWindowGeometry, HitTestFindsCornersBeforeSidesAndTopBeforeBottom)
{
    struct Case
    {
        QRect g;
        QPoint p;
        int margin;
        Edge expected;
    };
    // The hit test treats x + width (300) and y + height (250) as on the window: the band of a
    // margin of 6 runs from 100 to 106 on the left and from 294 to 300 on the right, both ends
    // inclusive, so 107 and 293 fall inside the content. A negative margin finds no edge even at a
    // corner; a margin of 0 finds only the outermost line. When the bands overlap, as in the
    // 8-pixel rectangles, a point in both bands goes to the left or top edge.
    const QRect g(100, 100, 200, 150); // right edge at 300, bottom edge at 250
    const std::vector<Case> cases = {
        {g, {100, 100}, 6, Edge::ResizeEdgeTopLeft},
        {g, {106, 106}, 6, Edge::ResizeEdgeTopLeft},
        {g, {300, 100}, 6, Edge::ResizeEdgeTopRight},
        {g, {100, 250}, 6, Edge::ResizeEdgeBottomLeft},
        {g, {294, 244}, 6, Edge::ResizeEdgeBottomRight},
        {g, {100, 175}, 6, Edge::ResizeEdgeLeft},
        {g, {106, 175}, 6, Edge::ResizeEdgeLeft},
        {g, {107, 175}, 6, Edge::ResizeEdgeNone},
        {g, {294, 175}, 6, Edge::ResizeEdgeRight},
        {g, {293, 175}, 6, Edge::ResizeEdgeNone},
        {g, {200, 100}, 6, Edge::ResizeEdgeTop},
        {g, {200, 250}, 6, Edge::ResizeEdgeBottom},
        {g, {200, 175}, 6, Edge::ResizeEdgeNone},
        {g, {99, 175}, 6, Edge::ResizeEdgeNone},  // outside, left
        {g, {301, 175}, 6, Edge::ResizeEdgeNone}, // outside, right
        {g, {200, 251}, 6, Edge::ResizeEdgeNone}, // outside, below
        {g, {100, 100}, -1, Edge::ResizeEdgeNone},
        {g, {100, 175}, 0, Edge::ResizeEdgeLeft},
        {g, {101, 175}, 0, Edge::ResizeEdgeNone},
        // Narrower and lower than twice the margin: left wins over right, top over bottom.
        {QRect(100, 100, 8, 30), {104, 115}, 6, Edge::ResizeEdgeLeft},
        {QRect(100, 100, 30, 8), {115, 104}, 6, Edge::ResizeEdgeTop},
        {QRect(100, 100, 8, 8), {104, 104}, 6, Edge::ResizeEdgeTopLeft},
    };
    // Each case names the rectangle, the point and the margin, so a failing row can be found.
    for (const Case& c : cases)
        EXPECT_EQ(CAppWindow::resizeEdgeAt(c.g, c.p, c.margin), c.expected)
            << str(c.g) << " at " << c.p.x() << "," << c.p.y() << " margin " << c.margin;
}

TEST(AppWindowGeometry, CursorShapeOfEachEdge)
{
    // Corners share a diagonal: top-left and bottom-right take SizeFDiagCursor, top-right and
    // bottom-left SizeBDiagCursor.
    const std::vector<std::pair<Edge, Qt::CursorShape>> cases = {
        {Edge::ResizeEdgeNone, Qt::ArrowCursor},
        {Edge::ResizeEdgeLeft, Qt::SizeHorCursor},
        {Edge::ResizeEdgeRight, Qt::SizeHorCursor},
        {Edge::ResizeEdgeTop, Qt::SizeVerCursor},
        {Edge::ResizeEdgeBottom, Qt::SizeVerCursor},
        {Edge::ResizeEdgeTopLeft, Qt::SizeFDiagCursor},
        {Edge::ResizeEdgeTopRight, Qt::SizeBDiagCursor},
        {Edge::ResizeEdgeBottomLeft, Qt::SizeBDiagCursor},
        {Edge::ResizeEdgeBottomRight, Qt::SizeFDiagCursor},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAppWindow::cursorShapeFor(c.first), c.second) << int(c.first);
}

// resizedGeometry moves the dragged edge to the pointer's coordinate and leaves the opposite edge
// in place: dragging the right edge to x 350 gives width 350 - 100 = 250. A size outside the
// limits is not clamped; that dimension keeps its previous value (x 150 would give width 50, under
// the minimum of 100, so g comes back), while a size equal to a limit is accepted (x 200 gives
// exactly 100).
TEST(AppWindowGeometry, DragMovesTheEdgeToThePointerWithinTheLimits)
{
    struct Case
    {
        Edge edge;
        QPoint p;
        QRect expected;
    };
    const QRect g(100, 100, 200, 150);
    const QSize minimum(100, 80);
    const QSize maximum(400, 300);
    // Worked rows: top-left to (250, 90) would give width 300 - 250 = 50, too narrow, so x and
    // width stay, but the height 250 - 90 = 160 is valid and the top moves to 90. Top-right to
    // (350, 240) gives width 250 but height 250 - 240 = 10, so only the right edge moves.
    // Bottom-left to (0, 1000) gives height 900, above the maximum of 300, so only the left edge
    // moves.
    const std::vector<Case> cases = {
        {Edge::ResizeEdgeRight, {350, 0}, QRect(100, 100, 250, 150)},
        // Past the minimum width: the window keeps its last valid width, the left side stays.
        {Edge::ResizeEdgeRight, {150, 0}, g},
        {Edge::ResizeEdgeRight, {200, 0}, QRect(100, 100, 100, 150)}, // exactly the minimum
        {Edge::ResizeEdgeRight, {600, 0}, g},                         // beyond the maximum
        {Edge::ResizeEdgeLeft, {50, 0}, QRect(50, 100, 250, 150)},
        {Edge::ResizeEdgeLeft, {250, 0}, g},
        {Edge::ResizeEdgeTop, {0, 0}, QRect(100, 0, 200, 250)},
        {Edge::ResizeEdgeBottom, {0, 500}, g},
        {Edge::ResizeEdgeBottom, {0, 180}, QRect(100, 100, 200, 80)},
        {Edge::ResizeEdgeBottomRight, {400, 300}, QRect(100, 100, 300, 200)},
        {Edge::ResizeEdgeTopLeft, {0, 90}, QRect(0, 90, 300, 160)},
        // A corner whose one dimension breaks a limit still moves the other.
        {Edge::ResizeEdgeTopLeft, {250, 90}, QRect(100, 90, 200, 160)},
        {Edge::ResizeEdgeTopRight, {350, 240}, QRect(100, 100, 250, 150)},
        {Edge::ResizeEdgeBottomLeft, {0, 1000}, QRect(0, 100, 300, 150)},
        {Edge::ResizeEdgeNone, {0, 0}, g},
    };
    // Compared as strings so a mismatch prints both rectangles readably.
    for (const Case& c : cases)
        EXPECT_EQ(str(CAppWindow::resizedGeometry(g, c.edge, c.p, minimum, maximum)),
                  str(c.expected))
            << "edge " << int(c.edge) << " to " << c.p.x() << "," << c.p.y();
}

// ---- screens ------------------------------------------------------------------------------

TEST(ScreenGeometry, PicksTheScreenHoldingMostOfTheRectangle)
{
    using namespace screen_geometry;
    // Two screens side by side: 1280 x 1024 at 96 dpi and 1920 x 1080 at 144 dpi, the second
    // starting at x 1280.
    const std::vector<Screen> two = {{QRect(0, 0, 1280, 1024), 96}, {QRect(1280, 0, 1920, 1080), 144}};
    const std::vector<Screen> none;
    struct Case
    {
        const std::vector<Screen>* screens;
        QRect rect;
        int index;
        bool valid;
        qreal dpi;
    };
    // The screen is the one sharing the largest area with the rectangle, the lower index on a tie;
    // a rectangle on no screen gets index 0 and that screen's dpi, but is not valid. An overlap of
    // 3 x 3 = 9 square pixels is not valid, 4 x 3 = 12 is. An empty list gives index -1, dpi 0 and
    // never a valid geometry.
    const std::vector<Case> cases = {
        {&two, QRect(1200, 0, 200, 100), 1, true, 144},    // 80x100 against 120x100
        {&two, QRect(1180, 0, 200, 100), 0, true, 96},     // a tie: the lower index
        {&two, QRect(100, 100, 50, 50), 0, true, 96},
        {&two, QRect(-5000, -5000, 10, 10), 0, false, 96}, // on no screen: the first
        {&two, QRect(-7, -7, 10, 10), 0, false, 96},       // 3 x 3 = 9 square pixels
        {&two, QRect(-6, -7, 10, 10), 0, true, 96},        // 4 x 3 = 12
        {&two, QRect(3196, 1076, 10, 10), 1, true, 144},   // 4 x 4 on the second
        {&none, QRect(0, 0, 100, 100), -1, false, 0},
    };
    // Each row is checked against all three functions.
    for (const Case& c : cases) {
        EXPECT_EQ(screenIndexFor(*c.screens, c.rect), c.index) << str(c.rect);
        EXPECT_EQ(isValidGeometry(*c.screens, c.rect), c.valid) << str(c.rect);
        EXPECT_EQ(dpiFor(*c.screens, c.rect), c.dpi) << str(c.rect);
    }
}

TEST(ScreenGeometry, CentresSizesAndIndexesOutsideTheList)
{
    using namespace screen_geometry;
    // The first screen's available area starts at y 24, so centres and tops are taken from the
    // available rectangle, not the whole screen.
    const std::vector<Screen> screens = {{QRect(0, 24, 1280, 1000), 96}, {QRect(1280, 0, 800, 600), 96}};
    EXPECT_EQ(centerOf(screens, 0), QRect(0, 24, 1280, 1000).center());
    // QRect::center uses x + width - 1: (1280 + 2079) / 2 = 1679 and (0 + 599) / 2 = 299.
    EXPECT_EQ(centerOf(screens, 1), QPoint(1679, 299));
    EXPECT_EQ(centerOrTopPosOf(screens, 0, 500), QRect(0, 24, 1280, 1000).center());
    EXPECT_EQ(centerOrTopPosOf(screens, 0, 1000), QRect(0, 24, 1280, 1000).center());
    // Taller than the available area: a window centred on the point starts at its top.
    EXPECT_EQ(centerOrTopPosOf(screens, 0, 1201), QPoint(639, 24 + 600));
    // 700 is taller than the second screen's 600, so y becomes 0 + 700 / 2 = 350.
    EXPECT_EQ(centerOrTopPosOf(screens, 1, 700), QPoint(1679, 350));
    EXPECT_EQ(availableSizeOf(screens, 1), QSize(800, 600));
    EXPECT_EQ(availableRectOf(screens, 0), QRect(0, 24, 1280, 1000));
    // A negative index or one past the end gives (0, 0), an invalid size of (-1, -1) and an empty
    // rectangle, never a lookup out of the list.
    for (int outside : {-1, 2, 100}) {
        EXPECT_EQ(centerOf(screens, outside), QPoint(0, 0));
        EXPECT_EQ(centerOrTopPosOf(screens, outside, 5000), QPoint(0, 0));
        EXPECT_EQ(availableSizeOf(screens, outside), QSize(-1, -1));
        EXPECT_TRUE(availableRectOf(screens, outside).isEmpty());
    }
}

TEST(ScreenManager, ReadsTheScreenOfTheXServer)
{
    // The test's X server has one 1280 x 1024 screen at 96 dpi (QT_FONT_DPI).
    CScreenManager manager;
    // The same rules through the manager: the single screen is 1280 x 1024, so at (1276, 1021) a
    // 10 x 10 rectangle overlaps 4 x 3 and at (1277, 1021) only 3 x 3.
    EXPECT_EQ(manager.screenIndexFromGeometry(5000, 5000, 10, 10), 0);
    EXPECT_FALSE(manager.validGeometry(5000, 5000, 10, 10));
    EXPECT_TRUE(manager.validGeometry(1276, 1021, 10, 10)); // 4 x 3
    EXPECT_FALSE(manager.validGeometry(1277, 1021, 10, 10)); // 3 x 3
    EXPECT_EQ(manager.dpiFromGeometry(0, 0, 100, 100), 96);
    EXPECT_EQ(manager.getAvailableScreenSize(0), QSize(1280, 1024));
    EXPECT_EQ(manager.getAvailableScreenSize(1), QSize(-1, -1));
    // 2000 is taller than 1024, so y is 0 + 2000 / 2 = 1000.
    EXPECT_EQ(manager.centerOrTopPosOfScreenByIndex(0, 2000), QPoint(639, 1000));
}

// ---- file dialog ----------------------------------------------------------------------

TEST(FileDialogMode, FlagsGiveModeAndAcceptMode)
{
    using namespace file_dialog_mode;
    // in and out are given as selectExisting, selectFolder, selectMultiple; out is the flags
    // modeFor settles on, which may differ from what was asked.
    struct Case
    {
        Flags in;
        QFileDialog::FileMode mode;
        QFileDialog::AcceptMode accept;
        Flags out;
        bool dirsOnly;
    };
    // Several files without selectExisting still open with AcceptOpen and come back with
    // selectExisting set, though the mode stays AnyFile. Folder mode forces selectExisting on and
    // selectMultiple off, whatever was asked.
    const std::vector<Case> cases = {
        // existing, folder, multiple
        {{true, false, false}, QFileDialog::ExistingFile, QFileDialog::AcceptOpen, {true, false, false}, false},
        {{true, false, true}, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, {true, false, true}, false},
        {{false, false, false}, QFileDialog::AnyFile, QFileDialog::AcceptSave, {false, false, false}, false},
        // several files are always existing ones
        {{false, false, true}, QFileDialog::AnyFile, QFileDialog::AcceptOpen, {true, false, true}, false},
        // a folder: one existing folder
        {{false, true, true}, QFileDialog::Directory, QFileDialog::AcceptOpen, {true, true, false}, true},
        {{true, true, false}, QFileDialog::Directory, QFileDialog::AcceptOpen, {true, true, false}, true},
    };
    for (const Case& c : cases) {
        const Mode m = modeFor(c.in);
        // Builds a three-digit name such as "001" from the input flags, so a failing row can be
        // found.
        const std::string name = std::to_string(c.in.selectExisting) + std::to_string(c.in.selectFolder) +
                                 std::to_string(c.in.selectMultiple);
        EXPECT_EQ(m.fileMode, c.mode) << name;
        EXPECT_EQ(m.acceptMode, c.accept) << name;
        EXPECT_EQ(m.flags.selectExisting, c.out.selectExisting) << name;
        EXPECT_EQ(m.flags.selectFolder, c.out.selectFolder) << name;
        EXPECT_EQ(m.flags.selectMultiple, c.out.selectMultiple) << name;
        EXPECT_EQ(m.setDirectoriesOnly, c.dirsOnly) << name;
        // Directories-only and clearing the name filters both hold only in folder mode.
        EXPECT_EQ(m.clearNameFilters, c.dirsOnly) << name;
    }
}

TEST(FileDialogMode, SuffixOfTheSelectedFilter)
{
    using namespace file_dialog_mode;
    // The suffix is taken from the pattern inside the parentheses, spaces trimmed; a bare "*", no
    // parentheses or an unclosed one give an empty suffix.
    const std::vector<std::pair<QString, QString>> suffixes = {
        {"PNG (*.png)", ".png"}, {"JPG (*.jpg)", ".jpg"}, {"JPG ( *.jpg )", ".jpg"},
        {"All files (*)", ""},   {"no pattern", ""},      {"broken (*.png", ""},
    };
    for (const auto& s : suffixes)
        EXPECT_EQ(filterSuffix(s.first), s.second) << s.first.toStdString();
    // The suffix is appended unless the name already ends with it; the match is case-sensitive, so
    // ".JPG" does not count as ".jpg".
    const std::vector<std::pair<QString, QString>> names = {
        {"/tmp/photo", "/tmp/photo.jpg"},
        {"/tmp/photo.jpg", "/tmp/photo.jpg"},
        {"/tmp/photo.JPG", "/tmp/photo.JPG.jpg"}, // the letter case counts
        {"/tmp/photo.png", "/tmp/photo.png.jpg"},
    };
    for (const auto& n : names)
        EXPECT_EQ(withSuffix(n.first, ".jpg"), n.second) << n.first.toStdString();
}

// Records the names of the dialog's change signals in the order emitted; take returns them and
// empties the list, so each check sees only the signals since the previous take.
class FileDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dialog_ = std::make_unique<CQmlQFileDialog>();
        record(&CQmlQFileDialog::selectExistingChanged, "selectExistingChanged");
        record(&CQmlQFileDialog::selectFolderChanged, "selectFolderChanged");
        record(&CQmlQFileDialog::selectMultipleChanged, "selectMultipleChanged");
        record(&CQmlQFileDialog::nameFiltersChanged, "nameFiltersChanged");
        record(&CQmlQFileDialog::fileModeChanged, "fileModeChanged");
    }
    void record(void (CQmlQFileDialog::*signal)(), const std::string& name)
    {
        // The name is captured by value; the connection lasts as long as the dialog, which the
        // fixture owns.
        QObject::connect(dialog_.get(), signal, [this, name] { signals_.push_back(name); });
    }
    std::vector<std::string> take()
    {
        auto taken = signals_;
        signals_.clear();
        return taken;
    }

    std::unique_ptr<CQmlQFileDialog> dialog_;
    std::vector<std::string> signals_;
};

using Signals = std::vector<std::string>;

TEST_F(FileDialogTest, SaveDialogBecomesAnOpenDialogForOneExistingFile)
{
    // The selectExistingChanged emitted here shows a new dialog starts with selectExisting true;
    // the calls below that emit nothing show selectFolder and selectMultiple start false.
    dialog_->setSelectExisting(false);
    EXPECT_EQ(take(), (Signals{"selectExistingChanged", "fileModeChanged"}));
    EXPECT_EQ(dialog_->dialog()->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(dialog_->dialog()->acceptMode(), QFileDialog::AcceptSave);

    dialog_->setSelectExisting(true);
    EXPECT_EQ(take(), (Signals{"selectExistingChanged", "fileModeChanged"}));
    EXPECT_EQ(dialog_->dialog()->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog_->dialog()->acceptMode(), QFileDialog::AcceptOpen);

    // Setting a property to the value it holds emits no signal.
    dialog_->setSelectExisting(true); // unchanged: nothing
    dialog_->setSelectFolder(false);
    dialog_->setSelectMultiple(false);
    EXPECT_EQ(take(), Signals{});
}

TEST_F(FileDialogTest, FolderModeDropsMultipleAndTheFilters)
{
    dialog_->setNameFilters({"PNG (*.png)"});
    dialog_->setSelectMultiple(true);
    take();
    // Entering folder mode turns selectMultiple off without selectMultipleChanged, while clearing
    // the filters emits nameFiltersChanged, and selectExisting is forced on.
    dialog_->setSelectFolder(true);
    // selectMultiple falls silently; the filters' change is announced.
    EXPECT_EQ(take(), (Signals{"selectFolderChanged", "nameFiltersChanged", "fileModeChanged"}));
    EXPECT_FALSE(dialog_->selectMultiple());
    EXPECT_TRUE(dialog_->selectExisting());
    EXPECT_EQ(dialog_->dialog()->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog_->dialog()->testOption(QFileDialog::ShowDirsOnly));
    // Leaving folder mode clears ShowDirsOnly; with selectExisting still on and selectMultiple off
    // the mode becomes ExistingFile.
    dialog_->setSelectFolder(false);
    EXPECT_FALSE(dialog_->dialog()->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(dialog_->dialog()->fileMode(), QFileDialog::ExistingFile);
}

TEST_F(FileDialogTest, NewFiltersKeepASelectionThatDiffersOnlyInLetterCase)
{
    dialog_->setNameFilters({"png (*.PNG)", "jpg (*.JPG)"});
    dialog_->setSelectedNameFilter("jpg (*.JPG)");
    ASSERT_EQ(dialog_->selectedNameFilter(), "jpg (*.JPG)");
    take();

    // The old selection matches a new filter except in letter case, so it stays selected in the
    // new list's spelling.
    dialog_->setNameFilters({"PNG (*.png)", "JPG (*.jpg)"});
    EXPECT_EQ(take(), Signals{"nameFiltersChanged"});
    EXPECT_EQ(dialog_->nameFilters(), (QStringList{"PNG (*.png)", "JPG (*.jpg)"}));
    EXPECT_EQ(dialog_->selectedNameFilter(), "JPG (*.jpg)");

    // A selection the new list lacks gives way to the list's first filter.
    dialog_->setNameFilters({"BMP (*.bmp)", "GIF (*.gif)"});
    EXPECT_EQ(dialog_->selectedNameFilter(), "BMP (*.bmp)");
}

TEST_F(FileDialogTest, FileUrlGetsTheSelectedFiltersSuffix)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    dialog_->setSelectExisting(false);
    dialog_->setNameFilters({"PNG (*.png)", "JPG (*.jpg)"});
    dialog_->setSelectedNameFilter("JPG (*.jpg)");
    dialog_->setFolder(dir.path());
    // The folder comes back as an absolute path.
    EXPECT_EQ(dialog_->folder(), QDir(dir.path()).absolutePath());
    // Empty until a file is selected.
    EXPECT_TRUE(dialog_->fileUrl().isEmpty());
    const std::vector<std::pair<QString, QString>> cases = {
        {"door", "door.jpg"}, {"door.jpg", "door.jpg"}, {"door.JPG", "door.JPG.jpg"}};
    for (const auto& c : cases) {
        // Each selection gets the selected JPG filter's suffix by the same case-sensitive rule as
        // withSuffix.
        dialog_->dialog()->selectFile(dir.filePath(c.first));
        EXPECT_EQ(dialog_->fileUrl(), QUrl::fromLocalFile(dir.filePath(c.second)))
            << c.first.toStdString();
    }
}

TEST_F(FileDialogTest, StayOnTopAndBottomHintsExcludeEachOther)
{
    // The two hints exclude each other: on sets the top hint and clears the bottom one, and off
    // sets the bottom hint rather than clearing both.
    dialog_->setStayOnTopFlag(true);
    EXPECT_TRUE(dialog_->dialog()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog_->dialog()->windowFlags() & Qt::WindowStaysOnBottomHint);
    dialog_->setStayOnTopFlag(false);
    EXPECT_FALSE(dialog_->dialog()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(dialog_->dialog()->windowFlags() & Qt::WindowStaysOnBottomHint);
}

// ---- a real window on the X server -----------------------------------------------------------

// A QML AppWindow with a mouse area over its whole content that counts the presses it gets.
class AppWindowEventTest : public ::testing::Test
{
protected:
    // Registered once for the suite, so the QML in SetUp can import windows 1.0 and make an
    // AppWindow.
    static void SetUpTestSuite() { qmlRegisterType<CAppWindow>("windows", 1, 0, "AppWindow"); }

    // The window is frameless and its MouseArea covers the whole content, so presses counts every
    // press that reaches the content rather than starting a resize.
    void SetUp() override
    {
        QQmlComponent component(&engine_);
        component.setData("import QtQuick 2.15\n"
                          "import windows 1.0\n"
                          "AppWindow {\n"
                          "    property int presses: 0\n"
                          "    flags: Qt.FramelessWindowHint | Qt.Window\n"
                          "    color: \"white\"\n"
                          "    MouseArea { anchors.fill: parent; onPressed: presses++ }\n"
                          "}\n",
                          QUrl());
        // qobject_cast gives null if the root object is not a CAppWindow, and the assertion then
        // prints the component's error; window_ owns what was created.
        window_.reset(qobject_cast<CAppWindow*>(component.create()));
        ASSERT_TRUE(window_) << component.errorString().toStdString();
        // finished_ counts the resizes that ended.
        QObject::connect(window_.get(), &CAppWindow::windowResizeFinished, [this] { ++finished_; });
    }

    // The window is destroyed first. A resize sets an override cursor and a failed test can leave
    // it set; since override cursors stack, restoring until none remain keeps one test's cursor
    // out of the next.
    void TearDown() override
    {
        window_.reset();
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }

    // The limits are set before the geometry so the requested size is accepted, and the wait
    // ensures the window really has that geometry before any mouse events, as the X server applies
    // it later.
    void showAt(const QRect& geometry, const QSize& minimum, const QSize& maximum)
    {
        window_->setMinimumSize(minimum);
        window_->setMaximumSize(maximum);
        window_->setGeometry(geometry);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ASSERT_TRUE(gui_test::waitFor([&] { return window_->geometry() == geometry; }))
            << str(window_->geometry());
    }

    int presses() const { return window_->property("presses").toInt(); }
    // BitmapCursor is the value returned when no override cursor is set.
    Qt::CursorShape overrideShape() const
    {
        const QCursor* c = QGuiApplication::overrideCursor();
        return c ? c->shape() : Qt::BitmapCursor; // BitmapCursor: none set
    }

    QQmlEngine engine_;
    std::unique_ptr<CAppWindow> window_;
    int finished_ = 0;
};

TEST_F(AppWindowEventTest, DragOfTheRightEdgeResizesWithinTheLimitsAndEndsOnRelease)
{
    showAt(QRect(200, 200, 300, 200), QSize(100, 100), QSize(800, 600));
    ASSERT_TRUE(window_->isResizable());

    // Local x 299 of a window 300 wide at x 200 is global 499, within the 6-pixel band of the
    // right edge at 500, so the press starts a resize and no press reaches the content.
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, QPoint(299, 100)); // global 499
    EXPECT_EQ(presses(), 0) << "the press starting a resize reaches no content";
    EXPECT_EQ(overrideShape(), Qt::SizeHorCursor);

    QTest::mouseMove(window_.get(), QPoint(349, 100)); // right edge to global 549
    // Local 349 is global 549, so the right edge moves there and the width becomes 549 - 200 =
    // 349.
    EXPECT_TRUE(gui_test::waitFor([&] { return window_->width() == 349; })) << window_->width();
    // Past the minimum width: the window stays at its last valid width, the left side stays.
    QTest::mouseMove(window_.get(), QPoint(-150, 100));
    // Gives a resize that should not happen time to arrive before the geometry is checked.
    QTest::qWait(50);
    EXPECT_EQ(str(window_->geometry()), str(QRect(200, 200, 349, 200)));
    EXPECT_EQ(finished_, 0);

    // The release ends the resize: one windowResizeFinished, and the override cursor is removed.
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, QPoint(348, 100));
    EXPECT_EQ(finished_, 1);
    EXPECT_EQ(overrideShape(), Qt::BitmapCursor) << "the override cursor is restored";
    EXPECT_EQ(presses(), 0);

    // A press inside goes to the content.
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(150, 100));
    EXPECT_EQ(presses(), 1);
    EXPECT_EQ(finished_, 1);
}

TEST_F(AppWindowEventTest, CornerDragMovesBothEdgesAndTheCursorFollowsTheEdges)
{
    showAt(QRect(200, 200, 300, 200), QSize(100, 100), QSize(800, 600));
    // Hovering only changes the window's own cursor; the override cursor is set once a press
    // starts a resize.
    QTest::mouseMove(window_.get(), QPoint(150, 100));
    EXPECT_EQ(window_->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(window_.get(), QPoint(2, 100));
    EXPECT_EQ(window_->cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(window_.get(), QPoint(2, 2));
    EXPECT_EQ(window_->cursor().shape(), Qt::SizeFDiagCursor);

    QTest::mousePress(window_.get(), Qt::LeftButton, {}, QPoint(2, 2)); // global 202,202
    EXPECT_EQ(overrideShape(), Qt::SizeFDiagCursor);
    // Local (-48, -28) is global (152, 172): the left edge moves there, giving width 500 - 152 =
    // 348 and height 400 - 172 = 228, while the right and bottom edges stay.
    QTest::mouseMove(window_.get(), QPoint(-48, -28)); // to global 152,172
    EXPECT_TRUE(gui_test::waitFor([&] { return window_->geometry() == QRect(152, 172, 348, 228); }))
        << str(window_->geometry());
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, QPoint(0, 0));
    EXPECT_EQ(finished_, 1);
    EXPECT_EQ(presses(), 0);
}

TEST_F(AppWindowEventTest, FixedSizeOrMaximisedWindowPassesEdgePressesToItsContent)
{
    // With equal minimum and maximum the window is not resizable, so an edge press reaches the
    // content and the drag changes nothing.
    showAt(QRect(200, 200, 300, 200), QSize(300, 200), QSize(300, 200));
    EXPECT_FALSE(window_->isResizable());
    QTest::mouseMove(window_.get(), QPoint(1, 100));
    EXPECT_EQ(window_->cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, QPoint(1, 100));
    QTest::mouseMove(window_.get(), QPoint(-50, 100));
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, QPoint(-50, 100));
    EXPECT_EQ(presses(), 1);
    EXPECT_EQ(finished_, 0);
    EXPECT_EQ(window_->geometry(), QRect(200, 200, 300, 200));

    // Limits apart again: resizable, but a maximised window does not resize from its edges.
    window_->setMaximumSize(QSize(1280, 1024));
    EXPECT_TRUE(window_->isResizable());
    // Maximised, the window is resizable again by its limits, yet a press at the edge still goes
    // to the content, giving the second press.
    window_->showMaximized();
    ASSERT_TRUE(gui_test::waitFor([&] { return window_->windowStates() & Qt::WindowMaximized; }));
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, QPoint(1, 100));
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, QPoint(1, 100));
    EXPECT_EQ(presses(), 2);
    EXPECT_EQ(finished_, 0);
}

TEST_F(AppWindowEventTest, PropertiesNotifyOnlyOnChangeAndTheDialogFlagSetsTheType)
{
    int margins = 0;
    int titles = 0;
    QObject::connect(window_.get(), &CAppWindow::edgeResizeMarginChanged, [&] { ++margins; });
    QObject::connect(window_.get(), &CAppWindow::customWindowTitleChanged, [&] { ++titles; });
    // The margin starts at 6; setting the value it already holds emits nothing, so three calls
    // give one signal.
    EXPECT_EQ(window_->edgeResizeMargin(), 6);
    window_->setEdgeResizeMargin(6);
    window_->setEdgeResizeMargin(9);
    window_->setEdgeResizeMargin(9);
    // The custom title also becomes the window's title; the same value again emits nothing.
    window_->setCustomWindowTitle("Orvy");
    window_->setCustomWindowTitle("Orvy");
    EXPECT_EQ(margins, 1);
    EXPECT_EQ(titles, 1);
    EXPECT_EQ(window_->title(), "Orvy");

    // The dialog flag changes only the window-type bits, keeping FramelessWindowHint; clearing it
    // gives the type Widget, not the Window the QML set.
    window_->setDialogFlag(true);
    EXPECT_EQ(window_->flags() & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(window_->flags() & Qt::FramelessWindowHint);
    window_->setDialogFlag(false);
    EXPECT_EQ(window_->flags() & Qt::WindowType_Mask, Qt::Widget);
    EXPECT_TRUE(window_->flags() & Qt::FramelessWindowHint);
}

} // namespace
