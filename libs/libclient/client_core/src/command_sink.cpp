/*
 * Turns commands into calls on the login manager or the server interface, each found by type
 * through the manager provider given at construction. Each command logs itself, fetches its
 * manager, checks that one was found and forwards its arguments. No command keeps any state
 * between calls.
 */
#include <client_core/command_sink.h>

#include <client_core/client_log.h>
#include <client_core/login_manager.h>
#include <client_core/server_interface.h>

#include <basic/sprintf.h>
#include <client_basic/manager.h>

namespace morl2_client {
namespace core {

namespace {

// Each command is logged by name only: the login data carry a password.
void logCommand(const char* command)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Command: %.", command);
}

} // namespace

// The provider is stored as a raw pointer and the default destructor does not free it, so it must
// outlive this sink. ClientEnvironment registers the login manager and the server interface in its
// provider.
CommandSink::CommandSink(bsc::ManagerProvider* managerProvider)
    : managerProvider_(managerProvider)
{}

CommandSink::~CommandSink() = default;

// Defined only in this file, so only these commands use it. It returns whatever the provider holds
// for T, and each caller treats null as an error through KVO_CHECK.
template <typename T>
T* CommandSink::getManager()
{
    return managerProvider_->getManager<T>();
}

// ---- login manager ------------------------------------------------------------------------

void CommandSink::logout(bool clearLoginData)
{
    logCommand(clearLoginData ? "logout, clearing the login data" : "logout");
    auto* loginManager = getManager<LoginManager>();
    KVO_CHECK(loginManager, "No LoginManager!");
    loginManager->logout(clearLoginData, false, false);
}

void CommandSink::requestSavedLoginData()
{
    logCommand("request saved login data");
    auto* loginManager = getManager<LoginManager>();
    KVO_CHECK(loginManager, "No LoginManager!");
    loginManager->requestSavedLoginData();
}

void CommandSink::updateLoginData(const LoginData& loginData)
{
    logCommand("update login data");
    auto* loginManager = getManager<LoginManager>();
    KVO_CHECK(loginManager, "No LoginManager!");
    loginManager->updateLoginData(loginData, false, "");
}

// None of these arguments is logged, the password included; they reach the login manager
// unchanged.
void CommandSink::setLoginData(const std::string& server, const std::string& userName,
                               const std::string& password, bool passwordHashed,
                               bool ignoreAccountInUse, bool autoLogin)
{
    logCommand("set login data");
    auto* loginManager = getManager<LoginManager>();
    KVO_CHECK(loginManager, "No LoginManager!");
    loginManager->setLoginData(server, userName, password, passwordHashed, ignoreAccountInUse,
                               autoLogin);
}

void CommandSink::login()
{
    logCommand("login");
    auto* loginManager = getManager<LoginManager>();
    KVO_CHECK(loginManager, "No LoginManager!");
    loginManager->login();
}

void CommandSink::cancelLogin()
{
    logCommand("cancel login");
    auto* loginManager = getManager<LoginManager>();
    KVO_CHECK(loginManager, "No LoginManager!");
    loginManager->cancelLogin();
}

// ---- server interface ---------------------------------------------------------------------

void CommandSink::requestServerListData()
{
    logCommand("request server list");
    auto* serverInterface = getManager<ServerInterface>();
    KVO_CHECK(serverInterface, "No ServerInterface!");
    serverInterface->findServers();
}

void CommandSink::requestContactListData()
{
    logCommand("request contact list");
    auto* serverInterface = getManager<ServerInterface>();
    KVO_CHECK(serverInterface, "No ServerInterface!");
    serverInterface->requestContactList();
}

void CommandSink::requestCameraListData()
{
    logCommand("request camera list");
    auto* serverInterface = getManager<ServerInterface>();
    KVO_CHECK(serverInterface, "No ServerInterface!");
    serverInterface->requestCameraList();
}

void CommandSink::requestImageListData()
{
    logCommand("request image list");
    auto* serverInterface = getManager<ServerInterface>();
    KVO_CHECK(serverInterface, "No ServerInterface!");
    serverInterface->requestImageList();
}

// The photo commands log their id, which carries no login data, whereas the other commands log
// only their name.
void CommandSink::requestPhotoById(std::int32_t id)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Command: request photo %.", id);
    auto* serverInterface = getManager<ServerInterface>();
    KVO_CHECK(serverInterface, "No ServerInterface!");
    serverInterface->requestImage(id);
}

void CommandSink::deletePhoto(std::int32_t id)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Command: delete photo %.", id);
    auto* serverInterface = getManager<ServerInterface>();
    KVO_CHECK(serverInterface, "No ServerInterface!");
    serverInterface->deleteImage(id);
}

void CommandSink::deleteAllPhotos()
{
    logCommand("delete all photos");
    auto* serverInterface = getManager<ServerInterface>();
    KVO_CHECK(serverInterface, "No ServerInterface!");
    serverInterface->deleteAllImages();
}

void CommandSink::requestLicenseText()
{
    logCommand("request licence text");
    auto* serverInterface = getManager<ServerInterface>();
    KVO_CHECK(serverInterface, "No ServerInterface!");
    serverInterface->requestLicenseText();
}

} // namespace core
} // namespace morl2_client
