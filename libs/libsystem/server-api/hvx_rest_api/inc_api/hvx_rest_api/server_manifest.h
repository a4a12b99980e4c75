/*
 * Declares the server manifest twice: as a DTO structure, with a nested element type for each
 * entry of the clients array, and as a plain struct the client keeps after conversion. Each DTO
 * member registers under the name given to addMember. In the DTO the build numbers are 64-bit
 * values that may be absent and the versions are raw text. The plain struct holds 32-bit build
 * numbers that default to 0 and parsed versions, so a reply has to be converted from one form to
 * the other.
 */
#pragma once
// The gateway's server manifest as it comes over the wire, and as the client keeps it.

#include <dto/array.h>
#include <dto/structure.h>
#include <dto/value.h>
#include <types/version.h>

#include <cstdint>
#include <string>
#include <vector>

namespace maintenance_rest {
namespace maintenance {

class ServerManifest : public dto::Structure<ServerManifest>
{
public:
    class ClientsElement : public dto::Structure<ClientsElement>
    {
    public:
        explicit ClientsElement(const std::string& name = "clientsElement",
                                const bool& optional = false)
            : Structure(name, optional)
            , type(addMember<dto::Value<std::string>>("type"))
            , version(addMember<dto::Value<std::string>>("version"))
            , buildNo(addMember<dto::Value<long long>>("buildNo"))
        {
        }
        dto::MemberPtr<dto::Value<std::string>> type;
        dto::MemberPtr<dto::Value<std::string>> version;
        dto::MemberPtr<dto::Value<long long>> buildNo;
    };

    // Members are initialised in declaration order, so addMember runs for type, id, version,
    // buildNo and clients in that order; the default name and optional flag go to the base.
    explicit ServerManifest(const std::string& name = "serverManifest",
                            const bool& optional = false)
        : Structure(name, optional)
        , type(addMember<dto::Value<std::string>>("type"))
        , id(addMember<dto::Value<std::string>>("id"))
        , version(addMember<dto::Value<std::string>>("version"))
        , buildNo(addMember<dto::Value<long long>>("buildNo"))
        , clients(addMember<dto::Array<ClientsElement>>("clients"))
    {
    }
    dto::MemberPtr<dto::Value<std::string>> type;
    dto::MemberPtr<dto::Value<std::string>> id;
    dto::MemberPtr<dto::Value<std::string>> version;
    dto::MemberPtr<dto::Value<long long>> buildNo;
    dto::MemberPtr<dto::Array<ClientsElement>> clients;
};

} // namespace maintenance
} // namespace maintenance_rest

namespace hvx_rest_api {

struct ServerManifestInfo
{
    struct ClientInfo
    {
        std::string type;
        types::Version version;
        std::int32_t buildNo = 0;
    };
    std::string type;
    std::string id;
    types::Version version;
    std::int32_t buildNo = 0;
    std::vector<ClientInfo> clients;
};

} // namespace hvx_rest_api
