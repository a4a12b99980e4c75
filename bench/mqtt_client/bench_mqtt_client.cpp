// The MQTT client against mosquitto_sub on the same broker and topic, fed by one publisher
// (a bare MQTT 3.1.1 connection written here, so that both sides get the same messages):
// - publish-to-delivery latency: our `messageReceived` against mosquitto_sub's output line;
// - 10 000 QoS 1 messages a second for 10 s: nothing lost or reordered, resident memory flat;
// - connect plus first subscribe (until the retained message is in), plain and TLS, against
//   `mosquitto_sub -C 1`.
#include <mqtt_client/paho_client.h>
#include <mqtt_testing/mosquitto_broker.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Declared here because posix_spawn below is handed the benchmark's own environment, so
// mosquitto_sub runs with the same variables.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using mqtt_testing::MosquittoBroker;

// One broker, built on the first call and shared by every benchmark and by main until the process
// exits.
MosquittoBroker& broker()
{
    static MosquittoBroker instance;
    return instance;
}

// ---- a bare publisher -------------------------------------------------------------------

class Publisher
{
public:
    // Throws if the TCP connect fails or if the broker's 4-byte reply is not accepted, so a
    // constructed Publisher is always ready to publish.
    explicit Publisher(std::uint16_t port)
    {
        // SOCK_CLOEXEC keeps this socket out of the mosquitto_sub children spawned later.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("publisher cannot connect");
        // With Nagle's algorithm off, each small publication leaves at once instead of waiting to
        // be batched, which would add to the measured latency.
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // Shared by all Publishers, so every instance sends a different client id (bench-pub-1,
        // bench-pub-2, ...).
        static std::atomic<int> counter{0};
        const std::string id = "bench-pub-" + std::to_string(++counter);
        // The explicit length of 10 is needed because the literal contains NUL bytes, which the
        // const char* constructor would stop at.
        std::string body("\x00\x04MQTT\x04\x02\x00\x3c", 10);
        body += lengthPrefixed(id);
        sendPacket(0x10, body);
        char connack[4];
        // The reply must be exactly 4 bytes, start with 0x20 and end with a zero byte; a short
        // read or any other value counts as rejection.
        if (!readAll(connack, 4) || connack[0] != 0x20 || connack[3] != 0)
            throw std::runtime_error("publisher not accepted");
        // Started only after the reply has been read, so this thread never competes with readAll
        // for those 4 bytes; from here on, nothing else reads fd_.
        drainer_ = std::thread([this] {
            // PUBACKs of QoS 1 publications are read and dropped.
            char buffer[4096];
            while (::read(fd_, buffer, sizeof(buffer)) > 0) {
            }
        });
    }
    // Sends an empty-bodied packet, then shuts the socket down so the drainer's blocking read
    // returns 0 or fails and join can finish; closing the descriptor comes last.
    ~Publisher()
    {
        sendPacket(static_cast<char>(0xE0), std::string());
        ::shutdown(fd_, SHUT_RDWR);
        drainer_.join();
        ::close(fd_);
    }

    // Only QoS 0 and 1 are used here; a packet id is written just when qos is above zero.
    void publish(const std::string& topic, const std::string& payload, int qos = 0,
                 bool retain = false)
    {
        std::string body = lengthPrefixed(topic);
        if (qos > 0) {
            // Ids run 1, 2, ... 65535 and then back to 1, so the value 0 is never sent.
            packetId_ = packetId_ == 0xFFFF ? 1 : packetId_ + 1;
            body += static_cast<char>(packetId_ >> 8);
            body += static_cast<char>(packetId_ & 0xFF);
        }
        body += payload;
        // The header byte packs type, QoS and retain; for example QoS 1 without retain gives 0x30
        // | 0x02 = 0x32, and QoS 0 with retain gives 0x31.
        sendPacket(static_cast<char>(0x30 | (qos << 1) | (retain ? 1 : 0)), body);
    }

private:
    // Two big-endian length bytes and then the text; for example "bench/stream" (12 bytes) becomes
    // 0x00 0x0C followed by the 12 characters.
    static std::string lengthPrefixed(const std::string& text)
    {
        std::string out;
        out += static_cast<char>(text.size() >> 8);
        out += static_cast<char>(text.size() & 0xFF);
        return out + text;
    }
    // The remaining length is written 7 bits per byte, low group first, with the top bit set while
    // more bytes follow. For example, a 200-byte body gives 200 % 128 = 72, sent as 0xC8, and then
    // 1, sent as 0x01.
    void sendPacket(char type, const std::string& body)
    {
        std::string packet(1, type);
        std::size_t length = body.size();
        do {
            char digit = static_cast<char>(length % 128);
            length /= 128;
            if (length > 0)
                digit = static_cast<char>(digit | 0x80);
            packet += digit;
        } while (length > 0);
        packet += body;
        std::size_t sent = 0;
        // send may accept only part of the packet, so the loop keeps sending until all of it is
        // out. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        while (sent < packet.size()) {
            const ssize_t n = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("publisher send failed");
            sent += static_cast<std::size_t>(n);
        }
    }
    // Returns false on end of stream or on a read error, even if some bytes were already read.
    bool readAll(char* out, std::size_t size)
    {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd_, out + got, size - got);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    int packetId_ = 0;
    std::thread drainer_;
};

// ---- mosquitto_sub with its output on a pipe -----------------------------------------------

class SubProcess
{
public:
    // Output order is fixed by argv: the binary, then host and plain port, then the caller's extra
    // arguments (topic, QoS, ...).
    explicit SubProcess(const std::vector<std::string>& extraArgs)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> argv{MosquittoBroker::mosquittoSub(), "-h", "127.0.0.1", "-p",
                                      std::to_string(broker().plainPort())};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets the pipe's write end as its stdout; dup2 clears the close-on-exec flag on
        // fd 1, while closefrom removes every other inherited descriptor from 3 up.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            throw std::runtime_error("cannot start mosquitto_sub");
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        fd_ = fds[0];
    }
    // SIGTERM followed by waitpid reaps the child, so repeated iterations leave no zombie
    // processes.
    ~SubProcess()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(fd_);
    }
    // The next output line; empty on end or after the time-out (a hang guard).
    std::string readLine(int timeoutMs = 10000)
    {
        // Bytes past the first newline stay in buffer_ for the next call, so a single read that
        // brings several lines loses none of them.
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            // Zero from poll (time-out) and a negative value (error) both give an empty string,
            // the same as end of output; callers cannot tell these cases apart.
            if (::poll(&p, 1, timeoutMs) <= 0)
                return std::string();
            char chunk[65536];
            const ssize_t n = ::read(fd_, chunk, sizeof(chunk));
            if (n <= 0)
                return std::string();
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

// ---- our client as receiver ---------------------------------------------------------------

class Receiver : public mqtt_client::IPahoClientCallback
{
public:
    // Runs on the client's delivery thread; the mutex guards every field below against the
    // benchmark thread's waits and reads.
    void messageReceived(const std::string&, const std::vector<std::uint8_t>& payload) override
    {
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last_.assign(payload.begin(), payload.end());
            lastAt_ = now;
            ++count_;
            // Payloads must be decimal numbers starting at 0. For example, receiving 0, 1, 3
            // gives: at 3 the expected value is 2, so outOfOrder_ becomes 1 and the next expected
            // value becomes 4.
            if (checkOrder_) {
                const long value = std::stol(last_);
                if (value != expected_)
                    ++outOfOrder_;
                expected_ = value + 1;
            }
        }
        // Notified after the lock is released, so a woken waiter can take the mutex right away.
        changed_.notify_all();
    }
    // Waits (hang guard 10 s) for a message with this payload; its arrival time.
    bool waitFor(const std::string& payload, Clock::time_point& at)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Only the most recent payload is compared, so a matching message that is overwritten by a
        // later one before the waiter wakes is not found; the callers avoid this by publishing one
        // message and waiting for it before the next.
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return last_ == payload; }))
            return false;
        at = lastAt_;
        return true;
    }
    bool waitForCount(long count, std::chrono::seconds guard)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, guard, [&] { return count_ >= count; });
    }
    // Not locked, so it must be called before the client that delivers messages is created, as
    // BM_SustainedQos1Stream does.
    void checkOrder() { checkOrder_ = true; }
    long count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    long outOfOrder()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return outOfOrder_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string last_;
    Clock::time_point lastAt_;
    long count_ = 0;
    long expected_ = 0;
    long outOfOrder_ = 0;
    bool checkOrder_ = false;
};

// Each call gets a fresh client id. Clean session and no automatic reconnect mean a dropped
// connection stays dropped and shows up as missing messages.
mqtt_client::PahoClientConfig benchConfig(bool tls)
{
    static std::atomic<int> counter{0};
    mqtt_client::PahoClientConfig config;
    config.clientId = "bench-" + std::to_string(++counter);
    config.cleanSession = true;
    config.automaticReconnect = false;
    if (tls) {
        const std::string ca = broker().caFile();
        // Widens each byte of the path to one char16_t, which keeps the path intact only while it
        // is plain ASCII.
        config.trustStore = std::u16string(ca.begin(), ca.end());
    }
    return config;
}

// Returns nullptr, after stopping the client, when connect or subscribe fails; every caller checks
// for this before use.
std::unique_ptr<mqtt_client::PahoClient> connectedClient(Receiver& receiver, bool tls,
                                                         const std::string& topic)
{
    auto client = std::make_unique<mqtt_client::PahoClient>(
        "127.0.0.1", network::Port(tls ? broker().tlsPort() : broker().plainPort()),
        benchConfig(tls), &receiver, nullptr);
    client->start();
    if (!client->connect() || !client->subscribe(topic)) {
        client->stop();
        return nullptr;
    }
    return client;
}

// Order: disconnect from the broker, stop the client, then destroy it.
void closeClient(std::unique_ptr<mqtt_client::PahoClient>& client)
{
    client->disconnect();
    client->stop();
    client.reset();
}

// Medians and spreads of per-repetition percentiles, printed at the end.
std::map<std::string, std::vector<double>> percentiles;

void recordPercentiles(benchmark::State& state, const std::string& name,
                       std::vector<double>& samplesUs)
{
    if (samplesUs.empty())
        return;
    std::sort(samplesUs.begin(), samplesUs.end());
    // The p50 index is size/2, and the p99 index is size*99/100 capped at the last element. With
    // 3000 samples that is index 1500 and index 2970; with 1 sample both are index 0.
    const double p50 = samplesUs[samplesUs.size() / 2];
    const double p99 = samplesUs[std::min(samplesUs.size() - 1, samplesUs.size() * 99 / 100)];
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    percentiles[name + " p50"].push_back(p50);
    percentiles[name + " p99"].push_back(p99);
}

// ---- latency --------------------------------------------------------------------------------

constexpr const char* LATENCY_TOPIC = "bench/latency";

// Uses manual time: each iteration's time is from just before the QoS 0 publish to the moment
// messageReceived recorded the arrival.
void BM_LatencyPahoClient(benchmark::State& state)
{
    Receiver receiver;
    auto client = connectedClient(receiver, false, LATENCY_TOPIC);
    if (!client) {
        bench_common::skipRun(state, "client not connected");
        return;
    }
    Publisher publisher(broker().plainPort());
    std::vector<double> samples;
    long sequence = 0;
    for (auto _ : state) {
        // Each payload is a new sequence number, so waitFor cannot match an earlier message.
        const std::string payload = std::to_string(++sequence);
        const auto sent = Clock::now();
        publisher.publish(LATENCY_TOPIC, payload);
        Clock::time_point arrived;
        if (!receiver.waitFor(payload, arrived)) {
            state.SkipWithError("message lost");
            break;
        }
        const double seconds = std::chrono::duration<double>(arrived - sent).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    recordPercentiles(state, "PahoClient", samples);
    closeClient(client);
}

// Here arrival is taken when the line has been read from the pipe, so this time also includes
// mosquitto_sub writing its output and this process reading it.
void BM_LatencyMosquittoSub(benchmark::State& state)
{
    SubProcess sub({"-t", LATENCY_TOPIC});
    Publisher publisher(broker().plainPort());
    // Probe until mosquitto_sub is subscribed.
    bool ready = false;
    // Up to 200 probes at 50 ms each, about 10 s in all, until one comes back through
    // mosquitto_sub.
    for (int i = 0; i < 200 && !ready; ++i) {
        publisher.publish(LATENCY_TOPIC, "probe");
        ready = sub.readLine(50) == "probe";
    }
    // Throws away any probe copies still arriving, until 100 ms pass with no output, so none of
    // them is compared against a sequence payload.
    while (!sub.readLine(100).empty()) {
    }
    if (!ready) {
        bench_common::skipRun(state, "mosquitto_sub not subscribed");
        return;
    }
    std::vector<double> samples;
    long sequence = 0;
    for (auto _ : state) {
        const std::string payload = std::to_string(++sequence);
        const auto sent = Clock::now();
        publisher.publish(LATENCY_TOPIC, payload);
        if (sub.readLine() != payload) {
            state.SkipWithError("message lost");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    recordPercentiles(state, "mosquitto_sub", samples);
}

// 3000 timed messages per repetition and 5 repetitions; only the aggregates are reported, while
// recordPercentiles keeps the per-repetition p50 and p99.
BENCHMARK(BM_LatencyPahoClient)
    ->UseManualTime()
    ->Iterations(3000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyMosquittoSub)
    ->UseManualTime()
    ->Iterations(3000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// ---- sustained QoS 1 stream -----------------------------------------------------------------

long residentKb()
{
    // The second field of statm is the resident page count. With 4096-byte pages, 1000 pages give
    // 1000 × 4 = 4000 kB. This measures the benchmark process, which includes our client but not
    // mosquitto_sub.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void BM_SustainedQos1Stream(benchmark::State& state)
{
    constexpr long RATE = 10000;
    constexpr long SECONDS = 10;
    // 100 000 QoS 1 messages in all, numbered 0 to 99 999 so that both receivers can check the
    // order.
    constexpr long TOTAL = RATE * SECONDS;
    constexpr const char* topic = "bench/stream";
    for (auto _ : state) {
        Receiver receiver;
        receiver.checkOrder();
        auto client = connectedClient(receiver, false, topic);
        if (!client) {
            state.SkipWithError("client not connected");
            return;
        }
        // The baseline receives the same stream.
        SubProcess sub({"-q", "1", "-t", topic});
        // mosquitto_sub is given no probe here, only a fixed pause to subscribe before the first
        // publication; if it subscribes late, that shows as baseline_lost.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Publisher publisher(broker().plainPort());
        std::atomic<long> baselineCount{0};
        std::atomic<long> baselineOutOfOrder{0};
        std::thread baseline([&] {
            long expected = 0;
            for (;;) {
                // The thread stops after 3 s with no output or once it has counted TOTAL lines.
                const std::string line = sub.readLine(3000);
                if (line.empty())
                    return;
                if (std::stol(line) != expected)
                    ++baselineOutOfOrder;
                expected = std::stol(line) + 1;
                if (++baselineCount == TOTAL)
                    return;
            }
        });
        long rssAfterFirstSecond = 0;
        const auto start = Clock::now();
        for (long sent = 0; sent < TOTAL;) {
            // 100 messages every 10 ms.
            for (int i = 0; i < 100; ++i, ++sent)
                publisher.publish(topic, std::to_string(sent), 1);
            // The deadline is computed from start rather than from the previous wake-up, so a late
            // batch does not shift the later ones. For example, after the first batch sent = 100
            // and the thread sleeps until start + 10 ms.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (sent / 100)));
            // RATE is a multiple of 100, so sent equals it exactly after the 100th batch, about
            // one second in.
            if (sent == RATE)
                rssAfterFirstSecond = residentKb();
        }
        // The wait ends after 30 s even if messages are missing; the shortfall is reported as
        // "lost".
        const bool all = receiver.waitForCount(TOTAL, std::chrono::seconds(30));
        const long rssAtEnd = residentKb();
        // The baseline thread returns by itself, either after TOTAL lines or after 3 s of silence.
        baseline.join();
        state.counters["received"] = static_cast<double>(receiver.count());
        state.counters["out_of_order"] = static_cast<double>(receiver.outOfOrder());
        state.counters["rss_1s_kB"] = static_cast<double>(rssAfterFirstSecond);
        state.counters["rss_end_kB"] = static_cast<double>(rssAtEnd);
        state.counters["rss_growth_kB"] = static_cast<double>(rssAtEnd - rssAfterFirstSecond);
        state.counters["baseline_received"] = static_cast<double>(baselineCount.load());
        state.counters["baseline_out_of_order"] = static_cast<double>(baselineOutOfOrder.load());
        state.counters["lost"] = static_cast<double>(TOTAL - receiver.count());
        state.counters["baseline_lost"] = static_cast<double>(TOTAL - baselineCount.load());
        (void)all;
        closeClient(client);
    }
}
// One iteration per repetition, with no manual time, so the reported time is the whole stream run
// including the waits.
BENCHMARK(BM_SustainedQos1Stream)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

// ---- connect plus first subscribe -----------------------------------------------------------

constexpr const char* RETAINED_TOPIC = "bench/retained";

// Timing starts before the client is built, so it covers construction, start, connect, subscribe
// and the arrival of the retained message that main published; closeClient falls outside the
// measured time.
void connectAndSubscribe(benchmark::State& state, bool tls)
{
    for (auto _ : state) {
        const auto begin = Clock::now();
        Receiver receiver;
        auto client = connectedClient(receiver, tls, RETAINED_TOPIC);
        Clock::time_point arrived;
        if (!client || !receiver.waitFor("retained", arrived)) {
            state.SkipWithError("no retained message");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(arrived - begin).count());
        closeClient(client);
    }
}

// Timing includes starting the process; with -C 1, mosquitto_sub exits after its first message,
// which here is the retained one.
void subOnce(benchmark::State& state, bool tls)
{
    for (auto _ : state) {
        std::vector<std::string> args{MosquittoBroker::mosquittoSub(), "-h", "127.0.0.1", "-p",
                                      std::to_string(tls ? broker().tlsPort() : broker().plainPort()),
                                      "-C", "1", "-q", "2", "-t", RETAINED_TOPIC};
        if (tls) {
            args.push_back("--cafile");
            args.push_back(broker().caFile());
        }
        const auto begin = Clock::now();
        const int status = MosquittoBroker::waitFor(MosquittoBroker::spawn(args, ""), 10000);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        // The time is recorded before the status is checked, so a failed run still sets its
        // iteration time before the benchmark stops.
        if (status != 0) {
            state.SkipWithError("mosquitto_sub failed");
            break;
        }
    }
}

void BM_ConnectSubscribePahoClientPlain(benchmark::State& state) { connectAndSubscribe(state, false); }
void BM_ConnectSubscribeMosquittoSubPlain(benchmark::State& state) { subOnce(state, false); }
void BM_ConnectSubscribePahoClientTls(benchmark::State& state) { connectAndSubscribe(state, true); }
void BM_ConnectSubscribeMosquittoSubTls(benchmark::State& state) { subOnce(state, true); }

// 40 connects per repetition and 5 repetitions, reported in milliseconds.
BENCHMARK(BM_ConnectSubscribePahoClientPlain)->UseManualTime()->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectSubscribeMosquittoSubPlain)->UseManualTime()->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectSubscribePahoClientTls)->UseManualTime()->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectSubscribeMosquittoSubTls)->UseManualTime()->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void printSpread(const std::string& name)
{
    // Works on a copy, so sorting leaves the stored order untouched. operator[] adds an empty
    // entry for a name never recorded, which then prints nothing.
    auto values = percentiles[name];
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("%-20s median %.1f us (spread %.1f..%.1f over %zu runs)\n", name.c_str(),
                values[values.size() / 2], values.front(), values.back(), values.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    try {
        // Builds the shared broker before anything is published or any benchmark runs; failures
        // from here on are reported and the program exits with 1.
        broker();
        Publisher retained(broker().plainPort());
        // Published once with retain, so each later subscriber to RETAINED_TOPIC is sent
        // "retained" right after subscribing; the Publisher is destroyed when the try block ends.
        retained.publish(RETAINED_TOPIC, "retained", 0, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\npublish-to-delivery latency, per-run percentiles:\n");
    for (const char* name : {"PahoClient p50", "mosquitto_sub p50", "PahoClient p99",
                             "mosquitto_sub p99"})
        printSpread(name);
    // Takes its argument by value, so the map's vectors stay unsorted.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    if (!percentiles["PahoClient p50"].empty() && !percentiles["mosquitto_sub p50"].empty()) {
        // For example, medians of 180 us for our client and 100 us for mosquitto_sub give +80.0
        // us, which is within the 200 us target, so "met" is printed.
        const double extra =
            median(percentiles["PahoClient p50"]) - median(percentiles["mosquitto_sub p50"]);
        std::printf("median latency over mosquitto_sub: %+.1f us (target at most +200 us): %s\n",
                    extra, extra <= 200.0 ? "met" : "MISSED");
    }
    reporter.printSpeedRatio("connect+subscribe plain", "BM_ConnectSubscribePahoClientPlain",
                             "BM_ConnectSubscribeMosquittoSubPlain");
    reporter.printSpeedRatio("connect+subscribe TLS", "BM_ConnectSubscribePahoClientTls",
                             "BM_ConnectSubscribeMosquittoSubTls");
    benchmark::Shutdown();
    return 0;
}
