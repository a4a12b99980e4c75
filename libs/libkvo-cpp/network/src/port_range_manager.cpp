/*
 * Hands out ports from a fixed inclusive range and takes them back. reservePorts finds a free
 * block of consecutive ports under the mutex and records it in usedPorts_. reservePort wraps one
 * port in a PortGuard, whose copies share one shared_ptr; when the last copy goes, the
 * ReturnToManager deleter hands the port back through returnPort, so the manager must outlive its
 * guards. Bad ranges are logged at ERROR and refused with std::invalid_argument, and a range
 * without room throws std::runtime_error.
 */
#include <network/port_range_manager.h>

#include "network_log.h"

#include <basic/sprintf.h>

#include <iterator>
#include <stdexcept>

namespace network {

namespace {

// Logging before throwing puts a refused range in the log even when the exception is caught
// quietly.
[[noreturn]] void refuseRange(const std::string& text)
{
    KVO_LOG(getLogChannel(), logging::ERROR, "%", text);
    throw std::invalid_argument(text);
}

// Returns the port to the manager when the last guard lets go of it.
struct ReturnToManager
{
    PortRangeManager* manager;

    // Runs once, when the shared count falls to zero. The control block's count is atomic, so
    // copies dropped on different threads still return the port only once.
    void operator()(const Port* port) const noexcept
    {
        // The operator is noexcept, so an exception escaping from here would end the program; the
        // catch-all keeps it in.
        try {
            manager->returnPort(*port);
        } catch (...) {
            // Only the log line can fail here; the port is then left reserved.
        }
        // The Port was allocated with new by the PortGuard constructor, and this deleter owns it.
        delete port;
    }
};

} // namespace

// ---- PortGuard ---------------------------------------------------------------------------

PortRangeManager::PortGuard::PortGuard(PortRangeManager* manager, Port port)
    : portRangeManager_(manager)
{
    KVO_CHECK(portRangeManager_, "PortRangeManager::PortGuard: No port range manager!");
    // The deleter keeps a raw pointer to the manager, which must still exist when the last copy is
    // dropped.
    port_ = std::shared_ptr<const Port>(new Port(port), ReturnToManager{manager});
    KVO_CHECK(port_, "PortRangeManager::PortGuard: No port!");
}

PortRangeManager::PortGuard::PortGuard(const PortGuard& other)
    : portRangeManager_(other.portRangeManager_)
    , port_(other.port_)
{
    KVO_CHECK(port_, "PortRangeManager::PortGuard: No port!");
}

PortRangeManager::PortGuard& PortRangeManager::PortGuard::operator=(const PortGuard& other)
{
    // The early return is needed: for self-assignment, the reset below could drop the last share
    // and return the port before it is copied back.
    if (this == &other)
        return *this;
    // Dropping the old share returns the old port when this guard was its last holder.
    port_.reset();
    portRangeManager_ = other.portRangeManager_;
    port_ = other.port_;
    KVO_CHECK(port_, "PortRangeManager::PortGuard: No port!");
    return *this;
}

PortRangeManager::PortGuard::~PortGuard() = default;

Port PortRangeManager::PortGuard::getPort() const
{
    return *port_;
}

// ---- PortRangeManager ---------------------------------------------------------------------

PortRangeManager::PortRangeManager(const std::string& name, Port minPort, Port maxPort)
    : name_(name)
    , minPort_(minPort)
    , maxPort_(maxPort)
{
    // Equal bounds are allowed and give a range of one port.
    if (maxPort_ < minPort_)
        refuseRange(basic::sprintf("PortRangeManager '%': Empty range! MinPort=%, MaxPort=%",
                                   name_, minPort_, maxPort_));
    KVO_LOG(getLogChannel(), logging::TRACE, "Port range manager '%' with range [%; %].", name_,
            minPort_, maxPort_);
}

// Accepts a start in [0, 65535] and a width from 1 to 65536 − start, so the last port, start +
// width − 1, is at most 65535. Start 20500 with width 10 gives [20500; 20509]; start 65530 with
// width 7 would end at 65536 and is refused.
std::unique_ptr<PortRangeManager> PortRangeManager::fromStartAndWidth(const std::string& name,
                                                                      long start, long width)
{
    // Compared so that no value of start or width can overflow on the way.
    if (start < 0 || start > 65535 || width < 1 || width > 65536 - start)
        refuseRange(basic::sprintf("PortRangeManager '%': Invalid range! Start=%, Width=% (the "
                                   "range must hold at least one port and end at 65535 at most)",
                                   name, start, width));
    // The casts lose no bits once the check above has passed.
    return std::make_unique<PortRangeManager>(
        name, Port(static_cast<std::uint16_t>(start)),
        Port(static_cast<std::uint16_t>(start + width - 1)));
}

PortRangeManager::PortGuard PortRangeManager::reservePort()
{
    // Asks for one port through the same search. reservePorts throws when nothing is free, so the
    // check below only guards the count.
    const std::set<Port> ports = reservePorts(1);
    KVO_CHECK((ports.size() == 1), "PortRangeManager: Failed to reserve exactly one Port!");
    // From here the guard owns the port; it goes back when the last copy of the returned guard is
    // dropped.
    PortGuard guard(this, *ports.begin());
    KVO_LOG(getLogChannel(), logging::TRACE, "PortRangeManager '%': Reserved port %.", name_,
            guard.getPort());
    return guard;
}

// Searches for count consecutive free ports in three steps: directly above the highest used port,
// then from minPort when the block fits below the lowest used one, then in the first gap between
// used ports. A port freed below the highest used one is therefore reused only once the top of the
// range is taken.
std::set<Port> PortRangeManager::reservePorts(std::uint16_t count)
{
    // All arithmetic in full int width: no 16-bit wrap at 65535.
    const long minPort = minPort_.value();
    const long maxPort = maxPort_.value();
    const long wanted = count;

    // The bounds read above never change after construction; every use of usedPorts_ below happens
    // under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    long start = -1;
    if (usedPorts_.empty()) {
        // With nothing used, the block starts at the bottom: for [100, 104] and 6 wanted, 100 + 6
        // − 1 = 105 > 104, which gives the "Range to small" error.
        if (minPort + wanted - 1 > maxPort)
            throw std::runtime_error(basic::sprintf(
                "PortRangeManager '%': Range to small! MinPort=%, MaxPort=%, RequestedPorts=%",
                name_, minPort, maxPort, wanted));
        start = minPort;
    } else {
        const long lowest = usedPorts_.begin()->value();
        const long highest = usedPorts_.rbegin()->value();
        // Example: range [20500, 20509], highest used 20502 and one wanted: 20502 + 1 <= 20509, so
        // the block starts at 20503.
        if (highest + wanted <= maxPort) {
            start = highest + 1;
        } else if (minPort + wanted - 1 < lowest) {
            start = minPort;
        } else {
            auto previous = usedPorts_.begin();
            // Between neighbours p and q lie q − p − 1 free ports, and p + wanted < q asks for at
            // least wanted of them. With 100, 103 and 104 used and two wanted, 100 + 2 < 103, so
            // the start is 101.
            for (auto next = std::next(previous); next != usedPorts_.end(); ++previous, ++next) {
                if (long(previous->value()) + wanted < long(next->value())) {
                    start = previous->value() + 1;
                    break;
                }
            }
        }
    }

    std::set<Port> result;
    // start stays -1 when no step found room.
    if (start >= 0) {
        for (long port = start; port < start + wanted; ++port) {
            // The search only picks ports above, below or between used ones, so each port of the
            // block is free; these checks confirm it.
            const auto portItr = usedPorts_.insert(Port(static_cast<std::uint16_t>(port)));
            KVO_CHECK(portItr.second, "Failed to insert port into usedPorts_!");
            const auto insertedItr = result.insert(Port(static_cast<std::uint16_t>(port)));
            KVO_CHECK(insertedItr.second, "Failed to insert port into insertedPorts!");
        }
    }
    // Also reached for a count of 0: a start is found but the loop adds nothing, so a zero request
    // throws just like a full range.
    if (result.empty())
        throw std::runtime_error(
            basic::sprintf("PortRangeManager '%': No / Not enough free ports!", name_));
    return result;
}

void PortRangeManager::returnPort(Port port)
{
    KVO_LOG(getLogChannel(), logging::TRACE,
            "PortRangeManager '%': Trying to return port % in [%, %].", name_, port, minPort_,
            maxPort_);
    // Checked before locking, so a port outside the range fails here instead of being looked up.
    KVO_CHECK((port >= minPort_) && (port <= maxPort_),
              "PortRangeMapper: Port not in range!");

    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = usedPorts_.find(port);
    // Returning a port that is not in use, such as one returned twice, only logs at ERROR and
    // changes nothing.
    if (found == usedPorts_.end()) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "PortRangeManager '%': Returning port that is not in use?!", name_);
        return;
    }
    usedPorts_.erase(found);
    KVO_LOG(getLogChannel(), logging::TRACE, "PortRangeManager '%': Returned port %.", name_,
            port);
}

} // namespace network
