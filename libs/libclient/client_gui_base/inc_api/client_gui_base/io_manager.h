#pragma once
// The I/O manager: the user's door actions. It opens a door (the given extension, or the last
// door when none is given) and switches the light through the server requests of the client
// core, one request per command and never repeated here, and reports each outcome to the GUI.
// It keeps the last door as the call manager announces it on the client event bus ("last door
// changed") and tells the GUI about it.
//
// Threads: `start`, `stop` and the destructor on the owner's controlling thread. `openDoor`
// and `switchLight` from any thread (the command sink's): they only queue and never wait; the
// answer reaches the GUI as a notification. `onEvent` runs on the bus thread and only queues.
// The commands run one after another on the worker "I/O manager", the only thread that reads
// or writes the last door.
//
// Lifetime: the bus handles the removal queued by `stop` later; the manager must outlive that
// removal (the bus is halted before its consumers go).

#include <client_basic/manager.h>
#include <event_bus/i_event_consumer.h>
#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/wait_policy.h>
#include <phone_data_types/phone_data_types.h>

#include <memory>
#include <string>
#include <typeinfo>

namespace event_bus {
class IEventConsumerManager;
}

namespace morl2_client {
namespace core {
class IServerRequests;
}
namespace gui_base {

class INotificationInterface;

// What runs on the I/O manager's worker.
class IIoManagerImpl
{
public:
    virtual ~IIoManagerImpl() = default;
    virtual void openDoorImpl(const phone_data_types::Extension& extension) = 0;
    // Opens the last door; `ok` is true when there was one, whatever the server answered.
    virtual void openLastDoorImpl(bool& ok) = 0;
    virtual void switchLightImpl() = 0;
    virtual void setLastDoorImpl(const phone_data_types::Extension& extension) = 0;
};

class IoManager : public bsc::IManager,
                  public execution::AsyncExecutor<execution::Command<IIoManagerImpl>,
                                                  execution::StandardWaitPolicy, std::shared_ptr>,
                  public IIoManagerImpl,
                  public event_bus::IEventConsumer
{
public:
    static const char* const NAME; // "I/O manager": the executor, its thread and the consumer

    IoManager();
    // Stops the manager first when it still runs.
    ~IoManager() override;

    // The collaborators are not owned and must outlive `stop`. Starts the worker, then
    // subscribes to "last door changed"; a bus that refuses the subscription is a failed check.
    void start(core::IServerRequests* serverInterface, event_bus::IEventConsumerManager* eventBus,
               INotificationInterface* notificationInterface);
    // Unsubscribes, runs the queued commands and ends the worker. Nothing on a manager that
    // is not running.
    void stop();

    // True when the command was queued; false before `start` and after `stop`.
    bool openDoor(const phone_data_types::Extension& extension);
    bool switchLight();

    // bsc::IManager
    const std::type_info& getType() const override;

    // event_bus::IEventConsumer
    std::string name() const override;
    void onEvent(const event_bus::EventPtr& event) override;

protected:
    bool execute(ItemPtr item) override;

    void openDoorImpl(const phone_data_types::Extension& extension) override;
    void openLastDoorImpl(bool& ok) override;
    void switchLightImpl() override;
    void setLastDoorImpl(const phone_data_types::Extension& extension) override;

private:
    // Opens the given door, or the last door for an empty extension; true when the door to
    // open was not empty.
    bool openDoorInternal(const phone_data_types::Extension& extension);

    core::IServerRequests* serverInterface_ = nullptr;
    event_bus::IEventConsumerManager* eventBus_ = nullptr;
    INotificationInterface* notificationInterface_ = nullptr;
    // Worker only; empty: no last door.
    phone_data_types::Extension lastDoor_;
};

} // namespace gui_base
} // namespace morl2_client
