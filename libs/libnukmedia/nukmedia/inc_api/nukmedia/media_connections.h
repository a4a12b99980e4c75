#pragma once
// A named list of (source port id, sink port id) pairs of one media category, started and
// stopped as a whole (video paths). The list takes the category of the objects that own the
// ports of its first pair; later pairs must be of the same category.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nukMedia {

class CMediaConnections
{
public:
    using Pair = std::pair<std::uint32_t, std::uint32_t>;

    explicit CMediaConnections(const std::string& name = std::string(), bool active = false)
        : name_(name)
        , active_(active)
    {
    }

    // Appends the pair unless it equals the last one; false when the list did not grow or the
    // ports' owners are of another category than the list (or of two categories).
    bool addConnection(std::uint32_t sourcePortId, std::uint32_t sinkPortId);

    const std::vector<Pair>& getConnections() const { return connections_; }
    std::uint32_t getCategory() const { return category_; }
    const std::string& getName() const { return name_; }
    bool isActive() const { return active_; }
    void setActive(bool active) { active_ = active; }

private:
    std::vector<Pair> connections_;
    std::uint32_t category_ = 0;
    std::string name_;
    bool active_;
};

} // namespace nukMedia
