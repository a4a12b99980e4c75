#include <network/port.h>

#include <ostream>

namespace network {

// Cast to unsigned so the number prints as digits whatever its integer type.
std::ostream& operator<<(std::ostream& os, const Port& port)
{
    return os << static_cast<unsigned>(port.value());
}

} // namespace network
