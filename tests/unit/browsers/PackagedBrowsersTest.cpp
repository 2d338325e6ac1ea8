// Snap and Flatpak browsers: the profile of the package the browser came in is read, from real
// folders in a fake home.
#include <gtest/gtest.h>

#include "BrowserTestFiles.h"
#include "browsers/BrowserExtensionData.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace varolan::test;

namespace {

TEST(PackagedBrowsers, TheSnapOrFlatpakProfileOfTheBrowserIsRead) {
    using enum BrowserPackage;
    TempDir home;
    // Every profile folder for native, Snap and Flatpak installs, all under the temporary home.
    const BrowserProfileFolders folders = ProfileFoldersUnder(home.path(), "");
    // Each place holds a profile whose data names the place.
    auto firefoxAt = [](const std::string& folder, const std::string& name) {
        WriteFile(folder + "/profiles.ini", "[Profile0]\nPath=x.default\n");
        WriteFile(folder + "/x.default/prefs.js", "user_pref(\"place\", \"" + name + "\");\n");
    };
    auto chromeAt = [](const std::string& profile, const std::string& name) {
        WriteFile(profile + "/Preferences", "{\"place\":\"" + name + "\"}");
    };
    // Each place's data names the place, so reading a wrong folder shows up as a wrong name in the
    // result.
    firefoxAt(folders.firefox, "native");
    firefoxAt(folders.firefoxSnap, "snap");
    firefoxAt(folders.firefoxFlatpak, "flatpak");
    chromeAt(folders.chrome, "chrome");
    chromeAt(folders.chromeFlatpak, "chrome flatpak");
    chromeAt(folders.chromium, "chromium");
    chromeAt(folders.chromiumSnap, "chromium snap");
    chromeAt(folders.chromiumFlatpak, "chromium flatpak");
    struct Case {
        std::string desktopId, place;
    } cases[] = {
        {"firefox-esr.desktop", "native"},
        {"firefox_firefox.desktop", "snap"},
        {"org.mozilla.firefox.desktop", "flatpak"},
        {"google-chrome.desktop", "chrome"},
        {"com.google.Chrome.desktop", "chrome flatpak"},
        {"chromium.desktop", "chromium"},
        {"chromium_chromium.desktop", "chromium snap"},
        {"org.chromium.Chromium.desktop", "chromium flatpak"},
    };
    for (const Case& c : cases) {
        // The desktop ID names the package: the name_app form for Snap and a reverse-domain name
        // for Flatpak.
        const BrowserIdentity browser = IdentityFromDesktopId(c.desktopId);
        const BrowserExtensionData data = GatherExtensionData(browser, folders);
        if (browser.kind == bkFirefox) {
            // Firefox prefs come wrapped as a JSON string under FireFoxPrefsFile, with the line
            // end turned into \r\n. Chrome's Preferences come as written, with \r\n added.
            EXPECT_EQ(data.firefoxPrefsData,
                      "{\"FireFoxPrefsFile\":\"user_pref(\\\"place\\\", \\\"" + c.place +
                          "\\\");\\r\\n\"}")
                << c.desktopId;
        } else {
            EXPECT_EQ(data.chromePrefsData, "{\"place\":\"" + c.place + "\"}\r\n") << c.desktopId;
        }
    }
}

}  // namespace
