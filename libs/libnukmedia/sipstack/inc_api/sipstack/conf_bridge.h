#pragma once
// The conference bridge: numbered ports (slots) joined by one-way connections, mixed once
// per frame.
//
// Slot 0 is the bridge's own master slot. Its media side, `masterPort()`, is what clocks the
// bridge: whoever drives it (a master port with a null port, or a sound port) puts the
// captured frame (slot 0's signal) and gets a frame, and that get runs one round of the
// bridge: every slot with listeners gives a frame, its receive level is applied, the frames
// are summed per listener, the listener's transmit level is applied and the sum is put to
// the listener (slot 0's sum is the answer of the get). A driver that puts first has its
// capture in the round of the same period. One that puts the capture after the get, with
// the get's timestamp (a sound port whose hands-free processing needs the played frame
// before the capture), has the round hand out the other slots' sums once that capture is in,
// so it leaves in the period it was taken rather than one period later; a capture that does
// not come lets the next round hand them out first. A slot that nothing sends to is put
// a frame without audio, so every port is clocked each round whether or not anything sends
// to it. A slot whose clock rate differs from the bridge's is resampled both ways; its frame
// time must equal the bridge's.
//
// A port that hands its frames over as they come (MediaPort::setFrameSink: a reverse channel
// of a sound device that does not clock the bridge) is not asked for frames: each frame it
// hands over, on its own thread, goes at once to the slots it paces, summed with the latest
// frame of every other slot sending to them, so the capture goes out on its device's clock
// instead of waiting for the next round. A slot other than 0 is paced by the first such port
// sending to it; rounds do not hand it out while that port sends. A port that has handed
// nothing over for STALLED_ROUNDS rounds (stalled, or not started) counts as silent and the
// rounds hand its slots out again. Each frame handed over also counts in the next round for
// the slots it does not pace (the newest one if several came since). Other slots' frames
// in a paced slot's sum are the latest ones, so against the pacer's clock one is heard twice
// or not at all now and then.
//
// Levels are adjustments of -128 and up: 0 leaves the signal as it is, -128 silences it,
// 128 doubles it. Transmit is the signal sent to a slot, receive the signal taken from it.
//
// Threads: one recursive lock guards the slot table, the connections and the round, so the
// operations may be called from any thread. A port's getFrame and putFrame run under that
// lock on the clocking thread, or, for a slot paced by a port that hands its frames over,
// on that port's thread: they may connect and disconnect, but must neither add nor remove
// a port (and its owner must not destroy a port before removing it). The bridge sets and
// clears a port's sink outside its lock; a port that still hands frames over once the
// bridge is gone has them dropped.

#include <sipstack/port_media.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sipstack {

class ConfBridge
{
public:
    static constexpr unsigned MASTER_SLOT = 0;
    static constexpr unsigned STALLED_ROUNDS = 5;

    struct SlotInfo
    {
        unsigned slot = 0;
        std::string name;
        unsigned clockRate = 0;
        unsigned samplesPerFrame = 0;
        std::vector<unsigned> listeners; // slots this one sends to
        unsigned transmitterCount = 0;   // slots that send to this one
        int txAdjustment = 0;
        int rxAdjustment = 0;
    };

    // How slots of another clock rate are resampled.
    enum class ResampleQuality { LargeFilter, SmallFilter, Linear };

    // maxPorts includes slot 0; mono only.
    ConfBridge(unsigned maxPorts, unsigned clockRate, unsigned samplesPerFrame,
               const std::string& masterName = "master",
               ResampleQuality quality = ResampleQuality::SmallFilter);
    ~ConfBridge();
    ConfBridge(const ConfBridge&) = delete;
    ConfBridge& operator=(const ConfBridge&) = delete;

    MediaPort& masterPort();
    void setMasterName(const std::string& name);

    unsigned maxPorts() const { return unsigned(m_slots.size()); }
    unsigned clockRate() const { return m_clockRate; }
    unsigned samplesPerFrame() const { return m_samplesPerFrame; }

    // The port is not owned. name empty: the port's own name. EINVAL for a null port, another
    // channel count or frame time, or an unsupported rate; SS_ENOMEM when every slot is taken.
    status_t addPort(MediaPort* port, const std::string& name, unsigned* slot);
    // Removes the slot's connections in both directions first. Slot 0 cannot be removed.
    status_t removePort(unsigned slot);
    // A connection that exists already counts as made.
    status_t connectPort(unsigned source, unsigned sink);
    status_t disconnectPort(unsigned source, unsigned sink);
    status_t adjustTxLevel(unsigned slot, int adjustment);
    status_t adjustRxLevel(unsigned slot, int adjustment);

    status_t getSlotInfo(unsigned slot, SlotInfo& info) const;
    std::vector<unsigned> activeSlots() const;
    unsigned connectionCount() const;
    // In use: a port besides slot 0, or a connection. Whoever clocks the bridge may stop
    // while it is not.
    bool inUse() const;
    // fn is called whenever inUse() may have changed (a port added or removed, a connection
    // made or taken away), on the thread that changed it and with the bridge's lock held:
    // it must not wait for a thread that takes that lock. Empty: none.
    void setUseObserver(std::function<void()> fn);
    // Calls fn(source, sink) for every connection, slots in ascending order.
    void forEachConnection(const std::function<void(unsigned, unsigned)>& fn) const;

private:
    class Master;
    class Link;
    struct Slot;

    status_t checkSlot(unsigned slot) const;
    void putMaster(const Frame& frame);
    void runRound(Frame& out);
    void gather();
    void sumPerListener();
    void handOut();
    void usageChanged();
    void putSum(Slot& slot);
    void updatePacers();
    void takeFrame(MediaPort& from, const Frame& frame);

    static constexpr unsigned NO_SLOT = ~0u;

    const unsigned m_clockRate;
    const unsigned m_samplesPerFrame;
    const ResampleQuality m_quality;
    mutable std::recursive_mutex m_mutex;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::unique_ptr<Master> m_master;
    std::shared_ptr<Link> m_link; // the sink of the ports that hand their frames over
    // The driver's order, learnt from the timestamps of slot 0's frames.
    std::uint64_t m_roundTimestamp = 0;
    std::uint64_t m_previousRoundTimestamp = 0;
    bool m_roundRan = false;          // no capture put since the last round
    bool m_captureAfterRound = false; // the driver puts a period's capture after its get
    bool m_handOutPending = false;    // the last round waits for that capture
    std::function<void()> m_useObserver;
};

} // namespace sipstack
