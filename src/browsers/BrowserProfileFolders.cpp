/*
 * Works out per-user profile paths from HOME and XDG_CONFIG_HOME and chooses among them by package
 * and flavour. FirefoxFolder checks the disk each time it is called, while ChromeProfile returns a
 * reference to a member, or to a shared empty string.
 */
#include "browsers/BrowserProfileFolders.h"

#include <cstdlib>

#include "browsers/BrowserFiles.h"

namespace varolan {

std::string BrowserProfileFolders::FirefoxFolder(BrowserPackage package) const {
    switch (package) {
        case BrowserPackage::Snap:
            return firefoxSnap;
        case BrowserPackage::Flatpak:
            // The Flatpak's old folder is used when it exists; otherwise the XDG one is used.
            return IsFolder(firefoxFlatpak) ? firefoxFlatpak : firefoxFlatpakXdg;
        case BrowserPackage::Native:
            break;
    }
    return IsFolder(firefox) ? firefox : firefoxXdg;
}

const std::string& BrowserProfileFolders::ChromeProfile(ChromeFlavour flavour,
                                                        BrowserPackage package) const {
    // A static empty string lets the Google Chrome Snap case return a reference like the other
    // cases do.
    static const std::string none;
    const bool isChromium = flavour == ChromeFlavour::Chromium;
    switch (package) {
        case BrowserPackage::Snap:
            return isChromium ? chromiumSnap : none;
        case BrowserPackage::Flatpak:
            return isChromium ? chromiumFlatpak : chromeFlatpak;
        case BrowserPackage::Native:
            break;
    }
    return isChromium ? chromium : chrome;
}

BrowserProfileFolders ProfileFoldersUnder(const std::string& home,
                                          const std::string& xdgConfigHome) {
    // A relative XDG_CONFIG_HOME such as "cfg" is ignored in favour of home + "/.config"; "/x/cfg"
    // is used as it is.
    const std::string config =
        !xdgConfigHome.empty() && xdgConfigHome.front() == '/' ? xdgConfigHome : home + "/.config";
    // Flatpak paths are built from home alone and never from the XDG variable.
    const std::string flatpak = home + "/.var/app/";
    BrowserProfileFolders folders;
    folders.firefox = home + "/.mozilla/firefox";
    folders.chrome = config + "/google-chrome/Default";
    folders.chromium = config + "/chromium/Default";
    folders.firefoxSnap = home + "/snap/firefox/common/.mozilla/firefox";
    folders.firefoxFlatpak = flatpak + "org.mozilla.firefox/.mozilla/firefox";
    folders.chromeFlatpak = flatpak + "com.google.Chrome/config/google-chrome/Default";
    folders.chromiumSnap = home + "/snap/chromium/common/chromium/Default";
    folders.chromiumFlatpak = flatpak + "org.chromium.Chromium/config/chromium/Default";
    folders.firefoxXdg = config + "/mozilla/firefox";
    folders.firefoxFlatpakXdg = flatpak + "org.mozilla.firefox/config/mozilla/firefox";
    return folders;
}

BrowserProfileFolders StandardProfileFolders() {
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return ProfileFoldersUnder(home ? home : "", config ? config : "");
}

}  // namespace varolan
