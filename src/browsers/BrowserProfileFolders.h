#pragma once
// Where the browsers keep the user's profile.
#include <string>

#include "browsers/BrowserKind.h"

namespace varolan {

struct TBrowserProfileFolders {
    std::string firefox;   // holds profiles.ini
    std::string chrome;    // Google Chrome's default profile
    std::string chromium;  // Chromium's default profile

    const std::string& ChromeProfile(TChromeFlavour flavour) const {
        return flavour == TChromeFlavour::Chromium ? chromium : chrome;
    }
};

// Under home: ".mozilla/firefox"; under the configuration folder (XDG_CONFIG_HOME when it is an
// absolute path, otherwise home + "/.config"): "google-chrome/Default" and "chromium/Default".
TBrowserProfileFolders ProfileFoldersUnder(const std::string& home,
                                           const std::string& xdgConfigHome);

// The same for this user, from HOME and XDG_CONFIG_HOME.
TBrowserProfileFolders StandardProfileFolders();

}  // namespace varolan
