#pragma once
// Hands out port numbers from one inclusive range so that no two users of the process hold the
// same port at the same time.
//
// A reserved port is held by PortGuard values: copies share the port, and when the last copy
// is destroyed or assigned over, the port goes back to the manager. Guards may be copied,
// assigned and destroyed on any thread, copies of one guard on different threads at the same
// time included: the return happens exactly once, on the thread that drops the last copy.
// A guard must not outlive its manager. reservePorts and returnPort take the manager's mutex;
// the name and the range never change after construction.

#include <network/port.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace network {

class PortRangeManager
{
public:
    class PortGuard
    {
    public:
        PortGuard(PortRangeManager* manager, Port port);
        PortGuard(const PortGuard& other);
        PortGuard& operator=(const PortGuard& other);
        ~PortGuard();

        Port getPort() const;

    private:
        PortRangeManager* portRangeManager_;
        std::shared_ptr<const Port> port_; // its deleter returns the port
    };

    // The range [minPort, maxPort]. Throws std::invalid_argument (after an ERROR line) when
    // maxPort < minPort.
    PortRangeManager(const std::string& name, Port minPort, Port maxPort);
    // The range of `width` ports from `start`. Throws std::invalid_argument (after an ERROR
    // line) when the width is below 1, the start is outside 0..65535 or the range runs past
    // 65535.
    static std::unique_ptr<PortRangeManager> fromStartAndWidth(const std::string& name,
                                                               long start, long width);

    PortRangeManager(const PortRangeManager&) = delete;
    PortRangeManager& operator=(const PortRangeManager&) = delete;

    // One free port and its only guard. Throws std::runtime_error when no port is free.
    PortGuard reservePort();

    // `count` consecutive free ports: after the highest port in use, else from the bottom of
    // the range, else in the first gap that holds them. Throws std::runtime_error when there
    // is no such block (also for count 0); nothing is reserved then.
    std::set<Port> reservePorts(std::uint16_t count);

    // Gives a reserved port back; a port that is not reserved is logged at ERROR and ignored.
    // Called by the guards.
    void returnPort(Port port);

    const std::string& getName() const { return name_; }
    Port getMinPort() const { return minPort_; }
    Port getMaxPort() const { return maxPort_; }

private:
    const std::string name_;
    const Port minPort_;
    const Port maxPort_;
    std::mutex mutex_;
    std::set<Port> usedPorts_;
};

} // namespace network
