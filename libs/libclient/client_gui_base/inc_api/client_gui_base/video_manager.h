#pragma once
// The video manager: brings the door video of a call to the screen.
//
// For a call that wants video it reserves a local UDP port of its own range, subscribes the
// door station's video stream to that port at the server, lets the media facade receive the
// RTP stream on that port into the call's video element, and records the stream. While streams
// run, every subscription is renewed whenever the worker has been idle for the refresh
// interval. Stopping a call's video stops the reception and ends the subscription once no other
// recorded stream shares it (the same door station, or the same camera where the server names
// it); a start that records no stream ends its subscription on the same terms.
//
// Threads: `start` and `stop` on the owner's controlling thread. `startVideo` and `stopVideo`
// from any other thread (the calls' machines): each queues its work on the "Video Manager"
// worker and waits for it; refused (the manager is not running), it returns at once. The stream
// list and the port range are used on the worker only, except that waitForStopped (any other
// thread) reads the list under its lock, which the worker takes to change it.

#include <client_gui_base/i_video_manager.h>

#include <client_core/core_types.h>

#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/wait_policy.h>
#include <network/port.h>
#include <network/port_range_manager.h>
#include <phone_data_types/phone_data_types.h>
#include <types/compact_uuid.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvoMedia {
class IKvoMedia;
class KvoMediaThreadRegistration;
} // namespace kvoMedia

namespace morl2_client {
namespace core {
class IServerRequests;
}
namespace gui_base {

class INotificationInterface;

// What runs on the video manager's worker.
class IVideoManagerImpl
{
public:
    virtual ~IVideoManagerImpl() = default;
    virtual void startVideoImpl(const core::CallId& callId,
                                const phone_data_types::Extension& remoteExtension,
                                void* videoElement, bool& ok) = 0;
    virtual void stopVideoImpl(const core::CallId& callId, bool& ok) = 0;
};

class VideoManager : public execution::AsyncExecutor<execution::Command<IVideoManagerImpl>,
                                                     execution::TimeOutWaitPolicy, std::shared_ptr>,
                     public IVideoManagerImpl,
                     public IVideoManager
{
public:
    // The range [portRangeStart, portRangeStart + portRangeWidth - 1]; throws
    // std::invalid_argument when it is empty or runs past 65535. The subscriptions are renewed
    // after each idle period of `refreshIntervalMs` in whole seconds, at least one second.
    VideoManager(bool videoActive, network::Port portRangeStart, std::uint16_t portRangeWidth,
                 std::int64_t refreshIntervalMs);
    // Stops the manager first when it still runs.
    ~VideoManager() override;

    // The collaborators are not owned and must outlive `stop`.
    void start(kvoMedia::IKvoMedia* mediaFacade, core::IServerRequests* serverRequests,
               INotificationInterface* notifications);
    // Runs the queued work, stops every recorded stream and ends the worker. Does nothing on a
    // manager that is not running.
    void stop();

    void startVideo(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
                    void* videoElement, bool& ok) override;
    void stopVideo(const core::CallId& callId, bool& ok) override;
    bool waitForStopped(const std::vector<core::CallId>& callIds,
                        std::chrono::milliseconds bound) override;

    // The idle time after which the subscriptions are renewed.
    std::int64_t refreshTimeoutMs() const { return refreshTimeoutMs_; }

protected:
    bool execute(ItemPtr item) override;
    void onThreadStarted() override;
    void onWakeUpWithoutCommand() override;
    void onStopping() override;

    void startVideoImpl(const core::CallId& callId,
                        const phone_data_types::Extension& remoteExtension, void* videoElement,
                        bool& ok) override;
    void stopVideoImpl(const core::CallId& callId, bool& ok) override;

private:
    struct StreamEntry
    {
        core::CallId callId;
        phone_data_types::Extension remoteExtension;
        network::PortRangeManager::PortGuard portGuard;
        types::CompactUuid cameraId;
    };

    bool startStream(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
                     void* videoElement, core::VideoStartFailedReason& reason);
    bool removeStream(const core::CallId& callId);
    bool stopStream(const StreamEntry& entry);
    // The recorded streams that share the subscription of that door and camera.
    std::ptrdiff_t inUse(const phone_data_types::Extension& remoteExtension,
                         const types::CompactUuid& cameraId) const;
    void unsubscribe(const phone_data_types::Extension& remoteExtension);
    void renewSubscriptions();

    kvoMedia::IKvoMedia* mediaFacade_ = nullptr;
    core::IServerRequests* serverRequests_ = nullptr;
    INotificationInterface* notifications_ = nullptr;
    const bool videoActive_;
    const std::int64_t refreshTimeoutMs_;
    // Declared in this order so that the entries return their ports before the range goes.
    std::shared_ptr<kvoMedia::KvoMediaThreadRegistration> threadRegistration_;
    std::unique_ptr<network::PortRangeManager> portRange_;
    std::vector<StreamEntry> streams_;
    // Taken by the worker to change streams_, and by waitForStopped to read it.
    std::mutex streamsMutex_;
    std::condition_variable streamsChanged_;
};

} // namespace gui_base
} // namespace morl2_client
