#pragma once
// The master port: a clock thread that moves one frame each way between two ports every
// frame time. Upstream's frame goes to downstream's putFrame, then downstream's getFrame
// goes to upstream's putFrame. With a null port upstream and the conference bridge's master
// port downstream it runs the bridge when no sound device clocks it.
//
// With an idle check the clock sleeps while the check answers true: it waits on a condition
// without waking up until wake() or stop(), then asks again. The first frame after a sleep is
// due at once and the following ones a frame time apart; the timestamps go on where they
// stopped.
//
// Threads: the clock thread is the master port's own ("media-clock"); it is started by
// start() and ended by stop() or the destructor, which wait for it. The two ports are not
// owned and must outlive the running clock. The idle check runs on the clock thread, outside
// the master port's lock; wake() may be called from any thread, also from inside the idle
// check's or the ports' own locks.

#include <sipstack/port_media.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sipstack {

class MasterPort
{
public:
    // Both ports must have the same frame duration; their clock rates may differ only as
    // far as the frame sizes say. The clock ticks every upstream frame time.
    MasterPort(MediaPort& upstream, MediaPort& downstream);
    ~MasterPort();
    MasterPort(const MasterPort&) = delete;
    MasterPort& operator=(const MasterPort&) = delete;

    // Set before start(); asked before every frame.
    void setIdleCheck(std::function<bool()> idle);
    // The idle check may have changed its answer: a sleeping clock asks it again at once.
    void wake();

    status_t start();
    status_t stop();
    bool isRunning() const { return m_running.load(); }
    std::uint64_t ticks() const { return m_ticks.load(); }

private:
    void run();
    void tick();
    // Waits while the idle check says so; true when it slept.
    bool sleepWhileIdle();

    MediaPort& m_upstream;
    MediaPort& m_downstream;
    std::vector<std::int16_t> m_upBuffer;
    std::vector<std::int16_t> m_downBuffer;
    std::uint64_t m_timestamp = 0;
    std::atomic<bool> m_running{false};
    std::atomic<std::uint64_t> m_ticks{0};
    std::function<bool()> m_idle;
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_woken = false; // under m_wakeMutex
    std::thread m_thread;
};

} // namespace sipstack
