/*
 * Turns a discovered browser (display name plus launcher path) or a default-browser desktop id
 * into a BrowserIdentity. Display names must match exactly, while desktop ids are lower-cased and
 * tested by prefix.
 */
#include "browsers/BrowserKind.h"

#include "browsers/TWebBrowser.h"
#include "common/AsciiCase.h"

namespace varolan {

BrowserIdentity IdentityFromBrowser(const std::string& name, const std::string& path) {
    BrowserIdentity identity;
    // An unknown name keeps bkNone, but the package is still taken from the path below.
    if (name == kFirefoxName)
        identity = {bkFirefox};
    else if (name == kGoogleChromeName)
        identity = {bkChrome, ChromeFlavour::GoogleChrome};
    else if (name == kChromiumName)
        identity = {bkChrome, ChromeFlavour::Chromium};
    else if (name == kInternetExplorerName)
        identity = {bkInternetExplorer};
    // rfind with position 0 is a prefix test: a Snap launcher must begin with "/snap/bin/", while
    // a Flatpak export may sit anywhere, covering both the system and the per-user exports.
    if (path.rfind("/snap/bin/", 0) == 0)
        identity.package = BrowserPackage::Snap;
    else if (path.find("/flatpak/exports/bin/") != std::string::npos)
        identity.package = BrowserPackage::Flatpak;
    return identity;
}

BrowserIdentity IdentityFromDesktopId(const std::string& desktopId) {
    const std::string id = LowerCaseAscii(desktopId);
    auto startsWith = [&id](const char* prefix) { return id.rfind(prefix, 0) == 0; };
    using enum BrowserPackage;
    // These short names fill the middle field. A Firefox identity passes chrome only because that
    // is the field's default, so {bkFirefox} equals {bkFirefox, chrome, Native}.
    const ChromeFlavour chrome = ChromeFlavour::GoogleChrome;
    const ChromeFlavour chromium = ChromeFlavour::Chromium;
    // The Snap prefix must be tested before the plain "firefox" prefix, or
    // "firefox_firefox.desktop" would be taken for a native Firefox; the same holds for
    // "chromium_chromium" before "chromium".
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
