// Helpers of the tests that play sound (on a PulseAudio server of their own, see
// pulse_test_server.h) and measure what comes out: a folder for the WAV files, a wait for a
// condition, and the RMS of a recording once it is steady.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace soundtest {

// A folder under /tmp named after `prefix`, removed with what it holds.
class TempDir
{
public:
    explicit TempDir(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        path_ = made != nullptr ? made : "/tmp";
    }
    ~TempDir()
    {
        if (path_ != "/tmp")
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Polls `condition` until it holds or `limit` (a hang guard) has passed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(poll);
    }
    return condition();
}

// The RMS of a recording that grows on another thread, once it is steady (three windows of
// 200 ms in a row within 3 % of each other, or all near silence) and `until` holds: a sound
// device takes a while to start, and a change a while to pass the server's buffers.
// `recorded` is the recording's length, `rmsFrom` the RMS of what came after a length. On the
// hang guard `limit`: the median of the last five windows when each of them meets `until` (on
// a busy machine a sound path that drops or makes up a frame now and then may keep a signal
// from settling within 3 %), else the last steady value, or -1.
inline double steadyRms(const std::function<std::size_t()>& recorded,
                        const std::function<double(std::size_t)>& rmsFrom,
                        const std::function<bool(double)>& until,
                        std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<double> windows;
    double steady = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::size_t from = recorded();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (recorded() == from)
            continue;
        windows.push_back(rmsFrom(from));
        if (windows.size() < 3)
            continue;
        const auto last = windows.end() - 3;
        const double high = *std::max_element(last, windows.end());
        const double low = *std::min_element(last, windows.end());
        if (high - low <= 0.03 * high || high < 20) {
            steady = windows.back();
            if (until(steady))
                return steady;
        }
    }
    if (windows.size() >= 5 && std::all_of(windows.end() - 5, windows.end(), until)) {
        // Their median: a frame dropped or made up lowers a window, a burst raises one.
        std::vector<double> last(windows.end() - 5, windows.end());
        std::nth_element(last.begin(), last.begin() + 2, last.end());
        if (until(last[2]))
            return last[2];
    }
    return steady;
}

} // namespace soundtest
