#pragma once
// The checks every local-server request passes before anything runs: the Host header names
// this server (no DNS rebinding), and the page that sent it is the agent's own or the
// service's (no other web site may drive the agent).
#include <string>
#include <vector>

#include "bridge/BridgeMessage.h"

namespace varolan {

// "scheme://host[:port]" of an address, lower case, the default port (80, 443) left out;
// empty when the text is not an http or https address.
std::string OriginOf(const std::string& url);

// The Host header is 127.0.0.1 or localhost at our port.
bool HostAllowed(const std::string& host, int port);

enum class RequestSource {
    // Origin (or Referer) names a page that may not drive the agent; or a browser marked the
    // request as sent by another site's page without naming it, and it asks for an action by
    // other means than an image load
    rsRefused,
    rsAllowed,  // Origin (or Referer) names the agent's own page or a service page
    rsUnnamed,  // neither header: typed into the address bar, or a non-browser client
};

struct OriginVerdict {
    RequestSource source = RequestSource::rsRefused;
    // The origin to name in Access-Control-Allow-Origin.
    std::string allowOrigin;
};

// serviceAddresses: the configured service addresses; port: our own port.
//
// The service's page asks its questions by loading images from http://127.0.0.1 and shows the
// status page in a frame. Its page is HTTPS, and a browser's default referrer policy sends no
// Referer from an HTTPS page to a plain-HTTP address (Chromium counts 127.0.0.1 as a downgrade
// here), so those requests name no page: they are marked "cross-site" and carry neither
// Origin nor Referer, exactly like a foreign page's image with referrerpolicy="no-referrer".
// What the service's page never does is ask for an action through a fetch, a form or a link:
// such a request, marked by the browser as coming from another site and naming no page, is
// refused. A request without Fetch Metadata is judged by its Origin and Referer alone.
OriginVerdict CheckOrigin(const BridgeRequest& request, int port,
                          const std::vector<std::string>& serviceAddresses);

}  // namespace varolan
