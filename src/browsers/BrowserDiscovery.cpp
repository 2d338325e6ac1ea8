/*
 * Finds the installed browsers by checking fixed install paths. BrowserLocationsFor builds, for
 * each browser, an ordered list of candidate launchers. DiscoverWebBrowsers walks those lists and
 * keeps the first executable file of each browser, after a leading "System Default" entry with an
 * empty path. StandardBrowserLocations supplies HOME; a HOME that is missing or not absolute drops
 * the per-user Flatpak paths.
 */
#include "browsers/BrowserDiscovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace varolan {

std::vector<BrowserLocation> BrowserLocationsFor(const std::string& home) {
    const std::string system = "/var/lib/flatpak/exports/bin/";
    const std::string user = home + "/.local/share/flatpak/exports/bin/";
    // The system-wide Flatpak path is always listed; the per-user one only when there is a home.
    auto flatpak = [&](const char* id) {
        std::vector<std::string> paths{system + id};
        if (!home.empty())
            paths.push_back(user + id);
        return paths;
    };
    // The first list is taken by value, so the lambda can append to it and return it.
    auto joined = [](std::vector<std::string> paths, const std::vector<std::string>& more) {
        paths.insert(paths.end(), more.begin(), more.end());
        return paths;
    };
    return {
        {kFirefoxName,
         joined({"/usr/bin/firefox", "/usr/bin/firefox-esr", "/usr/lib/firefox/firefox",
                 "/usr/lib/firefox-esr/firefox-esr", "/opt/firefox/firefox", "/snap/bin/firefox"},
                flatpak("org.mozilla.firefox"))},
        {kGoogleChromeName, joined({"/usr/bin/google-chrome", "/usr/bin/google-chrome-stable",
                                    "/opt/google/chrome/google-chrome"},
                                   flatpak("com.google.Chrome"))},
        {kChromiumName,
         joined({"/usr/bin/chromium", "/usr/bin/chromium-browser", "/snap/bin/chromium"},
                flatpak("org.chromium.Chromium"))},
    };
}

std::vector<BrowserLocation> StandardBrowserLocations() {
    const char* home = std::getenv("HOME");
    // A relative HOME is treated as no home, so no user path is built relative to the working
    // directory.
    return BrowserLocationsFor(home && home[0] == '/' ? home : "");
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a Flatpak export link counts when its target is a regular
    // file, and access checks execute permission for this user.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

WebBrowserList DiscoverWebBrowsers(const std::vector<BrowserLocation>& locations) {
    WebBrowserList browsers{{kSystemDefaultBrowserName, ""}};
    for (const BrowserLocation& location : locations) {
        for (const std::string& path : location.paths) {
            // Only the first existing path of each browser is listed: with both "/usr/bin/firefox"
            // and "/snap/bin/firefox" present, only the first appears. A browser with no
            // executable path is absent from the list.
            if (IsExecutableFile(path)) {
                browsers.push_back({location.name, path});
                break;
            }
        }
    }
    return browsers;
}

}  // namespace varolan
