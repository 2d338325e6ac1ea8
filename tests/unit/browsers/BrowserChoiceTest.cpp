// Discovery in (fake) standard places, the dialog's pre-selection and storing the choice.
#include <gtest/gtest.h>

#include <filesystem>

#include "BrowserTestFiles.h"
#include "browsers/BrowserDiscovery.h"
#include "browsers/BrowserKind.h"
#include "browsers/WebBrowserChoice.h"
#include "runtime/Ui.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// The dialog as a script: records what it was filled with, optionally presses Refresh, then
// answers with the result and the row to choose (-2: keep the pre-selection, -1: none).
class ScriptedBrowserPicker : public WebBrowserPicker {
  public:
    int Execute(const std::function<WebBrowserChoices()>& fill,
                std::optional<TWebBrowser>& chosen) override {
        shown = fill();
        for (int i = 0; i < refreshes; ++i)
            shown = fill();
        const int row = choose == -2 ? shown.preselected : choose;
        if (result == mrOk && row >= 0)
            chosen = shown.browsers.at(row);
        return result;
    }
    int result = mrOk;
    int choose = -2;
    int refreshes = 0;
    WebBrowserChoices shown;
};

class BrowserChoice : public ::testing::Test {
  protected:
    void SetUp() override {
        firefoxEsr = dir.file("usr/bin/firefox-esr");
        chrome = dir.file("opt/google/chrome/google-chrome");
        chromium = dir.file("usr/bin/chromium");
        locations = {{kFirefoxName, {dir.file("usr/bin/firefox"), firefoxEsr}},
                     {kGoogleChromeName, {dir.file("usr/bin/google-chrome"), chrome}},
                     {kChromiumName, {chromium}}};
    }
    TempDir dir;
    std::string firefoxEsr, chrome, chromium;
    std::vector<BrowserLocation> locations;
};

TEST_F(BrowserChoice, DiscoveryListsSystemDefaultThenInstalledBrowsersInOrder) {
    EXPECT_EQ(DiscoverWebBrowsers(locations), (WebBrowserList{{"System Default", ""}}));
    WriteExecutable(chromium);
    WriteExecutable(firefoxEsr);
    // A file that cannot be run, and a folder, do not count as Chrome.
    WriteFile(dir.file("usr/bin/google-chrome"), "not executable");
    std::filesystem::create_directories(chrome);
    EXPECT_EQ(
        DiscoverWebBrowsers(locations),
        (WebBrowserList{{"System Default", ""}, {"Firefox", firefoxEsr}, {"Chromium", chromium}}));
    // The first existing path of a browser wins.
    WriteExecutable(dir.file("usr/bin/firefox"));
    EXPECT_EQ(DiscoverWebBrowsers(locations).at(1).path, dir.file("usr/bin/firefox"));
}

TEST_F(BrowserChoice, StandardLocationsIncludeDebiansFirefoxEsrAndChromium) {
    auto hasPath = [](const BrowserLocation& location, const std::string& path) {
        return std::find(location.paths.begin(), location.paths.end(), path) !=
               location.paths.end();
    };
    const std::vector<BrowserLocation> standard = StandardBrowserLocations();
    ASSERT_EQ(standard.size(), 3u);
    EXPECT_EQ(standard[0].name, "Firefox");
    EXPECT_TRUE(hasPath(standard[0], "/usr/bin/firefox"));
    EXPECT_TRUE(hasPath(standard[0], "/usr/bin/firefox-esr"));
    EXPECT_EQ(standard[1].name, "Google Chrome");
    EXPECT_TRUE(hasPath(standard[1], "/usr/bin/google-chrome"));
    EXPECT_EQ(standard[2].name, "Chromium");
    EXPECT_TRUE(hasPath(standard[2], "/usr/bin/chromium"));
}

TEST_F(BrowserChoice, SnapAndFlatpakLaunchersComeAfterTheDistributionsPackages) {
    const std::vector<BrowserLocation> standard = BrowserLocationsFor("/home/u");
    ASSERT_EQ(standard.size(), 3u);
    auto tail = [](const BrowserLocation& location, size_t count) {
        return std::vector<std::string>(location.paths.end() - count, location.paths.end());
    };
    EXPECT_EQ(tail(standard[0], 3),
              (std::vector<std::string>{
                  "/snap/bin/firefox", "/var/lib/flatpak/exports/bin/org.mozilla.firefox",
                  "/home/u/.local/share/flatpak/exports/bin/org.mozilla.firefox"}));
    EXPECT_EQ(
        tail(standard[1], 2),
        (std::vector<std::string>{"/var/lib/flatpak/exports/bin/com.google.Chrome",
                                  "/home/u/.local/share/flatpak/exports/bin/com.google.Chrome"}));
    EXPECT_EQ(tail(standard[2], 3),
              (std::vector<std::string>{
                  "/snap/bin/chromium", "/var/lib/flatpak/exports/bin/org.chromium.Chromium",
                  "/home/u/.local/share/flatpak/exports/bin/org.chromium.Chromium"}));
    // Without a home folder only the system-wide places are searched.
    for (const BrowserLocation& location : BrowserLocationsFor("")) {
        for (const std::string& path : location.paths)
            EXPECT_EQ(path.front(), '/') << path;
    }
}

TEST_F(BrowserChoice, AFlatpakLauncherIsListedByItsOwnPathAndANativeInstallWins) {
    // A Flatpak's exported launcher is a link to a script in the installation.
    const std::string home = dir.file("home");
    const std::string script = dir.file("flatpak/app/org.chromium.Chromium/current/chromium");
    WriteExecutable(script);
    const std::string launcher = home + "/.local/share/flatpak/exports/bin/org.chromium.Chromium";
    std::filesystem::create_directories(std::filesystem::path(launcher).parent_path());
    std::filesystem::create_symlink(script, launcher);
    const std::string native = dir.file("usr/bin/chromium");
    std::vector<BrowserLocation> places = {{kChromiumName, {native}}};
    for (const BrowserLocation& location : BrowserLocationsFor(home)) {
        if (location.name == kChromiumName)
            places[0].paths.push_back(location.paths.back());
    }
    EXPECT_EQ(DiscoverWebBrowsers(places),
              (WebBrowserList{{"System Default", ""}, {"Chromium", launcher}}));
    WriteExecutable(native);
    EXPECT_EQ(DiscoverWebBrowsers(places),
              (WebBrowserList{{"System Default", ""}, {"Chromium", native}}));
}

TEST_F(BrowserChoice, PreselectionFollowsTheSavedOverride) {
    WriteExecutable(firefoxEsr);
    WriteExecutable(chrome);
    const WebBrowserList browsers = DiscoverWebBrowsers(locations);
    ASSERT_EQ(browsers.size(), 3u);
    const std::string vanished = dir.file("usr/bin/removed-browser");
    WriteExecutable(vanished);
    std::filesystem::remove(vanished);
    struct Case {
        const char* what;
        std::string override;
        int preselected;
    } cases[] = {
        {"an override that exists selects its browser", chrome, 2},
        {"no override selects System Default", "", 0},
        {"an override whose file vanished selects System Default", vanished, 0},
        {"an existing executable that was not discovered selects nothing", firefoxEsr + "x", -1},
    };
    WriteExecutable(firefoxEsr + "x");
    for (const Case& c : cases)
        EXPECT_EQ(WebBrowserChoicesFor(browsers, c.override).preselected, c.preselected) << c.what;
}

TEST_F(BrowserChoice, OkStoresTheChosenBrowserAndCancelChangesNothing) {
    WriteExecutable(firefoxEsr);
    WriteExecutable(chrome);
    auto discover = [this] { return DiscoverWebBrowsers(locations); };
    struct Case {
        const char* what;
        int result;
        int choose;
        bool changed;
        std::string path, name;
    } cases[] = {
        {"OK on the pre-selection", mrOk, -2, true, chrome, "Google Chrome"},
        {"OK on Firefox", mrOk, 1, true, firefoxEsr, "Firefox"},
        {"OK on System Default", mrOk, 0, true, "", "System Default"},
        {"OK without a selection", mrOk, -1, false, chrome, "Chrome (saved)"},
        {"Cancel", mrCancel, 1, false, chrome, "Chrome (saved)"},
    };
    for (const Case& c : cases) {
        ScriptedBrowserPicker picker;
        picker.result = c.result;
        picker.choose = c.choose;
        std::string path = chrome, name = "Chrome (saved)";
        EXPECT_EQ(SelectWebBrowser(picker, discover, path, name), c.changed) << c.what;
        EXPECT_EQ(path, c.path) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
        EXPECT_EQ(picker.shown.preselected, 2) << c.what;
    }
}

TEST_F(BrowserChoice, RefreshDiscoversAgainWithTheSamePreselectionRule) {
    WriteExecutable(chrome);
    int discoveries = 0;
    auto discover = [&] {
        ++discoveries;
        if (discoveries == 2)
            WriteExecutable(firefoxEsr);  // installed while the dialog is open
        return DiscoverWebBrowsers(locations);
    };
    ScriptedBrowserPicker picker;
    picker.refreshes = 1;
    std::string path = chrome, name = "Google Chrome";
    EXPECT_TRUE(SelectWebBrowser(picker, discover, path, name));
    EXPECT_EQ(discoveries, 2);
    ASSERT_EQ(picker.shown.browsers.size(), 3u);
    EXPECT_EQ(picker.shown.preselected, 2);
    EXPECT_EQ(path, chrome);
}

TEST(BrowserKind, FromDisplayNamesAndDesktopIds) {
    using enum BrowserPackage;
    const ChromeFlavour google = ChromeFlavour::GoogleChrome, open = ChromeFlavour::Chromium;
    const BrowserIdentity firefox{bkFirefox}, chrome{bkChrome, google}, chromium{bkChrome, open},
        ie{bkInternetExplorer}, none{}, firefoxSnap{bkFirefox, google, Snap},
        firefoxFlatpak{bkFirefox, google, Flatpak}, chromeFlatpak{bkChrome, google, Flatpak},
        chromiumSnap{bkChrome, open, Snap}, chromiumFlatpak{bkChrome, open, Flatpak};
    struct Case {
        std::string text;
        BrowserIdentity byName, byDesktopId;
    } cases[] = {
        {"Firefox", firefox, firefox},
        {"Google Chrome", chrome, none},
        {"Chromium", chromium, chromium},
        {"Internet Explorer", ie, none},
        {"System Default", none, none},
        {"firefox-esr.desktop", none, firefox},
        {"firefox.desktop", none, firefox},
        {"firefox_firefox.desktop", none, firefoxSnap},
        {"org.mozilla.firefox.desktop", none, firefoxFlatpak},
        {"google-chrome.desktop", none, chrome},
        {"Google-Chrome-Beta.desktop", none, chrome},
        {"com.google.Chrome.desktop", none, chromeFlatpak},
        {"chromium.desktop", none, chromium},
        {"chromium-browser.desktop", none, chromium},
        {"chromium_chromium.desktop", none, chromiumSnap},
        {"org.chromium.Chromium.desktop", none, chromiumFlatpak},
        {"org.gnome.Epiphany.desktop", none, none},
        {"", none, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IdentityFromBrowser(c.text, "/usr/bin/x"), c.byName) << c.text;
        EXPECT_EQ(IdentityFromDesktopId(c.text), c.byDesktopId) << c.text;
    }
}

TEST(BrowserKind, ThePathOfADiscoveredBrowserTellsItsPackage) {
    using enum BrowserPackage;
    struct Case {
        const char* name;
        std::string path;
        BrowserIdentity identity;
    } cases[] = {
        {"Firefox", "/usr/bin/firefox-esr", {bkFirefox}},
        {"Firefox", "/snap/bin/firefox", {bkFirefox, ChromeFlavour::GoogleChrome, Snap}},
        {"Firefox",
         "/var/lib/flatpak/exports/bin/org.mozilla.firefox",
         {bkFirefox, ChromeFlavour::GoogleChrome, Flatpak}},
        {"Chromium", "/snap/bin/chromium", {bkChrome, ChromeFlavour::Chromium, Snap}},
        {"Chromium",
         "/home/u/.local/share/flatpak/exports/bin/org.chromium.Chromium",
         {bkChrome, ChromeFlavour::Chromium, Flatpak}},
        {"Google Chrome",
         "/var/lib/flatpak/exports/bin/com.google.Chrome",
         {bkChrome, ChromeFlavour::GoogleChrome, Flatpak}},
        // A folder that only looks like the Snap's is not one.
        {"Chromium", "/opt/snap/bin/chromium", {bkChrome, ChromeFlavour::Chromium}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IdentityFromBrowser(c.name, c.path), c.identity) << c.path;
}

}  // namespace
