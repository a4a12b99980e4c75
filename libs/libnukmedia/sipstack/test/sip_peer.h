#pragma once
// Test peers on loopback: free UDP ports and a sipp process per scenario. A peer is killed
// when its object goes, so no test leaves one behind; a test talks to it only once it holds
// its port.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

// A UDP port held on every address, as another program holding a port (the client's SIP
// port) would; 0 when none could be bound.
class HeldUdpPort
{
public:
    HeldUdpPort()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~HeldUdpPort()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldUdpPort(const HeldUdpPort&) = delete;
    HeldUdpPort& operator=(const HeldUdpPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Whether the process holds a UDP socket bound to the port: the socket's inode in
// /proc/net/udp is one of the process's open files.
inline bool processHoldsUdpPort(pid_t pid, int port)
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // heading
    std::vector<std::string> inodes;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const auto colon = local.find(':');
        if (colon != std::string::npos &&
            std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
            inodes.push_back("socket:[" + inode + "]");
    }
    if (inodes.empty())
        return false;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fdDir.c_str());
    if (dir == nullptr)
        return false;
    bool held = false;
    while (dirent* entry = ::readdir(dir)) {
        char target[64] = {};
        const std::string link = fdDir + "/" + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0)
            continue;
        for (const std::string& inode : inodes)
            held = held || inode == target;
    }
    ::closedir(dir);
    return held;
}

class Sipp
{
public:
    // Runs sipp with the scenario on 127.0.0.1:port; `remote` ("127.0.0.1:5060") makes it
    // a client, empty a server. Standard output and error go to /dev/null. The constructor
    // returns once sipp holds its port. When sipp ends before that (another process took
    // the port since it was picked), it is started again on a fresh port: read `port()`.
    Sipp(const std::string& scenario, int port, const std::string& remote = std::string(),
         const std::string& service = std::string())
        : port_(port)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0)
                port_ = freeUdpPort();
            spawn(scenario, remote, service);
            if (pid_ <= 0 || waitUntilBound())
                return;
            // sipp ends with 254 when it cannot bind a socket; any other early end (a
            // client whose scenario is over already) is its result.
            if (exitCode_ != 254)
                return;
        }
    }
    ~Sipp() { kill(); }
    Sipp(const Sipp&) = delete;
    Sipp& operator=(const Sipp&) = delete;

    bool started() const { return pid_ > 0; }
    int port() const { return port_; }
    // The exit code of sipp (0: scenario passed), or -1 when it did not end in time.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        if (pid_ <= 0)
            return -1;
        if (finished_)
            return exitCode_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (reap())
                return exitCode_;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    void spawn(const std::string& scenario, const std::string& remote, const std::string& service)
    {
        std::vector<std::string> args = {"sipp"};
        if (!remote.empty())
            args.push_back(remote);
        for (const char* arg : {"-sf", scenario.c_str(), "-i", "127.0.0.1", "-m", "1", "-nostdin",
                                "-timeout", "40s", "-timeout_error", "-max_recv_loops", "1000"})
            args.emplace_back(arg);
        args.emplace_back("-p");
        args.push_back(std::to_string(port_));
        // SIPP_TRACE_DIR=/some/dir keeps sipp's message and error traces there.
        if (const char* dir = std::getenv("SIPP_TRACE_DIR")) {
            const std::string base = std::string(dir) + "/sipp-" + std::to_string(port_);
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
        finished_ = false;
        if (posix_spawnp(&pid_, "sipp", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // Waits until sipp holds its port (true) or has ended (false); a slow start on a loaded
    // machine gets 20 s.
    bool waitUntilBound()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (processHoldsUdpPort(pid_, port_))
                return true;
            if (reap())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true; // let the test's own waits report what went wrong
    }

    // True once sipp has ended; its exit code is kept.
    bool reap()
    {
        if (finished_)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        finished_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    void kill()
    {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            finished_ = true;
        }
    }

    pid_t pid_ = -1;
    int port_ = 0;
    bool finished_ = false;
    int exitCode_ = -1;
};

// The start of a sipp client scenario named `name` up to its first step: an INVITE from
// `user` (shown as `display` when not empty) with `extraHeaders` (whole lines) and a body of
// `contentType`, sent again until answered.
inline std::string sippInviteOpening(const std::string& name, const std::string& display,
                                     const std::string& user, const std::string& extraHeaders,
                                     const std::string& contentType, const std::string& body)
{
    const std::string from = display.empty() ? std::string() : "\"" + display + "\" ";
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name=")" +
           name + R"(">
  <send retrans="500">
    <![CDATA[
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: )" + from +
           "<sip:" + user + "@[local_ip]:[local_port]>;tag=[pid]" + user + R"([call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:)" +
           user +
           R"(@[local_ip]:[local_port]>
Max-Forwards: 70
)" + extraHeaders +
           "Content-Type: " + contentType + R"(
Content-Length: [len]

)" + body + R"(
    ]]>
  </send>
)";
}

// A sipp client scenario (without the XML prologue) that registers the contact
// sip:<user>@127.0.0.1:<contactPort> for `user` at the registrar it is pointed at and wants 200.
inline std::string sippRegistration(const std::string& user, int contactPort)
{
    return "<scenario name=\"register " + user + "\">\n"
           "  <send retrans=\"500\">\n    <![CDATA[\n"
           "REGISTER sip:[remote_ip]:[remote_port] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:" + user + "@[remote_ip]>;tag=[pid]reg\n"
           "To: <sip:" + user + "@[remote_ip]>\n"
           "Call-ID: [call_id]\nCSeq: 1 REGISTER\n"
           "Contact: <sip:" + user + "@127.0.0.1:" + std::to_string(contactPort) + ">\n"
           "Expires: 300\nMax-Forwards: 70\nContent-Length: 0\n\n    ]]>\n  </send>\n"
           "  <recv response=\"200\" />\n</scenario>\n";
}

// UDP ports for a program's own port ranges (RTP, video), held for the test's lifetime. The
// ports come from 10000-19999, below the kernel's ephemeral range, where the peers of other
// tests (baresip's RTP, senders, resolvers) take theirs at random; a lock file per block in
// the temporary folder keeps test programs that run side by side out of each other's blocks,
// and every port of a block taken was free when it was taken.
class UdpPortBlock
{
public:
    static constexpr int FIRST = 10000;
    static constexpr int SIZE = 32;
    static constexpr int COUNT = 10000 / SIZE;

    UdpPortBlock()
    {
        const std::string folder = "/tmp/kvo-test-udp-blocks";
        ::mkdir(folder.c_str(), 0777);
        const int offset = int(::getpid()) % COUNT;
        for (int i = 0; i < COUNT && start_ == 0; ++i) {
            const int block = (offset + i) % COUNT;
            const std::string path = folder + "/" + std::to_string(block) + ".lock";
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !allFree(FIRST + block * SIZE)) {
                ::close(fd);
                continue;
            }
            lock_ = fd;
            start_ = FIRST + block * SIZE;
        }
    }
    ~UdpPortBlock()
    {
        if (lock_ >= 0)
            ::close(lock_);
    }
    UdpPortBlock(const UdpPortBlock&) = delete;
    UdpPortBlock& operator=(const UdpPortBlock&) = delete;

    // The first port of the block; 0 when every block is taken.
    int start() const { return start_; }

private:
    static bool allFree(int first)
    {
        for (int port = first; port < first + SIZE; ++port) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            const bool free =
                fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (fd >= 0)
                ::close(fd);
            if (!free)
                return false;
        }
        return true;
    }

    int lock_ = -1;
    int start_ = 0;
};

} // namespace testpeer
