#pragma once
// The queue of callback events: managers push from any thread; one worker thread
// "kvoMediaCbEventQueue" hands the events, in push order and one at a time, to the forwarder.
// A push before start() or after stop() is dropped silently. stop() delivers everything
// pushed before it and then joins the worker, so it must not be called from a callback.

#include <kvomedia/i_kvo_media_cb.h>

#include <execution/async_executor.h>
#include <execution/wait_policy.h>

#include <atomic>
#include <memory>

namespace kvoMedia {

class KvoMediaCbEventQueue
    : public IKvoMediaCbEventQueue
    , public execution::AsyncExecutor<IKvoMediaCbEvent, execution::StandardWaitPolicy,
                                      std::shared_ptr>
{
public:
    explicit KvoMediaCbEventQueue(IkvoMediaCbEventForwarder* forwarder);
    ~KvoMediaCbEventQueue() override;

    void start();
    void stop();

    void onRegisterStateChanged(const KvoAccount& account) override;
    void onIncomingCall(const KvoCall& call) override;
    void onCallStateChanged(const KvoCall& call) override;
    void onEndOfRingtone() override;
    void onEndOfDialtone() override;
    void onSnapshotReady(const std::string& path, const std::string& sipCallId,
                         bool last) override;
    void onMessageRecd(const KvoAccount& account, const std::string& body,
                       const std::string& contentType) override;
    void onMessageStatus(const KvoAccount& account, std::int32_t status,
                         const std::string& reason) override;
    void onAudioDeviceReselectFailed() override;

protected:
    bool execute(std::shared_ptr<IKvoMediaCbEvent> event) override;
    void onExecutionFailed(std::shared_ptr<IKvoMediaCbEvent> event,
                           const std::string& message) override;

private:
    template <typename Event, typename... Args>
    void push(const Args&... args);

    IkvoMediaCbEventForwarder* forwarder_; // not owned
    std::atomic<bool> running_{false};
};

} // namespace kvoMedia
