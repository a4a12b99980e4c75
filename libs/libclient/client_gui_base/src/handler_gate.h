#pragma once
// The way back from an MQTT message handler into its manager. The connector keeps a handler
// after the manager that subscribed it is gone; the handler holds the gate, and the manager
// closes it in its destructor, so a late message reaches nothing.

#include <mutex>

namespace morl2_client {
namespace gui_base {

template <typename Owner>
class HandlerGate
{
public:
    explicit HandlerGate(Owner* owner)
        : owner_(owner)
    {
    }
    // Runs `work` with the owner while it exists; the destructor waits for a running one.
    template <typename Work>
    void pass(Work&& work)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (owner_ != nullptr)
            work(*owner_);
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    Owner* owner_;
};

} // namespace gui_base
} // namespace morl2_client
