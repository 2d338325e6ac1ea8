#pragma once
// A browser the user can choose: its display name and the full path of its executable.
#include <string>
#include <vector>

namespace varolan {

inline constexpr const char* kSystemDefaultBrowserName = "System Default";
inline constexpr const char* kInternetExplorerName = "Internet Explorer";
inline constexpr const char* kFirefoxName = "Firefox";
inline constexpr const char* kGoogleChromeName = "Google Chrome";
inline constexpr const char* kChromiumName = "Chromium";

struct TWebBrowser {
    std::string name;
    std::string path;  // empty for "System Default"

    bool operator==(const TWebBrowser&) const = default;
};

// In the order discovery found them, "System Default" first.
using WebBrowserList = std::vector<TWebBrowser>;

}  // namespace varolan
