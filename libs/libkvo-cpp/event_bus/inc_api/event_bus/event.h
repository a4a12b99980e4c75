#pragma once
// One publication on the event bus: a name and, for most events, a record. Made once, shared
// by every consumer that receives it and never changed after publication.

#include <dto/item.h>

#include <memory>
#include <string>

namespace event_bus {

class Event
{
public:
    // The record, if any, is moved in; the event owns it from then on.
    explicit Event(std::string name, std::unique_ptr<dto::Item> data = nullptr)
        : name_(std::move(name))
        , data_(std::move(data))
    {
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    const std::string& name() const { return name_; }
    // The record, or null for an event that carries none.
    const dto::Item* data() const { return data_.get(); }
    // The record as its type, or null when it has none or another type.
    template <typename T>
    const T* dataAs() const
    {
        return dynamic_cast<const T*>(data_.get());
    }

private:
    std::string name_;
    std::unique_ptr<dto::Item> data_;
};

using EventPtr = std::shared_ptr<const Event>;

inline EventPtr makeEvent(std::string name, std::unique_ptr<dto::Item> data = nullptr)
{
    return std::make_shared<const Event>(std::move(name), std::move(data));
}

} // namespace event_bus
