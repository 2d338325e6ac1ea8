#pragma once
// Which browser family the extension check examines, and where a Chrome-kind browser keeps its
// profile.
#include <string>

namespace varolan {

// The numbers are the ones the check's rules are written for.
enum TBrowserKind : int { bkNone = 0, bkFirefox = 1, bkInternetExplorer = 2, bkChrome = 3 };

// Google Chrome and Chromium share the kind but not the profile folder.
enum class TChromeFlavour { GoogleChrome, Chromium };

struct TBrowserIdentity {
    TBrowserKind kind = bkNone;
    TChromeFlavour flavour = TChromeFlavour::GoogleChrome;

    bool operator==(const TBrowserIdentity&) const = default;
};

// From a discovered browser's display name: "Firefox", "Google Chrome", "Chromium",
// "Internet Explorer"; any other name is no kind.
TBrowserIdentity IdentityFromBrowserName(const std::string& name);

// From the default browser's desktop id, compared ignoring case: "firefox*" is Firefox,
// "google-chrome*" Google Chrome, "chromium*" Chromium; anything else is no kind.
TBrowserIdentity IdentityFromDesktopId(const std::string& desktopId);

}  // namespace varolan
