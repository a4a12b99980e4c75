#pragma once
// Writes small RIFF/WAVE files for tests: PCM of any bit depth the test names, extra chunks
// before and after the samples (odd-sized ones get their pad byte), and a way to lie about
// the data size.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace wavtest {

struct WavChunk
{
    std::string id; // four characters
    std::string body;
};

struct WavLayout
{
    unsigned sampleRate = 8000;
    unsigned channels = 1;
    unsigned bits = 16;
    std::string riff = "RIFF";
    unsigned fmtExtra = 0;        // bytes after the 16 of the format chunk
    std::vector<WavChunk> before; // between the format and the data chunk
    std::vector<WavChunk> after;  // after the data chunk
    long dataSizeDelta = 0;       // added to the data size written in the header
};

inline void putLe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

inline void putChunk(std::string& out, const std::string& id, const std::string& body,
                     std::uint32_t statedSize)
{
    out += id;
    putLe(out, statedSize, 4);
    out += body;
    if (body.size() % 2 != 0)
        out.push_back('\0');
}

// The file's bytes; samples are written as 16-bit words, or as their high byte for 8 bits.
inline std::string wavBytes(const WavLayout& layout, const std::vector<std::int16_t>& samples)
{
    const unsigned bytesPerSample = layout.bits / 8;
    std::string fmt;
    putLe(fmt, 1, 2);
    putLe(fmt, layout.channels, 2);
    putLe(fmt, layout.sampleRate, 4);
    putLe(fmt, layout.sampleRate * layout.channels * bytesPerSample, 4);
    putLe(fmt, layout.channels * bytesPerSample, 2);
    putLe(fmt, layout.bits, 2);
    fmt.append(layout.fmtExtra, '\0');
    std::string data;
    for (std::int16_t sample : samples) {
        if (layout.bits == 8)
            data.push_back(static_cast<char>((sample >> 8) + 128));
        else
            putLe(data, static_cast<std::uint16_t>(sample), 2);
    }
    std::string body = "WAVE";
    putChunk(body, "fmt ", fmt, static_cast<std::uint32_t>(fmt.size()));
    for (const WavChunk& chunk : layout.before)
        putChunk(body, chunk.id, chunk.body, static_cast<std::uint32_t>(chunk.body.size()));
    putChunk(body, "data", data,
             static_cast<std::uint32_t>(long(data.size()) + layout.dataSizeDelta));
    for (const WavChunk& chunk : layout.after)
        putChunk(body, chunk.id, chunk.body, static_cast<std::uint32_t>(chunk.body.size()));
    std::string file = layout.riff;
    putLe(file, static_cast<std::uint32_t>(body.size()), 4);
    return file + body;
}

inline bool writeWav(const std::string& path, const WavLayout& layout,
                     const std::vector<std::int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = wavBytes(layout, samples);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// frames x samplesPerFrame samples; frame k holds the value first + k throughout.
inline std::vector<std::int16_t> steppedFrames(unsigned frames, unsigned samplesPerFrame,
                                               std::int16_t first)
{
    std::vector<std::int16_t> samples;
    for (unsigned k = 0; k < frames; ++k)
        samples.insert(samples.end(), samplesPerFrame, static_cast<std::int16_t>(first + k));
    return samples;
}

inline std::vector<std::int16_t> tone(double frequency, unsigned sampleRate, unsigned count,
                                      double amplitude = 8000)
{
    std::vector<std::int16_t> samples(count);
    for (unsigned i = 0; i < count; ++i)
        samples[i] =
            static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * frequency * i / sampleRate));
    return samples;
}

} // namespace wavtest
