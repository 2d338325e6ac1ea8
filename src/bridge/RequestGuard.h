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
    rsRefused,  // Origin (or Referer) names a page that may not drive the agent
    rsAllowed,  // Origin (or Referer) names the agent's own page or a service page
    rsUnnamed,  // neither header: typed into the address bar, or a non-browser client
};

struct OriginVerdict {
    RequestSource source = RequestSource::rsRefused;
    // The origin to name in Access-Control-Allow-Origin.
    std::string allowOrigin;
};

// serviceAddresses: the configured service addresses; port: our own port.
OriginVerdict CheckOrigin(const BridgeRequest& request, int port,
                          const std::vector<std::string>& serviceAddresses);

}  // namespace varolan
