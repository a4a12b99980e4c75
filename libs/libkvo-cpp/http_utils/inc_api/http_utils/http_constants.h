#pragma once
// The HTTP vocabulary of the gateway REST services: methods, MIME types, header names and
// values, authorization schemes, OAuth form keys and grant types, the status code type and the
// table of status texts. Namespace-scope constants, built before main and never changed.

#include <basic/type_promoter.h>

#include <map>
#include <string>

namespace http {

namespace method {
extern const std::string GET;
extern const std::string POST;
extern const std::string PUT;
extern const std::string DELETE;
extern const std::string PATCH;
extern const std::string HEAD;
extern const std::string OPTIONS;
extern const std::string CONNECT;
extern const std::string TRACE;
} // namespace method

namespace mime {
extern const std::string APPLICATION_JSON;
extern const std::string APPLICATION_FORM_URLENCODED;
extern const std::string ANY;
extern const std::string NONE; // the content type of a request without body: the empty text
extern const std::string TEXT_PLAIN;
extern const std::string TEXT_HTML;
extern const std::string TEXT_EVENT_STREAM;
extern const std::string IMAGE_JPEG;
extern const std::string IMAGE_SVG_XML;
extern const std::string MULTIPART_MIXED;
extern const std::string MULTIPART_FORM_DATA;
extern const std::string APPLICATION_OCTET_STREAM;
extern const std::string APPLICATION_PROBLEM_JSON;
extern const std::string APPLICATION_ZIP;
extern const std::string APPLICATION_XML;
} // namespace mime

namespace header {
extern const std::string ACCEPT;
extern const std::string CONTENT_TYPE;
extern const std::string CONTENT_LENGTH;
extern const std::string EXPECT;
extern const std::string AUTHORIZATION;
extern const std::string PROXY_AUTHORIZATION;
extern const std::string COOKIE;
extern const std::string X_UUID;
extern const std::string X_K3M_USER_ID;
extern const std::string CACHE_CONTROL;
extern const std::string CONNECTION;
extern const std::string CONTENT_DISPOSITION;
extern const std::string TRANSFER_ENCODING;
extern const std::string AUTHORIZATION_LOWER;
extern const std::string CONTENT_LENGTH_LOWER;
extern const std::string TRANSFER_ENCODING_LOWER;
extern const std::string CONNECTION_CLOSE;
extern const std::string CONNECTION_KEEP_ALIVE;
extern const std::string TRANSFER_ENCODING_CHUNKED;
} // namespace header

namespace auth {
extern const std::string BEARER;
extern const std::string BASIC;
} // namespace auth

namespace protocol {
extern const std::string HTTP_1_1;
extern const std::string CRLF;
} // namespace protocol

namespace oauth {
extern const std::string GRANT_TYPE;
extern const std::string CLIENT_ID;
extern const std::string USERNAME;
extern const std::string PASSWORD;
extern const std::string REFRESH_TOKEN;
extern const std::string TOKEN;
extern const std::string TOKEN_TYPE_HINT;
extern const std::string GRANT_TYPE_PASSWORD;
extern const std::string GRANT_TYPE_REFRESH_TOKEN;
// The access-token claim that names this client's device.
extern const std::string CLAIM_DEVICE_UUID;
// A second set of the form keys; no request uses it.
namespace key {
extern const std::string GRANT_TYPE;
extern const std::string USERNAME;
extern const std::string PASSWORD;
extern const std::string CLIENT_ID;
extern const std::string REFRESH_TOKEN;
} // namespace key
} // namespace oauth

namespace status {
struct CodeTag
{};
// An HTTP status; 0 until one was read.
using Code = basic::TypePromoter<int, CodeTag>;
// Reason texts by status code.
extern const std::map<int, std::string> TEXTS;
} // namespace status

} // namespace http
