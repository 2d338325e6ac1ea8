#pragma once
// Which browser family the extension check examines, and where a Chrome-kind browser keeps its
// profile.
#include <string>

namespace varolan {

// The numbers are the ones the check's rules are written for.
enum BrowserKind : int { bkNone = 0, bkFirefox = 1, bkInternetExplorer = 2, bkChrome = 3 };

// Google Chrome and Chromium share the kind but not the profile folder.
enum class ChromeFlavour { GoogleChrome, Chromium };

// How the browser was installed: a Snap or a Flatpak keeps its profile in its own place.
enum class BrowserPackage { Native, Snap, Flatpak };

struct BrowserIdentity {
    BrowserKind kind = bkNone;
    ChromeFlavour flavour = ChromeFlavour::GoogleChrome;
    BrowserPackage package = BrowserPackage::Native;

    bool operator==(const BrowserIdentity&) const = default;
};

// From a discovered browser's display name: "Firefox", "Google Chrome", "Chromium",
// "Internet Explorer"; any other name is no kind. The package comes from the path: a Snap's
// launcher under "/snap/bin/", a Flatpak's under ".../flatpak/exports/bin/".
BrowserIdentity IdentityFromBrowser(const std::string& name, const std::string& path);

// From the default browser's desktop id, compared ignoring case: "firefox_firefox*" is the
// Firefox Snap, "org.mozilla.firefox*" the Firefox Flatpak, any other "firefox*" Firefox;
// "com.google.chrome*" the Google Chrome Flatpak, "google-chrome*" Google Chrome;
// "chromium_chromium*" the Chromium Snap, "org.chromium.chromium*" the Chromium Flatpak, any
// other "chromium*" Chromium; anything else is no kind.
BrowserIdentity IdentityFromDesktopId(const std::string& desktopId);

}  // namespace varolan
