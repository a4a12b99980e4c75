#pragma once
// What the login manager uses of the login state machine. Each operation except stop and
// rpcRelogin only queues an event and answers whether the machine took it; the machine
// works the events off one at a time on its own thread.

#include <cstddef>
#include <string>

namespace morl2_client {
namespace core {

class ILoginStateMachine
{
public:
    virtual ~ILoginStateMachine() = default;

    // Works off what is queued (within a bound), halts the machine and closes MQTT.
    virtual void stop() = 0;
    // The owner is about to stop: from now on no login step begins and waiting relogins are
    // answered false; the logout still runs. Any thread.
    virtual void beginStop() {}
    [[nodiscard]] virtual bool activate() = 0;
    [[nodiscard]] virtual bool setLoginData(const std::string& server, const std::string& userName,
                                            const std::string& password, bool passwordHashed,
                                            bool ignoreAccountInUse, bool autoLogin) = 0;
    [[nodiscard]] virtual bool login() = 0;
    [[nodiscard]] virtual bool cancelLogin() = 0;
    [[nodiscard]] virtual bool logout(bool stopAutoLogin, bool silent) = 0;
    // A logout is on its way to the machine: the rpcRelogin calls waiting now are answered
    // false at once, so that the logout does not wait behind them. Any thread.
    virtual void logoutComing() {}
    // Blocks until the machine has answered, at most for the relogin wait: true when the
    // client is logged in again over JSON-RPC.
    [[nodiscard]] virtual bool rpcRelogin() = 0;
    [[nodiscard]] virtual bool mqttRelogin() = 0;
    [[nodiscard]] virtual bool sipRegistered() = 0;
    [[nodiscard]] virtual bool sipRegisterFailed() = 0;
    [[nodiscard]] virtual bool sipUnregistered() = 0;
    // The rpcRelogin calls still waiting for their answer (a machine that keeps no relogin
    // requests has none).
    virtual std::size_t pendingRelogins() { return 0; }
};

} // namespace core
} // namespace morl2_client
