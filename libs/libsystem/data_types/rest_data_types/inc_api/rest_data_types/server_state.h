#pragma once
// The payload of the server-state topic: {"state":"ONLINE"} once the server takes logins.

#include <dto/structure.h>
#include <dto/value.h>

#include <string>

namespace system_rest {
namespace system {

class ServerState : public dto::Structure<ServerState>
{
public:
    explicit ServerState(const std::string& name = "serverState", const bool& optional = false)
        : Structure(name, optional)
        , state(addMember<dto::Value<std::string>>("state"))
    {
    }
    dto::MemberPtr<dto::Value<std::string>> state;
};

} // namespace system
} // namespace system_rest
