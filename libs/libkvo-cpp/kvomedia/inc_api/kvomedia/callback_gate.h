#pragma once
// Keeps late calls out of the media stack once its teardown or rebuild has begun.
//
// The callback side (media-library callbacks, client audio operations) calls `enter`, which
// never blocks: false means the gate is shut and the caller goes away at once; true means it
// must call `leave` when done. The owner's side shuts the gate and waits until every caller
// inside has left, rebuilds or tears down, and opens the gate again when there is something to
// reach.

#include <atomic>

namespace kvoMedia {

class CallbackGate
{
public:
    bool enter()
    {
        inside_.fetch_add(1, std::memory_order_acq_rel);
        if (!open_.load(std::memory_order_acquire)) {
            inside_.fetch_sub(1, std::memory_order_acq_rel);
            return false;
        }
        return true;
    }
    void leave() { inside_.fetch_sub(1, std::memory_order_acq_rel); }

    // Shuts the gate and waits until no caller is inside.
    void shut();
    void open() { open_.store(true, std::memory_order_release); }
    bool isOpen() const { return open_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> open_{false};
    std::atomic<int> inside_{0};
};

// Enters the gate for a scope.
class CallbackGatePass
{
public:
    explicit CallbackGatePass(CallbackGate& gate)
        : gate_(gate)
        , entered_(gate.enter())
    {
    }
    ~CallbackGatePass()
    {
        if (entered_)
            gate_.leave();
    }
    CallbackGatePass(const CallbackGatePass&) = delete;
    CallbackGatePass& operator=(const CallbackGatePass&) = delete;
    explicit operator bool() const { return entered_; }

private:
    CallbackGate& gate_;
    bool entered_;
};

} // namespace kvoMedia
