#pragma once
// The window class of every application window: a QQuickWindow that resizes from its edges
// (the QML draws no platform frame), carries its title as a property and can be made a
// dialog; it keeps its dialogs (the windows transient for it) above itself on any desktop.
// A press inside the band of edgeResizeMargin pixels along an edge of a resizable window
// (minimum size differs from maximum size) in normal state starts a resize; the drag moves
// that edge, or both edges of a corner, to the pointer within the size limits; the release
// ends it with windowResizeFinished(). The hit test and the drag step are static functions
// over plain values. GUI thread only.

#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <QString>

class CAppWindow : public QQuickWindow
{
    Q_OBJECT
    Q_PROPERTY(int edgeResizeMargin READ edgeResizeMargin WRITE setEdgeResizeMargin NOTIFY
                   edgeResizeMarginChanged)
    Q_PROPERTY(QString customWindowTitle READ customWindowTitle WRITE setCustomWindowTitle NOTIFY
                   customWindowTitleChanged)

public:
    enum ResizeEdge {
        ResizeEdgeNone = 0,
        ResizeEdgeLeft = 1,
        ResizeEdgeRight = 2,
        ResizeEdgeTop = 3,
        ResizeEdgeBottom = 4,
        ResizeEdgeTopLeft = 5,
        ResizeEdgeTopRight = 6,
        ResizeEdgeBottomLeft = 7,
        ResizeEdgeBottomRight = 8,
    };
    Q_ENUM(ResizeEdge)

    explicit CAppWindow(QWindow* parent = nullptr);

    int edgeResizeMargin() const { return edgeResizeMargin_; }
    void setEdgeResizeMargin(int margin);
    QString customWindowTitle() const { return title(); }
    void setCustomWindowTitle(const QString& title);
    bool isResizable() const { return resizable_; }

    Q_INVOKABLE void setTransientParentWindow(CAppWindow* parent);
    Q_INVOKABLE void setDialogFlag(bool dialogFlag);
    Q_INVOKABLE void setWindowIcon(QString resourceString);
    Q_INVOKABLE void validateWindowPosition();

    // A window manager keeps the windows transient for a window (its dialogs) above it. On an
    // X server without one the program does so itself: else a window raised or shown after
    // its dialog covers it, and a modal dialog blocks a window from below it, unseen.
    // raiseWithDialogs raises the window, then each of its visible dialogs and theirs in turn;
    // keepDialogsAbove raises only the dialogs (a window that was just shown lies on top).
    Q_INVOKABLE void raiseWithDialogs();
    Q_INVOKABLE void keepDialogsAbove();
    // Activates the window, or the topmost of its visible modal dialogs, which blocks it.
    Q_INVOKABLE void activateWithDialogs();

    // The edge band under the global point p of a window with geometry g (left L, top T,
    // width W, height H): corners first, then left, right, top, bottom; none for a negative
    // margin or a point outside every band.
    static ResizeEdge resizeEdgeAt(const QRect& g, const QPoint& p, int margin);
    // The geometry after the dragged edge (or both edges of a corner) took the pointer's
    // coordinate; a dimension that would leave [minimum, maximum] keeps its old sides.
    static QRect resizedGeometry(const QRect& g, ResizeEdge edge, const QPoint& p,
                                 const QSize& minimum, const QSize& maximum);
    static Qt::CursorShape cursorShapeFor(ResizeEdge edge);

signals:
    void edgeResizeMarginChanged();
    void windowResizeFinished();
    void customWindowTitleChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void updateResizable();
    bool mayResize() const;
    void resizeToGlobalPos(const QPoint& p);

    int edgeResizeMargin_ = 6;
    ResizeEdge cursorEdge_ = ResizeEdgeNone;
    ResizeEdge resizeEdge_ = ResizeEdgeNone;
    bool resizable_ = false;
};
