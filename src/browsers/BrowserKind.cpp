#include "browsers/BrowserKind.h"

#include <algorithm>
#include <cctype>

#include "browsers/TWebBrowser.h"

namespace varolan {

TBrowserIdentity IdentityFromBrowserName(const std::string& name) {
    if (name == kFirefoxName)
        return {bkFirefox};
    if (name == kGoogleChromeName)
        return {bkChrome, TChromeFlavour::GoogleChrome};
    if (name == kChromiumName)
        return {bkChrome, TChromeFlavour::Chromium};
    if (name == kInternetExplorerName)
        return {bkInternetExplorer};
    return {};
}

TBrowserIdentity IdentityFromDesktopId(const std::string& desktopId) {
    std::string id = desktopId;
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto startsWith = [&id](const char* prefix) { return id.rfind(prefix, 0) == 0; };
    if (startsWith("firefox"))
        return {bkFirefox};
    if (startsWith("google-chrome"))
        return {bkChrome, TChromeFlavour::GoogleChrome};
    if (startsWith("chromium"))
        return {bkChrome, TChromeFlavour::Chromium};
    return {};
}

}  // namespace varolan
