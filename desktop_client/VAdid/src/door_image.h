#pragma once
// Decoding of the door images that the server sends as base64 text.
//
// The bytes come over plain HTTP and may be anything. Only the still-image formats whose
// header tells the size that their decoder allocates are read (JPEG, PNG, GIF, BMP and PPM; not
// an icon file, whose directory tells another size than that of the image it holds); the image
// reader reads the size from the header first, and an image larger than MAX_SIDE pixels on a
// side, MAX_PIXELS in all or MAX_BYTES of decoded pixels is refused before any pixel memory is
// allocated. Whatever is refused or cannot be read gives a null image and one WARN line (module
// "DC_GUI"); nothing throws.
//
// Threads: any (the GUI thread in the program).

#include <QByteArray>
#include <QImage>

#include <string>

namespace dc_gui {

constexpr int MAX_DOOR_IMAGE_SIDE = 8192;
constexpr long long MAX_DOOR_IMAGE_PIXELS = 8192LL * 4096LL; // 32 Mi pixels
// Four bytes a pixel at the largest size: 128 MiB (a PNG of 16 bits a channel takes eight).
constexpr long long MAX_DOOR_IMAGE_BYTES = MAX_DOOR_IMAGE_PIXELS * 4;

// The image in `bytes`, its format detected from the data; null when it is not an image of a
// readable format or exceeds the limits above.
QImage decodeImageBytes(const QByteArray& bytes);

// The image whose file is `content` in base64, read up to the first NUL character.
QImage decodeDoorImage(const std::string& content);

} // namespace dc_gui
