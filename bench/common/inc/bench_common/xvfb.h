#pragma once
// An X server of a benchmark's own: Xvfb on a display number of its own choice (-displayfd),
// named on a pipe, so that parallel runs never race for a number. Screen 1280x1024x24, no TCP.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench_common {

// Starts the server; its pid goes to `server` and its display (":<n>") to `display`. False
// when it did not come up within a minute (the server is then left for endChild).
inline bool startXvfb(pid_t& server, std::string& display)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&server, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        server = -1;
        ::close(fds[0]);
        return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 60000) > 0 &&
           ::read(fds[0], &c, 1) == 1)
        number += c;
    ::close(fds[0]);
    while (!number.empty() && number.back() == '\n')
        number.pop_back();
    if (number.empty())
        return false;
    display = ":" + number;
    return true;
}

} // namespace bench_common
