#pragma once
// A baresip user agent on loopback as a test peer, driven through its TCP control socket.
//
// Each peer gets a config directory of its own in a temporary directory (config, accounts),
// listens for SIP on 127.0.0.1 only and is told what to do with netstring-framed JSON
// commands on a free loopback TCP port. It opens no sound hardware: its audio source is a
// sine of a given frequency (ausine) or, with `loopAudio`, what it plays itself (aubridge),
// and its player is a bridge device that nothing else reads. With `recordAudio` the sndfile
// filter writes what it sends and what it decoded from the call to WAV files in the
// directory, which `decodedAudio` reads back while the call goes on. The process is ended
// (SIGTERM, then SIGKILL) and its directory removed when the object goes (kept, with
// baresip's log, when BARESIP_PEER_KEEP is set).

#include "event_log.h"
#include "sip_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testpeer {

inline const char* BARESIP_MODULES = "/usr/lib/baresip/modules";

// Empty when baresip and the modules the peer loads are installed, else what is missing.
inline std::string baresipMissing()
{
    bool found = false;
    if (const char* path = std::getenv("PATH")) {
        std::istringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':'))
            found = found || ::access((dir + "/baresip").c_str(), X_OK) == 0;
    }
    if (!found)
        return "baresip is not installed (package baresip-core)";
    for (const char* module : {"account", "menu", "ctrl_tcp", "ausine", "aubridge", "sndfile",
                               "g711", "g722"}) {
        const std::string file = std::string(BARESIP_MODULES) + "/" + module + ".so";
        if (::access(file.c_str(), R_OK) != 0)
            return "baresip module missing: " + file;
    }
    return std::string();
}

// Whether a TCP socket could be bound to 127.0.0.1:`port` now.
inline bool tcpPortFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// A port on 127.0.0.1 that was free for UDP and for TCP a moment ago, and whose next port was
// free for TCP: baresip listens for SIP on UDP and TCP of the port and for SIP over TLS on the
// next one, and ends when any of them is taken. (A free UDP port alone may be another test's
// TCP port.)
inline int freeSipPort()
{
    const auto usable = [](int port) {
        return port < 65535 && tcpPortFree(port) && tcpPortFree(port + 1);
    };
    int port = freeUdpPort();
    for (int tries = 0; tries < 100 && !usable(port); ++tries)
        port = freeUdpPort();
    return port;
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The value of a key of a flat JSON object: a string unescaped, anything else as written.
inline std::string jsonField(const std::string& json, const std::string& key)
{
    const std::string marker = "\"" + key + "\":";
    const auto at = json.find(marker);
    if (at == std::string::npos)
        return std::string();
    std::size_t i = at + marker.size();
    if (i < json.size() && json[i] != '"') {
        const auto end = json.find_first_of(",}", i);
        return json.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    std::string value;
    for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            const char c = json[++i];
            value += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            value += json[i];
        }
    }
    return value;
}

// 16-bit PCM of a WAV file that may still be written: the data chunk runs to the end of the
// file whatever its header says.
struct WavAudio
{
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<std::int16_t> samples; // interleaved
};

inline bool readGrowingWav(const std::string& path, WavAudio& wav)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    auto u16 = [&](std::size_t at) {
        return unsigned(std::uint8_t(bytes[at])) | unsigned(std::uint8_t(bytes[at + 1])) << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::size_t at = 12;
    unsigned bits = 0;
    while (at + 8 <= bytes.size()) {
        const std::size_t size = u32(at + 4);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
            wav.channels = u16(at + 10);
            wav.rate = u32(at + 12);
            bits = u16(at + 22);
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (bits != 16 || wav.channels == 0)
                return false;
            const std::size_t count = (bytes.size() - at - 8) / 2;
            wav.samples.resize(count);
            if (count != 0) // no data written yet: no copy from an empty vector's null data
                std::memcpy(wav.samples.data(), bytes.data() + at + 8, count * 2);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

struct BaresipOptions
{
    std::string user = "peer";
    // Codecs of the account, "PCMA/8000/1,G722" (baresip's names); empty: all loaded.
    std::string codecs;
    bool autoAnswer = true;
    double toneHz = 600;   // what its source sends
    bool loopAudio = false; // send what it plays instead of the tone
    bool recordAudio = true;
    // "127.0.0.1:<port>": the account registers there as `user` (its address of record is
    // sip:<user>@<registrar>); empty: no registration.
    std::string registrar;
    // A sound device of baresip's own ("alsa,pulse": the sound server the environment names)
    // that it plays to and records from at 16 kHz mono, instead of the bridge and the tone;
    // nothing is recorded then.
    std::string soundDevice;
};

class Baresip
{
public:
    explicit Baresip(const BaresipOptions& options)
        : options_(options)
    {
        char base[] = "/tmp/baresip-peer-XXXXXX";
        if (::mkdtemp(base) == nullptr)
            return;
        dir_ = base;
        ::mkdir((dir_ + "/audio").c_str(), 0700);
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            sipPort_ = freeSipPort();
            controlPort_ = freeTcpPort();
            writeConfig();
            spawn();
            ready_ = pid_ > 0 && connectControl();
            if (!ready_)
                kill();
        }
        if (ready_)
            reader_ = std::thread([this] { readControl(); });
        else
            reportStartFailure();
    }
    ~Baresip()
    {
        if (control_ >= 0)
            ::shutdown(control_, SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
        if (control_ >= 0)
            ::close(control_);
        kill();
        if (!dir_.empty() && std::getenv("BARESIP_PEER_KEEP") == nullptr)
            removeTree(dir_);
    }
    Baresip(const Baresip&) = delete;
    Baresip& operator=(const Baresip&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    int sipPort() const { return sipPort_; }
    std::string uri() const
    {
        return "sip:" + options_.user + "@127.0.0.1:" + std::to_string(sipPort_);
    }
    const std::string& directory() const { return dir_; }

    // Runs a command of baresip's menu ("dial", "hangup", "hold", "resume", "sndcode", ...);
    // true when it answered ok within the limit. `data` gets its answer text.
    bool command(const std::string& name, const std::string& params = std::string(),
                 std::string* data = nullptr, std::chrono::milliseconds limit = 10s)
    {
        const std::string token = "t" + std::to_string(++tokens_);
        std::string json = "{\"command\":\"" + name + "\"";
        if (!params.empty()) {
            json += ",\"params\":\"";
            for (char c : params) {
                if (c == '"' || c == '\\')
                    json += '\\';
                json += c;
            }
            json += "\"";
        }
        json += ",\"token\":\"" + token + "\"}";
        const std::string frame = std::to_string(json.size()) + ":" + json + ",";
        {
            std::lock_guard<std::mutex> lock(sendMutex_);
            if (::send(control_, frame.data(), frame.size(), MSG_NOSIGNAL) !=
                ssize_t(frame.size()))
                return false;
        }
        std::string line;
        if (!responses_.waitFor(token + " ", limit, &line))
            return false;
        const auto space = line.find(' ', token.size() + 1);
        if (data != nullptr)
            *data = space == std::string::npos ? std::string() : line.substr(space + 1);
        return line.compare(token.size() + 1, 2, "ok") == 0;
    }

    // Its events as "<TYPE> <param>" lines ("CALL_ESTABLISHED sip:...", "CALL_DTMF_START 5").
    EventLog& events() { return events_; }

    // What baresip decoded from its calls so far (every call's file in order), at `rate`.
    std::vector<std::int16_t> decodedAudio(unsigned* rate = nullptr) const
    {
        return recorded("-dec.wav", rate);
    }

private:
    void writeConfig()
    {
        std::ofstream config(dir_ + "/config");
        config << "sip_listen 127.0.0.1:" << sipPort_ << "\n"
               << "net_interface 127.0.0.1\n"
               << "rtp_ports 40000-49998\n"
               << "module_path " << BARESIP_MODULES << "\n"
               << "module g711.so\nmodule g722.so\nmodule ausine.so\nmodule aubridge.so\n";
        if (!options_.soundDevice.empty()) {
            config << "module alsa.so\n"
                   << "audio_player " << options_.soundDevice << "\naudio_source "
                   << options_.soundDevice << "\naudio_alert " << options_.soundDevice << "\n"
                   << "ausrc_srate 16000\nauplay_srate 16000\nausrc_channels 1\n"
                   << "auplay_channels 1\n";
        } else {
            if (options_.recordAudio)
                config << "module sndfile.so\nsnd_path " << dir_ << "/audio\n";
            const std::string device = "aubridge,peer" + std::to_string(sipPort_);
            config << "audio_player " << device << "\naudio_alert " << device << "\n";
            if (options_.loopAudio)
                config << "audio_source " << device << "\n";
            else // the sine comes at 48 kHz in stereo only; baresip resamples it to the codec's
                config << "audio_source ausine," << int(options_.toneHz) << "\n"
                       << "ausrc_srate 48000\nausrc_channels 2\n";
        }
        config << "module account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
               << "ctrl_tcp_listen 127.0.0.1:" << controlPort_ << "\n";
        std::ofstream accounts(dir_ + "/accounts");
        if (options_.registrar.empty())
            accounts << "<" << uri() << ">;regint=0";
        else
            accounts << "<sip:" << options_.user << "@" << options_.registrar << ">;regint=300";
        if (options_.autoAnswer)
            accounts << ";answermode=auto";
        if (!options_.codecs.empty())
            accounts << ";audio_codecs=" << options_.codecs;
        accounts << "\n";
        std::ofstream contacts(dir_ + "/contacts");
    }

    void spawn()
    {
        const std::string log = dir_ + "/baresip.log";
        std::vector<std::string> args = {"baresip", "-f", dir_};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, "baresip", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // Waits until the control socket takes a connection (baresip has loaded everything by
    // then) and the SIP socket is bound; false when baresip ended (a port was taken).
    // Why baresip did not come up, for the failing test's output: its own log of every attempt.
    void reportStartFailure() const
    {
        std::ifstream log(dir_ + "/baresip.log");
        std::cerr << "baresip did not start (control port " << controlPort_ << ", SIP port "
                  << sipPort_ << "); its log:\n"
                  << log.rdbuf() << "\n";
    }

    bool connectControl()
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(std::uint16_t(controlPort_));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                processHoldsUdpPort(pid_, sipPort_)) {
                control_ = fd;
                return true;
            }
            ::close(fd);
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Netstrings "<length>:<json>," into response and event lines.
    void readControl()
    {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::recv(control_, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            buffer.append(chunk, std::size_t(got));
            for (;;) {
                const auto colon = buffer.find(':');
                if (colon == std::string::npos)
                    break;
                const std::size_t length = std::strtoul(buffer.c_str(), nullptr, 10);
                if (buffer.size() < colon + 1 + length + 1)
                    break;
                const std::string json = buffer.substr(colon + 1, length);
                buffer.erase(0, colon + 1 + length + 1);
                if (jsonField(json, "response") == "true")
                    responses_.add(jsonField(json, "token") + " " +
                                   (jsonField(json, "ok") == "true" ? "ok " : "failed ") +
                                   jsonField(json, "data"));
                else if (jsonField(json, "event") == "true")
                    events_.add(jsonField(json, "type") + " " + jsonField(json, "param"));
            }
        }
    }

    std::vector<std::int16_t> recorded(const std::string& suffix, unsigned* rate) const
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir((dir_ + "/audio").c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end()); // named by their start time
        std::vector<std::int16_t> all;
        for (const std::string& name : names) {
            WavAudio wav;
            if (!readGrowingWav(dir_ + "/audio/" + name, wav) || wav.channels != 1)
                continue;
            if (rate != nullptr)
                *rate = wav.rate;
            all.insert(all.end(), wav.samples.begin(), wav.samples.end());
        }
        return all;
    }

    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 250; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    static void removeTree(const std::string& path)
    {
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                const std::string child = path + "/" + name;
                struct stat info{};
                if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                    removeTree(child);
                else
                    ::unlink(child.c_str());
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    }

    BaresipOptions options_;
    std::string dir_;
    int sipPort_ = 0;
    int controlPort_ = 0;
    pid_t pid_ = -1;
    int control_ = -1;
    bool ready_ = false;
    std::atomic<int> tokens_{0};
    std::mutex sendMutex_;
    EventLog responses_;
    EventLog events_;
    std::thread reader_;
};

} // namespace testpeer
