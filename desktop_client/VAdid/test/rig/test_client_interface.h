#pragma once
// The desktop client interface with no client behind it: the real command executor and
// notification queue, and environment slots that do nothing (a test overrides them, for
// example to fail the start as the media engine does). A test pushes notifications through
// notifications() as the client's threads do.

#include <orvy/client_interface.h>

#include <client_basic/manager.h>
#include <client_core/client_configuration.h>

namespace gui_rig {

class TestClientInterface : public morl2_client::desktop::ClientInterface
{
public:
    explicit TestClientInterface(morl2_client::bsc::INotificationQueueCallback* callback)
        // Never used: no environment is built.
        : ClientInterface(callback,
                          morl2_client::core::ClientConfiguration(
                              2, "PC", "1.9.0", 5, 60, "", "", "", "", "", "", "", "", "", "", 50,
                              50, 50, 1, 4, 1, 41000, 100, 20500, 10, false, 1, false, 0, false,
                              false, 1, L""))
    {
    }

    morl2_client::desktop::NotificationInterface<morl2_client::desktop::IdleNotificationSink>&
    notifications()
    {
        return *notificationInterface();
    }

protected:
    morl2_client::bsc::ManagerProvider* createEnvironment() override { return &managers_; }
    void startEnvironment() override {}
    void stopEnvironment() override {}
    void onStarted() override {}
    void onStopping() override {}
    void destroyEnvironment() override {}

private:
    morl2_client::bsc::ManagerProvider managers_;
};

} // namespace gui_rig
