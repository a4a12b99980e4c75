#pragma once
// Door images made by the tests: camera stills written by Qt's and libjpeg's encoders, and
// JPEG files written marker by marker whose cost to decode is what is tested.

#include <QByteArray>
#include <QImage>

namespace door_image_test {

// `image` in `format` ("JPG", "PNG", "BMP", "PPM", "ICO") by Qt's writer; a progressive JPEG
// when asked.
QByteArray encoded(const QImage& image, const char* format, bool progressive = false,
                   int quality = -1);

// A plain image of one colour, or of a gradient with `noise` (0 to 255) of pseudo-random
// brightness in every pixel, as a camera's picture has.
QImage filled(int width, int height, QImage::Format format, QColor colour);
QImage cameraPicture(int width, int height, int noise);

// A JPEG of `width` x `height` written by libjpeg's encoder: in CMYK (four components, an
// Adobe marker) or with arithmetic coding, which Qt's writer never writes.
QByteArray cmykJpeg(int width, int height);
QByteArray arithmeticJpeg(int width, int height);

// A progressive JPEG of `components` (1, 3 or 4, all 1 x 1 sampled; 3 with `subsampled`:
// 4:2:0) with a first DC scan and then `scans` - 1 AC scans, each of one component in turn,
// none with any data: each is read over every block of its component.
QByteArray emptyScansJpeg(int width, int height, int components, int scans,
                          bool subsampled = false);

// A grey progressive JPEG that asks the most work of each scan: every AC coefficient of every
// block is set by its first AC scan, and each of the `scans` - 2 scans after it refines them
// all, reading one bit per coefficient.
QByteArray refinedScansJpeg(int width, int height, int scans);

} // namespace door_image_test
