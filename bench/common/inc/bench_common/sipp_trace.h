#pragma once
// sipp's message trace (-trace_msg -message_file <file>) read back: when each call's INVITE
// left and when its first 180 and 200 came, from the trace's headings (local time of day,
// microseconds). dayTime() puts a wall-clock time of this process on the same scale.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>

namespace bench_common {

// Seconds of the local day of a trace heading "----- 2026-12-13 21:43:16.858354".
inline double sippHeadingTime(const std::string& line)
{
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon < 2)
        return -1;
    return std::atof(line.c_str() + colon - 2) * 3600 + std::atof(line.c_str() + colon + 1) * 60 +
           std::atof(line.c_str() + colon + 4);
}

// Seconds of the local day of a wall-clock time (sipp writes its headings in local time).
inline double dayTime(std::chrono::system_clock::time_point at)
{
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    const std::time_t whole = static_cast<std::time_t>(micros / 1000000);
    std::tm local{};
    ::localtime_r(&whole, &local);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
           static_cast<double>(micros % 1000000) / 1e6;
}

// `later` - `earlier` in seconds of the day, across midnight too.
inline double daySeconds(double earlier, double later)
{
    double seconds = later - earlier;
    if (seconds < -43200)
        seconds += 86400;
    return seconds;
}

struct SippCalls
{
    std::map<std::string, double> invited; // seconds of the day, by Call-ID
    std::map<std::string, double> to180;   // seconds after the INVITE
    std::map<std::string, double> to200;
};

inline SippCalls readSippTrace(const std::string& path)
{
    std::ifstream trace(path);
    std::string line, first;
    double stamp = -1;
    bool sent = false;
    SippCalls calls;
    while (std::getline(trace, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("-----", 0) == 0) {
            stamp = sippHeadingTime(line);
            first.clear();
            continue;
        }
        if (line.find("message sent") != std::string::npos ||
            line.find("message received") != std::string::npos) {
            sent = line.find("message sent") != std::string::npos;
            continue;
        }
        if (first.empty() && !line.empty()) {
            first = line;
            continue;
        }
        if (line.rfind("Call-ID:", 0) != 0 && line.rfind("i:", 0) != 0)
            continue;
        std::string id = line.substr(line.find(':') + 1);
        id.erase(0, id.find_first_not_of(' '));
        if (sent && first.rfind("INVITE ", 0) == 0 && !calls.invited.count(id))
            calls.invited[id] = stamp;
        if (sent || !calls.invited.count(id))
            continue;
        // The first 180 and the first 200 of the INVITE (the 200 of a CANCEL or BYE comes
        // after the INVITE's own answer and is not the first).
        if (first.rfind("SIP/2.0 180", 0) == 0 && !calls.to180.count(id))
            calls.to180[id] = daySeconds(calls.invited[id], stamp);
        else if (first.rfind("SIP/2.0 200", 0) == 0 && !calls.to200.count(id))
            calls.to200[id] = daySeconds(calls.invited[id], stamp);
    }
    return calls;
}

} // namespace bench_common
