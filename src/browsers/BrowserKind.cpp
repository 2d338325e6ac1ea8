#include "browsers/BrowserKind.h"

#include "browsers/TWebBrowser.h"
#include "common/AsciiCase.h"

namespace varolan {

TBrowserIdentity IdentityFromBrowser(const std::string& name, const std::string& path) {
    TBrowserIdentity identity;
    if (name == kFirefoxName)
        identity = {bkFirefox};
    else if (name == kGoogleChromeName)
        identity = {bkChrome, TChromeFlavour::GoogleChrome};
    else if (name == kChromiumName)
        identity = {bkChrome, TChromeFlavour::Chromium};
    else if (name == kInternetExplorerName)
        identity = {bkInternetExplorer};
    if (path.rfind("/snap/bin/", 0) == 0)
        identity.package = TBrowserPackage::Snap;
    else if (path.find("/flatpak/exports/bin/") != std::string::npos)
        identity.package = TBrowserPackage::Flatpak;
    return identity;
}

TBrowserIdentity IdentityFromDesktopId(const std::string& desktopId) {
    const std::string id = LowerCaseAscii(desktopId);
    auto startsWith = [&id](const char* prefix) { return id.rfind(prefix, 0) == 0; };
    using enum TBrowserPackage;
    const TChromeFlavour chrome = TChromeFlavour::GoogleChrome;
    const TChromeFlavour chromium = TChromeFlavour::Chromium;
    if (startsWith("firefox_firefox"))
        return {bkFirefox, chrome, Snap};
    if (startsWith("org.mozilla.firefox"))
        return {bkFirefox, chrome, Flatpak};
    if (startsWith("firefox"))
        return {bkFirefox};
    if (startsWith("com.google.chrome"))
        return {bkChrome, chrome, Flatpak};
    if (startsWith("google-chrome"))
        return {bkChrome, chrome};
    if (startsWith("chromium_chromium"))
        return {bkChrome, chromium, Snap};
    if (startsWith("org.chromium.chromium"))
        return {bkChrome, chromium, Flatpak};
    if (startsWith("chromium"))
        return {bkChrome, chromium};
    return {};
}

}  // namespace varolan
