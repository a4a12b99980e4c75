// The screenshot comparator's tolerance, threshold and masks, and the QML-warning test.
#include <gui_test/gui_test.h>
#include <gui_test/screenshot.h>

#include <gtest/gtest.h>

#include <QImage>

namespace {

QImage filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(CompareImages, ToleranceThresholdAndMasks)
{
    const QImage reference = filled(100, 100, qRgb(100, 100, 100)); // 10000 pixels, 50 may differ
    struct Case
    {
        int changed;     // pixels of the first rows changed
        int delta;       // by this much in green
        QVector<QRect> masks;
        qint64 differing;
        bool matches;
    };
    // The cases pin the default tolerance and threshold that compareImages is called with here: a
    // difference of 16 in one channel does not count but 17 does, and 50 differing pixels of 10000
    // still match while 51 do not.
    const std::vector<Case> cases = {
        {200, 16, {}, 0, true},                      // within the channel tolerance
        {50, 17, {}, 50, true},                      // 0.5 %
        {51, 17, {}, 51, false},
        {51, 17, {QRect(0, 0, 2, 1)}, 49, true},     // two masked: 49 of 9998
        {100, 40, {QRect(0, 0, 100, 1)}, 0, true},   // the whole first row masked
    };
    for (const Case& c : cases) {
        QImage actual = reference;
        // The first `changed` pixels in row-major order, (i % 100, i / 100), get only their green
        // channel raised, so each pixel's delta is exactly c.delta.
        for (int i = 0; i < c.changed; ++i)
            actual.setPixel(i % 100, i / 100, qRgb(100, 100 + c.delta, 100));
        const auto result = gui_test::compareImages(actual, reference, c.masks);
        EXPECT_EQ(result.differing, c.differing) << c.changed << " by " << c.delta;
        EXPECT_EQ(result.matches(), c.matches) << c.changed << " by " << c.delta;
        // The diff has the reference's size whenever the sizes agree, whether or not masks apply.
        EXPECT_EQ(result.diff.size(), reference.size());
    }
    // A 10x10 black image against the 100x100 reference: differing sizes never match.
    EXPECT_FALSE(gui_test::compareImages(filled(10, 10, 0), reference).matches()) << "size";
    // Two null images have equal sizes but still do not match, because a null actual image is
    // rejected.
    EXPECT_FALSE(gui_test::compareImages(QImage(), QImage()).matches());
}

TEST(QmlWarnings, AreToldFromOtherQtMessages)
{
    // The cases expect a QML warning to be recognised by the category "qml", by a QML source file,
    // by a QML location at the start of the text, or by a QQmlComponent prefix. A platform
    // message, or a message of the default category that names no QML source, does not count.
    EXPECT_TRUE(gui_test::isQmlWarning("qml", nullptr, "console.warn text"));
    EXPECT_TRUE(gui_test::isQmlWarning("default", "qrc:/qml/main.qml", "ReferenceError: x"));
    EXPECT_TRUE(gui_test::isQmlWarning("default", nullptr,
                                       "qrc:/qml/main.qml:3: TypeError: Cannot read property"));
    EXPECT_TRUE(gui_test::isQmlWarning("default", nullptr, "QQmlComponent: Component is not ready"));
    EXPECT_FALSE(gui_test::isQmlWarning("qt.qpa.xcb", "qxcbconnection.cpp", "XCB error: 3"));
    EXPECT_FALSE(gui_test::isQmlWarning("default", nullptr, "QSystemTrayIcon::setVisible: No Icon set"));
}

} // namespace
