/*
 * Defines the HTTP names and values declared in the header as namespace-scope strings, plus the
 * table of reason texts. Each constant is built during static initialization of this file. Code in
 * another file that reads one from its own static initializer may therefore run before it is
 * built, because the language does not order initialization across files.
 */
#include <http_utils/http_constants.h>

namespace http {

namespace method {
const std::string GET = "GET";
const std::string POST = "POST";
const std::string PUT = "PUT";
const std::string DELETE = "DELETE";
const std::string PATCH = "PATCH";
const std::string HEAD = "HEAD";
const std::string OPTIONS = "OPTIONS";
const std::string CONNECT = "CONNECT";
const std::string TRACE = "TRACE";
} // namespace method

namespace mime {
const std::string APPLICATION_JSON = "application/json";
const std::string APPLICATION_FORM_URLENCODED = "application/x-www-form-urlencoded";
const std::string ANY = "*/*";
// Default-constructed, so it is the empty string.
const std::string NONE;
const std::string TEXT_PLAIN = "text/plain";
const std::string TEXT_HTML = "text/html";
const std::string TEXT_EVENT_STREAM = "text/event-stream";
const std::string IMAGE_JPEG = "image/jpeg";
const std::string IMAGE_SVG_XML = "image/svg+xml";
const std::string MULTIPART_MIXED = "multipart/mixed";
const std::string MULTIPART_FORM_DATA = "multipart/form-data";
const std::string APPLICATION_OCTET_STREAM = "application/octet-stream";
const std::string APPLICATION_PROBLEM_JSON = "application/problem+json";
const std::string APPLICATION_ZIP = "application/zip";
const std::string APPLICATION_XML = "application/xml";
} // namespace mime

namespace header {
const std::string ACCEPT = "Accept";
const std::string CONTENT_TYPE = "Content-Type";
const std::string CONTENT_LENGTH = "Content-Length";
const std::string EXPECT = "Expect";
const std::string AUTHORIZATION = "Authorization";
const std::string PROXY_AUTHORIZATION = "Proxy-Authorization";
const std::string COOKIE = "Cookie";
const std::string X_UUID = "X-UUID";
// Spelled with mixed case as shown; it is not among the names headerForLog hides.
const std::string X_K3M_USER_ID = "X-K3M-UserId";
const std::string CACHE_CONTROL = "Cache-Control";
const std::string CONNECTION = "Connection";
const std::string CONTENT_DISPOSITION = "Content-Disposition";
const std::string TRANSFER_ENCODING = "Transfer-Encoding";
// The same names in lower case. An exact string comparison with AUTHORIZATION, CONTENT_LENGTH or
// TRANSFER_ENCODING does not match these.
const std::string AUTHORIZATION_LOWER = "authorization";
const std::string CONTENT_LENGTH_LOWER = "content-length";
const std::string TRANSFER_ENCODING_LOWER = "transfer-encoding";
// Values of the Connection and Transfer-Encoding headers, not header names.
const std::string CONNECTION_CLOSE = "close";
const std::string CONNECTION_KEEP_ALIVE = "keep-alive";
const std::string TRANSFER_ENCODING_CHUNKED = "chunked";
} // namespace header

namespace auth {
const std::string BEARER = "Bearer";
const std::string BASIC = "Basic";
} // namespace auth

namespace protocol {
const std::string HTTP_1_1 = "HTTP/1.1";
const std::string CRLF = "\r\n";
} // namespace protocol

namespace oauth {
// Form keys of a token request. GRANT_TYPE_PASSWORD and GRANT_TYPE_REFRESH_TOKEN have the same
// text as PASSWORD and REFRESH_TOKEN, but they serve as values of grant_type rather than as keys.
const std::string GRANT_TYPE = "grant_type";
const std::string CLIENT_ID = "client_id";
const std::string USERNAME = "username";
const std::string PASSWORD = "password";
const std::string REFRESH_TOKEN = "refresh_token";
const std::string TOKEN = "token";
const std::string TOKEN_TYPE_HINT = "token_type_hint";
const std::string GRANT_TYPE_PASSWORD = "password";
const std::string GRANT_TYPE_REFRESH_TOKEN = "refresh_token";
const std::string CLAIM_DEVICE_UUID = "deviceUuid";
namespace key {
// Same texts as the keys above it.
const std::string GRANT_TYPE = "grant_type";
const std::string USERNAME = "username";
const std::string PASSWORD = "password";
const std::string CLIENT_ID = "client_id";
const std::string REFRESH_TOKEN = "refresh_token";
} // namespace key
} // namespace oauth

namespace status {
// Ordered by code. A code without an entry, such as 429, is absent: find returns end() and at()
// throws std::out_of_range. operator[] cannot be used on this const map.
const std::map<int, std::string> TEXTS = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {300, "Multiple Choices"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {415, "Unsupported Media Type"},
    {418, "I'm a teapot"},
    {426, "Upgrade Required"},
    {500, "Internal Server Error"},
    {502, "Bad gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};
} // namespace status

} // namespace http
