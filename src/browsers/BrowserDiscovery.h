#pragma once
// The browsers installed in their standard places, "System Default" first.
#include <string>
#include <vector>

#include "browsers/TWebBrowser.h"

namespace varolan {

// A browser and the places it is installed to; the first existing one is listed.
struct BrowserLocation {
    std::string name;
    std::vector<std::string> paths;
};

// Firefox (Debian's firefox-esr too), Google Chrome, then Chromium, each at the paths their
// packages install to: the distribution's and the vendors' first, then the launcher of the
// Snap ("/snap/bin/<name>"), then that of the Flatpak installed for all users
// ("/var/lib/flatpak/exports/bin/<ID>") and for this user (under home,
// ".local/share/flatpak/exports/bin/<ID>"). Nothing else is searched.
std::vector<BrowserLocation> BrowserLocationsFor(const std::string& home);

// The same for this user (HOME).
std::vector<BrowserLocation> StandardBrowserLocations();

// A regular file (after links) that this user may execute.
bool IsExecutableFile(const std::string& path);

// "System Default" with an empty path, then every location that has an executable, in order.
WebBrowserList DiscoverWebBrowsers(
    const std::vector<BrowserLocation>& locations = StandardBrowserLocations());

}  // namespace varolan
