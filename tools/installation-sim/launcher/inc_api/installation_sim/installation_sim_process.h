#pragma once
// Test support shared by the tests and benchmarks of every library: runs the installation
// simulator (tools/installation-sim) as a child process on free loopback ports and talks to
// its control paths; makes the test PKI its TLS listeners serve.

#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace installation_sim {

// The test PKI of tools/test-pki/make-test-pki.sh in a temporary folder, removed with the
// object: ca.pem, server.pem, wronghost.pem, other-ca.pem, other.pem, expired.pem and keys.
class TestPki
{
public:
    TestPki(); // throws std::runtime_error when the script fails
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

class InstallationSimProcess
{
public:
    struct Options
    {
        std::string dataFile = defaultDataFile();
        bool rest = false;   // also run the REST gateway
        std::string pkiDir;  // with the REST gateway: HTTPS with this PKI, else plain HTTP
        // With the REST gateway: the init and CA ports (plain HTTP) and the UDP finder
        // responder (see gateway_sim.py).
        bool gateway = false;
        // With the REST gateway: the MQTT broker (see mqtt_sim.py) on a plain port, and with
        // `pkiDir` also on a TLS port.
        bool mqtt = false;
    };

    // Starts the simulator with the given data file on free ports; throws std::runtime_error
    // when it does not come up. The simulator runs in a process group of its own with a
    // temporary folder of the launcher's ($TMPDIR, else /tmp) for its files; both go with it.
    explicit InstallationSimProcess(const std::string& dataFile = defaultDataFile());
    explicit InstallationSimProcess(const Options& options);
    ~InstallationSimProcess();

    InstallationSimProcess(const InstallationSimProcess&) = delete;
    InstallationSimProcess& operator=(const InstallationSimProcess&) = delete;

    static std::string defaultDataFile();

    // The installation going down and coming back while clients are connected.
    // kill(): SIGKILL for the simulator's process group (its broker's mosquitto included);
    // returns once none of them is left and their temporary folder is removed. Open
    // connections drop, every TCP port refuses and the finder's UDP port is free. Until the
    // next start the launcher keeps the TCP ports bound, not listening (SO_REUSEADDR), so that
    // no other program's pick of a free port or outgoing connection takes them meanwhile.
    // Nothing when it is not running; throws std::runtime_error when a process of the group
    // outlives a generous bound.
    void kill();
    // start(): the simulator again, with the same options, data file and PKI, on the ports it
    // had (JSON-RPC, REST, REST control, init, CA, finder, MQTT plain and TLS); returns once it
    // is up. It is a fresh simulator: logins and sessions, access and refresh tokens, recorded
    // requests, misbehaviour, data and gateway changes made by orders, the broker's records
    // and orders are gone; the data file is read again and the retained server state is
    // {"state":"ONLINE"}. Connections in TIME_WAIT do not stop it; a port another process took
    // meanwhile (the finder's, or a TCP port bound with SO_REUSEADDR by a program told that
    // port) does: then it throws std::runtime_error and stays down (start may be tried again).
    // Nothing when it is running.
    void start();
    // kill(), then start().
    void restart();

    bool running() const { return pid_ > 0; }
    // The ports are kept while the simulator is down.
    int port() const { return port_; }
    std::string url() const;

    // POST /_control with the given order, e.g. {"misbehave": {"reqDoorList": "drop"}}.
    void control(const std::string& orderJson);
    void misbehave(const std::string& method, const std::string& mode);
    void clearMisbehaviour();
    void setData(const std::string& key, const Json::Value& value);
    // Every JSON-RPC request received so far, in order: {method, params, body, contentType}.
    Json::Value requests();
    // The same, once at least `count` requests are recorded or `bound` (a guard against a
    // hang) has passed: the simulator answers when the request comes.
    Json::Value requestsOnceAtLeast(std::size_t count, std::chrono::milliseconds bound);
    Json::Value lastRequest(const std::string& method);
    Json::Value state();

    // The REST gateway (see rest_sim.py for the orders and modes).
    int restPort() const { return restPort_; }
    std::string restProtocol() const { return tls_ ? "https" : "http"; }
    // protocol://127.0.0.1:<rest port><path>
    std::string restUrl(const std::string& path) const;
    // The plain HTTP listener that takes the orders below.
    int restControlPort() const { return restControlPort_; }
    void restControl(const std::string& orderJson);
    void restMisbehave(const std::string& path, const std::string& mode);
    void restClear();
    // Every REST request so far: {method, path, headers: [[name, value]...], body}.
    Json::Value restRequests();
    // {"grants": {"password": n, "passwordHash": n, "refresh": n, ...}, "lastAccessToken": ...,
    //  "lastPasswordForm": "plain", "hash" or null}
    Json::Value restState();

    // The gateway's further ports (Options::gateway) and its state: {"journal", "phonebook",
    // "finderProbes", "notices"} (the change notices, see gateway_sim.py; with Options::mqtt
    // they are published through the broker).
    int initPort() const { return initPort_; }
    int caPort() const { return caPort_; }
    int finderPort() const { return finderPort_; }
    Json::Value gatewayState();

    // The MQTT broker (Options::mqtt). A user logs in with the access token the gateway
    // issued last as password. Orders return once the broker has done them.
    static constexpr const char* SERVER_STATE_TOPIC = "init/v1.0/system/server/state";
    int mqttPort() const { return mqttPort_; }
    int mqttTlsPort() const { return mqttTlsPort_; }
    // {"mqtt": order}, e.g. {"deny": ["a/#"]}; throws when the simulator refuses it.
    void mqttControl(const Json::Value& order);
    // {"state":"<state>"} on the server-state topic; "raw:<text>" publishes the text as it is.
    // Without `retain` the retained state stays as it was.
    void setServerState(const std::string& state, bool retain = true);
    // No retained server state any more.
    void clearServerState();
    void mqttPublish(const std::string& topic, const std::string& payload, bool retain = false,
                     int qos = 1);
    // Subscriptions matched by one of these filters are refused from now on (empty: none).
    void denySubscriptions(const std::vector<std::string>& filters);
    // Every CONNECT is answered with this CONNACK code (0: checked normally).
    void refuseMqttConnects(int connackCode);
    // SIGKILL for the broker (its connections drop, its ports refuse); start brings it back
    // on the same ports with the retained server state.
    void killBroker();
    void startBroker();
    // {"running", "retainedState", "denied", "refuse", "live", "connects", "subscriptions"}
    Json::Value mqttState();

private:
    std::string get(const std::string& path);
    void post(const std::string& path, const std::string& body);
    void launch();
    void stop();
    bool finish();
    void reservePorts();
    void releasePorts();

    Options options_;
    std::string dir_;
    std::vector<int> reserved_; // sockets that keep the TCP ports while the simulator is down
    pid_t pid_ = -1;
    int port_ = 0;
    int restPort_ = 0;
    int restControlPort_ = 0;
    int initPort_ = 0;
    int caPort_ = 0;
    int finderPort_ = 0;
    int mqttPort_ = 0;
    int mqttTlsPort_ = 0;
    bool tls_ = false;
};

// A sipp registrar on a free UDP port of 127.0.0.1, running one of the registrar scenarios of
// the SIP stack's tests ("registrar_loop.xml", "registrar_no_unregister.xml") for the account
// `user` / `password` (realm "door.test"); killed when the object goes, and by itself 10
// minutes after each start. Throws std::runtime_error when sipp does not start (a port that
// another process takes before sipp binds it is replaced by a fresh one, twice at most).
class SippRegistrar
{
public:
    SippRegistrar(const std::string& scenario, const std::string& user,
                  const std::string& password);
    ~SippRegistrar();
    SippRegistrar(const SippRegistrar&) = delete;
    SippRegistrar& operator=(const SippRegistrar&) = delete;

    // SIGKILL for sipp; returns once it is gone and its port is free. Nothing when it is not
    // running.
    void kill();
    // sipp again on the same port with the same scenario, user and password; returns once it
    // holds the port. Nothing of the killed sipp's calls is kept. Throws
    // std::runtime_error when sipp does not take the port (no other port is tried). Nothing
    // when it is running.
    void start();
    // kill(), then start().
    void restart();

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    // sipp's trace of every message it received and sent since its last start (each start
    // begins a new trace; after kill() the trace of the killed sipp stays readable).
    std::string messages() const;

private:
    bool spawn();
    void stop();

    std::string scenario_;
    std::string user_;
    std::string password_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
};

// kamailio as registrar and proxy on a free UDP port of 127.0.0.1, for calls that reach a user
// agent through a registrar. Its configuration is written at start into a temporary folder of
// its own: UDP on 127.0.0.1 only (no TCP, no aliases, no DNS), one receiving worker, its log on
// stderr into "kamailio.log" there (no syslog); REGISTER without authentication into a location
// table kept in memory (no database), an INVITE relayed to the registered contacts of its user
// (404 when there is none), in-dialog requests and CANCEL relayed, OPTIONS without user answered
// 200. The constructor returns once that OPTIONS is answered (20 s at most; a port that another
// process takes meanwhile is replaced by a fresh one, twice at most), else it throws
// std::runtime_error, as it does when kamailio is not installed. kamailio runs in a process
// group of its own, which goes (its folder with it) when the object goes.
class KamailioPeer
{
public:
    KamailioPeer();
    ~KamailioPeer();
    KamailioPeer(const KamailioPeer&) = delete;
    KamailioPeer& operator=(const KamailioPeer&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string address() const;
    // What kamailio logged so far.
    std::string log() const;

private:
    bool spawn();
    bool answersOptions(std::chrono::steady_clock::time_point deadline);
    // Ends kamailio's process group (SIGTERM, then SIGKILL for what is left) and waits for it.
    void end();
    // end(), and its folder goes.
    void stop();

    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
};

// Sends `body` as a plain POST to `url` with libcurl; returns the reply body.
std::string curlPost(const std::string& url, const std::string& body);

} // namespace installation_sim

// The name the JSON-RPC tests have always used.
namespace rpc_client_test = installation_sim;
