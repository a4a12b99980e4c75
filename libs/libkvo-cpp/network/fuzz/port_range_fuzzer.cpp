// A port range from the settings (start and width, any numbers) and a sequence of
// reservations and returns driven by the input. A range is refused with invalid_argument
// unless it holds 1 to 65536 ports inside 0..65535; reservations stay inside the range, never
// hand out a port twice, give consecutive blocks, and fail only when no such block is free.

#include <network/port_range_manager.h>

#include <fuzz_check.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    template <typename T>
    T take()
    {
        T value{};
        const std::size_t n = std::min(sizeof(T), size_ - at_);
        if (n != 0)
            std::memcpy(&value, data_ + at_, n);
        at_ += n;
        return value;
    }
    bool empty() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Whether `count` consecutive ports of [low, high] are free of `used`.
bool hasFreeBlock(long low, long high, const std::set<long>& used, long count)
{
    long next = low; // first port after the last used one
    for (const long port : used) {
        if (port - next >= count)
            return true;
        next = port + 1;
    }
    return high + 1 - next >= count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using network::Port;
    using network::PortRangeManager;
    Input input(data, size);
    // Mostly small numbers near the edges, sometimes any 32-bit value.
    const auto number = [&input]() -> long {
        const std::uint8_t kind = input.take<std::uint8_t>();
        if (kind & 1)
            return static_cast<long>(input.take<std::int32_t>());
        return 65536L - static_cast<long>(input.take<std::uint16_t>() % 70000);
    };
    const long start = number();
    const long width = number();
    std::unique_ptr<PortRangeManager> manager;
    try {
        manager = PortRangeManager::fromStartAndWidth("fuzz", start, width);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(start < 0 || start > 65535 || width < 1 || start + width - 1 > 65535);
        return 0;
    }
    FUZZ_CHECK(start >= 0 && width >= 1 && start + width - 1 <= 65535);
    const long low = manager->getMinPort().value();
    const long high = manager->getMaxPort().value();
    FUZZ_CHECK(low == start && high == start + width - 1);

    std::vector<PortRangeManager::PortGuard> guards;
    std::map<long, int> guarded; // port -> number of guard copies held here
    std::set<long> blocks;       // ports of reservePorts, returned one by one
    const auto used = [&] {
        std::set<long> all(blocks);
        for (const auto& entry : guarded)
            all.insert(entry.first);
        return all;
    };
    for (int step = 0; step < 64 && !input.empty(); ++step) {
        const std::uint8_t op = input.take<std::uint8_t>();
        switch (op % 4) {
        case 0: { // one guarded port
            const bool free = hasFreeBlock(low, high, used(), 1);
            try {
                auto guard = manager->reservePort();
                const long port = guard.getPort().value();
                FUZZ_CHECK(free && port >= low && port <= high && used().count(port) == 0);
                guards.push_back(guard);
                ++guarded[port];
            } catch (const std::runtime_error&) {
                FUZZ_CHECK(!free);
            }
            break;
        }
        case 1: { // a block of consecutive ports
            const long count = op >> 2;
            const bool free = count > 0 && hasFreeBlock(low, high, used(), count);
            try {
                const std::set<Port> ports =
                    manager->reservePorts(static_cast<std::uint16_t>(count));
                FUZZ_CHECK(free && static_cast<long>(ports.size()) == count);
                const auto current = used();
                long expected = ports.begin()->value();
                for (const Port port : ports) {
                    FUZZ_CHECK(port.value() == expected++);
                    FUZZ_CHECK(port.value() >= low && port.value() <= high);
                    FUZZ_CHECK(current.count(port.value()) == 0);
                    blocks.insert(port.value());
                }
            } catch (const std::runtime_error&) {
                FUZZ_CHECK(!free);
            }
            break;
        }
        case 2: // drop or copy a guard
            if (!guards.empty()) {
                const std::size_t i = (op >> 2) % guards.size();
                const long port = guards[i].getPort().value();
                if (op & 0x80) {
                    guards.push_back(guards[i]);
                    ++guarded[port];
                } else {
                    guards.erase(guards.begin() + static_cast<long>(i));
                    if (--guarded[port] == 0)
                        guarded.erase(port);
                }
            }
            break;
        default: // return a block port, or one that is not reserved (logged and ignored)
            if (!blocks.empty() && (op & 0x80)) {
                auto it = blocks.begin();
                std::advance(it, static_cast<long>((op >> 2) % blocks.size()));
                manager->returnPort(Port(static_cast<std::uint16_t>(*it)));
                blocks.erase(it);
            } else {
                const long port = low + (op >> 2) % (high - low + 1);
                if (used().count(port) == 0)
                    manager->returnPort(Port(static_cast<std::uint16_t>(port)));
            }
            break;
        }
    }
    guards.clear();
    for (const long port : blocks)
        manager->returnPort(Port(static_cast<std::uint16_t>(port)));
    // Everything went back: a block is taken from the bottom of the range again.
    const long count = std::min(width, 64L);
    const std::set<Port> again = manager->reservePorts(static_cast<std::uint16_t>(count));
    FUZZ_CHECK(static_cast<long>(again.size()) == count && again.begin()->value() == low);
    return 0;
}
