#pragma once
// What a benchmark reads about another process from /proc: its CPU time, a line of its
// status, and a settle rule before a reading (the process has gone quiet).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace bench_common {

// utime + stime in clock ticks of /proc/<path>/stat (a process "<pid>" or a thread
// "<pid>/task/<tid>"); -1 when it is gone.
inline long cpuTicksOf(const std::string& path)
{
    std::ifstream stat("/proc/" + path + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // From the state (field 3): utime and stime are fields 14 and 15.
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime))
        return -1;
    return utime + stime;
}

inline long cpuTicks(pid_t pid)
{
    return cpuTicksOf(std::to_string(pid));
}

// A "<key>: <n>[ kB]" line of /proc/<path>/status; 0 when missing.
inline double statusValueOf(const std::string& path, const char* key)
{
    std::ifstream status("/proc/" + path + "/status");
    std::string line;
    const std::string wanted = std::string(key) + ":";
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        double value = 0;
        if (fields >> name >> value && name == wanted)
            return value;
    }
    return 0;
}

inline double statusKb(pid_t pid, const char* key)
{
    return statusValueOf(std::to_string(pid), key);
}

// One second, then until the process's CPU time over half a second is under 5 % of it; at
// most ten seconds in all.
inline void settle(pid_t pid)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    const long idleTicks = std::max(1L, perSecond / 40); // 5 % of 500 ms
    while (Clock::now() < deadline) {
        const long before = cpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long after = cpuTicks(pid);
        if (before < 0 || after < 0 || after - before < idleTicks)
            return;
    }
}

} // namespace bench_common
