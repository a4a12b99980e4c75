#include <orvy/client_interface.h>

#include <client_core/client_environment.h>

namespace morl2_client {
namespace desktop {

ClientInterface::ClientInterface(bsc::INotificationQueueCallback* callback,
                                 const core::ClientConfiguration& configuration)
    : ClientInterfaceBase(callback)
    , configuration_(configuration)
{
}

ClientInterface::~ClientInterface() = default;

bsc::ManagerProvider* ClientInterface::createEnvironment()
{
    clientEnvironment_ = std::make_unique<core::ClientEnvironment>();
    clientEnvironment_->init("Orvy", configuration_);
    return clientEnvironment_->getManagerProvider();
}

void ClientInterface::startEnvironment()
{
    clientEnvironment_->start();
}

// Stops only what runs: also after a start that failed at any step.
void ClientInterface::stopEnvironment()
{
    if (clientEnvironment_)
        clientEnvironment_->stop();
}

void ClientInterface::onStarted() {}

void ClientInterface::onStopping() {}

void ClientInterface::destroyEnvironment()
{
    if (clientEnvironment_) {
        clientEnvironment_->deinit();
        clientEnvironment_.reset();
    }
}

} // namespace desktop
} // namespace morl2_client
