#pragma once

#include <map>
#include <string>

namespace http {

// The body of an "application/x-www-form-urlencoded" request: name=value pairs in the map's
// order, joined with "&", names and values escaped by urlEncode (whose EncodingException
// passes through).
std::string toUrlEncodedForm(const std::map<std::string, std::string>& fields);

// Whether the status belongs to the success class 200..299.
bool isSuccessfulStatus(int status);

} // namespace http
