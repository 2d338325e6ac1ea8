#include "server/BrowserCheckEndpoint.h"

#include "server/TWebClient.h"

namespace varolan {

std::string postBrowserCheck(TWebClient& webClient, const std::string& serverURL,
                             const std::string& appId) {
    return webClient.postURL({"SendRegEx=1", "appid=" + appId}, serverURL + "/sc/browsercheck", "");
}

}  // namespace varolan
