#pragma once

#include <stdexcept>
#include <string>

namespace http {

class EncodingException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The text escaped for a URL as libcurl escapes it: every byte except A-Z, a-z, 0-9, "-", ".",
// "_" and "~" becomes "%XX". Throws EncodingException when libcurl cannot do it.
std::string urlEncode(const std::string& text);

} // namespace http
