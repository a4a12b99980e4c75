#pragma once

#include <event_bus/i_event_consumer.h>

#include <set>
#include <string>

namespace event_bus {

class IEventConsumerManager
{
public:
    virtual ~IEventConsumerManager() = default;
    // Queue the addition or removal of a subscription; true when the job was queued. Neither
    // waits: the consumer must stay alive until its removal job has run.
    virtual bool addConsumer(IEventConsumer* consumer, const std::set<std::string>& names) = 0;
    virtual bool removeConsumer(IEventConsumer* consumer) = 0;
};

} // namespace event_bus
