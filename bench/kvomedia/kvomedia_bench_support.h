#pragma once
// Pieces the facade benchmarks share: a facade on a loopback SIP port, a callback that
// ignores every event, and the bare cross-thread hand-off a synchronous getter is measured
// against.

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>

#include <bench_common/free_port.h>

#include <pj_wrapper/pj_wrapper.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kvobench {

class NoEvents : public kvoMedia::IKvoMediaCb
{
public:
    void onRegisterStateChanged(const kvoMedia::KvoAccount&) override {}
    void onIncomingCall(const kvoMedia::KvoCall&) override {}
    void onCallStateChanged(const kvoMedia::KvoCall&) override {}
    void onEndOfRingtone() override {}
    void onEndOfDialtone() override {}
    void onSnapshotReady(const std::string&, const std::string&, bool) override {}
    void onMessageRecd(const kvoMedia::KvoAccount&, const std::string&, const std::string&) override
    {
    }
    void onMessageStatus(const kvoMedia::KvoAccount&, std::int32_t, const std::string&) override {}
    void onAudioDeviceReselectFailed() override {}
};

// The facade (one per process: the media library allows one system) on 127.0.0.1 at a free
// SIP port, reporting to `client`; this thread is registered to call it. `adjust` changes
// the settings before the facade is made.
struct FacadeHost
{
    FacadeHost(kvoMedia::IKvoMediaCb& client, enum kvoMedia::KvoAudioSettings::audioMode mode,
               const std::function<void(kvoMedia::KvoMediaSettings&)>& adjust = {})
        : forwarder(&client)
    {
        PjWrapper::getInstance();
        registration = std::make_unique<kvoMedia::KvoMediaThreadRegistration>();
        kvoMedia::KvoMediaSettings settings;
        settings.sip.localAddress = "127.0.0.1";
        settings.sip.sipPort = bench_common::freeUdpPort();
        settings.audio.audioMode = mode;
        if (adjust)
            adjust(settings);
        executer = std::make_shared<kvoMedia::CommandExecuter>(&forwarder, settings);
    }
    ~FacadeHost()
    {
        executer.reset();
        registration.reset();
    }
    FacadeHost(const FacadeHost&) = delete;
    FacadeHost& operator=(const FacadeHost&) = delete;

    kvoMedia::DefaultKvoMediaCbEventForwarder forwarder;
    std::unique_ptr<kvoMedia::KvoMediaThreadRegistration> registration;
    std::shared_ptr<kvoMedia::CommandExecuter> executer;
};

// A worker thread that copies a value into the caller's, one job at a time: one mutex, two
// conditions, nothing else.
template <typename T>
class BareHandOff
{
public:
    explicit BareHandOff(T value = T())
        : value_(std::move(value))
        , worker_([this] { run(); })
    {
    }
    ~BareHandOff()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }
    void get(T& out)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = &out;
        done_ = false;
        wake_.notify_one();
        doneCondition_.wait(lock, [this] { return done_; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
            if (stop_)
                return;
            *job_ = value_;
            job_ = nullptr;
            done_ = true;
            doneCondition_.notify_one();
        }
    }

    T value_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable doneCondition_;
    T* job_ = nullptr;
    bool done_ = false;
    bool stop_ = false;
    std::thread worker_;
};

} // namespace kvobench
