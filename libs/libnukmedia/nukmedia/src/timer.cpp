/*
 * Implements timers on top of the system's timer heap. Each CTimer_impl takes one heap slot at
 * initialise, keeps its expiry time and periodic flag in atomics, and asks the heap to start, stop
 * or restart that slot. The heap calls the static timerCB on its timer thread; timerCB restarts a
 * periodic timer and then calls the user callback. CTimer::create hands out only timers whose
 * initialise succeeded, and the destructor gives the slot back.
 */
#include <nukmedia/timer.h>

#include <nukmedia/logger.h>
#include <nukmedia/system.h>

#include <atomic>

namespace nukMedia {
namespace {

class CTimer_impl final : public CTimer
{
public:
    CTimer_impl(CSystem* system, CTimerCB* callback)
        : system_(system)
        , logger_(system != nullptr ? system->getLogger() : nullptr)
        , heap_(system != nullptr ? system->getTimerHeap() : nullptr)
        , callback_(callback)
    {
    }

    ~CTimer_impl() override
    {
        // removeTimer waits for a running callback of this slot to finish, so the object is not
        // freed beneath it.
        if (heap_ != nullptr && slot_ >= 0)
            heap_->removeTimer(slot_);
    }

    bool initialise(const CTimerSettings& settings)
    {
        if (settings.ExpireTime == 0) {
            logError(logger_, "CTimer_impl::initialise():ExpireTime should be larger than 0!");
            return false;
        }
        if (callback_ == nullptr) {
            logError(logger_, "CTimer_impl::initialise(): There must be a UserCB for timer!");
            return false;
        }
        expireTime_ = settings.ExpireTime;
        periodic_ = settings.periodic;
        // The slot index is the handle for every later heap call. A system without a heap, or a
        // full heap, gives -1 and the timer fails.
        slot_ = heap_ != nullptr ? heap_->addTimer(&CTimer_impl::timerCB, this) : -1;
        if (slot_ < 0) {
            logError(logger_, "CTimer::initialise(): Could not register timer at timer heap. "
                              "Maybe there are to many timer registered!");
            return false;
        }
        return true;
    }

    bool start() override
    {
        if (isRunning()) {
            logError(logger_, "CTimer::start(): Could not start timer, because timer is running.");
            return false;
        }
        // expireTime_ is in milliseconds; the heap splits it into seconds and milliseconds.
        return heap_->startTimer(slot_, expireTime_.load());
    }

    bool stop() override
    {
        heap_->stopTimer(slot_);
        return true;
    }

    bool restartTimer() override
    {
        if (!isRunning()) {
            logError(logger_, "CTimer::restartTimer(): Could not restart timer, because timer "
                              "was not running before!");
            return false;
        }
        if (!heap_->restartTimer(slot_)) {
            logError(logger_, "CTimer::restartTimer(): Could not restart timer. Maybe timer was "
                              "stopped or never started!");
            return false;
        }
        return true;
    }

    bool isRunning() override { return heap_->isTimerRunning(slot_); }

    bool changeSettings(const CTimerSettings& settings) override
    {
        if (settings.ExpireTime == 0) {
            logError(logger_, "Could not change settings: ExpireTime should be larger than 0!");
            return false;
        }
        // A running timer is stopped and started again with the new values. A stopped timer only
        // keeps them for its next start.
        const bool wasRunning = isRunning();
        if (wasRunning && !stop()) {
            logError(logger_, "Could not change settings: Could not stop timer!");
            return false;
        }
        expireTime_ = settings.ExpireTime;
        periodic_ = settings.periodic;
        if (wasRunning && !start()) {
            logError(logger_, "Change settings, but could not restart timer!");
            return false;
        }
        return true;
    }

private:
    static void timerCB(void* userValue)
    {
        auto* timer = static_cast<CTimer_impl*>(userValue);
        if (timer == nullptr)
            return;
        // A periodic timer is started again first, so the period does not include the
        // callback's run time.
        if (timer->periodic_.load() == 1)
            timer->start();
        if (timer->callback_ == nullptr) {
            logDebug(timer->logger_, "CTimer_impl::timerCB: No user-defined done callback!");
            return;
        }
        // Only one run of the user callback per timer at a time; an expiry that arrives while the
        // previous callback still runs is skipped.
        bool expected = false;
        if (!timer->inCallback_.compare_exchange_strong(expected, true))
            return; // still running for this timer
        timer->callback_->onTimerExpired(timer);
        timer->inCallback_.store(false);
    }

    CSystem* system_;
    CLoggerInterface* logger_;
    CTimerHeap* heap_;
    CTimerCB* callback_;
    std::atomic<std::uint32_t> expireTime_{0};
    std::atomic<std::int32_t> periodic_{0};
    std::atomic<bool> inCallback_{false};
    int slot_ = -1;
};

} // namespace

CTimer* CTimer::create(CSystem* system, const CTimerSettings& settings, CTimerCB* callback)
{
    auto* timer = new CTimer_impl(system, callback);
    if (!timer->initialise(settings)) {
        delete timer;
        return nullptr;
    }
    return timer;
}

} // namespace nukMedia
