#pragma once
// JPEG files written marker by marker, for the door-image tests and fuzz target: the headers whose
// claims (size, components, scans) the decoding is tested against.

#include <QByteArray>

#include <cstdint>

namespace door_image_test {

// `value` as `bytes` bytes, most significant first.
void bigEndian(QByteArray& out, std::uint32_t value, int bytes);

// A marker segment: 0xff, `code`, the length and `body`.
void jpegMarker(QByteArray& out, std::uint8_t code, const QByteArray& body);

// SOI, a quantisation table of ones, a progressive frame of `components` (1, 3 or 4, all 1 x 1
// sampled; 3 with `subsampled`: 4:2:0) and one DC and one AC Huffman table (table 0 each), all
// that its scans refer to: DC codes 00, 01, 10, 110 for differences of 0 to 3 bits; AC codes 00
// (end of block), 01, 100, 101 (coefficients of 1 and 2 bits after no, one or two zeros), 1100
// (16 zeros), 1101 (an end-of-band run of 2^14 blocks and more), 1110.
QByteArray progressiveHeader(std::uint32_t width, std::uint32_t height, int components,
                             bool subsampled);

} // namespace door_image_test
