/*
 * Checks that ManagerProvider finds a manager by the exact class its getType reports, returns the
 * earliest added match, and on removal drops only the first equal pointer. The managers are stack
 * objects handed over by address. Lookups go by class identity, not by inheritance, and follow the
 * order of the adds.
 */
#include <client_basic/manager.h>

#include <gtest/gtest.h>

namespace {

using morl2_client::bsc::IManager;
using morl2_client::bsc::ManagerProvider;

// The lookup compares this getType result, so a subclass that overrides it is not found under this
// class.
class LoginManager : public IManager
{
public:
    const std::type_info& getType() const override { return typeid(LoginManager); }
};

// Derives from a manager but reports its own class.
class SpecialLoginManager : public LoginManager
{
public:
    const std::type_info& getType() const override { return typeid(SpecialLoginManager); }
};

class ServerInterface : public IManager
{
public:
    const std::type_info& getType() const override { return typeid(ServerInterface); }
};

TEST(ManagerProviderTest, FindsTheFirstManagerOfExactlyTheClass)
{
    ManagerProvider provider;
    SpecialLoginManager special;
    LoginManager first;
    LoginManager second;
    ServerInterface server;

    // An empty provider yields null rather than failing.
    EXPECT_EQ(provider.getManager<LoginManager>(), nullptr);

    provider.addManager(&special);
    EXPECT_EQ(provider.getManager<LoginManager>(), nullptr) << "a derived class is not its base";
    EXPECT_EQ(provider.getManager<SpecialLoginManager>(), &special);

    provider.addManager(&first);
    provider.addManager(&server);
    provider.addManager(&second);
    // Added as special, first, server, second: the earliest LoginManager wins although another
    // follows.
    EXPECT_EQ(provider.getManager<LoginManager>(), &first);
    EXPECT_EQ(provider.getManager<ServerInterface>(), &server);

    provider.removeManager(&first);
    // With first removed, second is the only LoginManager left.
    EXPECT_EQ(provider.getManager<LoginManager>(), &second);
}

TEST(ManagerProviderTest, RemovesOnlyTheFirstEqualEntry)
{
    ManagerProvider provider;
    LoginManager login;
    ServerInterface server;
    provider.addManager(&login);
    provider.addManager(&server);
    provider.addManager(&login);

    provider.removeManager(&login);
    // The earliest occurrence goes: login, server, login becomes server, login.
    EXPECT_EQ(provider.managers(), (std::vector<IManager*>{&server, &login}));
    provider.removeManager(&login);
    provider.removeManager(&login); // none left: nothing happens
    EXPECT_EQ(provider.managers(), (std::vector<IManager*>{&server}));
}

} // namespace
