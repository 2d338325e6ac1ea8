#pragma once
// A local-server request as the bridge's handler sees it, and the reply it builds. Neither
// depends on the HTTP library, so the handler runs in tests and under the fuzzer as it is.
#include <string>
#include <utility>
#include <vector>

namespace varolan {

struct BridgeRequest {
    std::string method;  // "GET", "HEAD" or "POST"
    std::string path;    // without the query
    // Query parameters and, for a form POST, the form fields, URL-decoded, in request order.
    std::vector<std::pair<std::string, std::string>> params;
    std::string host;     // the Host header
    std::string origin;   // the Origin header, empty when absent
    std::string referer;  // the Referer header, empty when absent
    bool hasOrigin = false;
    bool hasReferer = false;
    // Fetch Metadata, empty when absent (a non-browser client, an old browser): where the
    // browser says the request comes from ("same-origin", "same-site", "cross-site", "none"
    // for a navigation the user started) and what it is for ("image", "iframe", "empty" ...).
    std::string secFetchSite;
    std::string secFetchDest;

    // The first parameter of that name, compared without regard to case; empty when absent.
    std::string Param(const std::string& name) const;
    bool HasParam(const std::string& name) const;
};

struct BridgeReply {
    int status = 200;
    std::string contentType;   // empty: no Content-Type header
    std::string cacheControl;  // empty: no Cache-Control header
    std::string location;      // empty: no Location header (a redirect's target)
    std::string body;
    // Access-Control-Allow-Origin: the request's allowed origin, or our own.
    std::string allowOrigin;
};

// The text content type of every text reply.
inline constexpr const char kTextContentType[] = "text/html; charset=ISO-8859-1";

// A 1x1 transparent GIF89a image (the yes form's body).
const std::string& TransparentGif();

// The reply forms of the local server.
BridgeReply YesReply();                                        // 200, no-cache, the GIF
BridgeReply NoReply();                                         // 403, empty
BridgeReply TextReply(const std::string& text, bool noCache);  // 200, text
BridgeReply NothingReply();                                    // 200, empty

}  // namespace varolan
