/*
 * Reads a compact JSON web token of three dot-separated base64url parts, decodes the header and
 * payload into JSON values and keeps the signature as decoded bytes. Every failure surfaces as a
 * Jwt::Exception whose text names the part or a byte count and never the decoded content. The
 * payload reaches the log only as a fingerprint.
 */
#include <rest_client/jwt.h>

#include <rest_client/rest_client_log.h>

#include <basic/printable.h>
#include <http_utils/fingerprint.h>
#include <http_utils/http_constants.h>
#include <json_utils/json_utils.h>
#include <utils/base64.h>
#include <utils/string_utils.h>

#include <vector>

namespace rest_client {

namespace {

constexpr std::size_t JWT_PARTS = 3;

bool isBase64UrlCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

// base64url with optional "=" padding; any other character is refused rather than ending the
// decoding early.
std::string decodePart(const std::string& part, const char* which)
{
    // Strips at most two trailing "=", because part.size() - end grows with each one removed. For
    // "abc==", end stops at 3, while a third "=" or any "=" further in stays and fails the
    // character check below.
    std::size_t end = part.size();
    while (end > 0 && part[end - 1] == '=' && part.size() - end < 2)
        --end;
    for (std::size_t i = 0; i < end; ++i)
        if (!isBase64UrlCharacter(part[i]))
            throw Jwt::Exception("Invalid base64url in the % of the JWT!", which);
    // A leftover group of a single character carries fewer than eight bits, so lengths such as 5
    // or 9 are refused.
    if (end % 4 == 1)
        throw Jwt::Exception("Invalid base64url in the % of the JWT!", which);
    return utils::base64Decode(part.substr(0, end), true);
}

} // namespace

Jwt::Jwt(const std::string& token)
{
    // The tests show that an empty text counts as one part and that a trailing dot adds an empty
    // one, so both fail the count.
    const std::vector<std::string> parts = utils::split(token.c_str(), '.', false);
    if (parts.size() != JWT_PARTS)
        throw Exception("Incorrect number of JWT parts ('%' instead of '%')!", parts.size(),
                        JWT_PARTS);
    const std::string header = decodePart(parts[0], "header");
    KVO_LOG(getLogChannel(), logging::DEBUG, "JWT header: %", basic::forLog(header));
    try {
        header_ = json_utils::parse(header);
    } catch (const json_utils::Exception&) {
        // The parser's own message is dropped, so the error carries only the length.
        throw Exception("Invalid JSON in JWT: header (% bytes)", header.size());
    }
    const std::string payload = decodePart(parts[1], "payload");
    // The payload names the user and the device: only its fingerprint goes to the log.
    KVO_LOG(getLogChannel(), logging::DEBUG, "JWT payload: [%]", http::fingerprint(payload));
    try {
        payload_ = json_utils::parse(payload);
    } catch (const json_utils::Exception&) {
        throw Exception("Invalid JSON in JWT: payload (% bytes)", payload.size());
    }
    signature_ = decodePart(parts[2], "signature");
}

Jwt::~Jwt() = default;

std::string Jwt::getDeviceUuid() const
{
    // A payload that is valid JSON but not an object, such as "[1]", gives an empty id, and so
    // does an absent claim. The tests show that a claim of another type throws instead.
    if (!payload_->IsObject())
        return std::string();
    return json_utils::getOptionalString(*payload_, http::oauth::CLAIM_DEVICE_UUID)
        .value_or(std::string());
}

} // namespace rest_client
