#pragma once
// What the test PulseAudio server's null sink plays, captured from its monitor by `parec` (a
// child of the test program) as 16 kHz mono samples; RMS over what came after a mark, and the
// steady-clock time of a sample (for benchmarks).

#include "sound_test_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvotest {

// The RMS of the part of `count` samples at `rate` that is a sine of `hz`: the amplitude of
// that frequency under a Hann window, which keeps a loud tone elsewhere from leaking in. One
// tone measured beside others.
inline double toneRms(const std::int16_t* samples, std::size_t count, double rate, double hz)
{
    if (count < 2)
        return 0;
    const double pi = 3.14159265358979323846;
    double re = 0;
    double im = 0;
    double weights = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double weight = 0.5 - 0.5 * std::cos(2 * pi * double(i) / double(count - 1));
        const double phase = 2 * pi * hz * double(i) / rate;
        re += weight * samples[i] * std::cos(phase);
        im -= weight * samples[i] * std::sin(phase);
        weights += weight;
    }
    return 2 * std::sqrt(re * re + im * im) / weights / std::sqrt(2.0);
}

// The median of `level` over the whole blocks of `count` samples: a frame that a busy machine
// dropped or made up (a gap, a jump of a sine's phase) spoils one block, not the level. Less
// than two blocks are measured whole.
inline double blockLevel(const std::int16_t* samples, std::size_t count, std::size_t block,
                         const std::function<double(const std::int16_t*, std::size_t)>& level)
{
    if (count < 2 * block)
        return level(samples, count);
    std::vector<double> blocks;
    for (std::size_t at = 0; at + block <= count; at += block)
        blocks.push_back(level(samples + at, block));
    std::nth_element(blocks.begin(), blocks.begin() + long(blocks.size() / 2), blocks.end());
    return blocks[blocks.size() / 2];
}

// The tone level (see toneRms) as the median of 40 ms blocks.
inline double blockToneRms(const std::int16_t* samples, std::size_t count, double rate, double hz)
{
    return blockLevel(samples, count, std::size_t(rate / 25),
                      [&](const std::int16_t* x, std::size_t n) { return toneRms(x, n, rate, hz); });
}

class PulseMonitor
{
public:
    PulseMonitor() = default;
    PulseMonitor(const PulseMonitor&) = delete;
    PulseMonitor& operator=(const PulseMonitor&) = delete;
    ~PulseMonitor() { stop(); }

    bool start(const std::string& source = "test_null.monitor")
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) {
            pid_ = 0;
            return false;
        }
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                _exit(127);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execlp("parec", "parec", "-d", source.c_str(), "--raw", "--format=s16le",
                     "--rate=16000", "--channels=1", "--latency-msec=20",
                     static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
        return true;
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::size_t recorded() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size();
    }

    // Levels of what came after `from`, as the median of 40 ms blocks (see blockLevel).
    double rmsFrom(std::size_t from) const
    {
        return blockMedian(from, [](const std::int16_t* x, std::size_t n) {
            double sum = 0;
            for (std::size_t i = 0; i < n; ++i)
                sum += static_cast<double>(x[i]) * x[i];
            return std::sqrt(sum / static_cast<double>(n));
        });
    }

    // The RMS of the sine of `hz` in what came after `from` (see toneRms).
    double toneRmsFrom(std::size_t from, double hz) const
    {
        return blockMedian(from, [hz](const std::int16_t* x, std::size_t n) {
            return toneRms(x, n, RATE, hz);
        });
    }

    // The sample index of the first sample after `from` whose magnitude passes `threshold`;
    // -1 when none came yet.
    long firstLoudAfter(std::size_t from, int threshold) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = from; i < samples_.size(); ++i)
            if (std::abs(static_cast<int>(samples_[i])) > threshold)
                return static_cast<long>(i);
        return -1;
    }

    // The RMS once it is steady and `until` holds (see soundtest::steadyRms); on the hang
    // guard the last steady value, or -1. With `hz`, the RMS of the sine of that frequency only.
    double listen(const std::function<bool(double)>& until,
                  std::chrono::milliseconds limit = std::chrono::seconds(10), double hz = 0) const
    {
        return soundtest::steadyRms(
            [this] { return recorded(); },
            [&](std::size_t from) { return hz > 0 ? toneRmsFrom(from, hz) : rmsFrom(from); },
            until, limit);
    }

    std::vector<std::int16_t> samplesFrom(std::size_t from) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (from >= samples_.size())
            return {};
        return std::vector<std::int16_t>(samples_.begin() + static_cast<long>(from), samples_.end());
    }

    // When sample `index` reached the sink's monitor: samples are mapped to the steady clock by
    // the earliest arrival of a read against the count it completed, so the pipe's bursts do
    // not count. Meaningful once something was recorded.
    std::chrono::steady_clock::time_point timeOf(std::size_t index) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return firstSample_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(double(index) / RATE));
    }
    // The index of the first sample recorded at or after `t` (by timeOf).
    std::size_t indexAt(std::chrono::steady_clock::time_point t) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const double seconds = std::chrono::duration<double>(t - firstSample_).count();
        return seconds <= 0 ? 0 : static_cast<std::size_t>(std::ceil(seconds * RATE));
    }

    static constexpr unsigned RATE = 16000;

private:
    double blockMedian(std::size_t from,
                       const std::function<double(const std::int16_t*, std::size_t)>& level) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (from >= samples_.size())
            return 0;
        return blockLevel(samples_.data() + from, samples_.size() - from, RATE / 25, level);
    }

    void read()
    {
        std::vector<std::int16_t> chunk(1600);
        for (;;) {
            const ssize_t got = ::read(fd_, chunk.data(), chunk.size() * sizeof(std::int16_t));
            if (got <= 0)
                return;
            const auto arrived = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.insert(samples_.end(), chunk.begin(),
                            chunk.begin() + got / static_cast<ssize_t>(sizeof(std::int16_t)));
            const auto first =
                arrived - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(double(samples_.size()) / RATE));
            if (!timed_ || first < firstSample_)
                firstSample_ = first;
            timed_ = true;
        }
    }

    pid_t pid_ = 0;
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::chrono::steady_clock::time_point firstSample_;
    bool timed_ = false;
};

inline bool loud(double rms)
{
    return rms > 300;
}

inline bool quiet(double rms)
{
    return rms >= 0 && rms < 30;
}

} // namespace kvotest
