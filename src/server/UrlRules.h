#pragma once
// Address and form rules of the server requests. Encoding and parsing are libcurl's.
#include <string>
#include <vector>

namespace varolan {

// The session ID appended unencoded: "&SID=" when the address has a query, else "?SID=";
// nothing for an empty ID.
std::string AppendSessionID(const std::string& url, const std::string& sessionID);
// With bSSL, an address beginning "http://" (any case) goes to "https://".
std::string ForceHttps(const std::string& url, bool bSSL);
// The lower-cased host of an address; empty when it has none.
std::string HostOfURL(const std::string& url);
// One value URL-encoded.
std::string UrlEncode(const std::string& value);
// "name=value" lines as a form body: name and value encoded separately, joined by "&" in order.
std::string EncodeForm(const std::vector<std::string>& postData);

}  // namespace varolan
