// The back end's login state: the client's login results against the two progress flags, and
// the login actions of QML.

#include "backend_test_support.h"

#include <QSignalSpy>

namespace {

using vadid_test::BackendTest;
using B = CBackend;

struct LoginCase
{
    B::RPCLoginStatus status;
    bool loginInProgress;
    bool logoutInProgress;
    B::RPCLoginStatus loginStatusAfter;
    bool loginInProgressAfter;
    QStringList signalNames;
};

TEST_F(BackendTest, LoginResultAgainstTheProgressFlags)
{
    // Before each case: a successful login without a login running, the last door known.
    const std::vector<LoginCase> cases = {
        {B::RPCLoginLoggedOut,
         false,
         true,
         B::RPCLoginStatusDisconnected,
         false,
         {"loginStatusChanged"}},
        {B::RPCLoginLoggedOut,
         false,
         false,
         B::RPCLoginLoggedOut,
         false,
         {"systemDisconnect", "loginStatusChanged"}},
        {B::RPCLoginLoggedOut, true, false, B::RPCLoginStatusOK, true, {"loginStatusChanged"}},
        {B::RPCLoginLoggedOut,
         true,
         true,
         B::RPCLoginStatusDisconnected,
         true,
         {"loginStatusChanged"}},
        {B::RPCLoginStatusOK,
         true,
         false,
         B::RPCLoginStatusOK,
         false,
         {"lastCallAvailableChanged", "loginInProgressChanged", "loginStatusChanged"}},
        {B::RPCLoginStatusOK, false, true, B::RPCLoginStatusOK, false, {"loginStatusChanged"}},
        {B::RPCLoginStatusErrorLogin,
         true,
         false,
         B::RPCLoginStatusDisconnected,
         true,
         {"loginFailed", "loginStatusChanged"}},
        {B::RPCLoginStatusErrorAccInUse,
         true,
         true,
         B::RPCLoginStatusDisconnected,
         true,
         {"loginFailed", "loginStatusChanged"}},
        {B::RPCLoginStatusErrorConnect,
         false,
         false,
         B::RPCLoginStatusDisconnected,
         false,
         {"systemDisconnect", "loginStatusChanged"}},
        {B::RPCLoginStatusDisconnected,
         false,
         true,
         B::RPCLoginStatusDisconnected,
         false,
         {"systemDisconnect", "loginStatusChanged"}},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " login " << c.loginInProgress
                                        << " logout " << c.logoutInProgress);
        createBackend();
        backend_->notifyRPCLoginStatusChanged(B::RPCLoginStatusOK);
        backend_->setLastCallAvailable(true);
        backend_->setLoginInProgress(c.loginInProgress);
        backend_->setLogoutInProgress(c.logoutInProgress);
        signalsOut();
        QSignalSpy failed(backend_, &CBackend::loginFailed);

        backend_->notifyRPCLoginStatusChanged(c.status);

        EXPECT_EQ(backend_->loginStatus(), c.loginStatusAfter);
        EXPECT_EQ(backend_->loginInProgress(), c.loginInProgressAfter);
        EXPECT_EQ(signalsOut(), c.signalNames);
        if (failed.count() == 1) {
            EXPECT_EQ(failed.at(0).at(0).value<B::RPCLoginStatus>(), c.status);
        }
        EXPECT_TRUE(commandsOut().empty());
    }
}

TEST_F(BackendTest, LoginActionsAreIgnoredWhileALoginRuns)
{
    const std::string view = callView(); // no call is touched
    runSteps({
        {"setLoginData",
         [&] { backend_->setLoginData("srv", "anna", "pw1", true, false); },
         view,
         {"loginInProgressChanged"},
         {R"(setLoginData("srv", "anna", ***, false, true, false))"}},
        {"setLoginData while the login runs",
         [&] { backend_->setLoginData("srv", "anna", "pw1"); },
         view,
         {},
         {}},
        {"doLogin while the login runs",
         [&] { backend_->doLogin("srv", "anna", "pw1"); },
         view,
         {},
         {}},
        {"waiting for login ends it",
         [&] { backend_->setLoginInProgress(false); },
         view,
         {"loginInProgressChanged"},
         {}},
        {"doLogin",
         [&] { backend_->doLogin("srv2", "bob", "pw2", false, true); },
         view,
         {"loginInProgressChanged"},
         {R"(setLoginData("srv2", "bob", ***, false, false, true))", "login()"}},
        {"logged in",
         [&] { backend_->notifyRPCLoginStatusChanged(B::RPCLoginStatusOK); },
         view,
         {"loginInProgressChanged", "loginStatusChanged"},
         {}},
        {"doLogout",
         [&] { backend_->doLogout(); },
         view,
         {"logoutInProgressChanged"},
         {"logout(false)"}},
        {"logged out during the logout",
         [&] {
             backend_->notifyRPCLoginStatusChanged(B::RPCLoginLoggedOut);
             backend_->setLogoutInProgress(false);
         },
         view,
         {"loginStatusChanged", "logoutInProgressChanged"},
         {}},
    });
    EXPECT_EQ(backend_->loginStatus(), B::RPCLoginStatusDisconnected);
    EXPECT_FALSE(log_->anyLineContains("pw1"));
    EXPECT_FALSE(log_->anyLineContains("pw2"));
}

} // namespace
