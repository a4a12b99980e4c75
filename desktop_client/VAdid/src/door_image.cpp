#include "door_image.h"

#include "log_channel.h"

#include <basic/printable.h>

#include <QtGlobal>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <iterator>

// jpeglib.h needs FILE and size_t declared before it, jerror.h (its message codes) jpeglib.h.
#include <jpeglib.h>

#include <jerror.h>

namespace dc_gui {

namespace {

bool isJpeg(const QByteArray& bytes)
{
    return bytes.startsWith(QByteArray::fromRawData("\xff\xd8", 2));
}

// The still-image formats that a server could have stored instead, told by their first bytes,
// so that a refusal names what came; null for anything else.
const char* otherFormat(const QByteArray& bytes)
{
    struct Signature
    {
        const char* start;
        int size;
        const char* name;
    };
    static const Signature signatures[] = {{"\x89PNG\r\n\x1a\n", 8, "png"},
                                           {"GIF87a", 6, "gif"},
                                           {"GIF89a", 6, "gif"},
                                           {"BM", 2, "bmp"},
                                           {"P1", 2, "pbm"},
                                           {"P4", 2, "pbm"},
                                           {"P2", 2, "pgm"},
                                           {"P5", 2, "pgm"},
                                           {"P3", 2, "ppm"},
                                           {"P6", 2, "ppm"},
                                           {"\0\0\1\0", 4, "ico"}};
    const auto found = std::find_if(
        std::begin(signatures), std::end(signatures), [&bytes](const Signature& signature) {
            return bytes.startsWith(QByteArray::fromRawData(signature.start, signature.size));
        });
    return found == std::end(signatures) ? nullptr : found->name;
}

// How a decoding ended; what ended it early is in the decoding's fields.
enum class Ending {
    Decoded = 0,
    TooLarge,
    ArithmeticCoding,
    ColourSpace,
    TooManyScans,
    TooMuchWorkingMemory,
    NoPixelMemory,
    Failed,
};

// One JPEG decompression. libjpeg reports through callbacks that never return (its own default
// ends the process): they set the ending and jump back to decodeJpeg's setjmp.
struct JpegDecoding
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf failed{};
    Ending ending = Ending::Failed;
    char error[JMSG_LENGTH_MAX] = {};   // libjpeg's text of the error that ended it
    char warning[JMSG_LENGTH_MAX] = {}; // libjpeg's text of its first warning
    QImage* image = nullptr;
};

JpegDecoding& decodingOf(j_common_ptr info)
{
    return *static_cast<JpegDecoding*>(info->client_data);
}

[[noreturn]] void onError(j_common_ptr info)
{
    JpegDecoding& decoding = decodingOf(info);
    (*info->err->format_message)(info, decoding.error);
    // With no backing store, a coefficient buffer above max_memory_to_use is this error.
    decoding.ending = info->err->msg_code == JERR_NO_BACKING_STORE ? Ending::TooMuchWorkingMemory
                                                                   : Ending::Failed;
    std::longjmp(decoding.failed, 1);
}

// Called for the first warning only (libjpeg counts the others in num_warnings).
void onMessage(j_common_ptr info)
{
    (*info->err->format_message)(info, decodingOf(info).warning);
}

// Called before each scan is read and for each row of blocks within it.
void onProgress(j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > MAX_DOOR_IMAGE_SCANS) {
        decodingOf(info).ending = Ending::TooManyScans;
        std::longjmp(decodingOf(info).failed, 1);
    }
}

// Decodes into *decoding.image; no object with a destructor lives in this frame, which the
// callbacks leave by longjmp.
Ending decodeJpeg(JpegDecoding& decoding, const QByteArray& bytes)
{
    jpeg_decompress_struct& info = decoding.info;
    if (setjmp(decoding.failed) != 0)
        return decoding.ending;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (info.image_width > static_cast<JDIMENSION>(MAX_DOOR_IMAGE_SIDE) ||
        info.image_height > static_cast<JDIMENSION>(MAX_DOOR_IMAGE_SIDE) ||
        static_cast<long long>(info.image_width) * info.image_height > MAX_DOOR_IMAGE_PIXELS)
        return Ending::TooLarge;
    // Arithmetic decoding costs several times Huffman's processor time for the same data.
    if (info.arith_code)
        return Ending::ArithmeticCoding;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey && info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB)
        return Ending::ColourSpace;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const J_COLOR_SPACE colour = JCS_EXT_BGRA; // QImage::Format_RGB32 in memory, alpha 0xff
#else
    const J_COLOR_SPACE colour = JCS_EXT_ARGB;
#endif
    info.out_color_space = grey ? JCS_GRAYSCALE : colour;
    // Reads every scan of a progressive image into its coefficient buffer before the first row
    // comes out: both limits act here, before the pixels are allocated.
    jpeg_start_decompress(&info);
    if (info.output_width != info.image_width || info.output_height != info.image_height) {
        std::snprintf(decoding.error, sizeof decoding.error, "output of %u x %u pixels",
                      info.output_width, info.output_height);
        return Ending::Failed;
    }
    *decoding.image =
        QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
               grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (decoding.image->isNull())
        return Ending::NoPixelMemory;
    uchar* const pixels = decoding.image->bits();
    const std::size_t stride = static_cast<std::size_t>(decoding.image->bytesPerLine());
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION count =
            std::min<JDIMENSION>(16, info.output_height - info.output_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = pixels + (info.output_scanline + i) * stride;
        jpeg_read_scanlines(&info, rows, count);
    }
    // Every row is read: what follows the image's data is not needed.
    return Ending::Decoded;
}

const char* colourSpaceName(J_COLOR_SPACE space)
{
    switch (space) {
    case JCS_CMYK:
        return "CMYK";
    case JCS_YCCK:
        return "YCCK";
    default:
        return "an unknown colour space";
    }
}

QImage readJpeg(const QByteArray& bytes)
{
    QImage image;
    JpegDecoding decoding;
    decoding.image = &image;
    decoding.info.err = jpeg_std_error(&decoding.errors);
    decoding.errors.error_exit = onError;
    decoding.errors.output_message = onMessage;
    decoding.progress.progress_monitor = onProgress;
    jpeg_create_decompress(&decoding.info);
    decoding.info.client_data = &decoding;
    decoding.info.progress = &decoding.progress;
    decoding.info.mem->max_memory_to_use = MAX_DOOR_IMAGE_WORKING_MEMORY;
    const Ending ending = decodeJpeg(decoding, bytes);
    const jpeg_decompress_struct& info = decoding.info;
    const long warnings = decoding.errors.num_warnings;
    switch (ending) {
    case Ending::Decoded:
        // Damaged data (ended early, a wrong code): shown as far as they are read.
        if (warnings > 0)
            KVO_LOG(getLogChannel(), logging::WARN,
                    "door image: % x % JPEG shown as far as it is readable (warnings: %, the "
                    "first: %)",
                    info.image_width, info.image_height, warnings, basic::forLog(decoding.warning));
        break;
    case Ending::TooLarge:
        KVO_LOG(getLogChannel(), logging::WARN,
                "door image: % x % pixels refused (at most % a side and % in all)",
                info.image_width, info.image_height, MAX_DOOR_IMAGE_SIDE, MAX_DOOR_IMAGE_PIXELS);
        break;
    case Ending::ArithmeticCoding:
        KVO_LOG(getLogChannel(), logging::WARN,
                "door image: arithmetic-coded JPEG refused (a camera's still is Huffman-coded)");
        break;
    case Ending::ColourSpace:
        KVO_LOG(getLogChannel(), logging::WARN,
                "door image: JPEG in % (% components) refused (a door image is colour or grey)",
                colourSpaceName(info.jpeg_color_space), info.num_components);
        break;
    case Ending::TooManyScans:
        KVO_LOG(getLogChannel(), logging::WARN,
                "door image: % x % JPEG of more than % scans refused", info.image_width,
                info.image_height, MAX_DOOR_IMAGE_SCANS);
        break;
    case Ending::TooMuchWorkingMemory:
        KVO_LOG(getLogChannel(), logging::WARN,
                "door image: % x % %JPEG refused: decoding it needs more than % MiB beside its "
                "pixels",
                info.image_width, info.image_height, info.progressive_mode ? "progressive " : "",
                MAX_DOOR_IMAGE_WORKING_MEMORY >> 20);
        break;
    case Ending::NoPixelMemory:
        KVO_LOG(getLogChannel(), logging::WARN, "door image: no memory for % x % pixels",
                info.image_width, info.image_height);
        break;
    case Ending::Failed:
        KVO_LOG(getLogChannel(), logging::WARN, "door image: JPEG data cannot be read: %",
                basic::forLog(decoding.error));
        break;
    }
    jpeg_destroy_decompress(&decoding.info);
    return ending == Ending::Decoded ? image : QImage();
}

} // namespace

QImage decodeImageBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        KVO_LOG(getLogChannel(), logging::WARN, "door image: no image data");
        return QImage();
    }
    if (!isJpeg(bytes)) {
        if (const char* format = otherFormat(bytes))
            KVO_LOG(getLogChannel(), logging::WARN,
                    "door image: % data refused (a door image is JPEG)", format);
        else
            KVO_LOG(getLogChannel(), logging::WARN,
                    "door image: not an image of a known format (% bytes)", bytes.size());
        return QImage();
    }
    return readJpeg(bytes);
}

QImage decodeDoorImage(const std::string& content)
{
    const std::size_t end = content.find('\0');
    const std::size_t length = end == std::string::npos ? content.size() : end;
    return decodeImageBytes(
        QByteArray::fromBase64(QByteArray::fromRawData(content.data(), static_cast<int>(length))));
}

} // namespace dc_gui
