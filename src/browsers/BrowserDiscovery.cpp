#include "browsers/BrowserDiscovery.h"

#include <sys/stat.h>
#include <unistd.h>

namespace varolan {

std::vector<TBrowserLocation> StandardBrowserLocations() {
    return {
        {kFirefoxName,
         {"/usr/bin/firefox", "/usr/bin/firefox-esr", "/usr/lib/firefox/firefox",
          "/usr/lib/firefox-esr/firefox-esr", "/opt/firefox/firefox", "/snap/bin/firefox"}},
        {kGoogleChromeName,
         {"/usr/bin/google-chrome", "/usr/bin/google-chrome-stable",
          "/opt/google/chrome/google-chrome"}},
        {kChromiumName, {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/snap/bin/chromium"}},
    };
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

TWebBrowserList DiscoverWebBrowsers(const std::vector<TBrowserLocation>& locations) {
    TWebBrowserList browsers{{kSystemDefaultBrowserName, ""}};
    for (const TBrowserLocation& location : locations) {
        for (const std::string& path : location.paths) {
            if (IsExecutableFile(path)) {
                browsers.push_back({location.name, path});
                break;
            }
        }
    }
    return browsers;
}

}  // namespace varolan
