// The SIP login of the core call manager against the media facade driven directly, with a
// registrar that is a UDP socket of this program on loopback (it answers every REGISTER at
// once with 200, so the figures are the client's own path).
//
// Facade_CreateRegisterToRegistered: createAccount and registerAccount called on the bench
// thread, until the facade reports the registration (state 2). CallManager_LoginToRegistered:
// CallManager::login until the call manager reports KVO_REGISTERED to the GUI. Each iteration
// logs out again (not timed). 9 repetitions, interleaved at random; the closing line prints
// the medians, the spread and the cost against the target of at most 10 % more.

#include <client_core/call_manager.h>
#include <client_core/i_mqtt_connector.h>
#include <client_core_testing/recording_notifications.h>
#include <client_core_testing/test_call_manager.h>

#include <event_bus/event_bus.h>

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>

#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- the registrar --------------------------------------------------------------------------

class Registrar
{
public:
    Registrar()
    {
        fd_ = bench_common::boundLoopbackSocket(SOCK_DGRAM, port_);
        thread_ = std::thread([this] { run(); });
    }
    ~Registrar()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    static std::string header(const std::string& message, const std::string& name)
    {
        const std::string key = "\r\n" + name + ":";
        const auto at = message.find(key);
        if (at == std::string::npos)
            return std::string();
        auto start = at + key.size();
        while (start < message.size() && message[start] == ' ')
            ++start;
        return message.substr(start, message.find("\r\n", start) - start);
    }

    void run()
    {
        char buffer[8192];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                continue;
            const std::string request(buffer, static_cast<std::size_t>(n));
            if (request.compare(0, 9, "REGISTER ") != 0)
                continue;
            std::string expires = header(request, "Expires");
            if (expires.empty())
                expires = "3600";
            const std::string answer =
                "SIP/2.0 200 OK\r\nVia: " + header(request, "Via") +
                "\r\nFrom: " + header(request, "From") + "\r\nTo: " + header(request, "To") +
                ";tag=bench\r\nCall-ID: " + header(request, "Call-ID") +
                "\r\nCSeq: " + header(request, "CSeq") + "\r\nContact: " +
                header(request, "Contact") + ";expires=" + expires + "\r\nExpires: " + expires +
                "\r\nContent-Length: 0\r\n\r\n";
            ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     length);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- signals ----------------------------------------------------------------------------------

// Counts what arrived; a waiter wakes when the count passes its mark.
class Signal
{
public:
    void raise()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    bool waitBeyond(std::size_t mark)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return count_ > mark; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

// The facade's reports: a registration (state 2) raises `registered`; every report goes on
// to the call manager when one is set.
class Tap : public kvoMedia::IKvoMediaCb
{
public:
    void forwardTo(kvoMedia::IKvoMediaCb* target) { target_ = target; }
    void onRegisterStateChanged(const kvoMedia::KvoAccount& account) override
    {
        if (account.regState == 2)
            registered.raise();
        if (kvoMedia::IKvoMediaCb* target = target_)
            target->onRegisterStateChanged(account);
    }
    void onIncomingCall(const kvoMedia::KvoCall&) override {}
    void onCallStateChanged(const kvoMedia::KvoCall&) override {}
    void onEndOfRingtone() override {}
    void onEndOfDialtone() override {}
    void onSnapshotReady(const std::string&, const std::string&, bool) override {}
    void onMessageRecd(const kvoMedia::KvoAccount&, const std::string&,
                       const std::string&) override
    {
    }
    void onMessageStatus(const kvoMedia::KvoAccount&, std::int32_t, const std::string&) override
    {
    }
    void onAudioDeviceReselectFailed() override {}

    Signal registered;

private:
    std::atomic<kvoMedia::IKvoMediaCb*> target_{nullptr};
};

class SipStateSignal : public client_core_testing::RecordingNotifications
{
public:
    void notifySipState(const morl2_client::core::regState& state, const unsigned&) override
    {
        if (state == morl2_client::core::regState::KVO_REGISTERED)
            registered.raise();
    }
    Signal registered;
};

class NoMqtt : public morl2_client::core::IMqttConnector
{
public:
    void subscribe(const std::string&, const types::Uri&, bool, const MessageHandler&,
                   bool& result) override
    {
        result = true;
    }
    void unsubscribe(const std::string&, const types::Uri&, bool& result) override
    {
        result = true;
    }
    void unsubscribeTemporaries(bool& result) override { result = true; }
};

// ---- the set-up shared by both cases ------------------------------------------------------------

struct Setup
{
    Setup()
    {
        kvoMedia::KvoMediaSettings settings;
        settings.sip.localAddress = "127.0.0.1";
        settings.sip.sipPort = bench_common::freeUdpPort();
        settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_NO_AUDIO;
        facade = std::make_shared<kvoMedia::CommandExecuter>(&forwarder, settings);
        registration = std::make_unique<kvoMedia::KvoMediaThreadRegistration>();
        bus.start();
        manager.start(*facade, nullptr, mqtt, bus, bus, notifications);
    }
    ~Setup()
    {
        manager.stop();
        tap.forwardTo(nullptr);
        bus.halt();
        registration.reset();
        facade.reset();
    }

    Registrar registrar;
    Tap tap;
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder{&tap};
    std::shared_ptr<kvoMedia::CommandExecuter> facade;
    std::unique_ptr<kvoMedia::KvoMediaThreadRegistration> registration;
    event_bus::EventBus bus{"Client event bus"};
    SipStateSignal notifications;
    NoMqtt mqtt;
    // No pause after an un-registration: the logouts are not timed, yet they are many.
    client_core_testing::TestCallManager manager{0ms};
};

Setup* g_setup = nullptr;

Setup& setup()
{
    return *g_setup;
}

const network::IpAddress LOOPBACK("127.0.0.1", network::IpAddress::IPV4);

void BM_Facade_CreateRegisterToRegistered(benchmark::State& state)
{
    Setup& s = setup();
    s.tap.forwardTo(nullptr);
    kvoMedia::KvoAccountSettings settings;
    settings.registrar = "127.0.0.1:" + std::to_string(s.registrar.port());
    settings.user = "bench";
    settings.realm = "*";
    settings.authUser = "bench";
    settings.password = "bench-secret";
    settings.registrationTimeout = 3600;
    settings.mediaAddress = "0.0.0.0";
    for (auto _ : state) {
        const std::size_t mark = s.tap.registered.count();
        const auto begin = Clock::now();
        kvoMedia::KvoAccount account;
        if (!s.facade->createAccount(settings, account) ||
            s.facade->registerAccount(account.id, 0).code != 0 ||
            !s.tap.registered.waitBeyond(mark)) {
            state.SkipWithError("registration failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        s.facade->unregisterAccount(account.id, 0);
        s.facade->removeAccount(account.id);
    }
}

void BM_CallManager_LoginToRegistered(benchmark::State& state)
{
    Setup& s = setup();
    s.tap.forwardTo(&s.manager);
    const network::Port port(static_cast<std::uint16_t>(s.registrar.port()));
    for (auto _ : state) {
        const std::size_t mark = s.notifications.registered.count();
        const auto begin = Clock::now();
        bool loggedIn = false;
        if (!s.manager.login("bench", "bench", "bench-secret", LOOPBACK, port, 3600, loggedIn) ||
            !s.notifications.registered.waitBeyond(mark)) {
            state.SkipWithError("login failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        bool success = false;
        s.manager.logout(success);
    }
    s.tap.forwardTo(nullptr);
}

BENCHMARK(BM_Facade_CreateRegisterToRegistered)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallManager_LoginToRegistered)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of both cases are interleaved at random, so that a change of the
    // machine's load during the run falls on both alike.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool interleaveNamed = false;
    for (int i = 1; i < argc; ++i)
        interleaveNamed = interleaveNamed ||
                          std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!interleaveNamed)
        arguments.push_back(&interleave[0]);
    arguments.push_back(nullptr);
    bench_common::Repeated args(static_cast<int>(arguments.size()) - 1, arguments.data(), 9);
    benchmark::Initialize(&args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv()))
        return 1;
    bench_common::RecordingReporter reporter;
    {
        Setup instance;
        g_setup = &instance;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        g_setup = nullptr;
    }
    const std::string ours = "BM_CallManager_LoginToRegistered";
    const std::string baseline = "BM_Facade_CreateRegisterToRegistered";
    if (reporter.has(ours) && reporter.has(baseline)) {
        const double extra = reporter.seconds.at(ours) / reporter.seconds.at(baseline) - 1.0;
        std::printf("login to KVO_REGISTERED over createAccount+registerAccount: %+.1f %% "
                    "(target at most +10 %%): %s\n  %s\n",
                    extra * 100.0, extra <= 0.10 ? "met" : "MISSED",
                    reporter.spreadText(ours, baseline).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
