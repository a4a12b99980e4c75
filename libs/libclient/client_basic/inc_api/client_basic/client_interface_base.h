#pragma once
// The client interface: the one object through which the GUI drives the client. It owns both
// directions of traffic between GUI and client:
// - commands: the command interface packs each call into a command and queues it on the
//   command executor ("CommandExecutor"), whose worker runs it against the command sink;
// - notifications: the notification interface packs each call into a command over the GUI's
//   notification sink and pushes it into the notification queue, which tells the GUI through
//   its callback; the GUI pops and runs one notification per callback on its own thread.
// A derived class supplies the environments that the command sink reaches and that push the
// notifications: create, start, stop and destroy.
//
// Threads: start, stop, the destructor, getCommandInterface and getNotificationDequeuer run on
// the GUI thread. Commands are accepted while the command executor runs, notifications from
// the start until stop, after the environments have been stopped, deletes the queue.
//
// A failed start tears down what it has built: the command executor is stopped, the
// environments are stopped and destroyed, the object is KVO_STOPPED again and the exception
// goes on to the caller. The command and notification interfaces stay (the command interface
// refuses with "Cannot enqueue command: Not running!"); a later start replaces them.

#include <client_basic/client_log.h>
#include <client_basic/command_executor.h>
#include <client_basic/manager.h>
#include <client_basic/notification_queue.h>
#include <client_basic/stateful.h>

#include <basic/sprintf.h>

#include <exception>
#include <memory>

namespace morl2_client {
namespace bsc {

template <typename CommandInterface, typename CommandSink, typename NotificationInterface,
          typename NotificationSink>
class ClientInterfaceBase : public Stateful
{
public:
    // `callback` (the GUI object) is not owned and must outlive the client interface.
    explicit ClientInterfaceBase(INotificationQueueCallback* callback)
        : callback_(callback)
    {
    }

    // Ends the process unless the object is stopped.
    ~ClientInterfaceBase() override
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Destroying ClientInterface!");
        KVO_CHECK(State::KVO_STOPPED == getState(), "ClientInterfaceBase wasn't stopped!");
        releaseAll();
    }

    void start()
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Starting ClientInterface!");
        if (getState() != State::KVO_STOPPED) {
            onStartResult(true);
            throw Exception("Cannot start ClientInterface: It's not stopped!");
        }
        setState(State::KVO_STARTING);
        try {
            releaseAll();
            commandSink_ = std::make_unique<CommandSink>(createEnvironment());
            commandExecutor_ = std::make_unique<CommandExecutor<CommandSink>>(
                *commandSink_, "CommandExecutor", false);
            commandInterface_ = std::make_unique<CommandInterface>(commandExecutor_.get());
            notificationQueueContainer_ =
                std::make_unique<NotificationQueueContainer<NotificationSink>>(callback_);
            notificationInterface_ =
                std::make_unique<NotificationInterface>(notificationQueueContainer_.get());
            startEnvironment();
            commandExecutor_->start();
            onStarted();
            setState(State::KVO_STARTED);
        } catch (...) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Could not start!");
            tearDownFailedStart();
            setState(State::KVO_STOPPED);
            onStartResult(true);
            throw;
        }
        onStartResult(false);
        KVO_LOG(getLogChannel(), logging::DEBUG, "Started ClientInterface!");
    }

    // Commands already queued run before the environments stop; notifications still queued
    // are released unrun with the queue, and none is queued once the stop has begun.
    void stop()
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Stopping ClientInterface!");
        if (getState() != State::KVO_STARTED)
            throw Exception("Cannot stop ClientInterface: It's not running!");
        notificationQueueContainer_->close();
        onStopping();
        setState(State::KVO_STOPPING);
        commandExecutor_->stop();
        stopEnvironment();
        notificationInterface_.reset();
        notificationQueueContainer_.reset();
        commandInterface_.reset();
        destroyEnvironment();
        setState(State::KVO_STOPPED);
        KVO_LOG(getLogChannel(), logging::DEBUG, "Stopped ClientInterface!");
    }

    // The command interface of the running client. Without one (before start, after stop) the
    // caller is refused as a command would be.
    CommandInterface& getCommandInterface()
    {
        if (!commandInterface_)
            throw Exception("Cannot enqueue command: Not running!");
        return *commandInterface_;
    }

    // The queue that the GUI pops, once per notificationAvailable. It exists from start until
    // stop; asking for it outside that time ends the process.
    INotificationDequeuer<NotificationSink>& getNotificationDequeuer()
    {
        KVO_CHECK_VALID_POINTER(notificationQueueContainer_.get(),
                                "No notification queue: the client interface is not running!");
        return notificationQueueContainer_->getDequeuer();
    }

protected:
    // Builds the environments; returns the manager provider from which the command sink is
    // built.
    virtual ManagerProvider* createEnvironment() = 0;
    virtual void startEnvironment() = 0;
    // Also called after a failed start, whatever step failed: stops only what runs.
    virtual void stopEnvironment() = 0;
    virtual void onStarted() = 0;
    virtual void onStopping() = 0;
    // Also called after a failed start, whatever step failed: destroys only what exists.
    virtual void destroyEnvironment() = 0;
    // After every start: true when it failed.
    virtual void onStartResult(bool /*failed*/) {}

    NotificationInterface* notificationInterface() const { return notificationInterface_.get(); }

private:
    void tearDownFailedStart()
    {
        if (commandExecutor_ && commandExecutor_->getState() == State::KVO_STARTED)
            guarded("stop the command executor", [this] { commandExecutor_->stop(); });
        guarded("stop the environment", [this] { stopEnvironment(); });
        guarded("destroy the environment", [this] { destroyEnvironment(); });
    }

    template <typename Step>
    void guarded(const char* what, Step step)
    {
        try {
            step();
        } catch (const std::exception& e) {
            KVO_LOG(getLogChannel(), logging::ERROR, "After the failed start: could not %: %", what,
                    e.what());
        } catch (...) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "After the failed start: could not %: unknown exception", what);
        }
    }

    // In the order of their dependence: what uses a member goes before it.
    void releaseAll()
    {
        notificationInterface_.reset();
        notificationQueueContainer_.reset();
        commandInterface_.reset();
        commandExecutor_.reset();
        commandSink_.reset();
    }

    INotificationQueueCallback* callback_;
    std::unique_ptr<CommandSink> commandSink_;
    std::unique_ptr<CommandExecutor<CommandSink>> commandExecutor_;
    std::unique_ptr<CommandInterface> commandInterface_;
    std::unique_ptr<NotificationQueueContainer<NotificationSink>> notificationQueueContainer_;
    std::unique_ptr<NotificationInterface> notificationInterface_;
};

} // namespace bsc
} // namespace morl2_client
