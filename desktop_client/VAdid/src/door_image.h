#pragma once
// Decoding of the door images that the server sends as base64 text.
//
// The bytes come over plain HTTP and may be anything. A door image is a camera's still, a JPEG,
// and only JPEG is read, by libjpeg itself under its own limits: the size is read from the
// header and an image larger than MAX_SIDE pixels on a side or MAX_PIXELS in all is refused
// before any memory is taken for it; a JPEG of more than MAX_SCANS scans, or whose decoding
// needs more than MAX_WORKING_MEMORY beside its pixels (a large progressive image), is refused
// while it is read; an arithmetic-coded or a CMYK JPEG is refused (no camera sends one). So
// decoding one image takes at most MAX_BYTES of pixels and MAX_WORKING_MEMORY, and about a
// second of processor time at the largest size. Data that end early are shown as far as they
// go, as an image viewer shows them. Whatever is refused or cannot be read gives a null image and
// one WARN line (module "DC_GUI"); nothing throws.
//
// Threads: any (the GUI thread in the program).

#include <QByteArray>
#include <QImage>

#include <string>

namespace dc_gui {

constexpr int MAX_DOOR_IMAGE_SIDE = 8192;
// 16 Mi pixels: 4096 x 4096, twice a 4K frame (a door camera's still has a few megapixels).
constexpr long long MAX_DOOR_IMAGE_PIXELS = 4096LL * 4096LL;
// Four bytes a pixel (a colour image; a grey one takes one) at the largest size: 64 MiB.
constexpr long long MAX_DOOR_IMAGE_BYTES = MAX_DOOR_IMAGE_PIXELS * 4;
// A progressive camera still has about ten scans.
constexpr int MAX_DOOR_IMAGE_SCANS = 32;
// The decoder's own memory beside the pixels; a progressive (or multi-scan) JPEG keeps all its
// coefficients there, two bytes a sample: up to about 11 megapixels decode at 4:2:0 (a 4K
// frame), 5.5 at 4:4:4 and 16 in grey.
constexpr long MAX_DOOR_IMAGE_WORKING_MEMORY = 32L << 20;

// The image in `bytes`; null when they are not a JPEG that is read within the limits above.
QImage decodeImageBytes(const QByteArray& bytes);

// The image whose file is `content` in base64, read up to the first NUL character.
QImage decodeDoorImage(const std::string& content);

} // namespace dc_gui
