/*
 * Describes the token endpoint's reply as a dto structure whose constructor registers four members
 * under their JSON keys: three strings and expires_in as long long, each kept as a pointer for
 * reading.
 */
#pragma once
// The token endpoint's reply.

#include <basic/type_promoter.h>
#include <dto/structure.h>
#include <dto/value.h>

#include <string>

namespace oauth {

// Empty; serves only as the tag argument of AccessToken.
struct AccessTokenTag
{};
using AccessToken = basic::TypePromoter<std::string, AccessTokenTag>;

namespace user {

class Authorization : public dto::Structure<Authorization>
{
public:
    // Members are initialised in declaration order, so the addMember calls run in the order the
    // fields are declared; reordering the fields reorders registration.
    explicit Authorization(const std::string& name = "authorization", const bool& optional = false)
        : Structure(name, optional)
        , access_token(addMember<dto::Value<std::string>>("access_token"))
        , token_type(addMember<dto::Value<std::string>>("token_type"))
        , refresh_token(addMember<dto::Value<std::string>>("refresh_token"))
        , expires_in(addMember<dto::Value<long long>>("expires_in"))
    {
    }
    dto::MemberPtr<dto::Value<std::string>> access_token;
    dto::MemberPtr<dto::Value<std::string>> token_type;
    dto::MemberPtr<dto::Value<std::string>> refresh_token;
    dto::MemberPtr<dto::Value<long long>> expires_in;
};

} // namespace user
} // namespace oauth
