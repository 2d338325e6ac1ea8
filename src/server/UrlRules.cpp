/*
 * Small helpers for building server requests: they add a session ID to an address, switch http to
 * https, pull out a host, and URL-encode values and form bodies. Parsing and percent-encoding are
 * done by libcurl, and EncodeForm builds on UrlEncode.
 */
#include "server/UrlRules.h"
#include "common/AsciiCase.h"

#include <curl/curl.h>

#include <algorithm>

namespace varolan {

std::string AppendSessionID(const std::string& url, const std::string& sessionID) {
    if (sessionID.empty())
        return url;
    // Example: "a/b?x=1" with ID "42" gives "a/b?x=1&SID=42", while "a/b" gives "a/b?SID=42".
    return url + (url.find('?') != std::string::npos ? "&SID=" : "?SID=") + sessionID;
}

std::string ForceHttps(const std::string& url, bool bSSL) {
    if (!bSSL || url.size() < 7)
        return url;
    const std::string scheme = LowerCaseAscii(url.substr(0, 7));
    return scheme == "http://" ? "https://" + url.substr(7) : url;
}

std::string HostOfURL(const std::string& url) {
    CURLU* parsed = curl_url();
    std::string host;
    char* part = nullptr;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = part;
        curl_free(part);
    }
    // Every path reaches this line, so the handle is released whether parsing succeeded or not; a
    // failed parse leaves host empty.
    curl_url_cleanup(parsed);
    return LowerCaseAscii(host);
}

std::string UrlEncode(const std::string& value) {
    char* encoded = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    // A null result from libcurl gives an empty string.
    if (!encoded)
        return {};
    std::string out = encoded;
    curl_free(encoded);
    return out;
}

std::string EncodeForm(const std::vector<std::string>& postData) {
    std::string body;
    for (const std::string& line : postData) {
        if (!body.empty())
            body += '&';
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            // A line without "=" becomes a name with an empty value, so "flag" gives "flag=". Only
            // the first "=" splits, so "a=b=c" gives "a=b%3Dc".
            body += UrlEncode(line) + "=";
        } else {
            body += UrlEncode(line.substr(0, eq)) + "=" + UrlEncode(line.substr(eq + 1));
        }
    }
    return body;
}

}  // namespace varolan
