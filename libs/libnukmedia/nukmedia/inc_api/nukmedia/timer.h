#pragma once
// Timers of the media library, on a timer heap with a fixed number of slots whose thread
// "timerThread" sleeps until the earliest timer is due (and not at all while none runs), so
// a timer fires at its time. Callbacks run on "timerThread"; start, stop, restart and changeSettings on the
// caller's thread. Timers are created and destroyed from one thread (the slot vector is not
// locked) and must be destroyed before the heap.

#include <nukmedia/settings.h>

#include <cstdint>
#include <memory>

namespace nukMedia {

class CSystem;
class CTimer;
class CLoggerInterface;

struct CTimerSettings
{
    std::uint32_t ExpireTime = 1000; // ms, above 0
    std::int32_t periodic = 0;       // 1: starts itself again each time it expired
};

class CTimerCB
{
public:
    virtual void onTimerExpired(CTimer* timer) = 0;
    virtual ~CTimerCB() = default;
};

class CTimer
{
public:
    static CTimer* create(CSystem* system, const CTimerSettings& settings, CTimerCB* callback);

    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool restartTimer() = 0;
    virtual bool isRunning() = 0;
    virtual bool changeSettings(const CTimerSettings& settings) = 0;
    virtual ~CTimer() = default;
};

using TimerFunction = void (*)(void* userValue);

class CTimerHeap
{
public:
    // The heap, or null when its pool or the stack layer's heap could not be made.
    static CTimerHeap* create(CLoggerInterface* logger, const CTimerHeapSettings& settings);
    virtual ~CTimerHeap();

    int addTimer(TimerFunction function, void* userValue);
    bool removeTimer(int index);
    void removeAllTimers();
    bool isTimerRunning(int index);
    bool startTimer(int index, std::uint32_t milliseconds);
    bool restartTimer(int index);
    bool stopTimer(int index);
    std::uint32_t capacity() const;

    struct Impl; // internal

private:
    CTimerHeap();
    std::unique_ptr<Impl> impl_;
};

} // namespace nukMedia
