// The SIP login of the core call manager against the media facade driven directly, with a
// registrar that is a UDP socket of this program on loopback (it answers every REGISTER at
// once with 200, so the figures are the client's own path).
//
// One benchmark makes both sides in every iteration, in alternating order, so that a change of
// the machine's load falls on both alike: createAccount and registerAccount called on the
// bench thread until the facade reports the registration (state 2), and CallManager::login
// until the call manager tells the GUI KVO_REGISTERED; each logged out again (not timed). The
// closing lines print the medians over every iteration of every run with their quartiles, the
// quartiles of the pairs' ratios and the cost against the target of at most 10 % more.

#include <client_core/call_manager.h>
#include <client_core/i_mqtt_connector.h>
#include <client_core_testing/recording_notifications.h>
#include <client_core_testing/test_call_manager.h>

#include <event_bus/event_bus.h>
#include <execution/async_executor_ng.h>

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>

#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// Each iteration makes one registration each way, in alternating order (each logged out
// again, not timed): the facade's createAccount and registerAccount called on the bench
// thread until the facade reports the registration (state 2), and CallManager::login until
// the call manager tells the GUI KVO_REGISTERED.
struct Samples
{
    // `handOffs`: one empty job handed to an idle executor and waited for, per iteration:
    // what each hand-off of the call manager's path is made of.
    std::vector<double> facade, callManager, handOffs;
};
Samples samples;

void BM_CallManagerAgainstFacade(benchmark::State& state)
{
    Setup& s = setup();
    kvoMedia::KvoAccountSettings settings;
    settings.registrar = "127.0.0.1:" + std::to_string(s.registrar.port());
    settings.user = "bench";
    settings.realm = "*";
    settings.authUser = "bench";
    settings.password = "bench-secret";
    settings.registrationTimeout = 3600;
    settings.mediaAddress = "0.0.0.0";
    const network::Port port(static_cast<std::uint16_t>(s.registrar.port()));
    const auto facade = [&](double& seconds) {
        s.tap.forwardTo(nullptr);
        const std::size_t mark = s.tap.registered.count();
        const auto begin = Clock::now();
        kvoMedia::KvoAccount account;
        if (!s.facade->createAccount(settings, account) ||
            s.facade->registerAccount(account.id, 0).code != 0 ||
            !s.tap.registered.waitBeyond(mark))
            return false;
        seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        // (void): clean-up outside the measured part; the account is removed either way.
        (void)s.facade->unregisterAccount(account.id, 0);
        s.facade->removeAccount(account.id);
        return true;
    };
    const auto callManager = [&](double& seconds) {
        s.tap.forwardTo(&s.manager);
        const std::size_t mark = s.notifications.registered.count();
        const auto begin = Clock::now();
        bool loggedIn = false;
        if (!s.manager.login("bench", "bench", "bench-secret", LOOPBACK, port, 3600, loggedIn) ||
            !s.notifications.registered.waitBeyond(mark))
            return false;
        seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        bool success = false;
        const bool loggedOut = s.manager.logout(success);
        s.tap.forwardTo(nullptr);
        return loggedOut;
    };
    execution::AsyncExecutorNg<> idle("Bench hand-off", execution::StandardWaitPolicy(), false);
    idle.start();
    const auto handOff = [&idle] {
        const auto begin = Clock::now();
        idle.enqueue([] {}).get();
        return std::chrono::duration<double>(Clock::now() - begin).count();
    };
    bool facadeFirst = samples.facade.size() % 2 == 0;
    for (auto _ : state) {
        double ours = 0, baseline = 0;
        const bool ok = facadeFirst ? facade(baseline) && callManager(ours)
                                    : callManager(ours) && facade(baseline);
        facadeFirst = !facadeFirst;
        if (!ok) {
            state.SkipWithError("a registration failed");
            break;
        }
        state.SetIterationTime(ours);
        samples.facade.push_back(baseline);
        samples.callManager.push_back(ours);
        samples.handOffs.push_back(handOff());
    }
    idle.requestStop(false);
    idle.join(false);
}

BENCHMARK(BM_CallManagerAgainstFacade)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// "median [first quartile..third quartile]" in microseconds.
std::string spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * (values.size() - 1) + 0.5)] * 1e6;
    };
    char text[96];
    std::snprintf(text, sizeof text, "%.0f us [%.0f..%.0f]",
                  bench_common::medianOf(values) * 1e6, at(0.25), at(0.75));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    bench_common::RecordingReporter reporter;
    {
        Setup instance;
        g_setup = &instance;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        g_setup = nullptr;
    }
    if (!samples.facade.empty()) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < samples.facade.size(); ++i)
            ratios.push_back(samples.callManager[i] / samples.facade[i]);
        std::sort(ratios.begin(), ratios.end());
        const double extra =
            bench_common::medianOf(samples.callManager) / bench_common::medianOf(samples.facade) -
            1.0;
        std::printf("CallManager::login to KVO_REGISTERED over createAccount+registerAccount to "
                    "the facade's report: %+.1f %% (target at most +10 %%): %s\n"
                    "  %zu pairs (medians over every iteration of every run, [quartiles]): call "
                    "manager %s, facade %s; ratio of the pairs %.2f [%.2f..%.2f]\n",
                    extra * 100.0, extra <= 0.10 ? "met" : "MISSED", samples.facade.size(),
                    spread(samples.callManager).c_str(), spread(samples.facade).c_str(),
                    bench_common::medianOf(ratios), ratios[ratios.size() / 4],
                    ratios[(3 * ratios.size()) / 4]);
        std::vector<double> differences;
        for (std::size_t i = 0; i < samples.facade.size(); ++i)
            differences.push_back(samples.callManager[i] - samples.facade[i]);
        std::printf("  the call manager's extra %s; one hand-off to an idle executor and back "
                    "%s\n",
                    spread(differences).c_str(), spread(samples.handOffs).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
