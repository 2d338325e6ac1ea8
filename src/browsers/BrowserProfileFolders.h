#pragma once
// Where the browsers keep the user's profile.
#include <string>

#include "browsers/BrowserKind.h"

namespace varolan {

struct BrowserProfileFolders {
    std::string firefox;   // holds profiles.ini (the place Firefox has always used)
    std::string chrome;    // Google Chrome's default profile
    std::string chromium;  // Chromium's default profile
    // The same of the Snap and Flatpak packages (Google Chrome has no Snap).
    std::string firefoxSnap;
    std::string firefoxFlatpak;
    std::string chromeFlatpak;
    std::string chromiumSnap;
    std::string chromiumFlatpak;
    // Where current Firefox keeps its profiles when the folder above does not exist: under the
    // XDG configuration folder, "mozilla/firefox" (native and Flatpak).
    std::string firefoxXdg;
    std::string firefoxFlatpakXdg;

    // The Firefox folder of the package: the old place when it exists (Firefox keeps using it),
    // otherwise the XDG one; the Chrome-kind profile of the flavour and package (empty for a
    // Google Chrome Snap).
    std::string FirefoxFolder(BrowserPackage package = BrowserPackage::Native) const;
    const std::string& ChromeProfile(ChromeFlavour flavour,
                                     BrowserPackage package = BrowserPackage::Native) const;
};

// Under home: ".mozilla/firefox"; under the configuration folder (XDG_CONFIG_HOME when it is an
// absolute path, otherwise home + "/.config"): "mozilla/firefox", "google-chrome/Default" and
// "chromium/Default".
// Snaps: "snap/firefox/common/.mozilla/firefox" and "snap/chromium/common/chromium/Default";
// Flatpaks, under ".var/app/<ID>": "org.mozilla.firefox/.mozilla/firefox",
// "com.google.Chrome/config/google-chrome/Default" and
// "org.chromium.Chromium/config/chromium/Default", and "org.mozilla.firefox/config/mozilla/firefox"
// (a package's own configuration folder does not follow the user's XDG_CONFIG_HOME).
BrowserProfileFolders ProfileFoldersUnder(const std::string& home,
                                          const std::string& xdgConfigHome);

// The same for this user, from HOME and XDG_CONFIG_HOME.
BrowserProfileFolders StandardProfileFolders();

}  // namespace varolan
