#pragma once
// The IP camera manager: the user's IP cameras (a name and a stream URL each, with an id that
// this manager gives), listed, added, updated and deleted on the GUI's request. With a
// configuration manager it keeps the list in the section "cameras"; without one (the desktop
// client) the list lives in memory only. Every logout empties it. Starting or stopping a
// camera's observation is only acknowledged: the GUI plays the stream itself.
//
// Threads: `start`, `stop` and the destructor on the owner's controlling thread. The public
// operations from any thread (the command sink's, the bus's, the configuration manager's):
// they only queue and never wait; the answers reach the GUI as notifications. The list is
// read and written only by the worker "IP camera manager".
//
// Stream URLs may carry a user name and password: log lines show them without the user
// information (and without query or fragment).
//
// Lifetime: the bus handles the removal queued by `stop` later; the manager must outlive that
// removal (the bus is halted before its consumers go).

#include <client_gui_base/gui_base_types.h>
#include <client_gui_base/i_config_manager.h>

#include <client_basic/manager.h>
#include <event_bus/i_event_consumer.h>
#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/wait_policy.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace event_bus {
class IEventConsumerManager;
}

namespace morl2_client {
namespace gui_base {

class INotificationInterface;

// What runs on the IP camera manager's worker.
class IIpCameraManagerImpl
{
public:
    virtual ~IIpCameraManagerImpl() = default;
    virtual void reqIpCameraListImpl() = 0;
    virtual void addIpCameraImpl(const std::string& name, const std::string& url,
                                 const bool& save) = 0;
    virtual void setIpCameraImpl(const IpCamera& camera, const bool& save) = 0;
    virtual void deleteIpCameraImpl(const unsigned int& id, const bool& save) = 0;
    virtual void startIpCameraObservationImpl(const IpCamera& camera) = 0;
    virtual void stopIpCameraObservationImpl(const IpCamera& camera) = 0;
    virtual void loadConfigImpl() = 0;
    virtual void saveConfigImpl() = 0;
    virtual void clearIpCamerasImpl() = 0;
};

class IpCameraManager
    : public bsc::IManager,
      public execution::AsyncExecutor<execution::Command<IIpCameraManagerImpl>,
                                      execution::StandardWaitPolicy, std::shared_ptr>,
      public IIpCameraManagerImpl,
      public event_bus::IEventConsumer,
      public IConfigurationConsumer
{
public:
    static const char* const NAME;          // "IP camera manager": the executor and its thread
    static const char* const CONSUMER_NAME; // "IpCameraManager"

    IpCameraManager();
    // Stops the manager first when it still runs.
    ~IpCameraManager() override;

    // The collaborators are not owned and must outlive `stop`; `configManager` may be null
    // (no store). Starts the worker, registers with the configuration manager when there is
    // one, then subscribes to "logged out"; a bus that refuses is a failed check.
    void start(INotificationInterface* notifications, IConfigManager* configManager,
               event_bus::IEventConsumerManager* eventBus);
    // Unregisters from the configuration manager and the bus, runs the queued commands and
    // ends the worker. Nothing on a manager that is not running.
    void stop();

    // Each queues its work; false when the manager does not run (nothing happens then).
    bool reqIpCameraList();
    bool addIpCamera(const std::string& name, const std::string& url, const bool& save);
    bool setIpCamera(const IpCamera& camera, const bool& save);
    bool deleteIpCamera(const unsigned int& id, const bool& save);
    bool startIpCameraObservation(const IpCamera& camera);
    bool stopIpCameraObservation(const IpCamera& camera);

    // IConfigurationConsumer: queue the load or save of the section.
    void saveConfig() override;
    void loadConfig() override;

    // bsc::IManager
    const std::type_info& getType() const override;

    // event_bus::IEventConsumer
    std::string name() const override;
    void onEvent(const event_bus::EventPtr& event) override;

    // `url` as log lines show it: without user information, query or fragment, escaped.
    static std::string urlForLog(const std::string& url);

protected:
    bool execute(ItemPtr item) override;
    // A save that a change queued while the manager stopped (the queue refuses it then) is
    // made here, on the worker, once the queue is done.
    void onStopping() override;

    void reqIpCameraListImpl() override;
    void addIpCameraImpl(const std::string& name, const std::string& url,
                         const bool& save) override;
    void setIpCameraImpl(const IpCamera& camera, const bool& save) override;
    void deleteIpCameraImpl(const unsigned int& id, const bool& save) override;
    void startIpCameraObservationImpl(const IpCamera& camera) override;
    void stopIpCameraObservationImpl(const IpCamera& camera) override;
    void loadConfigImpl() override;
    void saveConfigImpl() override;
    void clearIpCamerasImpl() override;

private:
    void queueSave();

    INotificationInterface* notifications_ = nullptr;
    IConfigManager* configManager_ = nullptr;
    event_bus::IEventConsumerManager* eventBus_ = nullptr;
    // Worker only; in the order of adding.
    std::vector<IpCamera> ipCameras_;
    // Worker only: a change asked to be saved and no save has run since.
    bool savePending_ = false;
};

} // namespace gui_base
} // namespace morl2_client
