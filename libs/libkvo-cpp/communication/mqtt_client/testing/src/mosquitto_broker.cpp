/*
 * Runs a mosquitto broker as a child process for tests. The constructor makes a private temporary
 * folder and runs the test PKI script and mosquitto_passwd there. It then looks for the
 * dynamic-security plugin, picks six free loopback ports, writes acl.json and mosquitto.conf and
 * starts the broker, retrying with fresh ports when one was taken in between. Child processes go
 * through spawn, which redirects their input and output, and waitFor, which reaps them under a
 * time limit. pid_ and frozen_ track the running broker so kill, start, freeze and thaw can be
 * repeated and called in any order.
 */
#include <mqtt_testing/mosquitto_broker.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so children get this process's environment.
extern char** environ;

namespace mqtt_testing {

// The paths come from the macros MOSQUITTO_SUB_EXECUTABLE and MOSQUITTO_PUB_EXECUTABLE, which this
// code uses without defining.
const char* const MosquittoBroker::MOSQUITTO_SUB_PATH = MOSQUITTO_SUB_EXECUTABLE;
const char* const MosquittoBroker::MOSQUITTO_PUB_PATH = MOSQUITTO_PUB_EXECUTABLE;

namespace {

// Tried in order and the first readable one is used; if none is readable, the broker runs without
// an ACL and hasAcl() is false.
const char* const ACL_PLUGIN_CANDIDATES[] = {
    "/usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so",
    "/usr/lib/aarch64-linux-gnu/mosquitto_dynamic_security.so",
    "/usr/lib/mosquitto_dynamic_security.so",
    "/usr/local/lib/mosquitto_dynamic_security.so",
};

// Truncates and writes in binary mode, then checks the stream after close so a failed final flush
// also throws; the mode is set afterwards.
void writeText(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
    ::chmod(path.c_str(), mode);
}

bool canConnect(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// Uses the effective user; the name goes into the "user" line of the config.
std::string currentUserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    if (!entry)
        throw std::runtime_error("no name for the current user");
    return entry->pw_name;
}

} // namespace

std::uint16_t MosquittoBroker::freePort()
{
    std::uint16_t port = 0;
    freePorts(&port, 1);
    return port;
}

void MosquittoBroker::freePorts(std::uint16_t* ports, std::size_t count)
{
    // Every socket stays bound until all ports are picked, so the kernel cannot hand out one
    // port twice.
    std::vector<int> held;
    const auto release = [&held]() {
        for (const int fd : held)
            ::close(fd);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose, and getsockname reads back the port it chose; on any
        // failure, all sockets bound so far are closed before the throw.
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd >= 0)
                ::close(fd);
            release();
            throw std::runtime_error("no free port");
        }
        held.push_back(fd);
        ports[i] = ntohs(address.sin_port);
    }
    // Closed again so the broker can bind them; from here on another program can take one, which
    // the constructor's retry handles.
    release();
}

pid_t MosquittoBroker::spawn(const std::vector<std::string>& argv, const std::string& outputFile,
                             const std::string& stdinFile)
{
    // The pointers point into argv's strings, which live until posix_spawn has returned.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
    const std::string in = stdinFile.empty() ? "/dev/null" : stdinFile;
    // Standard input comes from stdinFile or /dev/null, standard output is appended to outputFile
    // (created 0600) or /dev/null, and standard error goes to the same place.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Nothing else of ours leaks into the child (a death test's status pipe would stay open).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // posix_spawn takes args[0] as a path without searching PATH, and reports failure through its
    // return value rather than errno.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Polls every 2 ms. A normal exit returns its status, so exit(3) gives 3, while death by a signal,
// or a waitpid error other than EINTR, gives -1. At the deadline the child is killed with SIGKILL
// and reaped, so no zombie remains.
int MosquittoBroker::waitFor(pid_t pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

MosquittoBroker::MosquittoBroker()
{
    // mkdtemp replaces the XXXXXX in pattern with the name of the folder it created.
    char pattern[] = "/tmp/mqtt-broker-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("cannot make a temporary folder");
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0700);
    pkiDir_ = dir_ + "/pki";
    // The PKI script gets a 60 s guard; its output goes to pki.log, which the error names.
    const pid_t pki = spawn({"/bin/bash", TEST_PKI_SCRIPT, pkiDir_}, dir_ + "/pki.log");
    if (waitFor(pki, 60000) != 0)
        throw std::runtime_error("the test PKI script failed; see " + dir_ + "/pki.log");
    // -b takes the password from the command line and -c creates the file.
    const pid_t passwd = spawn({MOSQUITTO_PASSWD_EXECUTABLE, "-b", "-c", dir_ + "/passwd", USER,
                                PASSWORD},
                               dir_ + "/passwd.log");
    if (waitFor(passwd, 30000) != 0)
        throw std::runtime_error("mosquitto_passwd failed");
    ::chmod((dir_ + "/passwd").c_str(), 0600);
    for (const char* candidate : ACL_PLUGIN_CANDIDATES) {
        if (::access(candidate, R_OK) == 0) {
            aclPlugin_ = candidate;
            break;
        }
    }
    // A port found free can be taken by another program before the broker binds it; the
    // broker then ends at once, and the next attempt takes fresh ports.
    for (int attempt = 1;; ++attempt) {
        // Each attempt picks fresh ports and rewrites the config for them; spawn appends to
        // mosquitto.log, so removing it first keeps an earlier attempt's "Address already in use"
        // from being read as this one's.
        freePorts(ports_, sizeof(ports_) / sizeof(ports_[0]));
        writeConfig();
        ::unlink((dir_ + "/mosquitto.log").c_str());
        try {
            start();
            return;
        } catch (const PortTaken&) {
            // After PORT_ATTEMPTS (5) clashes, the PortTaken leaves the constructor; any other
            // failure of start() leaves at once.
            if (attempt == PORT_ATTEMPTS)
                throw;
        }
    }
}

// kill() does nothing when the broker is not running; the error_code overload keeps remove_all
// from throwing in the destructor.
MosquittoBroker::~MosquittoBroker()
{
    kill();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Writes both files for the current ports_, so it must run again whenever the ports change.
void MosquittoBroker::writeConfig()
{
    // Subscriptions are allowed by default; one topic is refused to anonymous clients.
    writeText(dir_ + "/acl.json",
              std::string("{\"defaultACLAccess\":{\"publishClientSend\":true,"
                          "\"publishClientReceive\":true,\"subscribe\":true,\"unsubscribe\":true},"
                          "\"clients\":[],"
                          "\"groups\":[{\"groupname\":\"anonymous\",\"roles\":[{\"rolename\":"
                          "\"deny-one\"}],\"clients\":[]}],"
                          "\"roles\":[{\"rolename\":\"deny-one\",\"acls\":[{\"acltype\":"
                          "\"subscribePattern\",\"topic\":\"") +
                  DENIED_TOPIC +
                  "\",\"priority\":0,\"allow\":false}]}],"
                  "\"anonymousGroup\":\"anonymous\"}\n",
              0600);
    std::ostringstream config;
    // per_listener_settings true makes allow_anonymous, password_file and the plugin lines apply
    // only to the listener above them; the broker's stderr log lands in mosquitto.log through
    // spawn, where log() and waitUntilListening read it.
    config << "per_listener_settings true\n"
           << "user " << currentUserName() << "\n"
           << "persistence false\n"
           // A receiver stalled for a moment (a loaded test machine) loses nothing: the
           // default queue of 1000 messages per client would drop QoS 1 traffic at 10 000/s.
           << "max_queued_messages 1000000\n"
           << "log_dest stderr\n"
           << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    // Adds the plugin lines only when a plugin was found; it is called after the anonymous plain
    // listener and each TLS listener, never after the password listener.
    const auto acl = [&config, this]() {
        if (!aclPlugin_.empty())
            config << "plugin " << aclPlugin_ << "\n"
                   << "plugin_opt_config_file " << dir_ << "/acl.json\n";
    };
    config << "\nlistener " << plainPort() << " 127.0.0.1\n"
           << "allow_anonymous true\n";
    acl();
    config << "\nlistener " << passwordPort() << " 127.0.0.1\n"
           << "allow_anonymous false\n"
           << "password_file " << dir_ << "/passwd\n";
    // For example, tls(otherCaPort(), "other") serves other.pem with other.key from the PKI
    // folder.
    const auto tls = [&config, &acl, this](std::uint16_t port, const char* certificate) {
        config << "\nlistener " << port << " 127.0.0.1\n"
               << "allow_anonymous true\n"
               << "certfile " << pkiDir_ << "/" << certificate << ".pem\n"
               << "keyfile " << pkiDir_ << "/" << certificate << ".key\n";
        acl();
    };
    tls(tlsPort(), "server");
    tls(otherCaPort(), "other");
    tls(wrongHostPort(), "wronghost");
    tls(expiredPort(), "expired");
    writeText(dir_ + "/mosquitto.conf", config.str(), 0600);
}

void MosquittoBroker::start()
{
    // When the broker is already running, a second start() keeps it and its pid.
    if (pid_ > 0)
        return;
    pid_ = spawn({MOSQUITTO_EXECUTABLE, "-c", dir_ + "/mosquitto.conf"}, dir_ + "/mosquitto.log");
    // A freshly spawned process is not stopped.
    frozen_ = false;
    waitUntilListening();
}

// Polls every 20 ms until all six ports accept a connection. If the broker ended meanwhile, pid_
// is cleared and its log decides the error: "Address already in use" gives PortTaken, which the
// constructor retries, and anything else gives a runtime_error. After 20 s it also throws, with
// the log.
void MosquittoBroker::waitUntilListening()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // && short-circuits, so the checks stop at the first port that refuses.
        bool all = true;
        for (const auto port : ports_)
            all = all && canConnect(port);
        if (all)
            return;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            const std::string text = log();
            if (text.find("Address already in use") != std::string::npos)
                throw PortTaken("mosquitto found a port taken:\n" + text);
            throw std::runtime_error("mosquitto ended at start:\n" + text);
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("mosquitto does not listen:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void MosquittoBroker::kill()
{
    // Without a running broker there is nothing to do; SIGKILL also ends a stopped process, and
    // the blocking waitpid reaps it so start() can spawn again.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    frozen_ = false;
}

void MosquittoBroker::freeze()
{
    // frozen_ keeps repeated calls from sending more signals; kill() and start() reset it.
    if (pid_ > 0 && !frozen_) {
        ::kill(pid_, SIGSTOP);
        frozen_ = true;
    }
}

void MosquittoBroker::thaw()
{
    if (pid_ > 0 && frozen_) {
        ::kill(pid_, SIGCONT);
        frozen_ = false;
    }
}

int MosquittoBroker::publish(const std::vector<std::string>& args, const std::string& stdinFile) const
{
    // Connects to the anonymous plain listener; the caller's args follow the host and port.
    std::vector<std::string> argv{MOSQUITTO_PUB_EXECUTABLE, "-h", "127.0.0.1", "-p",
                                  std::to_string(plainPort())};
    argv.insert(argv.end(), args.begin(), args.end());
    // Output goes to publish.log; the result is the exit status, or -1 after the 60 s guard or
    // death by a signal.
    return waitFor(spawn(argv, dir_ + "/publish.log", stdinFile), 60000);
}

std::string MosquittoBroker::writeFile(const std::string& name, const std::string& bytes) const
{
    // name is used as is, relative to the broker's folder.
    const std::string path = dir_ + "/" + name;
    writeText(path, bytes, 0600);
    return path;
}

std::string MosquittoBroker::log() const
{
    // Reads the whole file; with no file yet, the result is empty.
    std::ifstream in(dir_ + "/mosquitto.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace mqtt_testing
