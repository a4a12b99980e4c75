#pragma once

#include <event_bus/event.h>

#include <string>

namespace event_bus {

// A receiver of events. onEvent runs on the bus thread: a consumer with work of its own
// queues it on its own executor and returns.
class IEventConsumer
{
public:
    virtual ~IEventConsumer() = default;
    // For the bus's log lines only.
    virtual std::string name() const = 0;
    virtual void onEvent(const EventPtr& event) = 0;
};

} // namespace event_bus
