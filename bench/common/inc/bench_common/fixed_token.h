#pragma once
// An authorization policy that sends one bearer token, given up front, with every request and
// never refreshes it: the benchmarks measure requests, not the token's life.

#include <rest_client/policies.h>

#include <string>
#include <utility>

namespace bench_common {

class FixedToken : public rest_client::IAuthorizationPolicy
{
public:
    explicit FixedToken(std::string token)
        : token_(std::move(token))
    {
    }
    std::pair<std::string, std::string> getAuthorizationHeader() override
    {
        return {"Authorization", "Bearer " + token_};
    }
    void refreshAuthorization() override {}
    bool isEnabled() override { return false; }
    void setEnabled(bool) override {}

private:
    std::string token_;
};

} // namespace bench_common
