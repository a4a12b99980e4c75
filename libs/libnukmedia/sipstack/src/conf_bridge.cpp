#include <sipstack/conf_bridge.h>

#include "port_log.h"
#include "port_resample.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace sipstack {

namespace {
constexpr const char* SENDER = "conf_bridge";
constexpr std::uint32_t CONF_SIGNATURE = makePortSignature('P', 'A', 'C', 'F');

// Adds a frame to a listener's sum; the first frame of a round replaces what the sum held.
void addToMix(std::int32_t* mix, bool& hasAudio, const std::int16_t* in, std::size_t n)
{
    if (hasAudio) {
        for (std::size_t k = 0; k < n; ++k)
            mix[k] += in[k];
    } else {
        for (std::size_t k = 0; k < n; ++k)
            mix[k] = in[k];
        hasAudio = true;
    }
}

inline std::int16_t clip(std::int32_t v)
{
    return std::int16_t(std::clamp<std::int32_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                 std::numeric_limits<std::int16_t>::max()));
}

// speexdsp's quality scale: 0 is little more than linear, 10 the longest filter.
int resampleQuality(ConfBridge::ResampleQuality quality)
{
    switch (quality) {
    case ConfBridge::ResampleQuality::LargeFilter:
        return 10;
    case ConfBridge::ResampleQuality::Linear:
        return 0;
    case ConfBridge::ResampleQuality::SmallFilter:
        break;
    }
    return 5;
}

// level = (adjustment + 128) / 128 in fixed point
inline void applyLevel(std::int16_t* samples, std::size_t count, int adjustment)
{
    if (adjustment == 0)
        return;
    const std::int64_t factor = std::int64_t(adjustment) + 128;
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = clip(std::int32_t(std::clamp<std::int64_t>(
            samples[i] * factor / 128, std::numeric_limits<std::int32_t>::min(),
            std::numeric_limits<std::int32_t>::max())));
}
} // namespace

struct ConfBridge::Slot
{
    MediaPort* port = nullptr; // null for slot 0
    std::string name;
    unsigned clockRate = 0;
    unsigned samplesPerFrame = 0;
    std::vector<unsigned> listeners;
    unsigned transmitterCount = 0;
    int txAdjustment = 0;
    int rxAdjustment = 0;
    std::uint64_t timestamp = 0;
    std::vector<std::int16_t> portBuffer; // frame at the port's rate
    std::vector<std::int16_t> rxBuffer;   // frame at the bridge's rate
    std::vector<std::int16_t> txBuffer;   // frame handed out, at the bridge's rate
    bool hasRx = false;  // rxBuffer holds a frame for this round
    bool heldRx = false; // rxBuffer holds the slot's latest frame
    bool handsOver = false;        // the port hands its frames over as they come
    unsigned pacer = NO_SLOT;      // the slot whose frames clock this one's hand-out
    unsigned roundsSinceFrame = 0; // of a slot that hands over: rounds since its last frame
    std::vector<std::int32_t> mix;
    bool mixHasAudio = false;
    std::unique_ptr<media::Resampler> fromPort;
    std::unique_ptr<media::Resampler> toPort;
};

// The media side of slot 0.
class ConfBridge::Master : public MediaPort
{
public:
    Master(ConfBridge& bridge, const std::string& name)
        : MediaPort(
              PortInfo{name, CONF_SIGNATURE, bridge.m_clockRate, 1, bridge.m_samplesPerFrame, 16})
        , m_bridge(bridge)
    {
    }
    status_t getFrame(Frame& frame) override
    {
        m_bridge.runRound(frame);
        return SS_SUCCESS;
    }
    status_t putFrame(const Frame& frame) override
    {
        m_bridge.putMaster(frame);
        return SS_SUCCESS;
    }

private:
    ConfBridge& m_bridge;
};

// The sink the bridge gives the ports that hand their frames over. It may outlive the
// bridge (a port keeps it): frames then go nowhere.
class ConfBridge::Link : public FrameSink
{
public:
    explicit Link(ConfBridge& bridge)
        : m_bridge(&bridge)
    {
    }
    void takeFrame(MediaPort& from, const Frame& frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bridge)
            m_bridge->takeFrame(from, frame);
    }
    void detach()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bridge = nullptr;
    }

private:
    std::mutex m_mutex; // held while a frame is taken
    ConfBridge* m_bridge;
};

ConfBridge::ConfBridge(unsigned maxPorts, unsigned clockRate, unsigned samplesPerFrame,
                       const std::string& masterName, ResampleQuality quality)
    : m_clockRate(clockRate)
    , m_samplesPerFrame(samplesPerFrame)
    , m_quality(quality)
    , m_slots(std::max(maxPorts, 1u))
{
    m_master = std::make_unique<Master>(*this, masterName);
    m_link = std::make_shared<Link>(*this);
    auto slot = std::make_unique<Slot>();
    slot->name = masterName;
    slot->clockRate = clockRate;
    slot->samplesPerFrame = samplesPerFrame;
    slot->rxBuffer.assign(samplesPerFrame, 0);
    slot->txBuffer.assign(samplesPerFrame, 0);
    slot->mix.assign(samplesPerFrame, 0);
    m_slots[MASTER_SLOT] = std::move(slot);
    media::log(media::LOG_DEBUG, SENDER, "Conference bridge: % ports, % Hz, % samples per frame",
               m_slots.size(), clockRate, samplesPerFrame);
}

// Ports still in a slot may be gone already: only the link is told.
ConfBridge::~ConfBridge()
{
    m_link->detach();
}

MediaPort& ConfBridge::masterPort()
{
    return *m_master;
}

void ConfBridge::setMasterName(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_slots[MASTER_SLOT]->name = name;
    m_master->setName(name);
}

status_t ConfBridge::checkSlot(unsigned slot) const
{
    return slot < m_slots.size() && m_slots[slot] ? SS_SUCCESS : SS_EINVAL;
}

status_t ConfBridge::addPort(MediaPort* port, const std::string& name, unsigned* slotOut)
{
    if (!port)
        return SS_EINVAL;
    const PortInfo& info = port->info();
    const std::string slotName = name.empty() ? info.name : name;
    // Same frame time: port samples x bridge rate == bridge samples x port rate.
    if (info.channelCount != 1 || info.bitsPerSample != 16 || info.clockRate == 0 ||
        std::uint64_t(info.samplesPerFrame) * m_clockRate !=
            std::uint64_t(m_samplesPerFrame) * info.clockRate) {
        media::log(media::LOG_ERROR, SENDER,
                   "Port % (% Hz, % channels, % samples) does not fit the bridge (% Hz, mono, "
                   "% samples)",
                   slotName, info.clockRate, info.channelCount, info.samplesPerFrame, m_clockRate,
                   m_samplesPerFrame);
        return SS_EINVAL;
    }
    auto slot = std::make_unique<Slot>();
    slot->port = port;
    slot->name = slotName;
    slot->clockRate = info.clockRate;
    slot->samplesPerFrame = info.samplesPerFrame;
    slot->portBuffer.assign(info.samplesPerFrame, 0);
    slot->rxBuffer.assign(m_samplesPerFrame, 0);
    slot->txBuffer.assign(m_samplesPerFrame, 0);
    slot->mix.assign(m_samplesPerFrame, 0);
    slot->roundsSinceFrame = STALLED_ROUNDS;
    if (info.clockRate != m_clockRate) {
        const int quality = resampleQuality(m_quality);
        slot->fromPort = std::make_unique<media::Resampler>(info.clockRate, m_clockRate, quality);
        slot->toPort = std::make_unique<media::Resampler>(m_clockRate, info.clockRate, quality);
        if (!slot->fromPort->valid() || !slot->toPort->valid()) {
            media::log(media::LOG_ERROR, SENDER, "No resampler from % Hz to % Hz for port %",
                       info.clockRate, m_clockRate, slotName);
            return SS_EINVAL;
        }
    }
    // Asked before the slot exists, outside the lock (the port's thread takes it to hand a
    // frame over): a frame handed over until then finds no slot and is dropped.
    slot->handsOver = port->setFrameSink(m_link);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (unsigned i = 1; i < m_slots.size(); ++i) {
            if (!m_slots[i]) {
                const bool handsOver = slot->handsOver;
                m_slots[i] = std::move(slot);
                if (slotOut)
                    *slotOut = i;
                media::log(media::LOG_DEBUG, SENDER, "Added port % as slot % (%)", slotName, i,
                           handsOver ? "hands its frames over" : "asked for its frames");
                usageChanged();
                return SS_SUCCESS;
            }
        }
    }
    if (slot->handsOver)
        port->setFrameSink(nullptr);
    media::log(media::LOG_ERROR, SENDER, "No free slot for port %", slotName);
    return SS_ENOMEM;
}

status_t ConfBridge::removePort(unsigned slot)
{
    MediaPort* handingOver = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (slot == MASTER_SLOT || checkSlot(slot) != SS_SUCCESS)
            return SS_EINVAL;
        for (unsigned listener : std::vector<unsigned>(m_slots[slot]->listeners))
            disconnectPort(slot, listener);
        for (unsigned i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i])
                disconnectPort(i, slot);
        }
        media::log(media::LOG_DEBUG, SENDER, "Removed port % from slot %", m_slots[slot]->name,
                   slot);
        if (m_slots[slot]->handsOver)
            handingOver = m_slots[slot]->port;
        m_slots[slot].reset();
        usageChanged();
    }
    // Outside the lock: the port's thread may be waiting for it to hand a frame over.
    if (handingOver)
        handingOver->setFrameSink(nullptr);
    return SS_SUCCESS;
}

status_t ConfBridge::connectPort(unsigned source, unsigned sink)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (checkSlot(source) != SS_SUCCESS || checkSlot(sink) != SS_SUCCESS)
        return SS_EINVAL;
    auto& listeners = m_slots[source]->listeners;
    if (std::find(listeners.begin(), listeners.end(), sink) != listeners.end())
        return SS_SUCCESS;
    listeners.push_back(sink);
    ++m_slots[sink]->transmitterCount;
    updatePacers();
    media::log(media::LOG_DEBUG, SENDER, "Port % (%) transmitting to port % (%)", source,
               m_slots[source]->name, sink, m_slots[sink]->name);
    usageChanged();
    return SS_SUCCESS;
}

status_t ConfBridge::disconnectPort(unsigned source, unsigned sink)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (checkSlot(source) != SS_SUCCESS || checkSlot(sink) != SS_SUCCESS)
        return SS_EINVAL;
    auto& listeners = m_slots[source]->listeners;
    auto it = std::find(listeners.begin(), listeners.end(), sink);
    if (it == listeners.end())
        return SS_SUCCESS;
    listeners.erase(it);
    --m_slots[sink]->transmitterCount;
    updatePacers();
    media::log(media::LOG_DEBUG, SENDER, "Port % (%) stopped transmitting to port % (%)", source,
               m_slots[source]->name, sink, m_slots[sink]->name);
    usageChanged();
    return SS_SUCCESS;
}

status_t ConfBridge::adjustTxLevel(unsigned slot, int adjustment)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (checkSlot(slot) != SS_SUCCESS || adjustment < -128)
        return SS_EINVAL;
    m_slots[slot]->txAdjustment = adjustment;
    return SS_SUCCESS;
}

status_t ConfBridge::adjustRxLevel(unsigned slot, int adjustment)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (checkSlot(slot) != SS_SUCCESS || adjustment < -128)
        return SS_EINVAL;
    m_slots[slot]->rxAdjustment = adjustment;
    return SS_SUCCESS;
}

status_t ConfBridge::getSlotInfo(unsigned slot, SlotInfo& info) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (checkSlot(slot) != SS_SUCCESS)
        return SS_EINVAL;
    const Slot& s = *m_slots[slot];
    info.slot = slot;
    info.name = s.name;
    info.clockRate = s.clockRate;
    info.samplesPerFrame = s.samplesPerFrame;
    info.listeners = s.listeners;
    info.transmitterCount = s.transmitterCount;
    info.txAdjustment = s.txAdjustment;
    info.rxAdjustment = s.rxAdjustment;
    return SS_SUCCESS;
}

std::vector<unsigned> ConfBridge::activeSlots() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<unsigned> slots;
    for (unsigned i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i])
            slots.push_back(i);
    }
    return slots;
}

unsigned ConfBridge::connectionCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    unsigned count = 0;
    for (const auto& slot : m_slots) {
        if (slot)
            count += unsigned(slot->listeners.size());
    }
    return count;
}

bool ConfBridge::inUse() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (unsigned i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i] && (i != MASTER_SLOT || !m_slots[i]->listeners.empty()))
            return true;
    }
    return false;
}

void ConfBridge::setUseObserver(std::function<void()> fn)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_useObserver = std::move(fn);
}

void ConfBridge::usageChanged()
{
    if (m_useObserver)
        m_useObserver();
}

void ConfBridge::forEachConnection(const std::function<void(unsigned, unsigned)>& fn) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (unsigned i = 0; i < m_slots.size(); ++i) {
        if (!m_slots[i])
            continue;
        for (unsigned listener : std::vector<unsigned>(m_slots[i]->listeners))
            fn(i, listener);
    }
}

void ConfBridge::putMaster(const Frame& frame)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Slot& slot = *m_slots[MASTER_SLOT];
    slot.hasRx =
        frame.type == FrameType::Audio && frame.samples && frame.sampleCount >= m_samplesPerFrame;
    slot.heldRx = slot.hasRx;
    if (slot.hasRx) {
        std::copy_n(frame.samples, m_samplesPerFrame, slot.rxBuffer.begin());
        applyLevel(slot.rxBuffer.data(), m_samplesPerFrame, slot.rxAdjustment);
    }
    // The capture of the period whose round just ran (same timestamp, timestamps moving on):
    // the driver puts after it gets, and the next rounds wait for the capture to hand out.
    m_captureAfterRound = m_roundRan && frame.timestamp == m_roundTimestamp &&
                          m_roundTimestamp != m_previousRoundTimestamp;
    m_roundRan = false;
    if (m_handOutPending) {
        sumPerListener();
        handOut();
        slot.hasRx = false;
    }
}

void ConfBridge::runRound(Frame& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::size_t n = m_samplesPerFrame;
    // A round that waited for a capture that did not come hands out what it has.
    if (m_handOutPending)
        handOut();
    gather();
    sumPerListener();
    Slot& master = *m_slots[MASTER_SLOT];
    if (master.mixHasAudio && out.samples) {
        for (std::size_t k = 0; k < n; ++k)
            out.samples[k] = clip(master.mix[k]);
        applyLevel(out.samples, n, master.txAdjustment);
        out.type = FrameType::Audio;
        out.sampleCount = n;
    } else {
        out.type = FrameType::None;
        out.sampleCount = 0;
    }
    m_previousRoundTimestamp = m_roundTimestamp;
    m_roundTimestamp = out.timestamp;
    m_roundRan = true;
    if (m_captureAfterRound) {
        // The capture of this period comes next: the other slots get their sums with it.
        m_handOutPending = true;
        return;
    }
    handOut();
    master.hasRx = false; // the next round needs a fresh capture
}

// Takes a frame from every slot that someone listens to.
void ConfBridge::gather()
{
    const std::size_t n = m_samplesPerFrame;
    for (unsigned i = 1; i < m_slots.size(); ++i) {
        Slot* slot = m_slots[i].get();
        if (!slot)
            continue;
        if (slot->handsOver) {
            // Its frame came (or not) since the last round; the round takes it once.
            if (slot->roundsSinceFrame < STALLED_ROUNDS)
                ++slot->roundsSinceFrame;
            continue;
        }
        slot->hasRx = false;
        slot->heldRx = false;
        if (slot->listeners.empty())
            continue;
        // A port at the bridge's rate fills the slot's receive buffer directly.
        Frame frame;
        frame.samples = slot->fromPort ? slot->portBuffer.data() : slot->rxBuffer.data();
        frame.timestamp = slot->timestamp;
        const status_t status = slot->port->getFrame(frame);
        if (m_slots[i].get() != slot) // the port's code changed the table: drop the frame
            continue;
        slot->timestamp += slot->samplesPerFrame;
        if (status != SS_SUCCESS || frame.type != FrameType::Audio ||
            frame.sampleCount < slot->samplesPerFrame)
            continue;
        if (slot->fromPort)
            slot->fromPort->process(frame.samples, slot->samplesPerFrame, slot->rxBuffer.data(),
                                    unsigned(n));
        else if (frame.samples != slot->rxBuffer.data()) // the port answered its own buffer
            std::copy_n(frame.samples, n, slot->rxBuffer.begin());
        applyLevel(slot->rxBuffer.data(), n, slot->rxAdjustment);
        slot->hasRx = true;
        slot->heldRx = true;
    }
}

// Sums per listener. Only slots that receive audio touch their sum: the first frame is
// copied into it, the others are added (a slot nobody sends to costs nothing).
void ConfBridge::sumPerListener()
{
    const std::size_t n = m_samplesPerFrame;
    for (auto& slot : m_slots) {
        if (slot)
            slot->mixHasAudio = false;
    }
    for (auto& source : m_slots) {
        if (!source || !source->hasRx)
            continue;
        const std::int16_t* in = source->rxBuffer.data();
        for (unsigned listener : source->listeners) {
            Slot* sink = m_slots[listener].get();
            if (!sink)
                continue;
            addToMix(sink->mix.data(), sink->mixHasAudio, in, n);
        }
    }
}

// Hands every slot but 0 its sum, once per round. A slot that nothing sends to gets a frame
// without audio: a port that keeps a stream going on the bridge's clock (an RTP port sends
// silence and its digits) runs whether or not anyone transmits.
void ConfBridge::handOut()
{
    m_handOutPending = false;
    for (unsigned i = 1; i < m_slots.size(); ++i) {
        Slot* slot = m_slots[i].get();
        if (!slot)
            continue;
        // A slot paced by a port that hands its frames over gets them with those frames,
        // unless that port has stalled.
        if (slot->pacer != NO_SLOT && m_slots[slot->pacer]->roundsSinceFrame < STALLED_ROUNDS)
            continue;
        putSum(*slot);
    }
    // A frame handed over counts in one round only.
    for (auto& slot : m_slots) {
        if (slot && slot->handsOver)
            slot->hasRx = false;
    }
}

// Puts the slot its sum (mix, mixHasAudio).
void ConfBridge::putSum(Slot& slot)
{
    const std::size_t n = m_samplesPerFrame;
    Frame frame;
    frame.timestamp = slot.timestamp;
    if (slot.mixHasAudio) {
        std::int16_t* buffer = slot.txBuffer.data();
        for (std::size_t k = 0; k < n; ++k)
            buffer[k] = clip(slot.mix[k]);
        applyLevel(buffer, n, slot.txAdjustment);
        if (slot.toPort) {
            slot.toPort->process(buffer, unsigned(n), slot.portBuffer.data(),
                                 slot.samplesPerFrame);
            buffer = slot.portBuffer.data();
        }
        frame.type = FrameType::Audio;
        frame.samples = buffer;
        frame.sampleCount = slot.samplesPerFrame;
    }
    slot.port->putFrame(frame);
}

// Each slot's pacer: the first slot sending to it whose port hands its frames over.
void ConfBridge::updatePacers()
{
    for (auto& slot : m_slots) {
        if (slot)
            slot->pacer = NO_SLOT;
    }
    for (unsigned i = 1; i < m_slots.size(); ++i) {
        if (!m_slots[i] || !m_slots[i]->handsOver)
            continue;
        for (unsigned listener : m_slots[i]->listeners) {
            Slot* sink = m_slots[listener].get();
            if (sink && listener != MASTER_SLOT && sink->pacer == NO_SLOT)
                sink->pacer = i;
        }
    }
}

// The port's thread. The frame is the slot's for the next round; the slots it paces get
// their sums now: this frame with the latest of every other slot sending to them.
void ConfBridge::takeFrame(MediaPort& from, const Frame& frame)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    unsigned index = 0;
    for (unsigned i = 1; i < m_slots.size() && !index; ++i) {
        if (m_slots[i] && m_slots[i]->port == &from && m_slots[i]->handsOver)
            index = i;
    }
    if (!index)
        return; // not (or no longer) a slot's
    Slot& source = *m_slots[index];
    const std::size_t n = m_samplesPerFrame;
    source.roundsSinceFrame = 0;
    source.timestamp += source.samplesPerFrame;
    const bool audio = frame.type == FrameType::Audio && frame.samples &&
                       frame.sampleCount >= source.samplesPerFrame;
    source.hasRx = audio;
    source.heldRx = audio;
    if (audio) {
        if (source.fromPort)
            source.fromPort->process(frame.samples, source.samplesPerFrame,
                                     source.rxBuffer.data(), unsigned(n));
        else
            std::copy_n(frame.samples, n, source.rxBuffer.begin());
        applyLevel(source.rxBuffer.data(), n, source.rxAdjustment);
    }
    for (unsigned listener : std::vector<unsigned>(source.listeners)) {
        Slot* sink = m_slots[listener].get();
        if (!sink || sink->pacer != index)
            continue;
        sink->mixHasAudio = false;
        for (const auto& other : m_slots) {
            if (!other || !other->heldRx ||
                std::find(other->listeners.begin(), other->listeners.end(), listener) ==
                    other->listeners.end())
                continue;
            const std::int16_t* in = other->rxBuffer.data();
            addToMix(sink->mix.data(), sink->mixHasAudio, in, n);
        }
        putSum(*sink);
    }
}

} // namespace sipstack
