#pragma once
// A mosquitto broker for tests, on loopback, with its files in a temporary folder:
// - plain listener, anonymous;
// - plain listener with a password file (user USER, password PASSWORD), no anonymous;
// - TLS listener with the test PKI's server certificate (127.0.0.1 and localhost);
// - TLS listeners serving a certificate of another CA, one for a wrong host name and an
//   expired one, for the refusal tests;
// - on the anonymous listeners an ACL (mosquitto's dynamic-security plugin) that refuses the
//   subscription of DENIED_TOPIC.
// It runs as the current user (also under root, so it can read its files). Ports are picked
// free. kill/start and freeze/thaw let a test drop or stall the broker.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mqtt_testing {

class MosquittoBroker
{
public:
    static constexpr const char* USER = "door-panel";
    static constexpr const char* PASSWORD = "Bell push 7";
    static constexpr const char* DENIED_TOPIC = "forbidden/topic";

    // Makes the files and starts the broker; throws std::runtime_error when it cannot.
    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    std::uint16_t plainPort() const { return ports_[0]; }
    std::uint16_t passwordPort() const { return ports_[1]; }
    std::uint16_t tlsPort() const { return ports_[2]; }
    std::uint16_t otherCaPort() const { return ports_[3]; }
    std::uint16_t wrongHostPort() const { return ports_[4]; }
    std::uint16_t expiredPort() const { return ports_[5]; }
    // The folder of the test PKI (ca.pem, other-ca.pem, ...).
    const std::string& pkiDir() const { return pkiDir_; }
    std::string caFile() const { return pkiDir_ + "/ca.pem"; }
    // Whether the subscription ACL is in force (the plugin ships with mosquitto 2.0).
    bool hasAcl() const { return !aclPlugin_.empty(); }

    // SIGKILL and reap; start() brings it back on the same ports.
    void kill();
    void start();
    // SIGSTOP / SIGCONT.
    void freeze();
    void thaw();

    // mosquitto_pub on the anonymous plain listener with the given arguments (for example
    // {"-t", "a/b", "-m", "text"}); `stdinFile` feeds its standard input when not empty.
    // Returns the exit status.
    int publish(const std::vector<std::string>& args, const std::string& stdinFile = "") const;
    // A file in the broker's folder, written with the bytes.
    std::string writeFile(const std::string& name, const std::string& bytes) const;
    // What the broker wrote to its log so far.
    std::string log() const;

    static std::string mosquittoSub() { return MOSQUITTO_SUB_PATH; }
    static std::string mosquittoPub() { return MOSQUITTO_PUB_PATH; }
    // A port free on 127.0.0.1 right now.
    static std::uint16_t freePort();
    // Starts a program with its output into `outputFile` (or /dev/null) and standard input
    // from `stdinFile` (or /dev/null); returns its pid.
    static pid_t spawn(const std::vector<std::string>& argv, const std::string& outputFile,
                       const std::string& stdinFile = "");
    // Waits for the program; kills it after `timeoutMs` (a hang guard). Returns the exit status,
    // or -1 when it had to be killed.
    static int waitFor(pid_t pid, int timeoutMs);

private:
    struct PortTaken : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    static constexpr int PORT_ATTEMPTS = 5;
    static const char* const MOSQUITTO_SUB_PATH;

    // `count` distinct ports free on 127.0.0.1 right now.
    static void freePorts(std::uint16_t* ports, std::size_t count);
    static const char* const MOSQUITTO_PUB_PATH;

    void writeConfig();
    void waitUntilListening();

    std::string dir_;
    std::string pkiDir_;
    std::string aclPlugin_;
    std::uint16_t ports_[6] = {};
    pid_t pid_ = -1;
    bool frozen_ = false;
};

} // namespace mqtt_testing
