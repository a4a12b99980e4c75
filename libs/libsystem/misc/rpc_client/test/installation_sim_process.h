#pragma once
// Runs the installation simulator (tools/installation-sim) as a child process on a free
// loopback port and talks to its control path.

#include <json/value.h>

#include <string>
#include <sys/types.h>

namespace rpc_client_test {

class InstallationSimProcess
{
public:
    // Starts the simulator with the given data file; throws std::runtime_error when it does not
    // come up.
    explicit InstallationSimProcess(const std::string& dataFile = defaultDataFile());
    ~InstallationSimProcess();

    InstallationSimProcess(const InstallationSimProcess&) = delete;
    InstallationSimProcess& operator=(const InstallationSimProcess&) = delete;

    static std::string defaultDataFile();

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    std::string url() const;

    // POST /_control with the given order, e.g. {"misbehave": {"reqDoorList": "drop"}}.
    void control(const std::string& orderJson);
    void misbehave(const std::string& method, const std::string& mode);
    void clearMisbehaviour();
    void setData(const std::string& key, const Json::Value& value);
    // Every JSON-RPC request received so far, in order: {method, params, body, contentType}.
    Json::Value requests();
    Json::Value lastRequest(const std::string& method);
    Json::Value state();

private:
    std::string get(const std::string& path);
    void post(const std::string& path, const std::string& body);
    void stop();

    pid_t pid_ = -1;
    int port_ = 0;
};

// Sends `body` as a plain POST to `url` with libcurl; returns the reply body.
std::string curlPost(const std::string& url, const std::string& body);

} // namespace rpc_client_test
