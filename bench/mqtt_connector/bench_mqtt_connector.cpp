// Broker-to-handler latency of the client core's MQTT connector (its thread hop and topic-tree
// lookup included) against the MQTT client's own `messageReceived`, on the same broker, fed by
// one bare publisher. The two alternate, several runs each; the closing lines compare the
// medians of the runs' medians (target: the connector at most 0.1 ms slower).
#include <client_core/mqtt_connector.h>
#include <mqtt_client/paho_client.h>
#include <mqtt_testing/mosquitto_broker.h>
#include <rest_data_types/rest_paths.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using mqtt_testing::MosquittoBroker;

// The broker is made on the first call and then shared by every run. main makes that first call
// inside a try, so a broker that cannot start ends the program with its message before any
// benchmark runs.
MosquittoBroker& broker()
{
    static MosquittoBroker instance;
    return instance;
}

// A bare MQTT 3.1.1 publisher (QoS 0), so that neither side pays for the other's client.
class Publisher
{
public:
    // Connects over loopback, sends an MQTT CONNECT and blocks until the four-byte CONNACK has
    // been read. Any failure throws, so a constructed Publisher is a connected session that the
    // broker accepted.
    explicit Publisher(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("publisher cannot connect");
        // Turns off Nagle's algorithm, so each small PUBLISH leaves at once and is not held back
        // while an earlier segment waits for its acknowledgement, which would add to the measured
        // latency.
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // The counter gives each publisher its own client id, so a new run's connection never
        // reuses the id of an earlier one on the same broker.
        static std::atomic<int> counter{0};
        // The fixed CONNECT variable header as ten raw bytes. The explicit length is needed
        // because the bytes contain zeros, which would cut a plain C-string literal short.
        std::string body("\x00\x04MQTT\x04\x02\x00\x3c", 10);
        body += lengthPrefixed("bench-connector-pub-" + std::to_string(++counter));
        // 0x10 is the CONNECT packet type; sendPacket adds the remaining-length bytes in front of
        // the body.
        sendPacket(0x10, body);
        char connack[4];
        std::size_t got = 0;
        // A read may return fewer bytes than asked for, so the loop collects until all four
        // CONNACK bytes are in. A closed socket (zero) or an error throws.
        while (got < sizeof(connack)) {
            const ssize_t n = ::read(fd_, connack + got, sizeof(connack) - got);
            if (n <= 0)
                throw std::runtime_error("publisher not accepted");
            got += static_cast<std::size_t>(n);
        }
        // The first byte must be the CONNACK packet type, and the fourth byte, the return code,
        // must be zero for an accepted connection.
        if (connack[0] != 0x20 || connack[3] != 0)
            throw std::runtime_error("publisher refused");
    }
    ~Publisher()
    {
        // Sends an MQTT DISCONNECT (type 0xE0, empty body) before the socket is closed, so the
        // broker sees a normal disconnect instead of a dropped connection.
        sendPacket(static_cast<char>(0xE0), std::string());
        ::close(fd_);
    }
    void publish(const std::string& topic, const std::string& payload)
    {
        // A QoS 0 PUBLISH (type 0x30) is the length-prefixed topic followed directly by the
        // payload, with no packet id. The broker therefore sends no acknowledgement, and only
        // delivery to the subscriber is timed.
        sendPacket(0x30, lengthPrefixed(topic) + payload);
    }

private:
    // Encodes an MQTT string as a two-byte big-endian length followed by its bytes. For example,
    // CALL_TOPIC has 42 characters and gets the prefix bytes 0x00 0x2A.
    static std::string lengthPrefixed(const std::string& text)
    {
        std::string out;
        out += static_cast<char>(text.size() >> 8);
        out += static_cast<char>(text.size() & 0xFF);
        return out + text;
    }
    void sendPacket(char type, const std::string& body)
    {
        // The fixed header is the type byte, then the remaining length as an MQTT variable-length
        // integer: seven bits per byte, low group first, high bit set while more bytes follow. For
        // example, a 200-byte body gives 200 % 128 = 72, sent with the continuation bit as 0xC8,
        // then 1, giving the bytes 0xC8 0x01. A body under 128 bytes takes one length byte.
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
        // send may write only part of the packet, so the loop goes on until all of it is out.
        // MSG_NOSIGNAL makes a closed socket return an error, which throws, instead of raising
        // SIGPIPE.
        while (sent < packet.size()) {
            const ssize_t n = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("publisher send failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    int fd_ = -1;
};

// Notes the arrival time of the last payload.
class Arrivals
{
public:
    // Runs on the receiving client's thread. The time is taken before the lock, so waiting for the
    // mutex and waking the measuring thread are not counted in the latency.
    void arrived(const std::vector<unsigned char>& payload)
    {
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The bytes are copied into a string, so waitFor can compare them directly with the
            // published text.
            last_.assign(payload.begin(), payload.end());
            at_ = now;
        }
        // Notifies after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }
    // Waits (hang guard 10 s) for the payload; its arrival time.
    bool waitFor(const std::string& payload, Clock::time_point& at)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked under the lock, so a payload that arrived before the wait began
        // is still found. The call returns false only if 10 s pass without the last payload
        // equalling this one. Only the latest payload is kept, which works because measure waits
        // for each payload before publishing the next.
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return last_ == payload; }))
            return false;
        at = at_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string last_;
    Clock::time_point at_;
};

class PahoReceiver : public mqtt_client::IPahoClientCallback
{
public:
    explicit PahoReceiver(Arrivals& arrivals)
        : arrivals_(arrivals)
    {
    }
    // The topic is ignored, because the only subscription is the call filter.
    void messageReceived(const std::string&, const std::vector<std::uint8_t>& payload) override
    {
        arrivals_.arrived(payload);
    }

private:
    Arrivals& arrivals_;
};

// A lost connection is not acted on here; it shows up as "message lost" once the 10 s guard in
// measure runs out.
class NoLoss : public morl2_client::core::IMqttConnectionStateCallback
{
public:
    void onConnectionLost() override {}
};

// The process id and a counter make each MQTT client id distinct across runs in this process and
// from ids made by other processes.
std::string clientId()
{
    static std::atomic<int> counter{0};
    return "bench-connector-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A topic of the shape the client subscribes, with a wildcard level for the call id.
types::Uri callPath()
{
    // A path with a wildcard level for the call id. It is passed to the connector's subscribe
    // together with the filter string.
    types::Uri path = rest_paths::NOTIFY_CALL;
    path.replaceWildcard(rest_paths::param::DEVICE_ID, "bench-phone");
    return path;
}
std::string callFilter()
{
    // The subscription filter for every call of the bench device; both cases subscribe to this
    // same filter.
    types::Uri topic = rest_paths::NOTIFY_ANY_CALL;
    topic.replaceWildcard(rest_paths::param::DEVICE_ID, "bench-phone");
    return topic.toString(false);
}
// The topic of every publish. If it stopped matching callFilter(), each iteration would wait the
// full 10 s and the run would end with "message lost".
const std::string CALL_TOPIC = "system/devices/bench-phone/phone/calls/c-1";

// For each case name, the p50 of every completed run in run order. measure fills it and main reads
// it.
std::map<std::string, std::vector<double>> medians;

// Publishes one message per iteration and waits for it; the iteration time is the latency.
void measure(benchmark::State& state, Arrivals& arrivals, const std::string& name)
{
    // A fresh publisher for each run, connected before the timed loop, so connection set-up never
    // enters the samples.
    Publisher publisher(broker().plainPort());
    std::vector<double> samples;
    long sequence = 0;
    for (auto _ : state) {
        // Each payload is a new sequence number, so waitFor cannot take an earlier message for
        // this one.
        const std::string payload = std::to_string(++sequence);
        // Taken before publish, so the interval covers the send call, the broker's routing and the
        // client's delivery to its handler.
        const auto sent = Clock::now();
        publisher.publish(CALL_TOPIC, payload);
        Clock::time_point arrived;
        if (!arrivals.waitFor(payload, arrived)) {
            state.SkipWithError("message lost");
            return;
        }
        const double seconds = std::chrono::duration<double>(arrived - sent).count();
        // With UseManualTime the reported time is this interval, not the loop's wall time, which
        // would also include waking up this thread.
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return;
    // Nearest-rank percentiles over the sorted microseconds. With 3000 samples, p50 is index 1500
    // and p99 is min(2999, 2970) = 2970; the min keeps the index in range for small counts.
    const double p50 = samples[samples.size() / 2];
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    // Only runs that reach this point add a median; a run that ended with an error returned
    // earlier and adds nothing.
    medians[name].push_back(p50);
}

void BM_LatencyPahoClient(benchmark::State& state)
{
    Arrivals arrivals;
    PahoReceiver receiver(arrivals);
    mqtt_client::PahoClientConfig config;
    config.clientId = clientId();
    config.cleanSession = true;
    config.automaticReconnect = false;
    mqtt_client::PahoClient client("127.0.0.1", network::Port(broker().plainPort()), config,
                                   &receiver, nullptr);
    client.start();
    // The run is measured only when both connect and subscribe succeed, otherwise it is skipped
    // with a reason. In both cases the client is then disconnected and stopped.
    if (client.connect() && client.subscribe(callFilter()))
        measure(state, arrivals, "PahoClient");
    else
        bench_common::skipRun(state, "client not connected");
    client.disconnect();
    client.stop();
}

void BM_LatencyMqttConnector(benchmark::State& state)
{
    Arrivals arrivals;
    NoLoss noLoss;
    // Declared after arrivals, so it is destroyed before them and cannot call a handler that
    // refers to an arrivals object already gone.
    morl2_client::core::MqttConnector connector;
    connector.start(&noLoss);
    bool connected = false;
    // Results come back through the out flags. subscribe is tried only after a connection, and
    // measure runs only when the subscription succeeded.
    connector.connect("127.0.0.1", network::Port(broker().plainPort()), clientId(), "", "",
                      std::nullopt, true, connected);
    bool subscribed = false;
    if (connected)
        connector.subscribe(callFilter(), callPath(), true,
                            [&arrivals](const rest_data_types::WildcardValues&,
                                        const std::vector<unsigned char>& payload) {
                                // The wildcard values taken from the topic are ignored; only the
                                // payload reaches Arrivals, the same as in the bare client's
                                // callback.
                                arrivals.arrived(payload);
                            },
                            subscribed);
    if (subscribed)
        measure(state, arrivals, "MqttConnector");
    else
        bench_common::skipRun(state, "connector not connected");
    connector.stop();
}

// Alternating, so that a change of the machine's load touches both alike.
BENCHMARK(BM_LatencyPahoClient)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
// In this registration order the two cases alternate, five runs of 3000 iterations each. Unit only
// scales the printed times.
BENCHMARK(BM_LatencyMqttConnector)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyPahoClient)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyMqttConnector)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyPahoClient)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyMqttConnector)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyPahoClient)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyMqttConnector)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyPahoClient)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyMqttConnector)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

// Upper median of a copy. With 5 values it takes index 2; with 4 values also index 2, the higher
// of the two middle ones. An empty vector gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void printSpread(const std::string& name)
{
    // A copy, because sorting it must not change the order kept in medians.
    auto values = medians[name];
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    // Prints the median of the run medians together with the lowest and highest of them.
    std::printf("%-14s p50 median %.1f us (spread %.1f..%.1f over %zu runs)\n", name.c_str(),
                median(values), values.front(), values.back(), values.size());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    try {
        broker();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    bench_common::RecordingReporter reporter;
    // measure fills medians as the benchmarks run, so the lines below can only be printed after
    // this call returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nbroker-to-handler latency, per-run medians:\n");
    printSpread("PahoClient");
    printSpread("MqttConnector");
    // The comparison needs at least one completed run of each case. For example, a connector
    // median of 95.0 us against 60.0 us prints +35.0 us and "met".
    if (!medians["PahoClient"].empty() && !medians["MqttConnector"].empty()) {
        const double extra = median(medians["MqttConnector"]) - median(medians["PahoClient"]);
        std::printf("connector over the bare client: %+.1f us (target at most +100 us): %s\n",
                    extra, extra <= 100.0 ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}
