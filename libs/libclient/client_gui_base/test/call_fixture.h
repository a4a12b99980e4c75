#pragma once
// What the tests of calls share: one journal of everything a call did, in order, written by a
// recording owner, a recording GUI sink behind the real notification queue and a consumer of
// the real client event bus; the kinds' fakes write into the same journal.
//
// Journal entries: "owner.<report>(<args>)", "gui.<notification>(<args>)",
// "bus.<event name>(<fields>)" and whatever the fakes of a test add. Waits are bounded and
// woken by each new entry: nothing depends on how fast the machine runs.

#include <client_gui_base/call.h>
#include <client_gui_base/call_events.h>
#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/notification_interface.h>

#include <client_basic/notification_queue.h>
#include <event_bus/event_bus.h>
#include <event_bus/i_event_consumer.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace call_test {

namespace core = morl2_client::core;
namespace gui_base = morl2_client::gui_base;
namespace bsc = morl2_client::bsc;

using Entries = std::vector<std::string>;

class Journal
{
public:
    void add(const std::string& entry)
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            entries_.push_back(entry);
        }
        changed_.notify_all();
    }

    Entries entries() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_;
    }

    // The entries that start with `prefix` ("owner.", "gui.", "bus.", "media." ...), in order.
    Entries with(const std::string& prefix) const
    {
        Entries out;
        for (const std::string& e : entries())
            if (e.compare(0, prefix.size(), prefix) == 0)
                out.push_back(e);
        return out;
    }

    // Waits until `done` holds for the entries (at most `bound`, a limit only a hang reaches).
    bool waitFor(const std::function<bool(const Entries&)>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(30)) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return done(entries_); });
    }

    bool waitForEntry(const std::string& entry,
                      std::chrono::milliseconds bound = std::chrono::seconds(30)) const
    {
        return waitFor(
            [&](const Entries& es) { return std::find(es.begin(), es.end(), entry) != es.end(); },
            bound);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Entries entries_;
};

// The call manager's side: every report becomes an entry.
class RecordingOwner : public gui_base::ICallStatus
{
public:
    explicit RecordingOwner(Journal& journal)
        : journal_(journal)
    {
    }

    void callConnectedEntered(const core::CallId& id) override
    {
        journal_.add("owner.callConnectedEntered(" + id.get() + ")");
    }
    void callConnectedExited(const core::CallId& id) override
    {
        journal_.add("owner.callConnectedExited(" + id.get() + ")");
    }
    void callEnded(const core::CallId& id) override
    {
        journal_.add("owner.callEnded(" + id.get() + ")");
    }
    void callStateChanged(const core::CallId& id, const core::CallState& state) override
    {
        journal_.add("owner.callStateChanged(" + id.get() + ", " + state.toString() + ")");
    }
    void callIdChanged(const core::CallId& oldId, const core::CallId& newId) override
    {
        journal_.add("owner.callIdChanged(" + oldId.get() + ", " + newId.get() + ")");
    }

private:
    Journal& journal_;
};

// The GUI's side: the real gui_base notification interface over a real queue; each
// notification runs on this sink as soon as it is queued (on the sending thread).
class RecordingGui : public bsc::INotificationQueueCallback, public gui_base::IdleNotificationSink
{
public:
    explicit RecordingGui(Journal& journal)
        : journal_(journal)
    {
    }

    gui_base::INotificationInterface& notifications() { return notifications_; }

    void notificationAvailable() override { container_.getDequeuer().pop()->execute(*this); }
    // Notifications queued and not yet run.
    std::size_t pending() { return container_.getDequeuer().size(); }

    void notifyCallStateImpl(const core::CallId& id, const phone_data_types::Extension& ext,
                             core::CallState state,
                             phone_data_types::CallDirection::Value direction,
                             core::CallType type, const core::CallPartnerDisplayName& name,
                             const std::string& contactId) override
    {
        journal_.add("gui.notifyCallState(" + id.get() + ", " + ext.get() + ", " +
                     state.toString() + ", " + std::to_string(direction) + ", " +
                     type.toString() + ", " + name.get() + ", " + contactId + ")");
    }
    void notifyCallIdChangedImpl(const core::CallId& oldId, const core::CallId& newId) override
    {
        journal_.add("gui.notifyCallIdChanged(" + oldId.get() + ", " + newId.get() + ")");
    }
    void notifyRetrieveCallImpl(const core::NotificationStatus& status,
                                const core::CallId& id) override
    {
        journal_.add("gui.notifyRetrieveCall(" + status.toString() + ", " + id.get() + ")");
    }

private:
    Journal& journal_;
    bsc::NotificationQueueContainer<gui_base::IdleNotificationSink> container_{this};
    gui_base::NotificationInterface<gui_base::IdleNotificationSink> notifications_{&container_};
};

// The real client event bus with a consumer of the two call events.
class RecordingBus : public event_bus::IEventConsumer
{
public:
    explicit RecordingBus(Journal& journal)
        : journal_(journal)
    {
        bus_.start();
        bus_.addConsumer(this, {gui_base::events::CALL_STATE_CHANGED,
                                gui_base::events::CALL_ID_CHANGED});
    }
    ~RecordingBus() override
    {
        bus_.removeConsumer(this);
        bus_.halt();
    }

    event_bus::IEventAcceptor& acceptor() { return bus_; }

    std::string name() const override { return "call test"; }
    void onEvent(const event_bus::EventPtr& event) override
    {
        std::string fields;
        if (const auto* s = dynamic_cast<const morl2_client::CallStateChangedData*>(event->data())) {
            fields = s->callId->valueRef() + ", " + s->remoteExtension->valueRef() + ", " +
                     core::CallState(static_cast<std::uint32_t>(s->callState->valueRef())).toString() +
                     ", " + std::to_string(s->callDirection->valueRef()) + ", " +
                     core::CallType(static_cast<std::uint32_t>(s->callType->valueRef())).toString();
        } else if (const auto* c =
                       dynamic_cast<const morl2_client::CallIdChangedData*>(event->data())) {
            fields = c->oldCallId->valueRef() + ", " + c->newCallId->valueRef();
        }
        journal_.add("bus." + event->name() + "(" + fields + ")");
    }

private:
    Journal& journal_;
    event_bus::EventBus bus_{"Client event bus"};
};

// The three listeners of a call, over one journal.
struct CallListeners
{
    Journal journal;
    RecordingOwner owner{journal};
    RecordingGui gui{journal};
    RecordingBus bus{journal};
};

// Short fixed delays, so that the tests see every path end quickly; still long enough that a
// declined call's pending DeclinedEndedEvent is visibly pending.
inline gui_base::CallTimings shortTimings()
{
    gui_base::CallTimings t;
    t.declinedMs = 50;
    t.sipFinishingMs = 20;
    t.finishingMs = 1;
    t.storeyAutoEndMs = 50;
    return t;
}

} // namespace call_test
