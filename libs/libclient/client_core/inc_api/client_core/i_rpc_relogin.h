#pragma once
// What the server interface needs of the login: a new JSON-RPC login after the server has
// forgotten the client's session.
//
// `rpcRelogin` blocks its caller (the server interface's worker) until the login has
// answered; `result` is true when the client is logged in again. A caller presets it to
// false: an implementation that cannot run the relogin (stopping) leaves it unchanged.
// The wait is bounded by the login itself; an implementation must not wait for the server
// interface's worker.

namespace morl2_client {
namespace core {

class IRpcRelogin
{
public:
    virtual ~IRpcRelogin() = default;
    virtual void rpcRelogin(bool& result) = 0;
};

} // namespace core
} // namespace morl2_client
