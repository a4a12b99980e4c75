#pragma once
// What the call manager's tests share: the real manager with the real calls, bus and gui_base
// notification interface, over fakes of the media facade, audio and video managers, server,
// phone book, screen wake and MQTT connector, all writing into one journal. Log lines of the
// client library go into the journal too ("log.<LEVEL>(<message>)").

#include "call_fakes.h"
#include "call_fixture.h"
#include "fake_media.h"

#include <client_gui_base/call_events.h>
#include <client_gui_base/call_manager.h>
#include <client_gui_base/i_phone_book_manager.h>
#include <client_gui_base/i_screen_wake.h>

#include <client_basic/client_log.h>
#include <client_core/i_mqtt_connector.h>
#include <client_core_testing/recording_notifications.h>
#include <log/log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace call_manager_test {

using namespace call_test;

// Every line of the client library's module, into the journal.
class JournalLog
{
public:
    explicit JournalLog(Journal& journal)
        : journal_(journal)
    {
        auto output = std::make_unique<Output>(*this);
        output_ = output.get();
        logging::Logger::getInstance().addLogger(std::move(output));
    }
    ~JournalLog() { logging::Logger::getInstance().removeLogger(output_); }
    JournalLog(const JournalLog&) = delete;
    JournalLog& operator=(const JournalLog&) = delete;

private:
    class Output : public logging::ILogger
    {
    public:
        explicit Output(JournalLog& owner)
            : owner_(owner)
        {
        }
        void writeMessage(logging::logLvl_t level, const std::string&, int, const std::string&,
                          const std::string&, const std::string& compName,
                          const std::string& message) override
        {
            if (compName != "CLT_LIB")
                return;
            owner_.journal_.add("log." + logging::getLvlName(level) + "(" + message + ")");
        }
        bool isAsyncSignalSafe() const override { return false; }

    private:
        JournalLog& owner_;
    };

    Journal& journal_;
    Output* output_ = nullptr;
};

// The GUI's side, with the notifications of the call manager.
class Gui : public RecordingGui
{
public:
    explicit Gui(Journal& journal)
        : RecordingGui(journal)
        , journal_(journal)
    {
    }

    void notifyCallActivityImpl(bool active) override
    {
        journal_.add(std::string("gui.notifyCallActivity(") + (active ? "true" : "false") + ")");
    }
    void notifyPutCallOnHoldImpl(const core::NotificationStatus& status,
                                 const core::CallId& id) override
    {
        journal_.add("gui.notifyPutCallOnHold(" + status.toString() + ", " + id.get() + ")");
    }
    void notifyReqCallForwardingImpl(const core::NotificationStatus& status,
                                     const gui_base::CallForwardingSettings& settings) override
    {
        journal_.add("gui.notifyReqCallForwarding(" + status.toString() + ", " +
                     settings.targetExtension + ", " + (settings.enabled ? "on" : "off") + ")");
    }
    void notifyEnableCallForwardingImpl(const core::NotificationStatus& status) override
    {
        journal_.add("gui.notifyEnableCallForwarding(" + status.toString() + ")");
    }
    void notifyReenableCallForwardingImpl(const core::NotificationStatus& status) override
    {
        journal_.add("gui.notifyReenableCallForwarding(" + status.toString() + ")");
    }
    void notifyCallStartFailedImpl(const core::CallStartFailedReason& reason) override
    {
        journal_.add("gui.notifyCallStartFailed(" + reason.toString() + ")");
    }

private:
    Journal& journal_;
};

// The real client event bus; the call manager's events become journal entries.
class Bus : public event_bus::IEventConsumer
{
public:
    explicit Bus(Journal& journal)
        : journal_(journal)
    {
        bus_.start();
        bus_.addConsumer(this, {gui_base::events::CALL_STATE_CHANGED,
                                gui_base::events::LAST_DOOR_CHANGED,
                                gui_base::events::OBSERVATION_UPGRADE_INCOMING});
    }
    ~Bus() override { halt(); }

    // Ends the bus: no job of it touches a consumer afterwards (it keeps their pointers).
    void halt()
    {
        if (halted_)
            return;
        halted_ = true;
        bus_.removeConsumer(this);
        bus_.halt();
    }

    event_bus::EventBus& bus() { return bus_; }

    std::string name() const override { return "call manager test"; }
    void onEvent(const event_bus::EventPtr& event) override
    {
        std::string fields;
        if (const auto* s = dynamic_cast<const morl2_client::CallStateChangedData*>(event->data()))
            fields = s->callId->valueRef() + ", " +
                     core::CallState(static_cast<std::uint32_t>(s->callState->valueRef()))
                         .toString();
        else if (const auto* d =
                     dynamic_cast<const morl2_client::LastDoorChangedData*>(event->data()))
            fields = d->extension->valueRef();
        else if (const auto* o = dynamic_cast<const morl2_client::ObservationUpgradeIncomingData*>(
                     event->data()))
            fields = o->observationId->valueRef() + ", " + o->callId->valueRef();
        journal_.add("bus." + event->name() + "(" + fields + ")");
    }

private:
    Journal& journal_;
    event_bus::EventBus bus_{"Client event bus"};
    bool halted_ = false;
};

// The server: contacts by number; a number in `silent` is never answered.
class Server : public FakeServer
{
public:
    explicit Server(Journal& journal)
        : FakeServer(journal)
        , journal_(journal)
    {
    }

    std::map<std::string, std::string> contacts;
    std::set<std::string> silent;
    // Runs inside startCall, on the call's machine thread, before the server's answer.
    std::function<void()> duringStart;

    void startCall(const DeviceId& caller, const Extension& callee, core::CallId& callId,
                   Statuscode& status) override
    {
        if (duringStart)
            duringStart();
        FakeServer::startCall(caller, callee, callId, status);
    }

    core::ContactLookupPtr findContactQueued(const std::string& number) override
    {
        journal_.add("server.findContactQueued(" + number + ")");
        auto lookup = std::make_shared<core::ContactLookup>();
        if (silent.count(number) != 0) {
            unanswered_.push_back(lookup);
            return lookup;
        }
        const auto found = contacts.find(number);
        lookup->complete(found != contacts.end(),
                         found != contacts.end() ? found->second : std::string());
        return lookup;
    }

private:
    Journal& journal_;
    std::vector<core::ContactLookupPtr> unanswered_;
};

class PhoneBook : public gui_base::IPhoneBookManager
{
public:
    using Contact = phonebook_data_types::PhonebookContact;
    using Type = phonebook_data_types::PhonebookContactType;

    // By call number: name and type. Empty: no phone book at all.
    struct Entry
    {
        std::string firstName;
        std::string lastName;
        Type::Value type;
        std::string id;
    };
    std::map<std::string, Entry> entries;

    void reqPhoneBookContactList() override {}
    void getPhoneBookContacts(std::vector<Contact>&, bool&) override {}
    void getDisplayNameByCallnumber(const std::string& number, std::string& name,
                                    bool& found) override
    {
        const auto e = entries.find(kvoMedia::removeNumberSeparators(number));
        found = e != entries.end();
        if (found)
            name = e->second.firstName + " " + e->second.lastName;
    }
    void findContactByCallnumber(const std::string& number, Contact& contact, bool& present,
                                 bool& found) override
    {
        present = !entries.empty();
        const auto e = entries.find(kvoMedia::removeNumberSeparators(number));
        found = e != entries.end();
        if (found)
            contact = Contact(e->second.firstName, e->second.lastName, "", e->second.type, 3,
                              e->second.id);
    }
    void clearPhoneBook() override {}
    void addPhoneBookContact(const Contact&) override {}
    void setPhoneBookContact(const Contact&) override {}
    void deletePhoneBookContact(const Contact&) override {}
    void reqPhoneBookContactByCallnumber(const phone_data_types::Extension&) override {}
};

class ScreenWake : public gui_base::IScreenWake
{
public:
    explicit ScreenWake(Journal& journal)
        : journal_(journal)
    {
    }
    void wake() override { journal_.add("screen.wake()"); }

private:
    Journal& journal_;
};

// The MQTT connector: records subscriptions and keeps the handler; a test delivers messages
// on a thread of its own, as the connector does.
class Mqtt : public core::IMqttConnector
{
public:
    explicit Mqtt(Journal& journal)
        : journal_(journal)
    {
    }

    bool subscribeResult = true;

    void subscribe(const std::string& topic, const types::Uri& path, bool temporary,
                   const MessageHandler& handler, bool& result) override
    {
        journal_.add("mqtt.subscribe(" + topic + ", " + path.toString(false) + ", " +
                     (temporary ? "temporary" : "kept") + ")");
        std::lock_guard<std::mutex> guard(mutex_);
        handler_ = handler;
        result = subscribeResult;
    }
    void unsubscribe(const std::string&, const types::Uri&, bool& result) override
    {
        result = true;
    }
    void unsubscribeTemporaries(bool& result) override { result = true; }

    // Hands one message to the handler on a connector thread and waits for the handler.
    void deliver(const std::string& callId, const std::string& payload)
    {
        MessageHandler handler;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            handler = handler_;
        }
        ASSERT_TRUE(handler) << "nothing subscribed";
        std::multimap<std::string, std::string> values;
        if (!callId.empty())
            values.emplace("callId", callId);
        std::thread connector(
            [&] { handler(values, std::vector<std::uint8_t>(payload.begin(), payload.end())); });
        connector.join();
    }

private:
    Journal& journal_;
    std::mutex mutex_;
    MessageHandler handler_;
};

// The media facade; `duringStart` runs inside a successful startCall, on the caller's thread
// (the call's machine), before the call has taken the new id.
class Media : public RecordingMedia
{
public:
    using RecordingMedia::RecordingMedia;

    std::function<void(const kvoMedia::KvoCall&)> duringStart;

    bool startCall(const kvoMedia::KvoAccount& account, const kvoMedia::KvoSipUri& remoteUri,
                   std::int32_t callType, bool intercom, kvoMedia::KvoCall& call) override
    {
        const bool ok = RecordingMedia::startCall(account, remoteUri, callType, intercom, call);
        if (ok && duringStart)
            duringStart(call);
        return ok;
    }
};

inline kvoMedia::KvoCall mediaCall(const std::string& id, std::int32_t type,
                                   const std::string& remote,
                                   std::int32_t state = kvoMedia::KVO_RINGING,
                                   std::int32_t reason = 0)
{
    kvoMedia::KvoCall call;
    call.sipCallId = id;
    call.callType = type;
    call.remoteUri = kvoMedia::KvoSipUri(remote, "127.0.0.1");
    call.state = state;
    call.reason = reason;
    return call;
}

// The GUI's entry of a call state, as the recording GUI writes it.
inline std::string guiState(const std::string& id, const std::string& remote,
                            const std::string& state, int direction, const std::string& type,
                            const std::string& name, const std::string& contactId = "0")
{
    return "gui.notifyCallState(" + id + ", " + remote + ", " + state + ", " +
           std::to_string(direction) + ", " + type + ", " + name + ", " + contactId + ")";
}

// How the manager is set up for one test.
struct RigSetup
{
    unsigned maxVisible = 1;
    unsigned maxInvisible = 0;
    int ctiMode = 0;
    bool allowObservation = true;
    bool manPictureStore = true;
    std::chrono::milliseconds lookupBound{30000};
    std::chrono::milliseconds parkTime{30000};
    std::size_t parkCapacity = 16;
    // The calls whose machine does not start (their run throws), by call id.
    std::function<bool(const std::string&)> runFails;
};

// The manager, whose calls' machines fail to start where the setup says so.
class RigManager : public gui_base::CallManager
{
public:
    RigManager(const RigSetup& setup, const gui_base::CallManager::Knobs& knobs)
        : CallManager(false, 0, setup.maxVisible, setup.maxInvisible, knobs)
        , runFails_(setup.runFails)
    {
    }

protected:
    void runCall(gui_base::Call& call) override
    {
        if (runFails_ && runFails_(call.getCallId().get()))
            throw std::runtime_error("no thread for the machine");
        CallManager::runCall(call);
    }

private:
    const std::function<bool(const std::string&)> runFails_;
};

struct Rig
{
    explicit Rig(const RigSetup& s = RigSetup())
        : setup(s)
    {
        gui_base::CallManager::Knobs knobs;
        knobs.callTimings = shortTimings();
        knobs.lookupBound = setup.lookupBound;
        knobs.parkTime = setup.parkTime;
        knobs.parkCapacity = setup.parkCapacity;
        knobs.screenWake = &wake;
        knobs.unregisterSettle = std::chrono::milliseconds(0);
        manager = std::make_unique<RigManager>(setup, knobs);
    }
    ~Rig()
    {
        manager->stop();
        // The bus keeps the manager's registration: it ends before the manager goes.
        bus.halt();
        manager.reset();
        // What happened, for the reader of a failure.
        if (::testing::Test::HasFailure())
            for (const auto& entry : journal.entries())
                std::cerr << "  journal: " << entry << "\n";
    }

    // Starts the manager, logs the SIP account "101" in at 127.0.0.1:5060 and sets the call
    // configuration.
    void start()
    {
        manager->start(media, &server, video, audio, mqtt, bus.bus(), bus.bus(), phoneBook,
                       coreNotifications, gui.notifications());
        types::CompactUuid endpoint;
        endpoint.fromString("12345678-9abc-def0-1234-56789abcdef0",
                            types::CompactUuid::HEX_DASHED);
        ASSERT_TRUE(manager->setCallConfiguration(setup.ctiMode, endpoint, types::CompactUuid(),
                                                  false, setup.allowObservation,
                                                  setup.manPictureStore));
        bool loggedIn = false;
        ASSERT_TRUE(manager->login("101", "101", "secret",
                                   network::IpAddress("127.0.0.1", network::IpAddress::IPV4),
                                   network::Port(5060), 3600, loggedIn));
    }

    // Every job queued on the manager before now has run.
    void barrier()
    {
        bool queued = false;
        manager->callSelectedExtension(queued);
        ASSERT_TRUE(queued);
    }

    bool waitFor(const std::string& entry) { return journal.waitForEntry(entry); }

    // Entries of `prefix` that hold `part`.
    std::size_t count(const std::string& prefix, const std::string& part) const
    {
        return countIn(journal.entries(), prefix, part);
    }
    // The same within given entries (inside a journal wait, which holds the journal's lock).
    static std::size_t countIn(const Entries& entries, const std::string& prefix,
                               const std::string& part)
    {
        std::size_t n = 0;
        for (const auto& e : entries)
            n += e.compare(0, prefix.size(), prefix) == 0 && e.find(part) != std::string::npos
                     ? 1
                     : 0;
        return n;
    }

    // The first position of an entry, or the end.
    std::size_t position(const std::string& entry) const
    {
        const Entries all = journal.entries();
        return static_cast<std::size_t>(std::find(all.begin(), all.end(), entry) - all.begin());
    }

    // An incoming door call from `remote` that rings as the active call.
    void ringingDoorCall(const std::string& id, const std::string& remote)
    {
        manager->onIncomingCall(mediaCall(id, kvoMedia::KvoCall::KVO_DOOR_CALL, remote));
        ASSERT_TRUE(waitFor(guiState(id, remote, "CS_LOCAL_RINGING", 0, "KVO_DOOR_CALL", remote)));
    }
    // Accepts it and has the media layer report it connected.
    void connect(const std::string& id, std::int32_t type, const std::string& remote)
    {
        const std::size_t counted = count("log.DEBUG", "Number of connected calls");
        manager->acceptCall(core::CallId(id));
        manager->onCallStateChanged(mediaCall(id, type, remote, kvoMedia::KVO_CONNECTED));
        ASSERT_TRUE(journal.waitFor([&](const Entries& es) {
            for (const auto& e : es)
                if (e.find("gui.notifyCallState(" + id + ", " + remote + ", CS_CONNECTED") == 0)
                    return true;
            return false;
        }));
        // The manager has counted it.
        ASSERT_TRUE(journal.waitFor([&](const Entries& es) {
            return countIn(es, "log.DEBUG", "Number of connected calls") > counted;
        }));
    }

    const RigSetup setup;
    Journal journal;
    log_testing::LogCapture capture{morl2_client::getLogChannel()};
    JournalLog log{journal};
    Gui gui{journal};
    Bus bus{journal};
    int element = 0;
    Media media{journal};
    FakeAudio audio{journal};
    FakeVideo video{journal, &element};
    Server server{journal};
    PhoneBook phoneBook;
    ScreenWake wake{journal};
    Mqtt mqtt{journal};
    client_core_testing::RecordingNotifications coreNotifications;
    // Destroyed first: its calls use everything above.
    std::unique_ptr<gui_base::CallManager> manager;
};

} // namespace call_manager_test
