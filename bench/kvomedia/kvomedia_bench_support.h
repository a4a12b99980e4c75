#pragma once
// Pieces the facade benchmarks share: a callback that ignores every event, and the bare
// cross-thread hand-off a synchronous getter is measured against.

#include <kvomedia/i_kvo_media_cb.h>

#include <condition_variable>
#include <cstdint>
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
