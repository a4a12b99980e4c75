/*
 * Grabs a window's pixels once its image has settled and compares them with a stored reference
 * PNG, pixel by pixel, within a per-channel tolerance and outside masked rectangles.
 * matchesScreenshot drives the path: grabStable parks the pointer, waits for a Qt Quick window to
 * swap a fresh frame, then grabs until two grabs in a row are equal. With KVO_UPDATE_SCREENSHOTS=1
 * the result rewrites the reference; otherwise it goes to compareImages. On a mismatch the grab
 * and a diff image go to KVO_SCREENSHOT_FAILURES when that is set, and the message tells a missing
 * reference, a size mismatch and too many differing pixels apart.
 */
#include <gui_test/gui_test.h>
#include <gui_test/screenshot.h>

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <cstring>

namespace gui_test {

namespace {

// An unset variable gives a null QString, which isEmpty() treats like an empty one, so callers
// only test isEmpty().
QString envPath(const char* name)
{
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

// Only the exact value "1" asks for rewriting; "true", "yes" or "0" leave the references
// untouched.
bool updateRequested()
{
    const char* value = std::getenv("KVO_UPDATE_SCREENSHOTS");
    return value && std::strcmp(value, "1") == 0;
}

// A pixel is masked when any rectangle contains it; overlapping masks count once. The scan runs
// over every mask for every pixel.
bool masked(const QVector<QRect>& masks, int x, int y)
{
    for (const QRect& mask : masks)
        if (mask.contains(x, y))
            return true;
    return false;
}

// Moves the pointer to a corner of the screen outside the window, so no hover state and no
// cursor shape reaches the grab.
void parkPointer(QWindow* window)
{
    QScreen* screen = window->screen();
    const QRect area = screen->geometry();
    const QRect frame = window->frameGeometry();
    // Corners are tried in this order. A window that covers the whole screen contains all four,
    // and then the pointer stays where it is.
    for (const QPoint& corner : {area.bottomRight(), area.topLeft(), area.topRight(), area.bottomLeft()}) {
        if (!frame.contains(corner)) {
            QCursor::setPos(screen, corner);
            return;
        }
    }
}

QImage grabOnce(QWindow* window)
{
    // Window id 0 grabs the screen itself over the window's geometry, so whatever covers the
    // window at that moment is captured as well. Converting to RGB32 makes each grab the same
    // format, so two grabs compare by their pixels.
    const QRect g = window->geometry();
    return window->screen()
        ->grabWindow(0, g.x(), g.y(), g.width(), g.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Both images are brought to ARGB32 so that each scan line can be read as an array of QRgb. On a
// size mismatch the function returns at once with no pixel compared and a null diff.
ImageComparison compareImages(const QImage& actualIn, const QImage& referenceIn,
                              const QVector<QRect>& masks, int tolerance)
{
    ImageComparison result;
    // Two null images have the same empty size, so the null test on the actual image is what makes
    // that case fail.
    result.sameSize = actualIn.size() == referenceIn.size() && !actualIn.isNull();
    if (!result.sameSize)
        return result;
    const QImage actual = actualIn.convertToFormat(QImage::Format_ARGB32);
    const QImage reference = referenceIn.convertToFormat(QImage::Format_ARGB32);
    // The diff image shows masked pixels dark blue, pixels over the tolerance red, and every other
    // pixel as the reference's grey, lightened.
    result.diff = QImage(actual.size(), QImage::Format_RGB32);
    for (int y = 0; y < actual.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const QRgb* r = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        QRgb* d = reinterpret_cast<QRgb*>(result.diff.scanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            if (masked(masks, x, y)) {
                d[x] = qRgb(0, 0, 160);
                continue;
            }
            // compared counts only unmasked pixels, so the share of differing pixels is taken over
            // what was actually checked.
            ++result.compared;
            // The largest of the four channel differences decides. For example, (100,117,100)
            // against (100,100,100) gives a delta of 17, which exceeds a tolerance of 16.
            const int delta = std::max({std::abs(qRed(a[x]) - qRed(r[x])),
                                        std::abs(qGreen(a[x]) - qGreen(r[x])),
                                        std::abs(qBlue(a[x]) - qBlue(r[x])),
                                        std::abs(qAlpha(a[x]) - qAlpha(r[x]))});
            if (delta > tolerance) {
                ++result.differing;
                d[x] = qRgb(255, 0, 0);
            } else {
                // qGray gives 0..255, so grey lies in 170..255 and differences in red stand out.
                // For example, a reference grey of 100 becomes 100/3 + 170 = 203.
                const int grey = qGray(r[x]) / 3 + 170;
                d[x] = qRgb(grey, grey, grey);
            }
        }
    }
    return result;
}

// A Qt Quick window draws a frame of its present state first: a window shown again may still
// hold the frame it drew before it was hidden, which would agree with itself. The render
// thread emits frameSwapped; its call is queued to a receiver of this thread, whose end drops
// a call still on the way.
static bool drawnAfterNow(QWindow* window, std::chrono::milliseconds bound)
{
    // A window that is not a Qt Quick window has no frameSwapped signal to wait for and counts as
    // drawn.
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (quick == nullptr)
        return true;
    QObject receiver;
    bool swapped = false;
    QObject::connect(
        quick, &QQuickWindow::frameSwapped, &receiver, [&swapped] { swapped = true; },
        Qt::QueuedConnection);
    // The new frame is asked for only after the connection exists, so the swap it causes cannot go
    // unnoticed.
    quick->update();
    return waitFor([&] { return swapped; }, bound);
}

QImage grabStable(QWindow* window, std::chrono::milliseconds bound)
{
    // The pointer is parked before any waiting, so the frame drawn afterwards already lacks hover
    // effects.
    parkPointer(window);
    if (!drawnAfterNow(window, bound))
        return QImage();
    QImage previous;
    QImage current;
    const bool stable = waitFor(
        [&] {
            // Each round moves the last grab into previous. The first round has a null previous
            // and cannot succeed, so at least two grabs are taken. Each of the two waits has its
            // own bound, so the whole call can take about twice the bound before it gives a null
            // image.
            previous = current;
            current = grabOnce(window);
            return !previous.isNull() && previous == current;
        },
        bound);
    return stable ? current : QImage();
}

::testing::AssertionResult matchesScreenshot(QWindow* window, const QString& name,
                                             const QVector<QRect>& masks)
{
    const QImage grab = grabStable(window);
    if (grab.isNull())
        return ::testing::AssertionFailure()
               << "the window '" << name.toStdString() << "' did not settle: two grabs in a "
               << "row never agreed";
    const QString references = envPath("KVO_SCREENSHOT_REFERENCES");
    if (references.isEmpty())
        return ::testing::AssertionFailure() << "KVO_SCREENSHOT_REFERENCES is not set";
    // For example, name "main" gives <references>/main.png.
    const QString referencePath = QDir(references).filePath(name + ".png");
    // In update mode the grab is written without any comparison and the assertion succeeds, so
    // such a run never fails on content, only on a write error.
    if (updateRequested()) {
        QDir().mkpath(references);
        if (!grab.save(referencePath))
            return ::testing::AssertionFailure() << "cannot write " << referencePath.toStdString();
        return ::testing::AssertionSuccess() << "reference rewritten: " << referencePath.toStdString();
    }
    // A missing or unreadable file gives a null reference. compareImages reports that as a size
    // mismatch, and the reference.isNull() test below gives it a message of its own.
    const QImage reference(referencePath);
    const ImageComparison comparison = compareImages(grab, reference, masks);
    if (comparison.matches())
        return ::testing::AssertionSuccess();

    const QString failures = envPath("KVO_SCREENSHOT_FAILURES");
    QString kept;
    // Files are kept only when the variable is set. The diff is null when the sizes differed, and
    // then only the grab is written.
    if (!failures.isEmpty()) {
        QDir().mkpath(failures);
        grab.save(QDir(failures).filePath(name + ".png"));
        if (!comparison.diff.isNull())
            comparison.diff.save(QDir(failures).filePath(name + "-diff.png"));
        kept = " (grab and diff kept in " + failures + ")";
    }
    // The missing reference is tested before the size because a null reference fails the size test
    // as well.
    if (reference.isNull())
        return ::testing::AssertionFailure()
               << "no reference " << referencePath.toStdString()
               << "; run with KVO_UPDATE_SCREENSHOTS=1 and review it" << kept.toStdString();
    if (!comparison.sameSize)
        return ::testing::AssertionFailure()
               << name.toStdString() << ": the grab is " << grab.width() << "x" << grab.height()
               << ", the reference " << reference.width() << "x" << reference.height()
               << kept.toStdString();
    return ::testing::AssertionFailure()
           << name.toStdString() << ": " << comparison.differing << " of " << comparison.compared
           << " pixels differ" << kept.toStdString();
}

} // namespace gui_test
