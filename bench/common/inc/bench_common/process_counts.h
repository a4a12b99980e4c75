#pragma once
// What a memory benchmark reads about its own process: entries of a /proc folder (threads in
// /proc/self/task, descriptors in /proc/self/fd) and the resident set in kB.

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bench_common {

inline int countEntries(const char* folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// Rss of /proc/self/smaps_rollup; 0 when it cannot be read.
inline double residentKb()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        std::string key;
        double kb = 0;
        if (fields >> key >> kb && key == "Rss:")
            return kb;
    }
    return 0;
}

} // namespace bench_common
