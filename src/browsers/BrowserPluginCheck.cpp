/*
 * Runs the browser-extension check. BrowserToCheckFor chooses the browser, from the override when
 * it matches a discovered path and otherwise from the default-browser desktop id. That id is the
 * only value sent with the rules request. The profile is gathered while the request runs, then the
 * reply is parsed and its rules are matched against the data.
 */
#include "browsers/BrowserPluginCheck.h"

#include "browsers/BrowserExtensionData.h"
#include "browsers/BrowserRules.h"
#include "browsers/ExtensionDataWorker.h"
#include "browsers/WebBrowserChoice.h"
#include "platform/PlatformServices.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"

namespace varolan {

BrowserIdentity BrowserToCheckFor(const std::string& manualBrowserOverride,
                                  PlatformServices& platform,
                                  const std::vector<BrowserLocation>& locations,
                                  std::string& appId) {
    // Cleared first, so the caller never sees an id left from an earlier call.
    appId.clear();
    BrowserIdentity browser;
    if (BrowserOverrideUsable(manualBrowserOverride)) {
        // The override counts only if it equals a discovered path exactly; any other path falls
        // through to the default browser.
        for (const TWebBrowser& found : DiscoverWebBrowsers(locations)) {
            if (found.path == manualBrowserOverride) {
                browser = IdentityFromBrowser(found.name, found.path);
                break;
            }
        }
    }
    // Also reached when the override matched a browser whose name gives no kind.
    if (browser.kind == bkNone) {
        appId = platform.DefaultWebBrowserId();
        browser = IdentityFromDesktopId(appId);
    }
    return browser;
}

BrowserIdentity BrowserToCheck(const BrowserCheckContext& context, std::string& appId) {
    return BrowserToCheckFor(context.manualBrowserOverride, context.platform, context.locations,
                             appId);
}

bool browserPluginCheck(const BrowserCheckContext& context) {
    std::string appId;
    const BrowserIdentity browser = BrowserToCheck(context, appId);
    // The profile is read on a worker while the service is asked for its rules.
    std::string reply;
    // The lambda writes reply; reply is read only after this call has returned.
    const BrowserExtensionData data = GatherExtensionDataOffThread(
        browser, context.folders, context.limits,
        [&] { reply = context.webClient.postBrowserCheck(context.activeServerURL, appId); });
    const std::optional<std::vector<BrowserRule>> rules = ParseBrowserCheckReply(reply);
    // A reply that does not start with "OK", including an empty one, lets the check pass.
    if (!rules)
        return true;
    const int match = FirstMatchingRule(*rules, browser.kind, data);
    if (match < 0)
        return true;
    PostErrorLog("Error: Incompatbile browser extension detected");
    // The rule's own text is shown in a pop-up only, while the fixed line above goes to the error
    // log.
    PostErrorLog((*rules)[match].message, {.popup = true, .display = false});
    return false;
}

}  // namespace varolan
