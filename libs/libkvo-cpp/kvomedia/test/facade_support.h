#pragma once
// What the facade's peer tests share: a client callback that records its events in order and
// lets a test wait for them, and a facade on a free loopback port without a sound device.

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>
#include <kvomedia/kvomedia_types.h>

#include "sip_peer.h"

#include <gtest/gtest.h>

#include <log/log.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace facadetest {

using namespace std::chrono_literals;

// One event as the client saw it.
struct Event
{
    enum Kind { Register, Incoming, State, MessageRecd, MessageStatus, Other } kind = Other;
    kvoMedia::KvoCall call;
    kvoMedia::KvoAccount account;
    std::string text;        // message body or reason
    std::string contentType; // message content type
    std::int32_t code = 0;   // message status
};

class RecordingClient : public kvoMedia::IKvoMediaCb
{
public:
    void onRegisterStateChanged(const kvoMedia::KvoAccount& account) override
    {
        Event event;
        event.kind = Event::Register;
        event.account = account;
        add(event);
    }
    void onIncomingCall(const kvoMedia::KvoCall& call) override
    {
        Event event;
        event.kind = Event::Incoming;
        event.call = call;
        add(event);
    }
    void onCallStateChanged(const kvoMedia::KvoCall& call) override
    {
        Event event;
        event.kind = Event::State;
        event.call = call;
        add(event);
    }
    void onEndOfRingtone() override {}
    void onEndOfDialtone() override {}
    void onSnapshotReady(const std::string&, const std::string&, bool) override {}
    void onMessageRecd(const kvoMedia::KvoAccount& account, const std::string& body,
                       const std::string& contentType) override
    {
        Event event;
        event.kind = Event::MessageRecd;
        event.account = account;
        event.text = body;
        event.contentType = contentType;
        add(event);
    }
    void onMessageStatus(const kvoMedia::KvoAccount& account, std::int32_t status,
                         const std::string& reason) override
    {
        Event event;
        event.kind = Event::MessageStatus;
        event.account = account;
        event.code = status;
        event.text = reason;
        add(event);
    }
    void onAudioDeviceReselectFailed() override { ++reselectFailed; }

    // The first event after the ones already taken that has the kind (and, for state events,
    // the state); events before it are skipped but stay in `all()`.
    bool next(Event::Kind kind, Event& out, std::chrono::milliseconds limit = 20s,
              std::int32_t state = -1)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] {
            for (; cursor_ < events_.size(); ++cursor_) {
                const Event& event = events_[cursor_];
                if (event.kind == kind && (state < 0 || event.call.state == state)) {
                    out = event;
                    ++cursor_;
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<Event> all() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    // The states of one call's events in order ("I" for the incoming-call event).
    std::string historyOf(const std::string& sipCallId) const
    {
        std::string history;
        for (const Event& event : all()) {
            if (event.call.sipCallId != sipCallId)
                continue;
            if (event.kind == Event::Incoming)
                history += "I";
            else if (event.kind == Event::State)
                history += std::to_string(event.call.state);
        }
        return history;
    }

    std::atomic<int> reselectFailed{0};

private:
    void add(const Event& event)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::size_t cursor_ = 0;
};

inline kvoMedia::KvoMediaSettings loopbackSettings(std::int32_t systemType, int sipPort)
{
    kvoMedia::KvoMediaSettings settings(systemType);
    settings.sip.localAddress = "127.0.0.1";
    settings.sip.sipPort = sipPort;
    settings.audio.audioMode = kvoMedia::KvoAudioSettings::AM_NO_AUDIO;
    return settings;
}

// KVOMEDIA_TEST_LOG=1 writes the facade's and the media library's lines to stdout.
inline void logToStdoutWhenAsked()
{
    static const bool logToStdout = [] {
        if (std::getenv("KVOMEDIA_TEST_LOG") == nullptr)
            return false;
        auto& logger = logging::Logger::getInstance();
        logger.addLogger(std::make_unique<logging::StdCoutLogger>());
        for (const char* module : {"KVOMEDIA", "NUKMEDIA", "PJ_WRAPPER"})
            logger.logSetLvl(logger.registerModule(module), logging::TRACE);
        return true;
    }();
    (void)logToStdout;
}

// A facade on a free loopback port (`settings` with its port replaced), a few tries since
// another program may take the port between choosing and binding it.
inline void createOnFreePort(kvoMedia::DefaultKvoMediaCbEventForwarder& forwarder,
                             kvoMedia::KvoMediaSettings settings,
                             std::shared_ptr<kvoMedia::CommandExecuter>& facade, int& port)
{
    logToStdoutWhenAsked();
    for (int attempt = 0; attempt < 3 && !facade; ++attempt) {
        port = testpeer::freeUdpPort();
        settings.sip.sipPort = port;
        try {
            facade = std::make_shared<kvoMedia::CommandExecuter>(&forwarder, settings);
        } catch (const kvoMedia::initFailed& failure) {
            ASSERT_EQ(failure.code(), 1006) << failure.what(); // port taken meanwhile
        }
    }
    ASSERT_TRUE(facade);
}

// The entries of a folder (/proc/self/task, /proc/self/fd), for leak checks.
inline std::size_t entriesIn(const char* folder)
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

// A facade with a local account "client" on a free loopback port.
class FacadeTest : public ::testing::Test
{
protected:
    void startFacade(std::int32_t systemType) { startFacade(loopbackSettings(systemType, 0)); }
    void startFacade(const kvoMedia::KvoMediaSettings& settings)
    {
        createOnFreePort(forwarder_, settings, facade_, port_);
        if (!facade_)
            return;
        registration_ = std::make_unique<kvoMedia::KvoMediaThreadRegistration>();
        ASSERT_TRUE(facade_->createLocalAccount("client", account_));
        // A local account takes calls once it is registered (at once, without a registrar).
        ASSERT_EQ(facade_->registerAccount(account_.id, 0).code, 0);
        Event registered;
        ASSERT_TRUE(client_.next(Event::Register, registered, 20s));
        ASSERT_TRUE(client_.next(Event::Register, registered, 20s));
        ASSERT_EQ(registered.account.regState, 2);
    }
    void TearDown() override
    {
        registration_.reset();
        facade_.reset();
    }
    std::string clientAddress() const { return "127.0.0.1:" + std::to_string(port_); }

    RecordingClient client_;
    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder_{&client_};
    std::shared_ptr<kvoMedia::CommandExecuter> facade_;
    std::unique_ptr<kvoMedia::KvoMediaThreadRegistration> registration_;
    kvoMedia::KvoAccount account_;
    int port_ = 0;
};

} // namespace facadetest
