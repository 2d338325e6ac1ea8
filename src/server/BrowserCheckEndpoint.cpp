// The browser-extension rules of the service.
#include "server/TWebClient.h"

namespace varolan {

std::string TWebClient::postBrowserCheck(const std::string& serverURL, const std::string& appId) {
    return postURL({"SendRegEx=1", "appid=" + appId}, serverURL + "/sc/browsercheck", "");
}

}  // namespace varolan
