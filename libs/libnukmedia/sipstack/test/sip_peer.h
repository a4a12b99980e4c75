#pragma once
// Test peers on loopback: free UDP ports and a sipp process per scenario. A peer is killed
// when its object goes, so no test leaves one behind.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testpeer {

// A UDP port on 127.0.0.1 that was free a moment ago.
inline int freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A bound UDP socket that reads nothing and answers nothing.
class SilentPeer
{
public:
    SilentPeer()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentPeer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class Sipp
{
public:
    // Runs sipp with the scenario on 127.0.0.1:port; `remote` ("127.0.0.1:5060") makes it
    // a client, empty a server. Standard output and error go to /dev/null.
    Sipp(const std::string& scenario, int port, const std::string& remote = std::string(),
         const std::string& service = std::string())
        : port_(port)
    {
        std::vector<std::string> args = {"sipp"};
        if (!remote.empty())
            args.push_back(remote);
        for (const char* arg : {"-sf", scenario.c_str(), "-i", "127.0.0.1", "-m", "1", "-nostdin",
                                "-timeout", "40s", "-timeout_error", "-max_recv_loops", "1000"})
            args.emplace_back(arg);
        args.emplace_back("-p");
        args.push_back(std::to_string(port));
        // SIPP_TRACE_DIR=/some/dir keeps sipp's message and error traces there.
        if (const char* dir = std::getenv("SIPP_TRACE_DIR")) {
            const std::string base = std::string(dir) + "/sipp-" + std::to_string(port);
            for (const std::string& arg : {std::string("-trace_msg"), std::string("-trace_err"),
                                           std::string("-message_file"), base + ".msg",
                                           std::string("-error_file"), base + ".err"})
                args.push_back(arg);
        }
        if (!service.empty()) {
            args.emplace_back("-s");
            args.push_back(service);
        }
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "sipp", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // sipp needs a moment to bind its socket.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Sipp()
    {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    int port() const { return port_; }
    // The exit code of sipp (0: scenario passed), or -1 when it did not end in time.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        if (pid_ <= 0)
            return -1;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                finished_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool finished_ = false;
};

} // namespace testpeer
