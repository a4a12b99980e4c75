/*
 * Implements the application window's edge resizing, its title property, its dialog flag and the
 * stacking of its dialogs. The constructor ties resizable_ to every change of the minimum or
 * maximum size. The mouse handlers then run a press-drag-release cycle: a press in an edge band
 * records resizeEdge_ and pushes an override cursor, each move applies resizedGeometry, and the
 * release clears the edge, pops the cursor and emits windowResizeFinished. Outside a drag, moves
 * only update the hover cursor through cursorEdge_.
 */
#include "app_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QList>
#include <QMouseEvent>

CAppWindow::CAppWindow(QWindow* parent) : QQuickWindow(parent)
{
    connect(this, &QWindow::minimumWidthChanged, this, &CAppWindow::updateResizable);
    connect(this, &QWindow::minimumHeightChanged, this, &CAppWindow::updateResizable);
    connect(this, &QWindow::maximumWidthChanged, this, &CAppWindow::updateResizable);
    connect(this, &QWindow::maximumHeightChanged, this, &CAppWindow::updateResizable);
    // Sets the first value, since the connections above only react to later changes of the limits.
    updateResizable();
}

void CAppWindow::setEdgeResizeMargin(int margin)
{
    // An unchanged margin emits nothing, so bindings on edgeResizeMargin are not re-evaluated.
    if (margin == edgeResizeMargin_)
        return;
    edgeResizeMargin_ = margin;
    emit edgeResizeMarginChanged();
}

void CAppWindow::setCustomWindowTitle(const QString& newTitle)
{
    // Compares with the window's current title, so setting the same title emits no change signal.
    if (newTitle == title())
        return;
    setTitle(newTitle);
    emit customWindowTitleChanged();
}

void CAppWindow::setTransientParentWindow(CAppWindow* parent)
{
    setTransientParent(parent);
}

void CAppWindow::setDialogFlag(bool dialogFlag)
{
    const Qt::WindowFlags typeBits(Qt::Dialog); // Window | the dialog bit
    // Other flag bits stay as they are.
    setFlags(dialogFlag ? flags() | typeBits : flags() & ~typeBits);
}

void CAppWindow::setWindowIcon(QString resourceString)
{
    setIcon(QIcon(resourceString));
}

void CAppWindow::validateWindowPosition() {}

namespace {

// The visible windows transient for `window`, directly or through one another, each after the
// window it is transient for.
QList<QWindow*> visibleDialogsOf(const QWindow* window)
{
    QList<QWindow*> dialogs;
    const QList<QWindow*> windows = QGuiApplication::topLevelWindows();
    // Breadth first: a dialog's own dialogs come after it. A window met again (transient
    // parents that form a ring) is not taken twice.
    QList<const QWindow*> owners{window};
    // An index loop, because owners grows while it is walked. Example: B transient for this
    // window, C transient for B: i=0 adds B, i=1 adds C, and the result is [B, C].
    for (int i = 0; i < owners.size(); ++i) {
        for (QWindow* candidate : windows) {
            if (candidate == window || !candidate->isVisible()
                || candidate->transientParent() != owners.at(i) || dialogs.contains(candidate))
                continue;
            dialogs << candidate;
            owners << candidate;
        }
    }
    return dialogs;
}

} // namespace

void CAppWindow::raiseWithDialogs()
{
    // Raising the window first, then its dialogs, leaves the dialogs above it.
    raise();
    keepDialogsAbove();
}

void CAppWindow::keepDialogsAbove()
{
    for (QWindow* dialog : visibleDialogsOf(this))
        dialog->raise();
}

void CAppWindow::activateWithDialogs()
{
    QWindow* target = this;
    // The last modal dialog in breadth-first order wins, so a modal dialog's own modal dialog is
    // chosen over its owner.
    for (QWindow* dialog : visibleDialogsOf(this)) {
        if (dialog->modality() != Qt::NonModal)
            target = dialog;
    }
    target->requestActivate();
}

void CAppWindow::updateResizable()
{
    // With equal limits, e.g. minimum and maximum both 400x300, the window does not resize from
    // its edges.
    resizable_ = minimumSize() != maximumSize();
}

bool CAppWindow::mayResize() const
{
    // WindowActive is masked out, so an active normal window may still resize; a maximized,
    // minimized or full-screen one may not.
    const Qt::WindowStates states = windowStates() & ~Qt::WindowStates(Qt::WindowActive);
    return resizable_ && states == Qt::WindowNoState;
}

CAppWindow::ResizeEdge CAppWindow::resizeEdgeAt(const QRect& g, const QPoint& p, int margin)
{
    // A margin of 0 still matches points lying exactly on an edge.
    if (margin < 0)
        return ResizeEdgeNone;
    const int left = g.x();
    const int top = g.y();
    // One past QRect::right(). Example: g=(100,50,200x100), margin 6: right=300, so p=(297,52)
    // lies in the right band (294..300) and the top band (50..56) and gives ResizeEdgeTopRight.
    const int right = g.x() + g.width();
    const int bottom = g.y() + g.height();
    const bool nearLeft = left <= p.x() && p.x() <= left + margin;
    const bool nearRight = right - margin <= p.x() && p.x() <= right;
    const bool nearTop = top <= p.y() && p.y() <= top + margin;
    const bool nearBottom = bottom - margin <= p.y() && p.y() <= bottom;
    // Corners are tested first, so a point in two bands gets the diagonal edge.
    if (nearTop && nearLeft)
        return ResizeEdgeTopLeft;
    if (nearTop && nearRight)
        return ResizeEdgeTopRight;
    if (nearBottom && nearLeft)
        return ResizeEdgeBottomLeft;
    if (nearBottom && nearRight)
        return ResizeEdgeBottomRight;
    if (nearLeft)
        return ResizeEdgeLeft;
    if (nearRight)
        return ResizeEdgeRight;
    if (nearTop)
        return ResizeEdgeTop;
    if (nearBottom)
        return ResizeEdgeBottom;
    return ResizeEdgeNone;
}

QRect CAppWindow::resizedGeometry(const QRect& g, ResizeEdge edge, const QPoint& p,
                                  const QSize& minimum, const QSize& maximum)
{
    const int oldLeft = g.x();
    const int oldTop = g.y();
    const int oldRight = g.x() + g.width();
    const int oldBottom = g.y() + g.height();
    int left = oldLeft;
    int top = oldTop;
    int right = oldRight;
    int bottom = oldBottom;
    switch (edge) {
    case ResizeEdgeLeft: left = p.x(); break;
    case ResizeEdgeRight: right = p.x(); break;
    case ResizeEdgeTop: top = p.y(); break;
    case ResizeEdgeBottom: bottom = p.y(); break;
    case ResizeEdgeTopLeft: top = p.y(); left = p.x(); break;
    case ResizeEdgeTopRight: top = p.y(); right = p.x(); break;
    case ResizeEdgeBottomLeft: bottom = p.y(); left = p.x(); break;
    case ResizeEdgeBottomRight: bottom = p.y(); right = p.x(); break;
    case ResizeEdgeNone: break;
    }
    // Each dimension is checked on its own, so in a corner drag the width may hold while the
    // height follows. Example: g=(100,50,200x100), Left dragged to x=250: width 50 is below a
    // minimum of 120, so left returns to 100.
    const int width = right - left;
    if (width < minimum.width() || width > maximum.width()) {
        // An unchanged left side means the right side was dragged, so that side is put back.
        if (left == oldLeft)
            right = oldRight;
        else
            left = oldLeft;
    }
    const int height = bottom - top;
    if (height < minimum.height() || height > maximum.height()) {
        if (top == oldTop)
            bottom = oldBottom;
        else
            top = oldTop;
    }
    return QRect(left, top, right - left, bottom - top);
}

Qt::CursorShape CAppWindow::cursorShapeFor(ResizeEdge edge)
{
    switch (edge) {
    case ResizeEdgeLeft:
    case ResizeEdgeRight: return Qt::SizeHorCursor;
    case ResizeEdgeTop:
    case ResizeEdgeBottom: return Qt::SizeVerCursor;
    case ResizeEdgeTopLeft:
    case ResizeEdgeBottomRight: return Qt::SizeFDiagCursor;
    case ResizeEdgeTopRight:
    case ResizeEdgeBottomLeft: return Qt::SizeBDiagCursor;
    case ResizeEdgeNone: break;
    }
    return Qt::ArrowCursor;
}

void CAppWindow::resizeToGlobalPos(const QPoint& p)
{
    const QRect current = geometry();
    const QRect wanted = resizedGeometry(current, resizeEdge_, p, minimumSize(), maximumSize());
    if (wanted != current)
        setGeometry(wanted);
}

void CAppWindow::mousePressEvent(QMouseEvent* event)
{
    // Without a resizable normal-state window, every press goes to the content.
    if (mayResize()) {
        resizeEdge_ = resizeEdgeAt(geometry(), event->globalPos(), edgeResizeMargin_);
        if (resizeEdge_ != ResizeEdgeNone) {
            // The override cursor keeps the edge's shape while the pointer leaves the band during
            // the drag; mouseReleaseEvent pops it.
            QGuiApplication::setOverrideCursor(QCursor(cursorShapeFor(resizeEdge_)));
            event->accept();
            return;
        }
    }
    QQuickWindow::mousePressEvent(event);
}

void CAppWindow::mouseMoveEvent(QMouseEvent* event)
{
    // During a drag, moves resize only and never reach the content.
    if (resizeEdge_ != ResizeEdgeNone) {
        resizeToGlobalPos(event->globalPos());
        event->accept();
        return;
    }
    // The content first: Qt Quick sets the cursor of the item under the pointer when that item
    // changes, which must not undo the edge's cursor.
    QQuickWindow::mouseMoveEvent(event);
    if (mayResize()) {
        const ResizeEdge edge = resizeEdgeAt(geometry(), event->globalPos(), edgeResizeMargin_);
        if (edge != cursorEdge_ || (edge != ResizeEdgeNone && cursor().shape() != cursorShapeFor(edge))) {
            cursorEdge_ = edge;
            setCursor(QCursor(cursorShapeFor(edge)));
        }
    }
}

void CAppWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a release that ends a drag pops the cursor pushed at the press, keeping the override
    // stack balanced.
    if (resizeEdge_ != ResizeEdgeNone) {
        resizeEdge_ = ResizeEdgeNone;
        QGuiApplication::restoreOverrideCursor();
        emit windowResizeFinished();
        event->accept();
        return;
    }
    QQuickWindow::mouseReleaseEvent(event);
}
