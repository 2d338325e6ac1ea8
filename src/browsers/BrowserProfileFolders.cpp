#include "browsers/BrowserProfileFolders.h"

#include <cstdlib>

namespace varolan {

TBrowserProfileFolders ProfileFoldersUnder(const std::string& home,
                                           const std::string& xdgConfigHome) {
    const std::string config =
        !xdgConfigHome.empty() && xdgConfigHome.front() == '/' ? xdgConfigHome : home + "/.config";
    return {home + "/.mozilla/firefox", config + "/google-chrome/Default",
            config + "/chromium/Default"};
}

TBrowserProfileFolders StandardProfileFolders() {
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return ProfileFoldersUnder(home ? home : "", config ? config : "");
}

}  // namespace varolan
