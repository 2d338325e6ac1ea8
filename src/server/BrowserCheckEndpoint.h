#pragma once
// POST "/sc/browsercheck": the service's current browser-extension rules.
#include <string>

namespace varolan {

class TWebClient;

// Asks serverURL for its rules, naming the browser by appId (the default browser's desktop id,
// empty when the user chose the browser). No session ID, the default time-outs. The reply text,
// or empty text after a transport failure (which the transport has reported).
std::string postBrowserCheck(TWebClient& webClient, const std::string& serverURL,
                             const std::string& appId);

}  // namespace varolan
