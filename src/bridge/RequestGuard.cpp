#include "bridge/RequestGuard.h"

#include <algorithm>

#include "common/AsciiCase.h"

namespace varolan {

namespace {

std::string OwnOrigin(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// A browser marked the request as sent by a page of another site (Fetch Metadata), and it asks
// for an action by anything but an image load: a fetch, a form, a link, a frame.
bool FromAnotherSiteAskingNotByImage(const BridgeRequest& request) {
    const std::string site = LowerCaseAscii(request.secFetchSite);
    // Any other value, such as "same-origin", "none" or a missing header, does not count as
    // another site.
    if (site != "cross-site" && site != "same-site")
        return false;
    // A request with no Action parameter passes this test, and so does an image load that carries
    // one.
    return !request.Param("Action").empty() && LowerCaseAscii(request.secFetchDest) != "image";
}

}  // namespace

std::string OriginOf(const std::string& url) {
    size_t sep = url.find("://");
    if (sep == std::string::npos)
        return {};
    std::string scheme = LowerCaseAscii(url.substr(0, sep));
    if (scheme != "http" && scheme != "https")
        return {};
    size_t hostStart = sep + 3;
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    std::string authority = LowerCaseAscii(url.substr(
        hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart));
    // An address that carries user info before an '@' gives no origin instead of being split.
    if (authority.empty() || authority.find('@') != std::string::npos)
        return {};
    // Only letters, digits, dots, hyphens, colons and the brackets of an IPv6 literal are
    // accepted.
    for (unsigned char c : authority) {
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
            return {};
    }
    const std::string defaultPort = scheme == "http" ? ":80" : ":443";
    if (authority.size() > defaultPort.size() &&
        authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) ==
            0) {
        authority.resize(authority.size() - defaultPort.size());
    }
    return scheme + "://" + authority;
}

bool HostAllowed(const std::string& host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    std::string h = LowerCaseAscii(host);
    return h == "127.0.0.1" + suffix || h == "localhost" + suffix;
}

OriginVerdict CheckOrigin(const BridgeRequest& request, int port,
                          const std::vector<std::string>& serviceAddresses) {
    OriginVerdict verdict;
    // allowOrigin is set even when the verdict stays refused.
    if (!request.hasOrigin && !request.hasReferer) {
        verdict.allowOrigin = OwnOrigin(port);
        if (FromAnotherSiteAskingNotByImage(request))
            return verdict;
        verdict.source = RequestSource::rsUnnamed;
        return verdict;
    }
    // A present Origin decides ("null" and other non-addresses are refused); only without one
    // does the Referer speak.
    std::string origin = OriginOf(request.hasOrigin ? request.origin : request.referer);
    // An Origin of "null", or any text that is not an http or https address, leaves the verdict
    // refused.
    if (origin.empty())
        return verdict;
    std::vector<std::string> allowed = {OwnOrigin(port),
                                        "http://localhost:" + std::to_string(port)};
    // A service address that does not parse is left out of the list.
    for (const std::string& address : serviceAddresses) {
        std::string o = OriginOf(address);
        if (!o.empty())
            allowed.push_back(o);
    }
    if (std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) {
        verdict.source = RequestSource::rsAllowed;
        verdict.allowOrigin = origin;
    }
    return verdict;
}

}  // namespace varolan
