#pragma once
// Screenshot checks of the GUI tests. A grab is the window's area as the X server shows it,
// taken with the pointer parked away from it, repeated (bounded) until two grabs in a row
// agree. It matches its reference image (<KVO_SCREENSHOT_REFERENCES>/<name>.png) when at
// most 0.5 % of the unmasked pixels differ by more than 16 in some channel. A failed match
// leaves the grab and a diff image in KVO_SCREENSHOT_FAILURES; with KVO_UPDATE_SCREENSHOTS=1
// the grab becomes the new reference (to be reviewed by eye before it is committed).

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

#include <chrono>

class QWindow;

namespace gui_test {

constexpr int kChannelTolerance = 16;
constexpr double kMaxDifferingFraction = 0.005;

struct ImageComparison
{
    bool sameSize = false;
    qint64 compared = 0;  // unmasked pixels
    qint64 differing = 0; // unmasked pixels beyond the tolerance
    QImage diff;          // differing pixels red, masked ones blue, the rest dimmed
    bool matches() const
    {
        return sameSize && double(differing) <= kMaxDifferingFraction * double(compared);
    }
};

ImageComparison compareImages(const QImage& actual, const QImage& reference,
                              const QVector<QRect>& masks = {},
                              int tolerance = kChannelTolerance);

// The window's area on its screen once two grabs in a row agree; null when they never do
// within the bound.
QImage grabStable(QWindow* window, std::chrono::milliseconds bound = std::chrono::seconds(20));

::testing::AssertionResult matchesScreenshot(QWindow* window, const QString& name,
                                             const QVector<QRect>& masks = {});

} // namespace gui_test
