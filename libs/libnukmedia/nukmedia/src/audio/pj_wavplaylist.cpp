// The WAV play-list port: files, silence gaps, passes, pause and the end report.

#include "pj_wavplaylist.h"
#include "pj_log_levels.h"

#include <sipstack/pool_factory.h>
#include <sipstack/stack_log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace nukMedia {

using namespace sipstack;

namespace {

const char* const SENDER = "pj_wavplaylist.c";

constexpr std::uint32_t TAG_RIFF = 0x46464952; // "RIFF" read little-endian
constexpr std::uint32_t TAG_WAVE = 0x45564157; // "WAVE"
constexpr std::uint32_t TAG_FMT = 0x20746d66;  // "fmt "
constexpr std::uint32_t TAG_DATA = 0x61746164; // "data"
constexpr std::uint64_t MIN_FILE_SIZE = 44;
constexpr std::uint64_t MIN_DATA_LENGTH = 400;
// Bounds that keep the frame and buffer arithmetic small; no telephone-grade file nears them.
constexpr unsigned MAX_CHANNELS = 16;
constexpr unsigned MAX_SAMPLE_RATE = 384000;

// Decodes two bytes stored low byte first.
std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// Reads exactly size bytes at pos; false on a short read or an error.
bool readAt(int fd, std::uint64_t pos, void* buffer, std::size_t size)
{
    // Loops over short reads and retries on EINTR; a read of 0 bytes, meaning the end of the file,
    // gives false just as an error does.
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Per-file state: the data chunk's byte range from the header, the silence after the file
// (gapBytes, rounded up to whole frames) and the read position. A descriptor of -1 means the file
// is not open.
struct PlaylistFile
{
    int fd = -1;
    std::uint64_t dataStart = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t gapBytes = 0;
    std::uint64_t offset = 0; // read position inside the samples
};

class WavPlaylistPort : public MediaPort
{
public:
    // m_readPos starts at bufferSize so the buffer counts as used up; m_passesLeft counts down
    // from playCount, and 0 means the list repeats without end.
    WavPlaylistPort(PortInfo info, PlaylistFile* files, unsigned fileCount, unsigned char* buffer,
                    std::size_t bufferSize, unsigned playCount)
        : MediaPort(std::move(info))
        , m_files(files)
        , m_fileCount(fileCount)
        , m_buffer(buffer)
        , m_bufferSize(bufferSize)
        , m_readPos(bufferSize)
        , m_playCount(playCount)
        , m_passesLeft(playCount)
    {
    }

    // Only closes the descriptors; the file table, the buffer and this object all live in the
    // pool.
    ~WavPlaylistPort() override
    {
        for (unsigned i = 0; i < m_fileCount; ++i) {
            if (m_files[i].fd >= 0)
                ::close(m_files[i].fd);
            m_files[i].fd = -1;
        }
    }

    status_t getFrame(Frame& frame) override;

    // The first filling, at creation.
    status_t start()
    {
        // Fills the buffer from the first file; on success the read position moves to 0, so the
        // first frame uses these samples without another fill.
        m_current = 0;
        const status_t status = fill();
        if (status == SS_SUCCESS)
            m_readPos = 0;
        return status;
    }

    void pause() { m_paused.store(true, std::memory_order_relaxed); }
    void resume() { m_paused.store(false, std::memory_order_relaxed); }
    void setCallback(void* user, WavPlaylistEofCallback callback)
    {
        m_user = user;
        m_callback = callback;
    }

private:
    // playCount 0 never reaches a last pass; 1 is always on its last pass. With playCount 3 the
    // count left goes 3, 2, 1, and the pass with 1 left is the last.
    bool lastPass() const { return m_playCount == 1 || (m_playCount != 0 && m_passesLeft == 1); }
    const char* name() const { return m_info.name.c_str(); }
    int nameLength() const { return static_cast<int>(m_info.name.size()); }

    status_t fill();
    bool nextFile(std::size_t filled);

    PlaylistFile* m_files;
    unsigned m_fileCount;
    unsigned char* m_buffer;
    std::size_t m_bufferSize;
    std::size_t m_readPos; // m_bufferSize: the buffer has been read completely
    unsigned m_playCount;
    unsigned m_passesLeft;
    unsigned m_current = 0;
    // Set when the last pass has ended; the next fill reports it instead of reading.
    bool m_eof = false;
    // Guards against re-entry: a fill made from inside the callback returns EEOF without calling
    // the callback again.
    bool m_inCallback = false;
    // True while the current file's gap is being written; m_silenceWritten counts the gap bytes
    // written so far.
    bool m_silenceMode = false;
    std::uint64_t m_silenceWritten = 0;
    std::atomic<bool> m_paused{false};
    WavPlaylistEofCallback m_callback = nullptr;
    void* m_user = nullptr;
};

// Moves on to the next file; false when the list has ended (rest of the buffer zeroed).
bool WavPlaylistPort::nextFile(std::size_t filled)
{
    // Only file 0's offset is reset on a rewind, because every file's offset is already set back
    // to 0 when its samples end.
    ++m_current;
    if (m_current < m_fileCount)
        return true;
    if (lastPass()) {
        // Zeroes the rest of the buffer, so a partly filled last buffer ends in silence.
        std::memset(m_buffer + filled, 0, m_bufferSize - filled);
        stackLog(LOG_TRACE, SENDER, "File port %.*s EOF, stopping..", nameLength(), name());
        m_eof = true;
        return false;
    }
    stackLog(LOG_TRACE, SENDER, "File port %.*s EOF, rewinding.. (iteration %d)", nameLength(),
             name(), static_cast<int>(m_playCount - m_passesLeft + 1));
    m_current = 0;
    m_files[0].offset = 0;
    if (m_playCount != 0)
        --m_passesLeft;
    return true;
}

status_t WavPlaylistPort::fill()
{
    // With no callback, or inside it, the end is reported on every fill. Otherwise the callback
    // runs once, and the list then waits paused at its start.
    if (m_eof) {
        if (m_callback == nullptr || m_inCallback)
            return SS_EEOF;
        // Paused and back at the start before the owner hears of the end, so that a start
        // from the callback's consequences plays the list from its beginning.
        m_paused.store(true, std::memory_order_relaxed);
        m_current = 0;
        m_files[0].offset = 0;
        m_silenceMode = false;
        m_eof = false;
        stackLog(LOG_TRACE, SENDER, "File port %.*s EOF, calling callback", nameLength(), name());
        m_inCallback = true;
        m_callback(this, m_user);
        m_inCallback = false;
        // Returns EEOF even after the callback. Because m_paused was set first, later frames come
        // back empty until the owner resumes.
        return SS_EEOF;
    }

    std::size_t filled = 0;
    // Fills the whole buffer across file ends and gaps; the loop only breaks early when the list
    // has ended.
    while (filled < m_bufferSize) {
        PlaylistFile& file = m_files[m_current];
        if (m_silenceMode) {
            // Writes as much of the gap as both the gap and the buffer still allow. For example, a
            // 960-byte gap with 400 bytes of room left writes 400 now and 560 on the next fill.
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(file.gapBytes - m_silenceWritten, m_bufferSize - filled));
            std::memset(m_buffer + filled, 0, n);
            filled += n;
            m_silenceWritten += n;
            if (m_silenceWritten == file.gapBytes) {
                stackLog(LOG_TRACE, SENDER, "Leaving silence mode");
                m_silenceMode = false;
                if (!nextFile(filled))
                    break;
            }
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(file.dataLength - file.offset, m_bufferSize - filled));
        if (n > 0) {
            ssize_t got;
            do {
                got = ::pread(file.fd, m_buffer + filled, n,
                              static_cast<off_t>(file.dataStart + file.offset));
            } while (got < 0 && errno == EINTR);
            // A read error aborts the fill and returns the errno status; the bytes gathered so far
            // are not delivered.
            if (got < 0)
                return statusFromErrno(errno);
            if (got == 0)
                return SS_ECANCELLED; // the file has shrunk since it was opened
            filled += static_cast<std::size_t>(got);
            file.offset += static_cast<std::uint64_t>(got);
        }
        // The offset is reset now, so the file starts from its beginning on the next pass.
        if (file.offset == file.dataLength) {
            file.offset = 0;
            // No gap follows the final file of the final pass, so the list ends right after its
            // last sample; on earlier passes that file's gap plays before the rewind.
            const bool lastOfAll = m_current + 1 == m_fileCount && lastPass();
            if (file.gapBytes != 0 && !lastOfAll) {
                stackLog(LOG_TRACE, SENDER, "Entering silence mode");
                m_silenceMode = true;
                m_silenceWritten = 0;
            } else if (!nextFile(filled)) {
                break;
            }
        }
    }
    return SS_SUCCESS;
}

status_t WavPlaylistPort::getFrame(Frame& frame)
{
    // A paused port, or a frame with no sample buffer, gets an empty frame and success; the read
    // position does not move.
    if (m_paused.load(std::memory_order_relaxed) || frame.samples == nullptr) {
        frame.type = FrameType::None;
        frame.sampleCount = 0;
        return SS_SUCCESS;
    }
    // The frame is a count of frameSamples() 16-bit samples, copied in bytes out of the buffer; a
    // frame may span the end of one buffer fill and the start of the next.
    const std::size_t need = m_info.frameSamples() * sizeof(std::int16_t);
    auto* out = reinterpret_cast<unsigned char*>(frame.samples);
    std::size_t done = 0;
    while (done < need) {
        // The buffer is filled again only when a frame needs it, so that a list that ended
        // and is started again begins with fresh samples, not with the old buffer's rest.
        if (m_readPos == m_bufferSize) {
            const status_t status = fill();
            if (status != SS_SUCCESS) {
                // If a fill fails after part of the frame is copied, the rest is zeroed and
                // delivered as audio, but the fill's status is still returned.
                if (done == 0) {
                    frame.type = FrameType::None;
                    frame.sampleCount = 0;
                } else {
                    std::memset(out + done, 0, need - done);
                    frame.type = FrameType::Audio;
                    frame.sampleCount = m_info.frameSamples();
                }
                return status;
            }
            m_readPos = 0;
        }
        const std::size_t n = std::min(need - done, m_bufferSize - m_readPos);
        std::memcpy(out + done, m_buffer + m_readPos, n);
        done += n;
        m_readPos += n;
    }
    frame.type = FrameType::Audio;
    frame.sampleCount = m_info.frameSamples();
    return SS_SUCCESS;
}

WavPlaylistPort* asPlaylist(MediaPort* port)
{
    // The signature is checked before the static_cast, so a port of any other kind is treated as
    // not a play list.
    if (port == nullptr || port->info().signature != WAV_PLAYLIST_SIGNATURE)
        return nullptr;
    return static_cast<WavPlaylistPort*>(port);
}

} // namespace

status_t ReadWavHeader(int fd, std::uint64_t fileSize, WavFileFormat* format)
{
    if (format == nullptr)
        return SS_EINVAL;
    if (fileSize <= MIN_FILE_SIZE)
        return SS_MEDIA_ENOTVALIDWAVE;
    // Holds the RIFF header, the fmt chunk header and the first 16 bytes of the fmt body, which is
    // everything the checks below read.
    unsigned char head[36];
    if (!readAt(fd, 0, head, sizeof head))
        return SS_MEDIA_ENOTVALIDWAVE;
    const std::uint32_t riff = le32(head);
    const std::uint32_t wave = le32(head + 8);
    const std::uint32_t fmt = le32(head + 12);
    if (riff != TAG_RIFF || wave != TAG_WAVE || fmt != TAG_FMT) {
        stackLog(LOG_DEBUG, SENDER, "actual value|expected riff=%x|%x, wave=%x|%x fmt=%x|%x", riff,
                 TAG_RIFF, wave, TAG_WAVE, fmt, TAG_FMT);
        return SS_MEDIA_ENOTVALIDWAVE;
    }
    const std::uint32_t fmtLength = le32(head + 16);
    if (fmtLength < 16)
        return SS_MEDIA_ENOTVALIDWAVE;
    const unsigned tag = le16(head + 20);
    const unsigned channels = le16(head + 22);
    const unsigned sampleRate = le32(head + 24);
    const unsigned blockAlign = le16(head + 32);
    const unsigned bits = le16(head + 34);
    // Only 16-bit PCM (format tag 1) is accepted, with a block of exactly 2 bytes per channel and
    // the channel and rate limits above.
    if (tag != 1 || bits != 16 || channels == 0 || channels > MAX_CHANNELS || sampleRate == 0 ||
        sampleRate > MAX_SAMPLE_RATE || blockAlign != 2 * channels)
        return SS_MEDIA_EWAVEUNSUPP;

    // Chunks up to "data", each followed by a pad byte when its size is odd.
    std::uint64_t pos = 20 + std::uint64_t(fmtLength) + (fmtLength & 1u);
    std::uint32_t dataSize = 0;
    for (;;) {
        unsigned char chunk[8];
        // Each step moves pos forward by at least 8, so the walk ends at the data chunk or at the
        // end of the file; reaching the end of the file gives SS_MEDIA_EWAVETOOSHORT.
        if (pos > fileSize || !readAt(fd, pos, chunk, sizeof chunk))
            return SS_MEDIA_EWAVETOOSHORT;
        const std::uint32_t size = le32(chunk + 4);
        pos += 8;
        if (le32(chunk) == TAG_DATA) {
            dataSize = size;
            break;
        }
        // Skips the chunk body and its pad byte; for example, a chunk of size 5 skips 6 bytes.
        pos += std::uint64_t(size) + (size & 1u);
    }
    // Chunks may follow the samples; the samples themselves must lie in the file.
    if (pos + dataSize > fileSize)
        return SS_MEDIA_EWAVEUNSUPP;
    // Drops a trailing partial block; for example, 1001 data bytes in stereo (block 4) play as
    // 1000.
    const std::uint64_t length = dataSize - dataSize % blockAlign;
    if (length < MIN_DATA_LENGTH)
        return SS_MEDIA_EWAVETOOSHORT;
    format->channels = channels;
    format->sampleRate = sampleRate;
    format->bitsPerSample = bits;
    format->dataStart = pos;
    format->dataLength = length;
    return SS_SUCCESS;
}

status_t CreateWavPlaylist(Pool* pool, const std::string& name,
                           const std::vector<WavPlaylistEntry>& files, unsigned frameMs,
                           unsigned playCount, int bufferSize, MediaPort** out)
{
    if (pool == nullptr || files.empty() || out == nullptr)
        return SS_EINVAL;
    *out = nullptr;
    // Every path is checked with stat before any file is opened, so a missing file fails without
    // opening the others.
    for (const WavPlaylistEntry& entry : files) {
        if (entry.path.empty())
            return SS_EINVAL;
        if (entry.path.size() >= PATH_MAX)
            return SS_ENAMETOOLONG;
        struct stat st;
        if (::stat(entry.path.c_str(), &st) != 0) {
            stackLog(LOG_DEBUG, SENDER, "WAV playlist error: file '%s' not found",
                     entry.path.c_str());
            return SS_ENOTFOUND;
        }
    }
    if (frameMs == 0)
        frameMs = 20;
    const unsigned count = static_cast<unsigned>(files.size());
    // The table is zeroed and then constructed in place, so each descriptor starts at -1 for the
    // cleanup guard.
    auto* table = static_cast<PlaylistFile*>(pool->calloc(count, sizeof(PlaylistFile)));
    if (table == nullptr)
        return SS_ENOMEM;
    for (unsigned i = 0; i < count; ++i)
        new (&table[i]) PlaylistFile();

    // Closes what was opened when creation fails part-way.
    struct Opened
    {
        PlaylistFile* table;
        unsigned count;
        bool keep = false;
        ~Opened()
        {
            // On any early return, closes each descriptor opened so far; unopened entries still
            // hold -1. keep is set once the port owns the descriptors.
            for (unsigned i = 0; !keep && i < count; ++i) {
                if (table[i].fd >= 0)
                    ::close(table[i].fd);
            }
        }
    } opened{table, count};

    WavFileFormat listFormat;
    // Files are opened last to first; the last file's format becomes the list's, and each earlier
    // file must match its channels, rate and bits.
    for (unsigned i = count; i-- > 0;) {
        const std::string& path = files[i].path;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                stackLog(LOG_DEBUG, SENDER, "WAV playlist error: file '%s' not found",
                         path.c_str());
                return SS_ENOTFOUND;
            }
            return statusFromErrno(errno);
        }
        table[i].fd = fd;
        struct stat st;
        // Only a regular file is accepted; a directory or device opened without error is refused
        // here.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return SS_MEDIA_ENOTVALIDWAVE;
        WavFileFormat format;
        const status_t status = ReadWavHeader(fd, static_cast<std::uint64_t>(st.st_size), &format);
        if (status != SS_SUCCESS) {
            stackLog(LOG_DEBUG, SENDER, "WAV playlist error: file '%s' refused: %s", path.c_str(),
                     statusText(status).c_str());
            return status;
        }
        if (i + 1 == count) {
            listFormat = format;
        } else if (format.channels != listFormat.channels ||
                   format.sampleRate != listFormat.sampleRate ||
                   format.bitsPerSample != listFormat.bitsPerSample) {
            stackLog(LOG_DEBUG, SENDER,
                     "WAV playlist error: file '%s' has differrent number of channels, sample "
                     "rate, or bits per sample",
                     path.c_str());
            return SS_MEDIA_EWAVEUNSUPP;
        }
        table[i].dataStart = format.dataStart;
        table[i].dataLength = format.dataLength;
    }

    PortInfo info;
    info.name = name.empty() ? "WAV playlist" : name;
    info.signature = WAV_PLAYLIST_SIGNATURE;
    info.clockRate = listFormat.sampleRate;
    info.channelCount = listFormat.channels;
    // For example, 8000 Hz at 20 ms gives 160 samples. A rate too low for the frame length, such
    // as 40 Hz at 20 ms, gives 0 and is refused.
    info.samplesPerFrame = listFormat.sampleRate * frameMs / 1000;
    info.bitsPerSample = 16;
    if (info.samplesPerFrame == 0)
        return SS_EINVAL;
    const std::uint64_t blockAlign = 2ull * listFormat.channels;
    const std::uint64_t frameBytes = std::uint64_t(info.samplesPerFrame) * blockAlign;
    for (unsigned i = 0; i < count; ++i) {
        // The gap is rounded up to whole frames; silenceMs 50 at 20 ms gives 3 frames, which is
        // 960 bytes for mono at 8000 Hz. silenceMs 0 gives no gap.
        const std::uint64_t frames = (files[i].silenceMs + frameMs - 1) / frameMs;
        table[i].gapBytes = frames * frameBytes;
    }
    // At least two frames, in whole sample blocks.
    std::uint64_t size =
        bufferSize < 1 ? std::uint64_t(WAV_PLAYLIST_DEFAULT_BUFFER) : std::uint64_t(bufferSize);
    // The buffer holds at least two frames and is rounded up to whole sample blocks. For example,
    // a request of 1001 bytes in stereo becomes 1004.
    size = std::max(size, 2 * frameBytes);
    size = (size + blockAlign - 1) / blockAlign * blockAlign;
    auto* buffer = static_cast<unsigned char*>(pool->alloc(static_cast<std::size_t>(size)));
    void* memory = pool->alloc(sizeof(WavPlaylistPort));
    if (buffer == nullptr || memory == nullptr)
        return SS_ENOMEM;
    // From here the port's destructor closes the descriptors, including when the first fill fails
    // below.
    opened.keep = true;
    auto* port = new (memory)
        WavPlaylistPort(info, table, count, buffer, static_cast<std::size_t>(size), playCount);
    const status_t status = port->start();
    if (status != SS_SUCCESS) {
        port->~WavPlaylistPort();
        return status;
    }
    // The size is logged in units of 1000 bytes, rounded down.
    stackLog(LOG_INFO, SENDER, "WAV playlist '%.*s' created: samp.rate=%d, ch=%d, bufsize=%uKB",
             static_cast<int>(info.name.size()), info.name.c_str(),
             static_cast<int>(info.clockRate), static_cast<int>(info.channelCount),
             static_cast<unsigned>(size / 1000));
    *out = port;
    return SS_SUCCESS;
}

void DestroyWavPlaylist(MediaPort* port)
{
    // A port that is not a play list is left alone.
    if (WavPlaylistPort* list = asPlaylist(port))
        list->~WavPlaylistPort();
}

status_t PauseWavPlaylist(MediaPort* port)
{
    // Pause and resume report success even for a port that is not a play list, doing nothing to
    // it.
    if (WavPlaylistPort* list = asPlaylist(port)) {
        list->pause();
        stackLog(LOG_INFO, SENDER, "WavPlayList pause");
    }
    return SS_SUCCESS;
}

status_t ResumeWavPlaylist(MediaPort* port)
{
    if (WavPlaylistPort* list = asPlaylist(port)) {
        list->resume();
        stackLog(LOG_INFO, SENDER, "WavPlayList resumed");
    }
    return SS_SUCCESS;
}

status_t SetWavPlaylistEofCallback(MediaPort* port, void* user, WavPlaylistEofCallback callback)
{
    // Unlike pause and resume, a null port gives SS_EINVAL and a port of another kind gives
    // SS_EINVALIDOP.
    if (port == nullptr)
        return SS_EINVAL;
    WavPlaylistPort* list = asPlaylist(port);
    if (list == nullptr)
        return SS_EINVALIDOP;
    list->setCallback(user, callback);
    return SS_SUCCESS;
}

} // namespace nukMedia
