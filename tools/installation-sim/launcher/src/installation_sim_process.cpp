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
#include <fstream>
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

size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// `timeoutMs` guards against a hung simulator; broker orders (a mosquitto start) get longer.
std::string transfer(const std::string& url, const std::string* body, long timeoutMs = 5000)
{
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
    char pattern[] = "/tmp/kvo-test-pki-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a folder for the test PKI");
    dir_ = pattern;
    const std::string command =
        std::string("bash '") + TEST_PKI_SCRIPT + "' '" + dir_ + "' >/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("make-test-pki.sh failed");
}

TestPki::~TestPki()
{
    if (!dir_.empty())
        std::system(("rm -rf '" + dir_ + "'").c_str());
}

InstallationSimProcess::InstallationSimProcess(const std::string& dataFile)
    : InstallationSimProcess(Options{dataFile, false, std::string()})
{
}

InstallationSimProcess::InstallationSimProcess(const Options& options)
    : tls_(options.rest && !options.pkiDir.empty())
{
    const std::string& dataFile = options.dataFile;
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(INSTALLATION_SIM_DIR) + "/installation_sim.py";
    std::vector<std::string> args{PYTHON3_EXECUTABLE, script,       "--data",
                                  dataFile,           "--rpc-port", "0"};
    if (options.rest) {
        args.push_back("--rest-port");
        args.push_back("0");
        if (!options.pkiDir.empty()) {
            args.push_back("--pki");
            args.push_back(options.pkiDir);
        }
        if (options.mqtt) {
            args.insert(args.end(), {"--mqtt-port", "0"});
            if (!options.pkiDir.empty())
                args.insert(args.end(), {"--mqtt-tls-port", "0"});
        }
        if (options.gateway) {
            for (const char* port : {"--init-port", "--ca-port", "--finder-port"}) {
                args.push_back(port);
                args.push_back("0");
            }
        }
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, PYTHON3_EXECUTABLE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start the installation simulator");
    }

    // Wait for "RPC_PORT=<n>", the last line the simulator prints when it is up (the REST
    // gateway's "REST_PORT=<n>" and "REST_CONTROL_PORT=<n>" come before it).
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    const auto number = [&line](const char* key) {
        const std::string prefix = std::string("\n") + key + "=";
        const std::string text = "\n" + line;
        const auto at = text.find(prefix);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + prefix.size());
    };
    port_ = number("RPC_PORT");
    restPort_ = number("REST_PORT");
    restControlPort_ = number("REST_CONTROL_PORT");
    initPort_ = number("INIT_PORT");
    caPort_ = number("CA_PORT");
    finderPort_ = number("FINDER_PORT");
    mqttPort_ = number("MQTT_PORT");
    mqttTlsPort_ = number("MQTT_TLS_PORT");
    if (port_ <= 0 || (options.rest && (restPort_ <= 0 || restControlPort_ <= 0)) ||
        (options.mqtt && (mqttPort_ <= 0 || (tls_ && mqttTlsPort_ <= 0)))) {
        stop();
        throw std::runtime_error("installation simulator did not start: " + line);
    }
}

InstallationSimProcess::~InstallationSimProcess()
{
    stop();
}

void InstallationSimProcess::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 250; ++i) { // the broker goes down with it
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string InstallationSimProcess::url() const
{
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

Json::Value InstallationSimProcess::lastRequest(const std::string& method)
{
    const Json::Value all = requests();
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
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

} // namespace

void InstallationSimProcess::restControl(const std::string& orderJson)
{
    const std::string reply = transfer(restControlUrl(restControlPort_, "/_control"), &orderJson);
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
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace

void InstallationSimProcess::mqttControl(const Json::Value& order)
{
    Json::Value wrapped;
    wrapped["mqtt"] = order;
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

// Whether some socket holds the UDP port of 127.0.0.1.
bool udpPortHeld(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool held =
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return held;
}

} // namespace

SippRegistrar::SippRegistrar(const std::string& scenario, const std::string& user,
                             const std::string& password)
{
    if (std::string(SIPP_EXECUTABLE).empty())
        throw std::runtime_error("sipp is not installed");
    char pattern[] = "/tmp/kvo-sipp-registrar-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a folder for sipp");
    dir_ = pattern;
    // Another process may take the port between the pick and sipp's bind: sipp then ends at
    // once, and a fresh port is tried.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
        port_ = freeUdpPort();
        std::vector<std::string> args{SIPP_EXECUTABLE, "-sf", std::string(SIPP_SCENARIO_DIR) + "/" + scenario,
                                      "-i", "127.0.0.1", "-p", std::to_string(port_), "-nostdin",
                                      "-timeout", "600s", "-set", "user", user, "-set", "password",
                                      password, "-trace_msg", "-message_file", dir_ + "/messages.log"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, SIPP_EXECUTABLE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            break;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!udpPortHeld(port_)) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (pid_ <= 0) {
        stop();
        throw std::runtime_error("sipp did not start with " + scenario);
    }
}

SippRegistrar::~SippRegistrar()
{
    stop();
}

void SippRegistrar::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::system(("rm -rf '" + dir_ + "'").c_str());
        dir_.clear();
    }
}

std::string SippRegistrar::messages() const
{
    std::ifstream in(dir_ + "/messages.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace installation_sim
