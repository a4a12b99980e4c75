/*
 * Maps window rectangles to screens by how much of each rectangle lies in each screen's available
 * geometry, and answers QML's placement questions through CScreenManager. Each invokable method
 * takes a fresh snapshot with currentScreens and passes it to a free function over plain values,
 * so no screen data is cached between calls. The manager keeps only its connections, which forward
 * screen-added and virtual-geometry changes as its own signals.
 */
#include "screen_manager.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdint>

namespace screen_geometry {

namespace {

std::int64_t overlapArea(const QRect& a, const QRect& b)
{
    const QRect overlap = a.intersected(b);
    if (overlap.isEmpty())
        return 0;
    // Widening before the multiply keeps large rectangles, such as 50000 x 50000, from overflowing
    // int.
    return std::int64_t(overlap.width()) * overlap.height();
}

bool inRange(const std::vector<Screen>& screens, int index)
{
    return index >= 0 && std::size_t(index) < screens.size();
}

// The index of the largest overlap (-1 without screens) and its area.
std::pair<int, std::int64_t> largestOverlap(const std::vector<Screen>& screens, const QRect& rect)
{
    int index = -1;
    // Starting below zero lets a zero overlap still win, so the first screen is chosen when none
    // intersects; the strict comparison keeps the lower index on a tie.
    std::int64_t best = -1;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const std::int64_t area = overlapArea(screens[i].available, rect);
        if (area > best) {
            best = area;
            index = int(i);
        }
    }
    return {index, best};
}

} // namespace

int screenIndexFor(const std::vector<Screen>& screens, const QRect& rect)
{
    return largestOverlap(screens, rect).first;
}

bool isValidGeometry(const std::vector<Screen>& screens, const QRect& rect)
{
    // A 3 x 3 rectangle (9 square pixels) on one screen fails and an 11 x 1 one passes; without
    // screens the area is -1 and the result is false.
    return largestOverlap(screens, rect).second > 10;
}

qreal dpiFor(const std::vector<Screen>& screens, const QRect& rect)
{
    const int index = screenIndexFor(screens, rect);
    // An index of -1 only occurs without screens, and 0 is returned in place of a dpi.
    return index < 0 ? 0 : screens[std::size_t(index)].dpi;
}

QPoint centerOf(const std::vector<Screen>& screens, int index)
{
    return inRange(screens, index) ? screens[std::size_t(index)].available.center() : QPoint(0, 0);
}

QPoint centerOrTopPosOf(const std::vector<Screen>& screens, int index, int windowHeight)
{
    if (!inRange(screens, index))
        return QPoint(0, 0);
    const QRect& area = screens[std::size_t(index)].available;
    QPoint point = area.center();
    if (area.height() < windowHeight)
        point.setY(area.top() + windowHeight / 2);
    return point;
}

QSize availableSizeOf(const std::vector<Screen>& screens, int index)
{
    return inRange(screens, index) ? screens[std::size_t(index)].available.size() : QSize(-1, -1);
}

QRect availableRectOf(const std::vector<Screen>& screens, int index)
{
    return inRange(screens, index) ? screens[std::size_t(index)].available : QRect();
}

std::vector<Screen> currentScreens()
{
    std::vector<Screen> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.push_back({screen->availableGeometry(), screen->logicalDotsPerInch()});
    return screens;
}

} // namespace screen_geometry

using namespace screen_geometry;

CScreenManager::CScreenManager(QObject* parent) : QObject(parent)
{
    // Without a primary screen no virtual-geometry connection is made, and virtualGeometryChanged
    // is never emitted.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        connect(primary, &QScreen::virtualGeometryChanged, this,
                &CScreenManager::onVirtualGeometryChanged);
    // The cast fails when the application object is only a QCoreApplication, and then screenAdded
    // is not forwarded.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::screenAdded, this, &CScreenManager::onScreenAdded);
}

qreal CScreenManager::dpiFromGeometry(int x, int y, int width, int height) const
{
    return dpiFor(currentScreens(), QRect(x, y, width, height));
}

int CScreenManager::screenIndexFromGeometry(int x, int y, int width, int height) const
{
    return screenIndexFor(currentScreens(), QRect(x, y, width, height));
}

bool CScreenManager::validGeometry(int x, int y, int width, int height) const
{
    return isValidGeometry(currentScreens(), QRect(x, y, width, height));
}

QPoint CScreenManager::centerOfScreenByIndex(int index) const
{
    return centerOf(currentScreens(), index);
}

QPoint CScreenManager::centerOrTopPosOfScreenByIndex(int index, int windowHeight) const
{
    return centerOrTopPosOf(currentScreens(), index, windowHeight);
}

QSize CScreenManager::getAvailableScreenSize(int index) const
{
    return availableSizeOf(currentScreens(), index);
}

QRect CScreenManager::getAvailableScreenBoundingRect(int index) const
{
    return availableRectOf(currentScreens(), index);
}

void CScreenManager::onScreenAdded(QScreen*)
{
    emit availableScreensChanged();
}

void CScreenManager::onVirtualGeometryChanged(QRect)
{
    emit virtualGeometryChanged();
}
