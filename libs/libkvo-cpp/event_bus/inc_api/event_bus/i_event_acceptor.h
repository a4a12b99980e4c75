#pragma once

#include <event_bus/event.h>

namespace event_bus {

class IEventAcceptor
{
public:
    virtual ~IEventAcceptor() = default;
    // Queues the delivery and returns; true when it was queued.
    virtual bool acceptEvent(const EventPtr& event) = 0;
    // Queues the delivery and waits until every consumer has had it; false when it was not
    // queued or will never run. Never from the bus thread.
    virtual bool acceptEventAndWait(const EventPtr& event) = 0;
};

} // namespace event_bus
