/*
 * Starts the Python installation simulator as a child process and talks to it over HTTP with
 * libcurl. The constructor spawns the interpreter with the script and port 0, reads stdout up to
 * the first line feed for the port the simulator chose, and throws if no such line arrives within
 * 20 seconds. stop, also run by the destructor, ends the child. The control helpers post JSON
 * orders to the _control path and read its request log and state back as parsed JSON.
 */
#include "installation_sim_process.h"

#include <curl/curl.h>
#include <json/reader.h>
#include <json/writer.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace rpc_client_test {

namespace {

size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    // Returning the full byte count tells libcurl the chunk was taken; a smaller number would
    // abort the transfer.
    return size * count;
}

std::string transfer(const std::string& url, const std::string* body)
{
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    // Every control request gives up after 5 seconds, so a hung simulator fails the test instead
    // of blocking it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    // A body turns the request into a POST of exactly its bytes; without one, the transfer is a
    // GET.
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    // The handle is freed before the result is checked, so a failed transfer does not leak it.
    curl_easy_cleanup(curl);
    // Only transport failures throw. An HTTP error status still returns its body to the caller.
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
    // The whole text goes into the message, so a failing test shows what the simulator sent.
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

InstallationSimProcess::InstallationSimProcess(const std::string& dataFile)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
    // end so that only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(INSTALLATION_SIM_DIR) + "/installation_sim.py";
    // Port 0 lets the simulator pick its own port, which it then reports on stdout.
    std::vector<std::string> args{PYTHON3_EXECUTABLE, script,       "--data",
                                  dataFile,           "--rpc-port", "0"};
    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers; these point into args, which outlives the spawn
    // call.
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, PYTHON3_EXECUTABLE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so a child that exits makes read return 0 instead of
    // blocking.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        // Reset so that running() and stop see no child.
        pid_ = -1;
        throw std::runtime_error("cannot start the installation simulator");
    }

    // Wait for "RPC_PORT=<n>".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls in 200 ms steps until a line feed arrives, read reports end or error, or 20 seconds
    // pass.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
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
    // The text must start with RPC_PORT= followed by a number. Otherwise, the child is stopped
    // here, since no destructor runs for an object whose constructor threw.
    if (sscanf(line.c_str(), "RPC_PORT=%d", &port_) != 1) {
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
    // Does nothing without a child, so a second call after the first has no effect.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Gives the child up to 50 checks 20 ms apart, about one second, to exit after SIGTERM,
    // reaping it with a non-blocking waitpid.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After that, the child is killed and a blocking waitpid reaps it, so no zombie is left.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string InstallationSimProcess::url() const
{
    // Always the loopback address, with the port read at start-up.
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
    // Builds {"misbehave": {method: mode}}, so one order sets the mode of one method.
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
    // Builds {"data": {key: value}}, so one order replaces one data member.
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
    // Scans from the newest request back, so the latest one with that method wins; when none
    // matches, the result is a null value.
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

} // namespace rpc_client_test
