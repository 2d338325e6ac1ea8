#pragma once
// Where the browsers keep the user's profile.
#include <string>

#include "browsers/BrowserKind.h"

namespace varolan {

struct TBrowserProfileFolders {
    std::string firefox;   // holds profiles.ini
    std::string chrome;    // Google Chrome's default profile
    std::string chromium;  // Chromium's default profile
    // The same of the Snap and Flatpak packages (Google Chrome has no Snap).
    std::string firefoxSnap;
    std::string firefoxFlatpak;
    std::string chromeFlatpak;
    std::string chromiumSnap;
    std::string chromiumFlatpak;

    // The Firefox folder of the package; the Chrome-kind profile of the flavour and package
    // (empty for a Google Chrome Snap).
    const std::string& FirefoxFolder(TBrowserPackage package = TBrowserPackage::Native) const;
    const std::string& ChromeProfile(TChromeFlavour flavour,
                                     TBrowserPackage package = TBrowserPackage::Native) const;
};

// Under home: ".mozilla/firefox"; under the configuration folder (XDG_CONFIG_HOME when it is an
// absolute path, otherwise home + "/.config"): "google-chrome/Default" and "chromium/Default".
// Snaps: "snap/firefox/common/.mozilla/firefox" and "snap/chromium/common/chromium/Default";
// Flatpaks, under ".var/app/<ID>": "org.mozilla.firefox/.mozilla/firefox",
// "com.google.Chrome/config/google-chrome/Default" and
// "org.chromium.Chromium/config/chromium/Default" (a package's own configuration folder does
// not follow the user's XDG_CONFIG_HOME).
TBrowserProfileFolders ProfileFoldersUnder(const std::string& home,
                                           const std::string& xdgConfigHome);

// The same for this user, from HOME and XDG_CONFIG_HOME.
TBrowserProfileFolders StandardProfileFolders();

}  // namespace varolan
