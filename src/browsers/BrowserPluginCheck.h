#pragma once
// The browser extension check that gates each card session: work out the browser the user will
// get, gather its extension data, ask the service for its rules and match them here. Only the
// browser's desktop id goes to the server.
#include <string>
#include <vector>

#include "browsers/BrowserDiscovery.h"
#include "browsers/BrowserKind.h"
#include "browsers/BrowserProfileFolders.h"
#include "browsers/ProfileReadLimits.h"

namespace varolan {

class PlatformServices;
class TWebClient;

// What the check is handed by its caller.
struct BrowserCheckContext {
    TWebClient& webClient;
    std::string activeServerURL;
    std::string manualBrowserOverride;
    PlatformServices& platform;
    std::vector<BrowserLocation> locations = StandardBrowserLocations();
    BrowserProfileFolders folders = StandardProfileFolders();
    ProfileReadLimits limits = {};
};

// The browser to examine: the discovered browser (among locations) whose path is the override
// (when the override names an existing executable; its path also tells a Snap or Flatpak),
// otherwise the default browser's desktop id. appId receives that desktop id; it stays empty
// when the override decided. Needs no server: a diagnosis examines the same browser.
BrowserIdentity BrowserToCheckFor(const std::string& manualBrowserOverride,
                                  PlatformServices& platform,
                                  const std::vector<BrowserLocation>& locations,
                                  std::string& appId);

// The same with the check's context.
BrowserIdentity BrowserToCheck(const BrowserCheckContext& context, std::string& appId);

// The browser's profile is read on a worker thread, within context.limits, while the rules are
// asked for (ExtensionDataWorker).
// True: go on. False: an incompatible extension was found and reported (a status-bar error and
// the rule's message in a message box). A server that cannot be reached, or does not answer
// "OK", lets the check pass. Throws RegexError when a rule's expression is not valid.
bool browserPluginCheck(const BrowserCheckContext& context);

}  // namespace varolan
