/*
 * Releases a media facade on a separate "kvoMedia stop" thread while the caller watches its
 * progress, taken as the later of StopWaits::lastWork() and sipstack::SoundProgress::last(). If
 * nothing moves for stall (or, when leaving behind is allowed, once most has passed in total), the
 * stop counts as held. Without permission, the caller warns once and keeps waiting. With
 * permission, the stopper is detached, leftBehind is set and release returns false.
 * endProcessIfFacadeLeftBehind then ends the process with _Exit, skipping the exit handlers.
 */
#include <kvomedia/i_kvo_media.h>
#include <kvomedia/kvomedia_types.h>

#include "stop_waits.h"

#include <execution/thread_name.h>
#include <log/log.h>

#include <sipstack/sound_progress.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kvoMedia {

namespace {

// Set through allowFacadesLeftBehind and read once at the start of each release.
std::atomic<bool> mayLeaveBehind{false};
// Set when a stopper thread is detached and never cleared again.
std::atomic<bool> leftBehind{false};

using Clock = std::chrono::steady_clock;

// The last progress of anything a facade's destruction waits for.
Clock::time_point lastProgress()
{
    return std::max(StopWaits::lastWork(), sipstack::SoundProgress::last());
}

long long msSince(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at).count();
}

} // namespace

void allowFacadesLeftBehind(bool allowed)
{
    mayLeaveBehind = allowed;
}

bool release(std::shared_ptr<IKvoMedia> facade, std::shared_ptr<void> keep,
             std::chrono::milliseconds stall, std::chrono::milliseconds most)
{
    struct Ended
    {
        std::mutex mutex;
        std::condition_variable condition;
        bool ended = false;
    };
    const bool mayLeave = mayLeaveBehind;
    // A facade held in a peer cannot end: its destruction waits for the held thread.
    const bool heldAlready = mayLeave && facade && facade->heldAtStop();
    // Shared so that a detached stopper can still lock and signal it after release has returned.
    auto ended = std::make_shared<Ended>();
    const Clock::time_point began = Clock::now();
    std::thread stopper([facade = std::move(facade), keep = std::move(keep), ended]() mutable {
        execution::setCurrentThreadName("kvoMedia stop");
        try {
            // The media library's objects go on this thread.
            KvoMediaThreadRegistration registration;
            facade.reset();
        } catch (const std::exception& e) {
            KVO_LOG(getLogChannel(), logging::ERROR, "The media facade's stop failed: %",
                    e.what());
            facade.reset();
        }
        // keep is let go only after the facade, and on the stopper thread.
        keep.reset();
        {
            std::lock_guard<std::mutex> lock(ended->mutex);
            ended->ended = true;
        }
        ended->condition.notify_all();
    });
    bool held = heldAlready;
    bool warned = false;
    {
        std::unique_lock<std::mutex> lock(ended->mutex);
        while (!ended->ended && !held) {
            const Clock::time_point now = Clock::now();
            // Each new progress pushes the deadline. For example, with stall 2000 ms and last
            // progress 500 ms after began, the deadline is began + 2500 ms.
            const Clock::time_point heldFrom = std::max(began, lastProgress()) + stall;
            if (now >= heldFrom || (mayLeave && now >= began + most)) {
                if (mayLeave) {
                    held = true;
                    break;
                }
                if (!warned) {
                    KVO_LOG(getLogChannel(), logging::WARN,
                            "The media facade's stop has not moved on for % ms: a thread of it "
                            "is held in a peer; waiting for it to end.",
                            msSince(std::max(began, lastProgress())));
                    warned = true;
                }
                // Without permission to leave, it waits until the end with no deadline; any notify
                // re-runs the loop.
                ended->condition.wait(lock);
                continue;
            }
            // Sleeps until the earlier deadline or the end signal, then re-reads progress, so
            // progress made meanwhile extends the wait.
            ended->condition.wait_until(lock, mayLeave ? std::min(heldFrom, began + most)
                                                       : heldFrom);
        }
    }
    if (!held) {
        stopper.join();
        return true;
    }
    leftBehind = true;
    KVO_LOG(getLogChannel(), logging::ERROR,
            "The media facade did not stop %: a thread of it is held in a peer (the WARN lines "
            "before name the work given up). Its stop goes on alone on thread 'kvoMedia stop', "
            "left running to the process's end with the facade and its callbacks; nothing of "
            "theirs is freed, and the process ends without its exit handlers.",
            heldAlready ? std::string("(held already)")
                        : "(no progress for " + std::to_string(msSince(lastProgress())) +
                              " ms, " + std::to_string(msSince(began)) + " ms after its release)");
    // The thread keeps running alone with the facade and keep; leftBehind makes
    // endProcessIfFacadeLeftBehind end the process.
    stopper.detach();
    return false;
}

bool facadeLeftBehind()
{
    return leftBehind;
}

void endProcessIfFacadeLeftBehind(int status)
{
    if (!leftBehind)
        return;
    // _Exit does not flush stdio buffers, so everything is flushed before it is called.
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace kvoMedia
