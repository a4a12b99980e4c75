/*
 * Launches and steers external test peers as child processes: the Python installation simulator, a
 * sipp registrar and a kamailio registrar and proxy. Each one is started with posix_spawn and gets
 * a temporary folder of its own. Readiness is detected from outside: by the simulator's printed
 * port lines, by sipp holding its UDP port as shown in /proc, or by kamailio answering an OPTIONS
 * probe. Tear-down signals the process or its group, reaps it, waits through /proc until no live
 * process of the group is left, then removes the folder. The simulator is steered with small
 * libcurl requests to its /_control paths, whose replies are parsed as JSON; after its first
 * launch its ports are kept, held by bound sockets while it is down and reused by the next launch.
 */
#include <installation_sim/installation_sim_process.h>

#include <curl/curl.h>
#include <json/reader.h>
#include <json/writer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace installation_sim {

namespace {

// This is libcurl's write callback. Each chunk is appended to the std::string given as
// CURLOPT_WRITEDATA; returning size * count tells libcurl the whole chunk was taken, and any other
// count would abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// `timeoutMs` guards against a hung simulator; broker orders (a mosquitto start) get longer.
std::string transfer(const std::string& url, const std::string* body, long timeoutMs = 5000)
{
    // Each request uses a fresh easy handle, which is cleaned up before the result is checked, so
    // nothing carries over between calls. With a body the request is a POST of exactly
    // body->size() bytes; without one it is a GET. A transport error or timeout throws, while an
    // HTTP error status does not: its body comes back as the reply.
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        throw std::runtime_error(std::string("control request failed: ") +
                                 curl_easy_strerror(code));
    return reply;
}

// Any parse error throws with the whole received text, so a failing test shows what the simulator
// answered.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        throw std::runtime_error("simulator sent no JSON: " + text);
    return value;
}

// A new folder "<$TMPDIR or /tmp>/<prefix>XXXXXX" of this process.
std::string makeTempFolder(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, which is why the
    // string is edited through &pattern[0] and then returned.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (!mkdtemp(&pattern[0]))
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    return pattern;
}

// Errors are ignored and the path is cleared, so a second call on the same member does nothing.
void removeFolder(std::string& dir)
{
    if (dir.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    dir.clear();
}

// Whether a process of the group is left that is not a zombie (a zombie holds no socket or
// file any more; the orphans of the group are reaped by whoever adopted them).
bool groupAlive(pid_t group)
{
    // Every numeric /proc entry is read. An entry that vanishes or has no stat line is skipped,
    // and an error of the directory iteration ends the scan with false.
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(it->path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue; // gone meanwhile
        // "pid (comm) state ppid pgrp ...": comm may hold anything, up to the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the last ')' come the state letter, the parent pid and the process group, in that
        // order. For example, "123 (a) b) S 1 123 ..." gives state 'S', parent 1 and group 123,
        // despite the ')' inside the name.
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        long pgrp = 0;
        if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z')
            return true;
    }
    return false;
}

// waitpid without giving up on a signal.
void reap(pid_t pid)
{
    // Only EINTR is retried; any other error, such as ECHILD for a pid already reaped, ends the
    // wait.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::string curlPost(const std::string& url, const std::string& body)
{
    return transfer(url, &body);
}

std::string InstallationSimProcess::defaultDataFile()
{
    return std::string(INSTALLATION_SIM_DIR) + "/sample_data.json";
}

TestPki::TestPki()
{
    dir_ = makeTempFolder("kvo-test-pki-");
    // The folder is passed single-quoted to bash, and the script's standard output is discarded. A
    // non-zero result from std::system, whether the script failed or the shell could not run,
    // throws.
    const std::string command =
        std::string("bash '") + TEST_PKI_SCRIPT + "' '" + dir_ + "' >/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("make-test-pki.sh failed");
}

TestPki::~TestPki()
{
    // An empty dir_ is skipped, so rm never runs without a path.
    if (!dir_.empty())
        std::system(("rm -rf '" + dir_ + "'").c_str());
}

// Options is filled in member order: the data file, no REST gateway and no PKI. gateway and mqtt
// keep their default false.
InstallationSimProcess::InstallationSimProcess(const std::string& dataFile)
    : InstallationSimProcess(Options{dataFile, false, std::string()})
{
}

InstallationSimProcess::InstallationSimProcess(const Options& options)
    : options_(options)
    , tls_(options.rest && !options.pkiDir.empty())
{
    launch();
}

InstallationSimProcess::~InstallationSimProcess()
{
    // stop() ends a running simulator and removes its folder; releasePorts() then closes any
    // sockets that kill() left holding the ports.
    stop();
    releasePorts();
}

void InstallationSimProcess::start()
{
    if (pid_ <= 0)
        launch();
}

void InstallationSimProcess::restart()
{
    kill();
    start();
}

// The first start takes free ports (0), later ones the ports of the first.
void InstallationSimProcess::launch()
{
    // port_ stays set after kill(), so a non-zero value marks an earlier successful launch whose
    // ports are to be reused.
    const bool again = port_ > 0;
    const auto portArgument = [again](int port) { return std::to_string(again ? port : 0); };
    const Options& options = options_;
    const std::string script = std::string(INSTALLATION_SIM_DIR) + "/installation_sim.py";
    // Arguments follow the options. The REST ports are passed only with rest, and --pki, the MQTT
    // ports and the gateway ports only inside that branch. The MQTT TLS port is passed only when a
    // PKI is given.
    std::vector<std::string> args{PYTHON3_EXECUTABLE, script,       "--data",
                                  options.dataFile,   "--rpc-port", portArgument(port_)};
    if (options.rest) {
        args.insert(args.end(), {"--rest-port", portArgument(restPort_), "--rest-control-port",
                                 portArgument(restControlPort_)});
        if (!options.pkiDir.empty())
            args.insert(args.end(), {"--pki", options.pkiDir});
        if (options.mqtt) {
            args.insert(args.end(), {"--mqtt-port", portArgument(mqttPort_)});
            if (!options.pkiDir.empty())
                args.insert(args.end(), {"--mqtt-tls-port", portArgument(mqttTlsPort_)});
        }
        if (options.gateway) {
            args.insert(args.end(), {"--init-port", portArgument(initPort_), "--ca-port",
                                     portArgument(caPort_), "--finder-port",
                                     portArgument(finderPort_)});
        }
    }
    // argv points into the strings of args, which outlive the spawn; posix_spawn wants mutable
    // char*, hence &a[0] rather than c_str().
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // The simulator's temporary files (the broker's folder) go below a folder of ours, which
    // goes when the simulator goes, also when it was killed.
    dir_ = makeTempFolder("kvo-installation-sim-");
    std::vector<std::string> environment;
    // The environment is copied without any TMPDIR entry, so the only TMPDIR the simulator sees is
    // the new folder.
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "TMPDIR=", 7) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back("TMPDIR=" + dir_);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child except the write end that the dup2 action
    // turns into its stdout, since dup2 clears close-on-exec on the new descriptor.
    if (pipe2(out, O_CLOEXEC) != 0) {
        removeFolder(dir_);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // A process group of its own: kill() takes the simulator and every process it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id equals pid_, so ::kill(-pid_,
    // ...) reaches the simulator and its descendants.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc =
        posix_spawn(&pid_, PYTHON3_EXECUTABLE, &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end at once. Once the simulator and every child sharing its
    // stdout close it, read() returns 0 and the loop below ends early instead of running to the
    // deadline.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        pid_ = -1;
        removeFolder(dir_);
        throw std::runtime_error("cannot start the installation simulator");
    }

    // Wait for "RPC_PORT=<n>", the last line the simulator prints when it is up (the other
    // ports come before it).
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The test runs on the accumulated text because 128-byte reads can split a line; the number
    // counts as complete only when a newline follows "RPC_PORT=". The loop also stops at end of
    // file, on a read error or at the 20 s deadline, polling 200 ms at a time.
    while (line.find("RPC_PORT=") == std::string::npos ||
           line.find('\n', line.find("RPC_PORT=")) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        pollfd pfd{out[0], POLLIN, 0};
        if (poll(&pfd, 1, 200) > 0) {
            char buffer[128];
            const ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n <= 0)
                break;
            line.append(buffer, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    // A newline is put in front of the output so a key matches only at the start of a line. For
    // example, in "REST_PORT=8443\nRPC_PORT=4711\n", number("RPC_PORT") is 4711; atoi stops at the
    // newline, and a missing key gives 0.
    const auto number = [&line](const char* key) {
        const std::string prefix = std::string("\n") + key + "=";
        const std::string text = "\n" + line;
        const auto at = text.find(prefix);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + prefix.size());
    };
    const int ports[] = {number("RPC_PORT"),    number("REST_PORT"), number("REST_CONTROL_PORT"),
                         number("INIT_PORT"),   number("CA_PORT"),   number("FINDER_PORT"),
                         number("MQTT_PORT"),   number("MQTT_TLS_PORT")};
    int* const kept[] = {&port_,   &restPort_,   &restControlPort_, &initPort_,
                         &caPort_, &finderPort_, &mqttPort_,        &mqttTlsPort_};
    // up requires the ports the options ask for: JSON-RPC always, REST and REST control with rest,
    // MQTT with mqtt, and its TLS port with TLS. The gateway's ports are not checked.
    const bool up = ports[0] > 0 && (!options.rest || (ports[1] > 0 && ports[2] > 0)) &&
                    (!options.mqtt || (ports[6] > 0 && (!tls_ || ports[7] > 0)));
    bool samePorts = true;
    // On a relaunch every one of the eight ports has to come back as before, including those the
    // options never asked for, which are 0 both times.
    for (size_t i = 0; i < std::size(ports); ++i)
        samePorts = samePorts && ports[i] == *kept[i];
    // stop() also removes the folder, so a failed launch leaves no process and no folder. The kept
    // ports, and any sockets reserving them, stay, so start() can try again.
    if (!up || (again && !samePorts)) {
        stop();
        throw std::runtime_error(std::string("installation simulator did not start") +
                                 (again ? " again on its ports: " : ": ") + line);
    }
    if (!again) {
        for (size_t i = 0; i < std::size(ports); ++i)
            *kept[i] = ports[i];
    }
    // The simulator's listeners now hold the ports, so the reservations are closed; after a first
    // launch reserved_ is already empty.
    releasePorts();
}

void InstallationSimProcess::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(-pid_, SIGKILL);
    // The SIGKILL went to the whole group, the simulator and the broker it started; finish() reaps
    // the simulator and waits for the rest.
    const bool ended = finish();
    // The ports are reserved once the group is gone and before any throw, also when finish() timed
    // out, so they are held for the next start().
    reservePorts();
    if (!ended)
        throw std::runtime_error("a process of the installation simulator outlived SIGKILL");
}

// A socket bound with SO_REUSEADDR but not listening refuses connections and keeps the port
// from other programs' picks (bind to port 0 and outgoing connections), while the simulator's
// listeners, which set SO_REUSEADDR as well, still bind it.
void InstallationSimProcess::reservePorts()
{
    // The finder's port is left out: it is UDP, and a TCP socket would not hold it.
    for (const int port : {port_, restPort_, restControlPort_, initPort_, caPort_, mqttPort_,
                           mqttTlsPort_}) {
        if (port <= 0)
            continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            reserved_.push_back(fd);
        else if (fd >= 0)
            ::close(fd); // the start finds out whether the port can be had
    }
}

void InstallationSimProcess::releasePorts()
{
    for (const int fd : reserved_)
        ::close(fd);
    reserved_.clear();
}

void InstallationSimProcess::stop()
{
    if (pid_ <= 0)
        return;
    // A clean end first (the simulator stops its broker itself), then SIGKILL for whatever is
    // left; the simulator stays a zombie until then, so its group id cannot be reused.
    ::kill(pid_, SIGTERM);
    siginfo_t info{};
    // Up to 250 checks 20 ms apart, about 5 s, for the simulator's own exit. si_pid is reset each
    // round because WNOHANG with no exited child returns 0 without filling info; only si_pid equal
    // to pid_ means it has ended.
    for (int i = 0; i < 250; ++i) {
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    // The group gets SIGKILL even after a clean exit, so any child the simulator left behind goes
    // too.
    finish();
}

// Reaps the simulator, waits for the rest of its group and removes its folder; false when a
// process of the group is still there after the bound.
bool InstallationSimProcess::finish()
{
    // The group id equals the simulator's pid, since it was spawned as its own group leader; it is
    // saved before pid_ is cleared.
    const pid_t group = pid_;
    reap(group);
    pid_ = -1;
    // Survivors adopted by another process are not reaped here. The loop only watches, in 10 ms
    // steps for up to 30 s, until no live process of the group is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool alive = groupAlive(group);
    while (alive && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        alive = groupAlive(group);
    }
    // The folder goes even when the wait timed out.
    removeFolder(dir_);
    return !alive;
}

std::string InstallationSimProcess::url() const
{
    // The trailing slash lets get() and post() append paths without a leading one, such as
    // "_control/requests".
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string InstallationSimProcess::get(const std::string& path)
{
    return transfer(url() + path, nullptr);
}

void InstallationSimProcess::post(const std::string& path, const std::string& body)
{
    transfer(url() + path, &body);
}

void InstallationSimProcess::control(const std::string& orderJson)
{
    post("_control", orderJson);
}

void InstallationSimProcess::misbehave(const std::string& method, const std::string& mode)
{
    Json::Value order;
    order["misbehave"][method] = mode;
    control(Json::writeString(Json::StreamWriterBuilder(), order));
}

void InstallationSimProcess::clearMisbehaviour()
{
    control(R"({"clear": true})");
}

void InstallationSimProcess::setData(const std::string& key, const Json::Value& value)
{
    Json::Value order;
    order["data"][key] = value;
    control(Json::writeString(Json::StreamWriterBuilder(), order));
}

Json::Value InstallationSimProcess::requests()
{
    return parse(get("_control/requests"));
}

Json::Value InstallationSimProcess::requestsOnceAtLeast(std::size_t count,
                                                        std::chrono::milliseconds bound)
{
    // The simulator holds its reply for up to waitMs, and curl's timeout is that bound plus 5 s so
    // the transfer is not cut off first. For example, a bound of 2000 ms gives a timeout of 7000
    // ms.
    return parse(transfer(url() + "_control/requests?atLeast=" + std::to_string(count) +
                              "&waitMs=" + std::to_string(bound.count()),
                          nullptr, static_cast<long>(bound.count()) + 5000));
}

Json::Value InstallationSimProcess::lastRequest(const std::string& method)
{
    const Json::Value all = requests();
    // The search runs from the end, so the latest request of that method wins; no match gives a
    // null Json::Value.
    for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i) {
        if (all[i]["method"].asString() == method)
            return all[i];
    }
    return Json::Value();
}

Json::Value InstallationSimProcess::state()
{
    return parse(get("_control/state"));
}

std::string InstallationSimProcess::restUrl(const std::string& path) const
{
    return restProtocol() + "://127.0.0.1:" + std::to_string(restPort_) + path;
}

namespace {

std::string restControlUrl(int port, const std::string& path)
{
    // The control listener is always plain HTTP, even when the REST port uses TLS.
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

} // namespace

void InstallationSimProcess::restControl(const std::string& orderJson)
{
    const std::string reply = transfer(restControlUrl(restControlPort_, "/_control"), &orderJson);
    // Only the exact body "{}" counts as acceptance; any other reply, including an HTTP error
    // page, is thrown with its text.
    if (reply != "{}")
        throw std::runtime_error("REST control order refused: " + reply);
}

void InstallationSimProcess::restMisbehave(const std::string& path, const std::string& mode)
{
    Json::Value order;
    order["misbehave"][path] = mode;
    restControl(Json::writeString(Json::StreamWriterBuilder(), order));
}

void InstallationSimProcess::restClear()
{
    restControl(R"({"clear": true})");
}

Json::Value InstallationSimProcess::restRequests()
{
    return parse(transfer(restControlUrl(restControlPort_, "/_control/requests"), nullptr));
}

Json::Value InstallationSimProcess::restState()
{
    return parse(transfer(restControlUrl(restControlPort_, "/_control/state"), nullptr));
}

Json::Value InstallationSimProcess::gatewayState()
{
    return parse(transfer(restControlUrl(restControlPort_, "/_control/gateway"), nullptr));
}

namespace {

std::string compactText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // Empty indentation writes the order on a single line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace

void InstallationSimProcess::mqttControl(const Json::Value& order)
{
    Json::Value wrapped;
    wrapped["mqtt"] = order;
    // MQTT orders go to the same control path as REST orders, wrapped under the "mqtt" key, so the
    // simulator can tell them apart.
    const std::string body = compactText(wrapped);
    const std::string reply =
        transfer(restControlUrl(restControlPort_, "/_control"), &body, 60000);
    if (reply != "{}")
        throw std::runtime_error("MQTT order refused: " + reply);
}

void InstallationSimProcess::setServerState(const std::string& state, bool retain)
{
    Json::Value order;
    order["serverState"] = state;
    order["retain"] = retain;
    mqttControl(order);
}

void InstallationSimProcess::clearServerState()
{
    Json::Value order;
    // A JSON null serverState asks for no retained state, whereas setServerState always sends a
    // string.
    order["serverState"] = Json::Value::null;
    mqttControl(order);
}

void InstallationSimProcess::mqttPublish(const std::string& topic, const std::string& payload,
                                         bool retain, int qos)
{
    Json::Value order;
    order["publish"]["topic"] = topic;
    order["publish"]["payload"] = payload;
    order["publish"]["retain"] = retain;
    order["publish"]["qos"] = qos;
    mqttControl(order);
}

void InstallationSimProcess::denySubscriptions(const std::vector<std::string>& filters)
{
    Json::Value order;
    // The order holds an explicit empty array, so an empty filter list sends "deny": [] rather
    // than null.
    order["deny"] = Json::Value(Json::arrayValue);
    for (const auto& filter : filters)
        order["deny"].append(filter);
    mqttControl(order);
}

void InstallationSimProcess::refuseMqttConnects(int connackCode)
{
    Json::Value order;
    order["refuse"] = connackCode;
    mqttControl(order);
}

void InstallationSimProcess::killBroker()
{
    Json::Value order;
    order["broker"] = "kill";
    mqttControl(order);
}

void InstallationSimProcess::startBroker()
{
    Json::Value order;
    order["broker"] = "start";
    mqttControl(order);
}

Json::Value InstallationSimProcess::mqttState()
{
    return parse(transfer(restControlUrl(restControlPort_, "/_control/mqtt"), nullptr));
}

namespace {

// A UDP port of 127.0.0.1 that was free a moment ago.
int freeUdpPort()
{
    // Binding to port 0 lets the kernel choose a port, and getsockname reads the choice back in
    // network byte order, which ntohs converts. The socket is closed before returning, so the port
    // stays free only until another socket binds it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no free UDP port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// The inodes of the UDP sockets bound to this port (any IPv4 address).
std::vector<std::string> udpSocketInodes(int port)
{
    std::vector<std::string> inodes;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the heading
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
        std::istringstream fields(line);
        std::string field[10];
        for (auto& f : field)
            fields >> f;
        const std::string& local = field[1];
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
            inodes.push_back(field[9]);
    }
    return inodes;
}

// Whether the process holds a UDP socket bound to the port (another process holding it does
// not count: sipp then ends without serving).
bool udpPortHeldBy(pid_t pid, int port)
{
    // The inodes are compared with the targets of /proc/<pid>/fd, which read "socket:[<inode>]"
    // for sockets. An fd folder that cannot be listed, for example because the process is gone,
    // gives false.
    const std::vector<std::string> inodes = udpSocketInodes(port);
    if (inodes.empty())
        return false;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(it->path(), ignored).string();
        for (const auto& inode : inodes) {
            if (target == "socket:[" + inode + "]")
                return true;
        }
    }
    return false;
}

} // namespace

SippRegistrar::SippRegistrar(const std::string& scenario, const std::string& user,
                             const std::string& password)
    : scenario_(scenario)
    , user_(user)
    , password_(password)
{
    // An empty SIPP_EXECUTABLE stands for an uninstalled sipp, and the constructor throws before
    // making any folder.
    if (std::string(SIPP_EXECUTABLE).empty())
        throw std::runtime_error("sipp is not installed");
    dir_ = makeTempFolder("kvo-sipp-registrar-");
    // Another process may take the port between the pick and sipp's bind: sipp then ends at
    // once, and a fresh port is tried.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
        port_ = freeUdpPort();
        spawn();
    }
    // stop() removes the folder here, because the destructor does not run when the constructor
    // throws.
    if (pid_ <= 0) {
        stop();
        throw std::runtime_error("sipp did not start with " + scenario);
    }
}

SippRegistrar::~SippRegistrar()
{
    stop();
}

// One sipp on port_; true once it holds the port, else it is gone.
bool SippRegistrar::spawn()
{
    std::error_code ignored;
    std::filesystem::remove(dir_ + "/messages.log", ignored); // each start traces afresh
    // -timeout 600s makes sipp end by itself after ten minutes, -set passes user and password as
    // scenario variables, and -trace_msg with -message_file writes the trace that messages()
    // reads.
    std::vector<std::string> args{SIPP_EXECUTABLE, "-sf", std::string(SIPP_SCENARIO_DIR) + "/" + scenario_,
                                  "-i", "127.0.0.1", "-p", std::to_string(port_), "-nostdin",
                                  "-timeout", "600s", "-set", "user", user_, "-set", "password",
                                  password_, "-trace_msg", "-message_file", dir_ + "/messages.log"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null, so sipp's own screen output is not kept.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, SIPP_EXECUTABLE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The port is checked every 10 ms. If sipp exits first, for example because the port was
    // taken, it is reaped and false is returned; after 20 s it is killed. In both cases pid_ is -1
    // when false is returned.
    while (!udpPortHeldBy(pid_, port_)) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void SippRegistrar::kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // After reap() returns, sipp has exited and its socket is closed, so the port can be bound
        // again.
        reap(pid_);
        pid_ = -1;
    }
}

void SippRegistrar::start()
{
    // spawn() reuses port_ and removes the previous trace first.
    if (pid_ <= 0 && !spawn())
        throw std::runtime_error("sipp did not start again with " + scenario_ + " on port " +
                                 std::to_string(port_));
}

void SippRegistrar::restart()
{
    kill();
    start();
}

void SippRegistrar::stop()
{
    kill();
    removeFolder(dir_);
}

std::string SippRegistrar::messages() const
{
    // A missing file gives an empty string. The trace survives kill() and goes only with the
    // folder in stop().
    std::ifstream in(dir_ + "/messages.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace installation_sim

// ---- kamailio -------------------------------------------------------------------------------

namespace installation_sim {

namespace {

std::string kamailioConfig(int port)
{
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    // The order of the route matters. REGISTER and user-less OPTIONS are handled before the
    // in-dialog test, so answersOptions' probe, which has no user, is answered by kamailio itself
    // instead of being relayed. Requests without a user that get past those tests are answered
    // 484.
    return "#!KAMAILIO\n"
           "debug=2\n"
           "log_stderror=yes\n"
           "children=1\n"
           "disable_tcp=yes\n"
           "disable_sctp=yes\n"
           "auto_aliases=no\n"
           "dns=no\n"
           "rev_dns=no\n"
           "listen=udp:" + listen + "\n"
           "\n"
           "loadmodule \"tm.so\"\n"
           "loadmodule \"sl.so\"\n"
           "loadmodule \"maxfwd.so\"\n"
           "loadmodule \"pv.so\"\n"
           "loadmodule \"siputils.so\"\n"
           "loadmodule \"usrloc.so\"\n"
           "loadmodule \"registrar.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "\n"
           "request_route {\n"
           "    if (!mf_process_maxfwd_header(\"10\")) {\n"
           "        sl_send_reply(\"483\", \"Too Many Hops\");\n"
           "        exit;\n"
           "    }\n"
           "    if (method == \"REGISTER\") {\n"
           "        if (!save(\"location\"))\n"
           "            sl_reply_error();\n"
           "        exit;\n"
           "    }\n"
           "    if (method == \"OPTIONS\" && $rU == $null) {\n"
           "        sl_send_reply(\"200\", \"OK\");\n"
           "        exit;\n"
           "    }\n"
           "    if (method == \"CANCEL\") {\n"
           "        if (t_check_trans())\n"
           "            t_relay();\n"
           "        exit;\n"
           "    }\n"
           "    if (has_totag()) {\n"
           "        t_relay();\n"
           "        exit;\n"
           "    }\n"
           "    if ($rU == $null) {\n"
           "        sl_send_reply(\"484\", \"Address Incomplete\");\n"
           "        exit;\n"
           "    }\n"
           "    if (!lookup(\"location\")) {\n"
           "        sl_send_reply(\"404\", \"Not Found\");\n"
           "        exit;\n"
           "    }\n"
           "    if (!t_relay())\n"
           "        sl_reply_error();\n"
           "}\n";
}

} // namespace

KamailioPeer::KamailioPeer()
{
    if (std::string(KAMAILIO_EXECUTABLE).empty())
        throw std::runtime_error("kamailio is not installed");
    dir_ = makeTempFolder("kvo-kamailio-");
    // A failed spawn() also counts as an attempt and moves on to a fresh port.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
        port_ = freeUdpPort();
        if (!spawn())
            continue;
        if (answersOptions(std::chrono::steady_clock::now() + std::chrono::seconds(20)))
            return;
        // Ended at once (its port was taken since it was picked): a fresh port; never answered:
        // given up.
        siginfo_t info{};
        // WNOWAIT leaves the exited kamailio for end() to reap. A kamailio that is still running
        // but never answered ends the loop, and another port is not tried.
        const bool ended =
            waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_;
        if (!ended)
            break;
        end();
    }
    // The log is read before stop() removes the folder, so the exception can carry it.
    const std::string text = log();
    stop();
    throw std::runtime_error("kamailio did not answer OPTIONS on 127.0.0.1:" +
                             std::to_string(port_) + "; its log:\n" + text);
}

KamailioPeer::~KamailioPeer()
{
    stop();
}

std::string KamailioPeer::address() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

std::string KamailioPeer::log() const
{
    std::ifstream in(dir_ + "/kamailio.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// kamailio in the foreground (-DD: its main process stays our child) in a new process group.
bool KamailioPeer::spawn()
{
    const std::string config = dir_ + "/kamailio.cfg";
    // The configuration is written again at each spawn because the port may change between
    // attempts.
    std::ofstream(config) << kamailioConfig(port_);
    // -Y and -w put kamailio's runtime and working files into its own folder.
    std::vector<std::string> args{KAMAILIO_EXECUTABLE, "-DD", "-E", "-f", config, "-Y", dir_,
                                  "-w", dir_, "-m", "32", "-M", "4"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string logFile = dir_ + "/kamailio.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // stdout and stderr both append to kamailio.log, which log() reads. O_APPEND keeps the two
    // streams from writing over each other.
    for (const int target : {1, 2})
        posix_spawn_file_actions_addopen(&actions, target, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc =
        posix_spawn(&pid_, KAMAILIO_EXECUTABLE, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        pid_ = -1;
    return pid_ > 0;
}

// Sends OPTIONS every 100 ms until a 200 comes back, kamailio has ended or the deadline passed.
bool KamailioPeer::answersOptions(std::chrono::steady_clock::time_point deadline)
{
    // The probe uses a socket of its own bound to an ephemeral loopback port; that address goes
    // into Via and From so the reply comes back to it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(fd);
        return false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(static_cast<std::uint16_t>(port_));
    const std::string self = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    bool answered = false;
    // Each probe gets its own branch and CSeq; the Request-URI has no user, so the configuration
    // answers it with 200 itself.
    for (int probe = 1; !answered && std::chrono::steady_clock::now() < deadline; ++probe) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_)
            break; // ended (left for the caller to reap)
        const std::string options =
            "OPTIONS sip:" + address() + " SIP/2.0\r\n"
            "Via: SIP/2.0/UDP " + self + ";branch=z9hG4bK-ready-" + std::to_string(probe) +
            "\r\nFrom: <sip:probe@" + self + ">;tag=ready\r\n"
            "To: <sip:" + address() + ">\r\n"
            "Call-ID: ready-" + std::to_string(::getpid()) + "@127.0.0.1\r\n"
            "CSeq: " + std::to_string(probe) + " OPTIONS\r\n"
            "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        ::sendto(fd, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                 sizeof peer);
        pollfd wait{fd, POLLIN, 0};
        // Replies are read while one arrives within 100 ms. A provisional or error reply is read
        // and ignored; only a reply that starts with "SIP/2.0 200" ends the probing.
        while (!answered && ::poll(&wait, 1, 100) > 0) {
            char reply[2048];
            const ssize_t size = ::recv(fd, reply, sizeof reply - 1, 0);
            if (size <= 0)
                break;
            answered =
                std::string(reply, static_cast<std::size_t>(size)).rfind("SIP/2.0 200", 0) == 0;
        }
    }
    ::close(fd);
    return answered;
}

void KamailioPeer::stop()
{
    end();
    removeFolder(dir_);
}

void KamailioPeer::end()
{
    if (pid_ > 0) {
        // kamailio ends its workers itself on SIGTERM; SIGKILL for whatever is left after that.
        const pid_t group = pid_;
        ::kill(pid_, SIGTERM);
        // As in InstallationSimProcess::stop(): about 5 s of checks for the leader's own exit, and
        // WNOWAIT keeps it a zombie so the group id cannot be reused before the SIGKILL to -group.
        siginfo_t info{};
        for (int i = 0; i < 250; ++i) {
            info.si_pid = 0;
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-group, SIGKILL);
        // Reaping frees the leader's pid. Any worker still in the group is waited for below, for
        // 30 s at most; unlike InstallationSimProcess::finish(), a group still alive after that is
        // not reported.
        reap(group);
        pid_ = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (groupAlive(group) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace installation_sim
