/*
 * A clock thread drives two ports against each other, one frame per period. Each tick passes a
 * frame from upstream to downstream and one back, stamped in upstream samples. start launches the
 * thread; stop, which the destructor also runs, clears m_running under the wake mutex and joins.
 * An optional idle check lets the clock sleep on a condition variable until wake() or stop().
 * After such a sleep the frame schedule starts again from the current time instead of catching up.
 */
#include <sipstack/port_master.h>

#include "port_log.h"
#include "port_thread.h"

#include <chrono>
#include <utility>

namespace sipstack {

namespace {
constexpr const char* SENDER = "port_master";
}

// Each buffer holds one frame of its own port, into which that port's getFrame writes.
MasterPort::MasterPort(MediaPort& upstream, MediaPort& downstream)
    : m_upstream(upstream)
    , m_downstream(downstream)
    , m_upBuffer(upstream.info().frameSamples())
    , m_downBuffer(downstream.info().frameSamples())
{
}

MasterPort::~MasterPort()
{
    stop();
}

void MasterPort::setIdleCheck(std::function<bool()> idle)
{
    m_idle = std::move(idle);
}

void MasterPort::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        // Set under the mutex so that the wait predicate in sleepWhileIdle cannot miss a wake-up
        // between its check and its wait.
        m_woken = true;
    }
    m_wakeCondition.notify_one();
}

status_t MasterPort::start()
{
    if (m_running.load())
        return SS_SUCCESS;
    if (m_upstream.info().frameMs() == 0) {
        media::log(media::LOG_ERROR, SENDER, "Master port: upstream port % has no frame time",
                   m_upstream.info().name);
        return SS_EINVAL;
    }
    // Set before the thread starts so that run's loop does not exit at once. It is cleared again
    // if thread creation throws.
    m_running = true;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        m_running = false;
        media::log(media::LOG_ERROR, SENDER, "Master port: can't start clock thread: %", e.what());
        return SS_ENOMEM;
    }
    return SS_SUCCESS;
}

status_t MasterPort::stop()
{
    {
        // Under the lock, so that a clock about to sleep sees it.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_running = false;
    }
    m_wakeCondition.notify_one();
    // The joinable check lets stop run twice, or without an earlier start, as it does from the
    // destructor.
    if (m_thread.joinable())
        m_thread.join();
    return SS_SUCCESS;
}

void MasterPort::tick()
{
    Frame up;
    up.samples = m_upBuffer.data();
    up.timestamp = m_timestamp;
    // A failed read still forwards a frame, marked None, so each side gets exactly one putFrame
    // per tick.
    if (m_upstream.getFrame(up) != SS_SUCCESS)
        up.type = FrameType::None;
    m_downstream.putFrame(up);

    Frame down;
    down.samples = m_downBuffer.data();
    down.timestamp = m_timestamp;
    if (m_downstream.getFrame(down) != SS_SUCCESS)
        down.type = FrameType::None;
    m_upstream.putFrame(down);

    // Both directions share one timestamp, which advances by the upstream frame size.
    m_timestamp += m_upstream.info().samplesPerFrame;
    ++m_ticks;
}

bool MasterPort::sleepWhileIdle()
{
    // Without an idle check the clock never sleeps.
    if (!m_idle)
        return false;
    bool slept = false;
    for (;;) {
        {
            // A wake-up from here on asks the check again.
            std::lock_guard<std::mutex> lock(m_wakeMutex);
            m_woken = false;
        }
        // Outside the lock: the check takes locks of its own, under which wake() is called.
        if (!m_idle())
            break;
        if (!slept)
            media::log(media::LOG_DEBUG, SENDER, "Master port clock sleeps after % frames",
                       m_ticks.load());
        slept = true;
        std::unique_lock<std::mutex> lock(m_wakeMutex);
        // Returns on a wake() or on stop. After a wake the loop clears m_woken and asks the idle
        // check again.
        m_wakeCondition.wait(lock, [this] { return m_woken || !m_running.load(); });
        if (!m_running.load())
            break;
    }
    if (slept && m_running.load())
        media::log(media::LOG_DEBUG, SENDER, "Master port clock wakes up");
    return slept;
}

void MasterPort::run()
{
    media::registerMediaThread("media-clock");
    using clock = std::chrono::steady_clock;
    // Period in microseconds, truncated: 160 samples per frame at 8000 Hz gives 160 * 1000000 /
    // 8000 = 20000 us.
    const auto period = std::chrono::microseconds(std::uint64_t(m_upstream.info().samplesPerFrame) *
                                                  1000000 / m_upstream.info().clockRate);
    media::log(media::LOG_DEBUG, SENDER, "Master port clock started, % us per frame",
               period.count());
    auto due = clock::now();
    while (m_running.load(std::memory_order_relaxed)) {
        if (sleepWhileIdle()) {
            if (!m_running.load())
                break;
            // The schedule restarts from now; otherwise the missed period would count as a stall.
            due = clock::now(); // the first frame after the sleep is due now
        }
        tick();
        // The deadline grows by whole periods, so the time spent in tick does not make the
        // schedule drift.
        due += period;
        const auto now = clock::now();
        // After a stall of more than a few frames, start counting afresh instead of
        // racing through the missed frames.
        if (now - due > 5 * period)
            due = now;
        else
            std::this_thread::sleep_until(due);
    }
    media::log(media::LOG_DEBUG, SENDER, "Master port clock stopped after % frames",
               m_ticks.load());
}

} // namespace sipstack
