#pragma once
// What the facade tests share: a client callback that records what reaches it, and facade
// settings on a free loopback SIP port.

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>

#include <nukmedia/system.h>

#include "sip_peer.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvotest {

// One delivered event: which callback, a value that identifies it, and the thread it ran on.
struct Delivered
{
    std::string what;
    std::string value;
    std::thread::id thread;
};

class RecordingCallback : public kvoMedia::IKvoMediaCb
{
public:
    void onRegisterStateChanged(const kvoMedia::KvoAccount& account) override
    {
        add("register", std::to_string(account.regState));
    }
    void onIncomingCall(const kvoMedia::KvoCall& call) override
    {
        if (onIncoming)
            onIncoming(call);
        add("incoming", call.sipCallId);
    }
    void onCallStateChanged(const kvoMedia::KvoCall& call) override
    {
        add("state", call.sipCallId + ":" + std::to_string(call.state));
    }
    void onEndOfRingtone() override { add("ringtone", ""); }
    void onEndOfDialtone() override { add("dialtone", ""); }
    void onSnapshotReady(const std::string& path, const std::string& sipCallId,
                         bool last) override
    {
        add("snapshot", path + ":" + sipCallId + (last ? ":last" : ""));
    }
    void onMessageRecd(const kvoMedia::KvoAccount&, const std::string& body,
                       const std::string& contentType) override
    {
        add("message", body + ":" + contentType);
    }
    void onMessageStatus(const kvoMedia::KvoAccount&, std::int32_t status,
                         const std::string& reason) override
    {
        add("status", std::to_string(status) + ":" + reason);
    }
    void onAudioDeviceReselectFailed() override { add("reselect", ""); }

    std::vector<Delivered> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Waits (hang guard 10 s) until `count` events arrived.
    bool waitFor(std::size_t count) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return events_.size() >= count; });
    }

    // Runs inside onIncomingCall, before the event is recorded.
    std::function<void(const kvoMedia::KvoCall&)> onIncoming;

private:
    void add(const std::string& what, const std::string& value)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back({what, value, std::this_thread::get_id()});
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Delivered> events_;
};

inline kvoMedia::KvoMediaSettings loopbackSettings(std::int32_t audioMode)
{
    kvoMedia::KvoMediaSettings settings;
    settings.sip.localAddress = "127.0.0.1";
    settings.sip.sipPort = testpeer::freeUdpPort();
    settings.audio.audioMode = audioMode;
    return settings;
}

// Creates the facade; a port that another process took since it was picked is replaced.
inline std::shared_ptr<kvoMedia::CommandExecuter>
createFacade(kvoMedia::IkvoMediaCbEventForwarder* forwarder, kvoMedia::KvoMediaSettings settings)
{
    for (int attempt = 0;; ++attempt) {
        try {
            return std::make_shared<kvoMedia::CommandExecuter>(forwarder, settings);
        } catch (const kvoMedia::initFailed& failure) {
            if (failure.code() != 1006 || attempt == 2)
                throw;
            settings.sip.sipPort = testpeer::freeUdpPort();
        }
    }
}

// A media-library system of the test's own on a free loopback SIP port; a port that another
// process took since it was picked is replaced. Null when none could be created.
inline nukMedia::CSystem* createSystem(nukMedia::CLoggerInterface* logger,
                                       nukMedia::CSystemSettings settings = {})
{
    settings.sip.localAddress = "127.0.0.1";
    nukMedia::CSystem* system = nullptr;
    for (int attempt = 0; attempt < 3 && system == nullptr; ++attempt) {
        settings.sip.sipPort = testpeer::freeUdpPort();
        system = nukMedia::CSystem::create(settings, logger);
    }
    return system;
}

} // namespace kvotest
