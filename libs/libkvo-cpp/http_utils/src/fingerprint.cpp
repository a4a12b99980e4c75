/*
 * Turns secrets into short loggable fingerprints and formats header lines for logs. headerForLog
 * compares the name with four header names from the constants, ignoring case, and replaces the
 * value of a match with fingerprint's length and SHA-256 prefix.
 */
#include <http_utils/fingerprint.h>

#include <http_utils/http_constants.h>

#include <openssl/sha.h>

#include <cctype>
#include <cstdio>

namespace http {

namespace {

// ASCII comparison that ignores case. The cast to unsigned char keeps tolower defined for bytes
// above 127. Names of different length never match.
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::string fingerprint(const std::string& secret)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
    // Eight hex digits plus the terminating zero fit in 16 bytes.
    char text[16];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", digest[0], digest[1], digest[2],
                  digest[3]);
    return std::to_string(secret.size()) + " bytes, #" + text;
}

std::string headerForLog(const std::string& name, const std::string& value)
{
    const bool secret = sameName(name, header::AUTHORIZATION) ||
                        sameName(name, header::PROXY_AUTHORIZATION) ||
                        sameName(name, header::COOKIE) || sameName(name, header::X_UUID);
    if (!secret)
        return name + ": " + value;
    // The brackets mark a fingerprinted value; other header values pass through unchanged.
    return name + ": [" + fingerprint(value) + "]";
}

} // namespace http
