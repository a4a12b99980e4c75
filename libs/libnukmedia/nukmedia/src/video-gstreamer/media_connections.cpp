/*
 * Records source-to-sink port pairs, accepting one only when both ports resolve to objects of the
 * same category as each other and as the first accepted pair.
 */
#include <nukmedia/media_connections.h>

#include <nukmedia/media_object.h>

namespace nukMedia {

bool CMediaConnections::addConnection(std::uint32_t sourcePortId, std::uint32_t sinkPortId)
{
    CMediaObject* source = getPortObject(sourcePortId);
    CMediaObject* sink = getPortObject(sinkPortId);
    if (source == nullptr || sink == nullptr)
        return false;
    const std::uint32_t category = source->getCategory();
    if (sink->getCategory() != category)
        return false;
    if (category_ == 0)
        category_ = category;
    else if (category_ != category)
        return false;
    // Only an exact repeat of the last pair is refused; an earlier duplicate is appended again.
    if (!connections_.empty() && connections_.back() == Pair(sourcePortId, sinkPortId))
        return false;
    connections_.emplace_back(sourcePortId, sinkPortId);
    return true;
}

} // namespace nukMedia
