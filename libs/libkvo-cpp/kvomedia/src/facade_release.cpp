#include <kvomedia/i_kvo_media.h>
#include <kvomedia/kvomedia_types.h>

#include <execution/thread_name.h>
#include <log/log.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace kvoMedia {

bool releaseWithin(std::shared_ptr<IKvoMedia> facade, std::shared_ptr<void> keep,
                   std::chrono::milliseconds bound)
{
    struct Ended
    {
        std::mutex mutex;
        std::condition_variable condition;
        bool ended = false;
    };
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
    KVO_LOG(getLogChannel(), logging::ERROR,
            "The media facade did not stop within % ms: a thread of it is held in a peer (the "
            "WARN lines before name the work given up). Its stop goes on alone on thread "
            "'kvoMedia stop', left running to the process's end with the facade and its "
            "callbacks; nothing of theirs is freed.",
            bound.count());
    stopper.detach();
    return false;
}

} // namespace kvoMedia
