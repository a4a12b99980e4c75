#pragma once
// Reads the claims of a JSON web token (compact serialisation: three base64url parts joined
// by "."). The signature is decoded but not verified; the header is parsed, not inspected.

#include <basic/sprintf.h>

#include <rapidjson/fwd.h>

#include <exception>
#include <memory>
#include <string>


namespace rest_client {

class Jwt
{
public:
    class Exception : public std::exception
    {
    public:
        template <typename... Args>
        explicit Exception(const char* format, const Args&... args)
            : message_(basic::sprintf(format, args...))
        {
        }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    // Throws Jwt::Exception for a token that is not three parts of base64url with JSON in
    // the first two.
    explicit Jwt(const std::string& token);
    ~Jwt();
    Jwt(const Jwt&) = delete;
    Jwt& operator=(const Jwt&) = delete;

    // The "deviceUuid" claim; empty when the payload has none. A claim that is no string
    // throws json_utils::Exception.
    std::string getDeviceUuid() const;

private:
    using Document = rapidjson::Document;
    std::unique_ptr<Document> header_;
    std::unique_ptr<Document> payload_;
    std::string signature_;
};

} // namespace rest_client
