#pragma once
// The WAV play-list port ("pj_wavplaylist.c" in its log lines): plays a list of 16-bit PCM
// WAV files one after the other, each followed by its silence gap (rounded up to whole
// frames), for a number of passes (0 = without end). It can be paused (no frames at all) and
// resumed. After the last pass the end is reported one buffer filling later: the list is
// paused and put back to its start first, then the end callback runs; a list started again
// plays one pass.
//
// Threads: creation, pause and resume run on the caller's thread; getFrame and the end
// callback run on the thread that clocks the port (the bridge's clock). getFrame reads the
// files through a buffer made at creation: it never allocates, waits for another thread or
// logs per frame. The callback must not destroy the port.

#include "pj_objects.h"

#include <sipstack/port_media.h>
#include <sipstack/stack_status.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sipstack {
class Pool;
}

namespace nukMedia {

constexpr std::uint32_t WAV_PLAYLIST_SIGNATURE = sipstack::makePortSignature('P', 'A', 'W', 'P');
constexpr int WAV_PLAYLIST_DEFAULT_BUFFER = 4000;

// What a WAV file's header tells about its samples.
struct WavFileFormat
{
    unsigned channels = 0;
    unsigned sampleRate = 0;
    unsigned bitsPerSample = 0;
    std::uint64_t dataStart = 0;  // file position of the first sample
    std::uint64_t dataLength = 0; // bytes of whole sample blocks
};

// Reads the RIFF header of an open file of fileSize bytes: the format chunk (16-bit PCM
// only) and the position and length of the data chunk. Chunks are walked with their pad
// bytes; chunks after the data chunk are allowed, a data chunk longer than the file is not.
// Status: SS_MEDIA_ENOTVALIDWAVE, SS_MEDIA_EWAVEUNSUPP or SS_MEDIA_EWAVETOOSHORT on refusal.
sipstack::status_t ReadWavHeader(int fd, std::uint64_t fileSize, WavFileFormat* format);

// pool: where the port lives (it must outlive the port; destroy the port with
// DestroyWavPlaylist before releasing the pool). name empty: "WAV playlist". frameMs 0: 20.
// bufferSize below 1: 4000 bytes; the buffer holds at least two frames.
sipstack::status_t CreateWavPlaylist(sipstack::Pool* pool, const std::string& name,
                                     const std::vector<WavPlaylistEntry>& files, unsigned frameMs,
                                     unsigned playCount, int bufferSize, sipstack::MediaPort** out);
// Closes the port's files and ends the port; its memory goes with its pool. Null is ignored.
void DestroyWavPlaylist(sipstack::MediaPort* port);
// 0; a null port does nothing.
sipstack::status_t PauseWavPlaylist(sipstack::MediaPort* port);
sipstack::status_t ResumeWavPlaylist(sipstack::MediaPort* port);
// SS_EINVAL for a null port, SS_EINVALIDOP for a port that is no play list.
sipstack::status_t SetWavPlaylistEofCallback(sipstack::MediaPort* port, void* user,
                                             WavPlaylistEofCallback callback);

} // namespace nukMedia
