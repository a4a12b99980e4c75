#pragma once
// Geometry helpers over the screens for placing windows and choosing the display scale. Every
// operation reads the screens at the time of the call (device-independent pixels of the
// virtual desktop, each screen's available geometry) and takes indexes into
// QGuiApplication::screens(). The arithmetic lives in free functions over plain values.
// GUI thread only.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

class QScreen;

namespace screen_geometry {

struct Screen
{
    QRect available; // available geometry
    qreal dpi = 0;   // logical dots per inch
};

// The screen holding the largest part of the rectangle, the lower index on a tie; 0 when no
// screen intersects it; -1 only without screens.
int screenIndexFor(const std::vector<Screen>& screens, const QRect& rect);
// True when some screen holds more than 10 square pixels of the rectangle.
bool isValidGeometry(const std::vector<Screen>& screens, const QRect& rect);
// The dpi of screenIndexFor's screen; 0 without screens.
qreal dpiFor(const std::vector<Screen>& screens, const QRect& rect);
// The centre of the screen's available area; (0, 0) for an index outside the list.
QPoint centerOf(const std::vector<Screen>& screens, int index);
// The centre, except that for a window taller than the available area the y is the top of
// that area plus half the window, so a window centred on it starts at the top.
QPoint centerOrTopPosOf(const std::vector<Screen>& screens, int index, int windowHeight);
// The available size; -1 x -1 for an index outside the list.
QSize availableSizeOf(const std::vector<Screen>& screens, int index);
// The available geometry; empty for an index outside the list.
QRect availableRectOf(const std::vector<Screen>& screens, int index);

// The screens of the running application, in QGuiApplication::screens() order.
std::vector<Screen> currentScreens();

} // namespace screen_geometry

class CScreenManager : public QObject
{
    Q_OBJECT

public:
    explicit CScreenManager(QObject* parent = nullptr);

    Q_INVOKABLE qreal dpiFromGeometry(int x, int y, int width, int height) const;
    Q_INVOKABLE int screenIndexFromGeometry(int x, int y, int width, int height) const;
    Q_INVOKABLE bool validGeometry(int x, int y, int width, int height) const;
    Q_INVOKABLE QPoint centerOfScreenByIndex(int index) const;
    Q_INVOKABLE QPoint centerOrTopPosOfScreenByIndex(int index, int windowHeight) const;
    Q_INVOKABLE QSize getAvailableScreenSize(int index) const;
    Q_INVOKABLE QRect getAvailableScreenBoundingRect(int index) const;

signals:
    void availableScreensChanged();
    void virtualGeometryChanged();

public slots:
    void onScreenAdded(QScreen* pScreen);
    void onVirtualGeometryChanged(QRect rect);
};
