#include <kvomedia/i_kvo_media.h>
#include <kvomedia/kvomedia_types.h>

#include <execution/thread_name.h>
#include <log/log.h>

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

std::atomic<bool> leftBehind{false};

} // namespace

bool releaseWithin(std::shared_ptr<IKvoMedia> facade, std::shared_ptr<void> keep,
                   std::chrono::milliseconds bound)
{
    struct Ended
    {
        std::mutex mutex;
        std::condition_variable condition;
        bool ended = false;
    };
    // A facade held in a peer cannot end: its destruction waits for the held thread.
    if (facade && facade->heldAtStop())
        bound = std::chrono::milliseconds(0);
    auto ended = std::make_shared<Ended>();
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
        keep.reset();
        {
            std::lock_guard<std::mutex> lock(ended->mutex);
            ended->ended = true;
        }
        ended->condition.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock<std::mutex> lock(ended->mutex);
        inTime = ended->condition.wait_for(lock, bound, [&ended] { return ended->ended; });
    }
    if (inTime) {
        stopper.join();
        return true;
    }
    leftBehind = true;
    KVO_LOG(getLogChannel(), logging::ERROR,
            "The media facade did not stop %: a thread of it is held in a peer (the WARN lines "
            "before name the work given up). Its stop goes on alone on thread 'kvoMedia stop', "
            "left running to the process's end with the facade and its callbacks; nothing of "
            "theirs is freed, and the process ends without its exit handlers.",
            bound.count() == 0 ? std::string("(held already)")
                               : "within " + std::to_string(bound.count()) + " ms");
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
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace kvoMedia
