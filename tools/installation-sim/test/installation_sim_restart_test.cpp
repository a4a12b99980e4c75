// The simulated installation and the sipp registrar killed and started again on their ports,
// as the client's end-to-end tests do while a client is connected: what drops, what is left
// behind, and what serves again. Real clients (Paho, libcurl, sipp) on loopback.
#include "peer_clients.h"

#include <installation_sim/installation_sim_process.h>

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using installation_sim::InstallationSimProcess;
using installation_sim::SippRegistrar;
using installation_sim::TestPki;
using sim_test::Client;
using sim_test::HANG_GUARD;
using sim_test::parseJson;

namespace {

// servesAfresh sends these in a password grant and expects a 200, then uses the granted token for
// the MQTT clients.
const char* const USER = "anna";
const char* const PASSWORD = "Door-Bell 42";
const std::string STATE_TOPIC = InstallationSimProcess::SERVER_STATE_TOPIC;
// servesAfresh wants this as the first and only payload on the state topic, so a leftover
// "UPDATING" from the last start would show up.
const std::string ONLINE = R"({"state":"ONLINE"})";
// SetUpTestSuite appends this to the data's finderAnswers, and finderAnswer must return exactly
// this text.
const std::string FINDER_ANSWER = "Restart Sim|127.0.0.1|00:11:22:33:44:55";
const std::string MANIFEST_NAME = "restart test";

// ---- processes and folders ----------------------------------------------------------------

// A process by its id and start time: an id may be reused once the process has gone.
struct Process
{
    pid_t pid = 0;
    pid_t parent = 0;
    char state = 0;
    std::string name;
    // Paired with pid, this tells a live process apart from a later one that got the same id.
    unsigned long long started = 0;
};

// Fills process from /proc/<pid>/stat and returns false when the process has vanished or the line
// is short. The name is cut between the first '(' and the last ')', because the name itself may
// hold spaces or parentheses. For example, "7 (a (b) c) S 1 …" gives the name "a (b) c", state 'S'
// and parent 1.
bool readProcess(pid_t pid, Process* process)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    process->pid = pid;
    process->name = stat.substr(open + 1, close - open - 1);
    // After the name: state, parent, ..., the start time as the 20th field.
    std::istringstream fields(stat.substr(close + 1));
    std::string skip;
    fields >> process->state >> process->parent;
    for (int i = 0; i < 17; ++i)
        fields >> skip;
    fields >> process->started;
    // This is false if any extraction failed, so a truncated line never yields a start time of 0
    // that looks valid.
    return static_cast<bool>(fields);
}

// Every live process below this one (children, their children, ...); zombies hold nothing
// any more and are left out.
std::vector<Process> descendants()
{
    // The map goes from a parent pid to its children, built from one pass over /proc. A process
    // that starts or ends during the pass may be missed.
    std::map<pid_t, std::vector<Process>> children;
    std::error_code error;
    // An error while iterating ends the scan with whatever was read up to that point.
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only all-digit entries are processes; names such as "self" or "sys" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        Process process;
        if (readProcess(std::atoi(name.c_str()), &process))
            children[process.parent].push_back(process);
    }
    std::vector<Process> found;
    // This is a depth-first walk from the test process itself.
    std::vector<pid_t> parents{getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& child : children[parent]) {
            // A zombie's pid is still walked, so anything still listed under it is found, even
            // though the zombie itself is not reported.
            parents.push_back(child.pid);
            if (child.state != 'Z')
                found.push_back(child);
        }
    }
    return found;
}

// True when the stat can't be read, when the start time differs (the pid now belongs to another
// process), or when the process is a zombie.
bool gone(const Process& process)
{
    Process now;
    return !readProcess(process.pid, &now) || now.started != process.started || now.state == 'Z';
}

std::string names(const std::vector<Process>& processes)
{
    std::string text;
    for (const auto& p : processes)
        text += p.name + "(" + std::to_string(p.pid) + ") ";
    return text;
}

// This is a prefix match, so "python3" counts for "python" and a kernel-shortened name still
// matches its start.
bool hasProcessNamed(const std::vector<Process>& processes, const std::string& prefix)
{
    for (const auto& p : processes) {
        if (p.name.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

// An empty folder of the test, $TMPDIR while the object lives: the launchers put their folders,
// and the simulator its files, below it.
class ScopedTmpDir
{
public:
    ScopedTmpDir()
    {
        // mkdtemp replaces the XXXXXX in place, so the folder name is read back from pattern after
        // the call.
        std::string pattern = "/tmp/kvo-sim-restart-test-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("cannot make a folder for the test");
        dir_ = pattern;
        // An empty old_ stands for "TMPDIR was unset", and the destructor restores it that way.
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    ~ScopedTmpDir()
    {
        if (old_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_.c_str(), 1);
        std::error_code ignored;
        // Everything below is removed even when a test left files behind. Errors are ignored so
        // the destructor can't throw.
        std::filesystem::remove_all(dir_, ignored);
    }
    ScopedTmpDir(const ScopedTmpDir&) = delete;
    ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

    // Returns only the top-level names, so the simulator's own folder counts as one entry whatever
    // it holds.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            found.push_back(entry.path().filename().string());
        return found;
    }

private:
    std::string dir_;
    std::string old_;
};

// ---- sockets --------------------------------------------------------------------------------

sockaddr_in address(in_addr_t host, int port)
{
    // host is in host byte order and is turned to network order here. Port 0 lets the kernel pick
    // one, as finderAnswer does.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A connected socket, or -1 with errno set.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = address(INADDR_LOOPBACK, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
        return fd;
    // errno is saved across close() so that callers such as refuses can still read why connect
    // failed.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

// Only an active refusal counts. A successful connect, or a failure for any other reason, gives
// false.
bool refuses(int port)
{
    const int fd = connectTo(port);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ECONNREFUSED;
}

// Whether the peer ended the connection (closed or reset), waiting for it at most HANG_GUARD.
bool dropped(int fd)
{
    // A poll timeout gives false. A readable socket whose recv returns 0 (FIN) or -1 (reset) gives
    // true; a data byte gives false.
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(HANG_GUARD).count())) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

// A socket bound to the port (listening for TCP), or -1.
int hold(int port, bool udp, in_addr_t host, bool reuseAddress)
{
    // The TCP backlog is 4. SO_REUSEADDR is set only when asked for, which decides whether a port
    // the launcher still reserves can be taken.
    const int fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    const int on = 1;
    const sockaddr_in a = address(host, port);
    if ((reuseAddress && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        (!udp && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a program that binds the port without SO_REUSEADDR gets it.
bool bindable(int port, bool udp)
{
    // This binds on all addresses without SO_REUSEADDR, so any binding on the port makes it fail.
    const int fd = hold(port, udp, INADDR_ANY, false);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The finder's answer to a probe sent over loopback.
std::string finderAnswer(int port)
{
    // Binds to a kernel-chosen loopback port so the reply has somewhere to return. One probe is
    // sent and one datagram of up to 512 bytes is read. On any failure, or with no reply within
    // HANG_GUARD, the result is empty.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = address(INADDR_LOOPBACK, 0);
    const sockaddr_in finder = address(INADDR_LOOPBACK, port);
    const std::string probe = "kvo_hello_hardware";
    std::string answer;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&finder),
                 sizeof finder) == static_cast<ssize_t>(probe.size())) {
        pollfd pfd{fd, POLLIN, 0};
        char buffer[512];
        if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(HANG_GUARD).count())) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                answer.assign(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// ---- the installation ---------------------------------------------------------------------

struct Port
{
    const char* name;
    int port;
    // Only the finder is UDP. The checks branch on this because a killed simulator frees its UDP
    // port but not its TCP ones.
    bool udp;
};

// These are the eight peers of the installation. The order is fixed, so two portNumbers results
// compare element by element.
std::vector<Port> ports(const InstallationSimProcess& sim)
{
    return {{"JSON-RPC", sim.port(), false},      {"REST", sim.restPort(), false},
            {"REST control", sim.restControlPort(), false}, {"init", sim.initPort(), false},
            {"CA", sim.caPort(), false},           {"finder", sim.finderPort(), true},
            {"MQTT", sim.mqttPort(), false},       {"MQTT TLS", sim.mqttTlsPort(), false}};
}

// Compared as a whole, this shows that no port changed its number across a kill, start or failed
// start.
std::vector<int> portNumbers(const InstallationSimProcess& sim)
{
    std::vector<int> numbers;
    for (const auto& p : ports(sim))
        numbers.push_back(p.port);
    return numbers;
}

class SimulatorRestart : public ::testing::Test
{
protected:
    // The sample data with finder answers and a server manifest, so that every port has
    // something to serve; kept beside the PKI, which goes with the suite.
    static void SetUpTestSuite()
    {
        // The PKI lives for the whole suite. The data file is written into its folder, so both go
        // away together in TearDownTestSuite.
        pki_ = new TestPki();
        Json::Value data;
        std::ifstream sample(InstallationSimProcess::defaultDataFile());
        std::string errors;
        // If the sample can't be parsed, the ASSERT returns early and no data file is written, so
        // every start in the suite fails.
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), sample, &data, &errors))
            << errors;
        data["finderAnswers"].append(FINDER_ANSWER);
        data["serverManifest"]["serverName"] = MANIFEST_NAME;
        std::ofstream(pki_->file("restart-data.json"))
            << Json::writeString(Json::StreamWriterBuilder(), data);
    }
    static void TearDownTestSuite()
    {
        delete pki_;
        pki_ = nullptr;
    }

    // Every start in these tests uses the same options, which enable REST, the gateway and MQTT,
    // so every port in ports() is served.
    static InstallationSimProcess::Options options()
    {
        InstallationSimProcess::Options options;
        options.dataFile = pki_->file("restart-data.json");
        options.rest = true;
        options.pkiDir = pki_->dir();
        options.gateway = true;
        options.mqtt = true;
        return options;
    }
    static std::string caFile() { return pki_->file("ca.pem"); }

    // Every peer of the installation serves as a freshly started simulator does; returns the
    // access token of a password grant.
    static std::string servesAfresh(InstallationSimProcess& sim)
    {
        // The cycles set rpcPing to misbehave with -11, so a statusCode of 0 here shows that the
        // order was forgotten.
        const std::string ping =
            installation_sim::curlPost(sim.url(), R"({"id":1,"jsonrpc":"2.0","method":"rpcPing","params":{}})"
                                                  "\n");
        EXPECT_EQ(parseJson(ping)["result"]["statusCode"].asInt(), 0) << ping;

        const sim_test::HttpReply grant = sim_test::postForm(
            sim.restUrl("/api/op/v1.0/system/oauth/token"),
            {{"grant_type", "password"}, {"username", USER}, {"password", PASSWORD},
             {"client_id", USER}},
            caFile());
        EXPECT_EQ(grant.status, 200) << grant.body;
        const std::string token = parseJson(grant.body)["access_token"].asString();
        // Counted from this start only.
        EXPECT_EQ(sim.restState()["grants"]["password"].asInt(), 1);

        const auto manifest = sim_test::httpGet("http://127.0.0.1:" + std::to_string(sim.initPort()) +
                                                "/api/init/v1.0/serverManifest");
        EXPECT_EQ(manifest.status, 200);
        EXPECT_EQ(parseJson(manifest.body)["serverName"].asString(), MANIFEST_NAME);
        // The CA file is compared byte for byte with what the CA port serves.
        std::ifstream caIn(caFile());
        const std::string ca((std::istreambuf_iterator<char>(caIn)), std::istreambuf_iterator<char>());
        EXPECT_EQ(sim_test::httpGet("http://127.0.0.1:" + std::to_string(sim.caPort()) +
                                    "/clients/hvx.ca.pem")
                      .body,
                  ca);
        EXPECT_EQ(finderAnswer(sim.finderPort()), FINDER_ANSWER);

        // Both MQTT listeners are checked, the TLS one against the suite's CA file.
        for (const bool tls : {false, true}) {
            Client client(tls ? sim.mqttTlsPort() : sim.mqttPort(), USER, token,
                          tls ? caFile() : std::string());
            EXPECT_TRUE(client.paho->connect()) << (tls ? "TLS" : "plain");
            EXPECT_TRUE(client.paho->subscribe(STATE_TOPIC));
            EXPECT_EQ(client.recorder.payloadsUntil(ONLINE), std::vector<std::string>{ONLINE});
        }
        // The caller keeps this token so it can check that the next start rejects it.
        return token;
    }

    static TestPki* pki_;
};

TestPki* SimulatorRestart::pki_ = nullptr;

TEST_F(SimulatorRestart, KilledInstallationDropsItsClientsAndComesBackAfreshOnTheSamePorts)
{
    // Declared before the simulator, so the simulator is destroyed first and the folder check at
    // the end sees what it left behind.
    ScopedTmpDir tmp;
    std::vector<Process> last;
    {
        // This inner scope ends the simulator before the final checks on its processes and files.
        InstallationSimProcess sim(options());
        const std::vector<int> numbers = portNumbers(sim);
        std::string token = servesAfresh(sim);
        // Cycles 0 and 1 kill and start the simulator with checks in between; cycle 2 uses
        // restart().
        for (int cycle = 0; cycle < 3; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            // What the next start must not carry over.
            sim.setServerState("UPDATING");
            sim.misbehave("rpcPing", "status:-11");
            sim.restMisbehave("/api/op/v1.0/system/oauth/token", "status:503");

            // A TLS session with the current token that the kill or restart must interrupt.
            Client session(sim.mqttTlsPort(), USER, token, caFile());
            ASSERT_TRUE(session.paho->connect());
            // One raw TCP connection per TCP port, seven in all. Each must be dropped by the kill.
            std::vector<std::pair<const char*, int>> open;
            for (const auto& p : ports(sim)) {
                if (!p.udp) {
                    open.push_back({p.name, connectTo(p.port)});
                    ASSERT_GE(open.back().second, 0) << p.name;
                }
            }
            const std::vector<Process> before = descendants();
            EXPECT_TRUE(hasProcessNamed(before, "python")) << names(before);
            EXPECT_TRUE(hasProcessNamed(before, "mosquitto")) << names(before);
            // The single entry is the simulator's folder under the test's TMPDIR.
            EXPECT_EQ(tmp.entries().size(), 1u);

            if (cycle < 2) {
                sim.kill();
                EXPECT_FALSE(sim.running());
                // Killing the simulator must not release or renumber its ports.
                EXPECT_EQ(portNumbers(sim), numbers);
                // The TCP ports refuse and stay reserved for the next start; the UDP one is free.
                for (const auto& p : ports(sim)) {
                    if (!p.udp) {
                        EXPECT_TRUE(refuses(p.port)) << p.name;
                    }
                    EXPECT_EQ(bindable(p.port, p.udp), p.udp) << p.name;
                }
                for (const auto& p : before)
                    EXPECT_TRUE(gone(p)) << p.name << " " << p.pid;
                // The kill must also remove the simulator's folder.
                EXPECT_TRUE(tmp.entries().empty());
                sim.start();
            } else {
                sim.restart();
                for (const auto& p : before)
                    EXPECT_TRUE(gone(p)) << p.name << " " << p.pid;
            }
            // The session and the raw connections are checked only after the new start, so they
            // must have been dropped rather than left hanging.
            EXPECT_TRUE(session.recorder.waitForInterruption());
            for (const auto& [name, fd] : open) {
                EXPECT_TRUE(dropped(fd)) << name;
                ::close(fd);
            }

            ASSERT_TRUE(sim.running());
            EXPECT_EQ(portNumbers(sim), numbers);
            EXPECT_EQ(tmp.entries().size(), 1u);
            // A fresh simulator: the last one's tokens are unknown, its orders forgotten.
            Client stale(sim.mqttPort(), USER, token);
            EXPECT_FALSE(stale.paho->connect());
            token = servesAfresh(sim);
        }
        // Taken while the simulator still runs; after its destructor, each of these must be gone.
        last = descendants();
    }
    for (const auto& p : last)
        EXPECT_TRUE(gone(p)) << p.name << " " << p.pid;
    EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(SimulatorRestart, StartOnATakenPortThrowsAndLeavesNothingBehind)
{
    ScopedTmpDir tmp;
    InstallationSimProcess sim(options());
    const std::vector<int> numbers = portNumbers(sim);
    // After the kill, the launcher still reserves the TCP ports, but nothing serves on them.
    sim.kill();
    // Each port is bound at another step of the start (the MQTT ones after mosquitto runs).
    // While the launcher keeps a TCP port, only a listener with SO_REUSEADDR can take it.
    for (const auto& p : ports(sim)) {
        SCOPED_TRACE(p.name);
        const int holder = hold(p.port, p.udp, p.udp ? INADDR_ANY : INADDR_LOOPBACK, !p.udp);
        ASSERT_GE(holder, 0) << std::strerror(errno);
        // The failed start must throw, keep the port numbers, and leave no process or folder
        // behind.
        EXPECT_THROW(sim.start(), std::runtime_error);
        EXPECT_FALSE(sim.running());
        EXPECT_EQ(portNumbers(sim), numbers);
        const std::vector<Process> left = descendants();
        EXPECT_TRUE(left.empty()) << names(left);
        EXPECT_TRUE(tmp.entries().empty());
        ::close(holder);
    }
    // With every holder closed, the same simulator starts on the same ports and serves as usual.
    sim.start();
    EXPECT_EQ(portNumbers(sim), numbers);
    servesAfresh(sim);
}

// ---- the sipp registrar -------------------------------------------------------------------

// A sipp client registers, unregisters and registers again with the registrar.
bool registers(int registrarPort)
{
    // Runs one registration scenario from a free local UDP port. The result is true only if sipp
    // exits with status 0; a shell failure or a signal counts as false.
    const std::string command =
        std::string(SIPP_EXECUTABLE) + " 127.0.0.1:" + std::to_string(registrarPort) + " -sf " +
        CLIENT_SCENARIO_DIR + "/register_loop_client.xml -s anna -ap sip-secret-anna" +
        " -i 127.0.0.1 -p " + std::to_string(sim_test::freeUdpPort()) +
        " -m 1 -nostdin -timeout 30s -default_behaviors abortunexp >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SippRegistrarRestart, AnswersRegistrationsAgainOnItsPortAfterEachStart)
{
    ScopedTmpDir tmp;
    {
        // The registrar keeps its port across kill, start and restart, which the loop checks each
        // cycle.
        SippRegistrar registrar("registrar_loop.xml", "anna", "sip-secret-anna");
        const int port = registrar.port();
        for (int cycle = 0; cycle < 3; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            EXPECT_TRUE(registers(port));
            // The registrar's trace must hold a 200 to the REGISTER.
            EXPECT_NE(registrar.messages().find("SIP/2.0 200 OK"), std::string::npos);
            const std::vector<Process> before = descendants();
            EXPECT_TRUE(hasProcessNamed(before, "sipp")) << names(before);
            if (cycle < 2) {
                registrar.kill();
                EXPECT_FALSE(registrar.running());
                // The killed registrar leaves its UDP port free for anyone.
                EXPECT_TRUE(bindable(port, true));
                for (const auto& p : before)
                    EXPECT_TRUE(gone(p)) << p.name << " " << p.pid;
                // The killed sipp's trace stays until the next start.
                EXPECT_NE(registrar.messages().find("REGISTER sip:"), std::string::npos);
                registrar.start();
            } else {
                registrar.restart();
                for (const auto& p : before)
                    EXPECT_TRUE(gone(p)) << p.name << " " << p.pid;
            }
            EXPECT_TRUE(registrar.running());
            EXPECT_EQ(registrar.port(), port);
            // A start clears the trace, so no REGISTER from before shows up.
            EXPECT_EQ(registrar.messages().find("REGISTER sip:"), std::string::npos);
        }
        EXPECT_TRUE(registers(port));

        // A port taken while it was down: the start fails, no other port is tried.
        registrar.kill();
        // Bound on loopback without SO_REUSEADDR, so the registrar can't bind the port and start
        // throws.
        const int holder = hold(port, true, INADDR_LOOPBACK, false);
        ASSERT_GE(holder, 0);
        EXPECT_THROW(registrar.start(), std::runtime_error);
        EXPECT_FALSE(registrar.running());
        EXPECT_EQ(registrar.port(), port);
        const std::vector<Process> left = descendants();
        EXPECT_TRUE(left.empty()) << names(left);
        ::close(holder);
        registrar.start();
        EXPECT_TRUE(registers(port));
    }
    // Once the registrar is destroyed, no child process may remain, and the folder must be empty.
    const std::vector<Process> left = descendants();
    EXPECT_TRUE(left.empty()) << names(left);
    EXPECT_TRUE(tmp.entries().empty());
}

} // namespace
