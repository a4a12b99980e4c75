/*
 * Runs door video for calls on a worker thread of its own (an AsyncExecutor). startVideo and
 * stopVideo queue a command, block until the worker has run startVideoImpl or stopVideoImpl, and
 * leave the outcome in the caller's ok flag. On the worker, a start reserves a port from the
 * range, subscribes at the server, and has the media facade receive the first stream onto the
 * caller's video element, recording a StreamEntry. A stop ends that stream and unsubscribes once
 * no other entry shares the door or camera. When the worker wakes without a command, it renews
 * every recorded subscription. streamsMutex_ and streamsChanged_ let waitForStopped watch the list
 * from another thread.
 */
#include <client_gui_base/video_manager.h>

#include <client_gui_base/i_notification_interface.h>

#include <client_basic/client_log.h>
#include <client_core/i_server_requests.h>

#include <basic/sprintf.h>
#include <execution/generic_command.h>
#include <kvomedia/i_kvo_media.h>
#include <network/url.h>
#include <video_data_types/video_stream.h>

#include <algorithm>
#include <stdexcept>

namespace morl2_client {
namespace gui_base {

namespace {

using StartVideoCommand =
    execution::GenericCommandNgWithWithFourParameters<IVideoManagerImpl, const core::CallId&,
                                                      const phone_data_types::Extension&, void*,
                                                      bool&, &IVideoManagerImpl::startVideoImpl>;
using StopVideoCommand =
    execution::GenericCommandNgWithWithTwoParameters<IVideoManagerImpl, const core::CallId&, bool&,
                                                     &IVideoManagerImpl::stopVideoImpl>;

// The reception listens on every local IPv4 address.
const char* const ANY_ADDRESS = "0.0.0.0";

// The floor for the refresh time-out, and the executor's wait time-out before the real one is
// known.
constexpr std::int64_t MIN_REFRESH_TIMEOUT_MS = 1000;

std::int64_t refreshTimeout(std::int64_t refreshIntervalMs)
{
    // Rounds down to whole seconds. For example, 2500 gives 2000, 1999 gives 1000, and 800 gives
    // 0, which falls below the floor and becomes 1000 with a warning.
    const std::int64_t wholeSeconds = (refreshIntervalMs / 1000) * 1000;
    if (wholeSeconds >= MIN_REFRESH_TIMEOUT_MS)
        return wholeSeconds;
    KVO_LOG(getLogChannel(), logging::WARN,
            "Video subscription refresh interval of % ms is below one second. Using % ms.",
            refreshIntervalMs, MIN_REFRESH_TIMEOUT_MS);
    return MIN_REFRESH_TIMEOUT_MS;
}

execution::TimeOutWaitPolicy idleWaitPolicy(std::int64_t timeoutMs)
{
    execution::TimeOutWaitPolicy policy;
    policy.timeoutMs = timeoutMs;
    // With waitForever false, the worker's wait ends after timeoutMs even when no command came,
    // which leads to onWakeUpWithoutCommand.
    policy.waitForever = false;
    return policy;
}

} // namespace

// The base is built before refreshTimeoutMs_ exists, so its policy starts with the floor; the body
// then sets the real refresh time-out.
VideoManager::VideoManager(bool videoActive, network::Port portRangeStart,
                           std::uint16_t portRangeWidth, std::int64_t refreshIntervalMs)
    : AsyncExecutor("Video Manager", idleWaitPolicy(MIN_REFRESH_TIMEOUT_MS), false)
    , videoActive_(videoActive)
    , refreshTimeoutMs_(refreshTimeout(refreshIntervalMs))
    , portRange_(network::PortRangeManager::fromStartAndWidth(
          "Video Manager port range manager", portRangeStart.value(), portRangeWidth))
{
    // No worker runs yet: the policy may be set without the executor's lock.
    waitPolicy().timeoutMs = refreshTimeoutMs_;
}

VideoManager::~VideoManager()
{
    // An owner that did not stop the manager: the worker ends while the stream list, the
    // port range and the registration it uses still exist.
    stop();
}

void VideoManager::start(kvoMedia::IKvoMedia* mediaFacade, core::IServerRequests* serverRequests,
                         INotificationInterface* notifications)
{
    KVO_CHECK_VALID_POINTER(mediaFacade, "Video manager started without media facade!");
    KVO_CHECK_VALID_POINTER(serverRequests, "Video manager started without server interface!");
    KVO_CHECK_VALID_POINTER(notifications, "Video manager started without notification interface!");
    // The pointers are stored before AsyncExecutor::start, so the worker's commands and wake-ups
    // never see them unset.
    mediaFacade_ = mediaFacade;
    serverRequests_ = serverRequests;
    notifications_ = notifications;
    AsyncExecutor::start();
}

void VideoManager::stop()
{
    // Stopping a manager that is not started does nothing, so the destructor's stop after an
    // explicit one returns at once.
    if (status() != Status::STARTED)
        return;
    requestStop(false);
    join(false);
}

void VideoManager::startVideo(const core::CallId& callId,
                              const phone_data_types::Extension& remoteExtension,
                              void* videoElement, bool& ok)
{
    auto command = std::make_shared<StartVideoCommand>(callId, remoteExtension, videoElement, ok);
    // When the command cannot be queued, the call returns at once and ok keeps whatever value the
    // caller gave it.
    if (!enqueue(command))
        return;
    // Blocks until the worker has run the command, so ok, a reference into the caller's frame, is
    // written before it goes out of scope.
    command->wait();
}

void VideoManager::stopVideo(const core::CallId& callId, bool& ok)
{
    auto command = std::make_shared<StopVideoCommand>(callId, ok);
    if (!enqueue(command))
        return;
    command->wait();
}

bool VideoManager::waitForStopped(const std::vector<core::CallId>& callIds,
                                  std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(streamsMutex_);
    // True once no entry belongs to any of the listed calls, and false when bound passes first.
    // removeStream and onStopping notify after each change.
    return streamsChanged_.wait_for(lock, bound, [&] {
        return std::none_of(streams_.begin(), streams_.end(), [&](const StreamEntry& entry) {
            return std::find(callIds.begin(), callIds.end(), entry.callId) != callIds.end();
        });
    });
}

bool VideoManager::execute(ItemPtr item)
{
    item->execute(*this);
    return true;
}

void VideoManager::onThreadStarted()
{
    // The worker calls the media facade: it is registered before it runs a command.
    try {
        // On failure the error is logged and the worker goes on to run commands without a
        // registration.
        threadRegistration_ = std::make_shared<kvoMedia::KvoMediaThreadRegistration>();
    } catch (const kvoMedia::initFailed& failure) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Registering the video manager's thread with the media library failed: %",
                failure.what());
    }
}

void VideoManager::onWakeUpWithoutCommand()
{
    // Runs each time the wait policy's time-out passes without a command, so every subscription is
    // renewed once per refresh interval.
    renewSubscriptions();
}

void VideoManager::onStopping()
{
    // Every entry stays in the list until all are stopped, so that a camera shown by more
    // than one of them counts as still in use for each.
    for (const auto& entry : streams_)
        stopStream(entry);
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        streams_.clear();
    }
    streamsChanged_.notify_all();
}

void VideoManager::startVideoImpl(const core::CallId& callId,
                                  const phone_data_types::Extension& remoteExtension,
                                  void* videoElement, bool& ok)
{
    // ok becomes true only through a successful startStream; every other branch reports a failed
    // start.
    ok = false;
    core::VideoStartFailedReason reason = core::VideoStartFailedReason::VSF_UNDEFINED;
    if (!videoActive_) {
        KVO_LOG(getLogChannel(), logging::INFO,
                "Video is not active. Not starting video for call '%' (remote '%'). Reason %",
                callId, remoteExtension, reason.toString());
    } else if (videoElement == nullptr) {
        KVO_LOG(getLogChannel(), logging::EMERG, "No video element for call '%' (remote '%').",
                callId, remoteExtension);
    } else {
        ok = startStream(callId, remoteExtension, videoElement, reason);
    }
    // Every attempt, whether started or not, is reported with ok and the reason. The reason stays
    // VSF_UNDEFINED unless subscribeVideo set one.
    notifications_->notifyCallVideoStart(callId, ok, reason);
}

void VideoManager::stopVideoImpl(const core::CallId& callId, bool& ok)
{
    // With video inactive nothing was started, so a stop counts as done.
    ok = true;
    if (videoActive_) {
        ok = removeStream(callId);
    } else {
        KVO_LOG(getLogChannel(), logging::INFO,
                "Video is not active. Not stopping video for call '%'.", callId);
    }
    notifications_->notifyCallVideoStop(callId);
}

bool VideoManager::startStream(const core::CallId& callId,
                               const phone_data_types::Extension& remoteExtension,
                               void* videoElement, core::VideoStartFailedReason& reason)
{
    std::unique_ptr<network::PortRangeManager::PortGuard> portGuard;
    try {
        // reservePort throws std::runtime_error when the range has no free port left; the start
        // then fails before anything is subscribed.
        portGuard =
            std::make_unique<network::PortRangeManager::PortGuard>(portRange_->reservePort());
    } catch (const std::runtime_error&) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No more available video ports!");
        return false;
    }
    const network::Port port = portGuard->getPort();

    std::vector<video_data_types::VideoStream> streams;
    client_data_types::Statuscode status;
    // subscribeVideo fills streams, reason and status; any non-zero status is treated as a failed
    // subscription.
    serverRequests_->subscribeVideo(remoteExtension, port, streams, reason, status);
    if (status != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Subscribing video failed!");
        if (reason == core::VideoStartFailedReason::VSF_MAX_STREAM_COUNT_EXCEEDED)
            KVO_LOG(getLogChannel(), logging::ERROR, "Video limit exceeded!");
        return false;
    }

    bool started = false;
    bool first = true;
    // Only the first stream with a URL is received. Once first is false, whether by success or by
    // a failed receive, later streams are only logged and skipped.
    for (auto vidStreamIt = streams.begin(); vidStreamIt != streams.end(); ++vidStreamIt) {
        const auto& urls = vidStreamIt->getUrlsByType();
        if (urls.empty()) {
            // The server's answer, not our own assumption: reported, skipped, and the next
            // stream is tried.
            basic::checkFailedAndContinue(false, basic::CHECK, __FILE__, __LINE__,
                                          "[!vidStreamIt->streamUrls_.getUrlsByType().empty()]",
                                          "No URL in video stream!");
            continue;
        }
        // The URL's port appears only in the log lines; reception always uses the reserved port on
        // ANY_ADDRESS.
        const std::string& urlText = urls.begin()->second;
        KVO_LOG(getLogChannel(), logging::DEBUG, "Video URL: %", urlText);
        const network::Url url(urlText);
        if (!first) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "Additional stream. More than 1 stream is not supported. Ignoring!");
            continue;
        }
        KVO_LOG(getLogChannel(), logging::DEBUG, "Starting video stream %:%.", ANY_ADDRESS,
                url.getPort());
        const kvoMedia::kvoRet result =
            mediaFacade_->recVideoStream(ANY_ADDRESS, port.value(), 0, videoElement);
        if (result.code != kvoMedia::KVO_OK) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Starting video stream %:% failed!",
                    ANY_ADDRESS, url.getPort());
            first = false;
            continue;
        }
        KVO_LOG(getLogChannel(), logging::DEBUG, "Started video stream %:%.", ANY_ADDRESS,
                url.getPort());
        {
            std::lock_guard<std::mutex> lock(streamsMutex_);
            // The stream's id is kept as cameraId, which inUse uses to find other doors that show
            // the same camera.
            streams_.push_back(
                StreamEntry{callId, remoteExtension, *portGuard, vidStreamIt->getId()});
        }
        started = true;
        first = false;
    }

    if (!started) {
        // Nothing records this subscription, so nothing would ever end it: the server would
        // go on sending to a closed port and count the stream against its limit. A
        // subscription that a recorded stream shares is kept.
        bool shared = inUse(remoteExtension, types::CompactUuid()) > 0;
        for (const auto& s : streams)
            shared = shared || inUse(remoteExtension, s.getId()) > 0;
        if (shared) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "No video started for call '%', subscription still in use. Not Unsubscribing.",
                    callId);
        } else {
            KVO_LOG(getLogChannel(), logging::WARN,
                    "No video started for call '%' (remote '%'). Unsubscribing.", callId,
                    remoteExtension);
            unsubscribe(remoteExtension);
        }
    }
    return started;
}

bool VideoManager::removeStream(const core::CallId& callId)
{
    // The lookup takes no lock, while every change to streams_ in this file takes streamsMutex_;
    // the lock serves waitForStopped's reads from other threads.
    const auto it = std::find_if(streams_.begin(), streams_.end(),
                                 [&callId](const StreamEntry& e) { return e.callId == callId; });
    if (it == streams_.end()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "No active video for call '%'.", callId);
        return false;
    }
    // Stopped before it is erased, so stopStream's inUse still counts this entry and the count is
    // at least one.
    stopStream(*it);
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        streams_.erase(it);
    }
    // Wakes any waitForStopped caller to recheck its call ids against the shortened list.
    streamsChanged_.notify_all();
    return true;
}

bool VideoManager::stopStream(const StreamEntry& entry)
{
    bool result = true;
    const kvoMedia::kvoRet stopped =
        mediaFacade_->stopVideoStream(ANY_ADDRESS, entry.portGuard.getPort().value());
    if (stopped.code != kvoMedia::KVO_OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Failed to stop video for call '%'.",
                entry.callId);
        result = false;
    } else {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Stopped video for call '%'.", entry.callId);
    }

    // Includes the entry itself. For example, with two calls on the same door the first stop sees
    // 2 and keeps the subscription, and the second sees 1 and unsubscribes.
    const auto cameraUseCount = inUse(entry.remoteExtension, entry.cameraId);
    KVO_CHECK(cameraUseCount != 0, "Camera not used, but the current call should use it?!");
    if (cameraUseCount > 1) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Camera still in use (% times). Not Unsubscribing.", cameraUseCount - 1);
        return result;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Camera not in use no more. Unsubscribing.");
    client_data_types::Statuscode status;
    serverRequests_->unsubscribeVideo(entry.remoteExtension, status);
    // A failed unsubscribe makes the whole stop report false, even when the stream itself stopped.
    if (status != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Unsubscribing video failed!");
        return false;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Unsubscribed video successfully.");
    return result;
}

std::ptrdiff_t VideoManager::inUse(const phone_data_types::Extension& remoteExtension,
                                   const types::CompactUuid& cameraId) const
{
    // The server keeps one subscription per door station. The camera id tells streams of
    // different doors that show the same camera; the server's answer may leave it nil, and a
    // nil id names no camera.
    const types::CompactUuid nil;
    return std::count_if(streams_.begin(), streams_.end(), [&](const StreamEntry& e) {
        // An entry counts when it is for the same door, or when it shows the same non-nil camera
        // from another door.
        return e.remoteExtension == remoteExtension || (cameraId != nil && e.cameraId == cameraId);
    });
}

void VideoManager::unsubscribe(const phone_data_types::Extension& remoteExtension)
{
    client_data_types::Statuscode status;
    serverRequests_->unsubscribeVideo(remoteExtension, status);
    if (status != 0)
        KVO_LOG(getLogChannel(), logging::ERROR, "Unsubscribing video failed!");
    else
        KVO_LOG(getLogChannel(), logging::DEBUG, "Unsubscribed video successfully.");
}

void VideoManager::renewSubscriptions()
{
    // Each entry is re-subscribed with its own port. The returned streams are discarded, and a
    // failure is only logged, leaving the entry in place.
    for (const auto& entry : streams_) {
        std::vector<video_data_types::VideoStream> streams;
        core::VideoStartFailedReason reason = core::VideoStartFailedReason::VSF_UNDEFINED;
        client_data_types::Statuscode status;
        serverRequests_->subscribeVideo(entry.remoteExtension, entry.portGuard.getPort(), streams,
                                        reason, status);
        if (status != 0) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "Refreshing video subscribtion for call '%' (remote '%') failed with %!",
                    entry.callId, entry.remoteExtension, reason.toString());
        }
    }
}

} // namespace gui_base
} // namespace morl2_client
