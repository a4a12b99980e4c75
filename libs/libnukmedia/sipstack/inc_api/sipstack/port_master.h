#pragma once
// The master port: a clock thread that moves one frame each way between two ports every
// frame time. Upstream's frame goes to downstream's putFrame, then downstream's getFrame
// goes to upstream's putFrame. With a null port upstream and the conference bridge's master
// port downstream it runs the bridge when no sound device clocks it.
//
// Threads: the clock thread is the master port's own ("media-clock"); it is started by
// start() and ended by stop() or the destructor, which wait for it. The two ports are not
// owned and must outlive the running clock.

#include <sipstack/port_media.h>

#include <atomic>
#include <cstdint>
#include <memory>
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

    status_t start();
    status_t stop();
    bool isRunning() const { return m_running.load(); }
    std::uint64_t ticks() const { return m_ticks.load(); }

private:
    void run();
    void tick();

    MediaPort& m_upstream;
    MediaPort& m_downstream;
    std::vector<std::int16_t> m_upBuffer;
    std::vector<std::int16_t> m_downBuffer;
    std::uint64_t m_timestamp = 0;
    std::atomic<bool> m_running{false};
    std::atomic<std::uint64_t> m_ticks{0};
    std::thread m_thread;
};

} // namespace sipstack
