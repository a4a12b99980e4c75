// kvo-screenshot-compare: the GUI tests' screenshot comparison for programs that grab the
// screen themselves (scripts driving a real program).
//
//   kvo-screenshot-compare <grab.png> <reference.png> <diff.png> [x,y,w,h ...]
//
// Each x,y,w,h is a masked rectangle in pixels of the grab. Prints "<differing> of <compared>
// pixels differ" and writes the diff image (differing pixels red, masked ones blue). Exit
// status: 0 when the grab matches, 1 when it does not, 2 when an image cannot be read or an
// argument is wrong.

#include <gui_test/screenshot.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>

namespace {

bool parseMask(const char* text, QRect& mask)
{
    const QStringList parts = QString::fromLocal8Bit(text).split(',');
    if (parts.size() != 4)
        return false;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || (i >= 2 && values[i] <= 0))
            return false;
    }
    mask = QRect(values[0], values[1], values[2], values[3]);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <grab.png> <reference.png> <diff.png> [x,y,w,h ...]\n",
                     argv[0]);
        return 2;
    }
    QVector<QRect> masks;
    for (int i = 4; i < argc; ++i) {
        QRect mask;
        if (!parseMask(argv[i], mask)) {
            std::fprintf(stderr, "a mask is x,y,width,height: '%s'\n", argv[i]);
            return 2;
        }
        masks.push_back(mask);
    }
    const QImage grab(QString::fromLocal8Bit(argv[1]));
    const QImage reference(QString::fromLocal8Bit(argv[2]));
    if (grab.isNull() || reference.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", grab.isNull() ? argv[1] : argv[2]);
        return 2;
    }
    const gui_test::ImageComparison result = gui_test::compareImages(grab, reference, masks);
    if (!result.sameSize) {
        std::printf("the grab is %dx%d, the reference %dx%d\n", grab.width(), grab.height(),
                    reference.width(), reference.height());
        return 1;
    }
    if (!result.diff.save(QString::fromLocal8Bit(argv[3])))
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
    std::printf("%lld of %lld pixels differ\n", static_cast<long long>(result.differing),
                static_cast<long long>(result.compared));
    return result.matches() ? 0 : 1;
}
