// The service's rules over the data of today's browsers: a Chromium Snap whose extension wrote
// its local storage with the real Chromium (LevelDB), and Firefox Snap and Flatpak folders whose
// profile in use is not Profile0. Rules that found nothing in these users' data now match, and
// the card goes on when none does. The service still receives only the desktop id.
#include <gtest/gtest.h>

#include "BrowserTestFiles.h"
#include "ChromiumStorageProfile.h"
#include "browsers/BrowserPluginCheck.h"
#include "server/TWebClient.h"
#include "support/AppStateScope.h"
#include "support/FakeGuiDispatcher.h"
#include "support/FakePlatform.h"
#include "support/QueuedRecords.h"
#include "support/ScriptedFailedConnectionPrompt.h"
#include "support/TempDir.h"
#include "support/sim/TestService.h"

using namespace varolan;
using namespace varolan::test;

namespace {

TEST(RuleOutcomes, RulesOverTheDataOfSnapFlatpakAndLevelDbProfiles) {
    AppStateScope scope{nullptr, TestCaDeployment()};
    auto sim = StartTestService();
    ASSERT_TRUE(sim) << "the service simulator did not start";
    FakeGuiDispatcher gui;
    ScriptedFailedConnectionPrompt prompt{&gui};
    ServerState serverState;
    auto client = std::make_shared<TWebClient>(serverState, &gui, &prompt);
    FakePlatform platform;

    TempDir home;
    const BrowserProfileFolders folders = ProfileFoldersUnder(home.path(), "");
    // The Chromium Snap's profile, made by the real Chromium in the Snap's place.
    ASSERT_EQ(MakeChromiumStorageProfile(home.file("snap/chromium/common/chromium")), "");
    // Firefox Snap: Profile0 is an old profile with the extension off; the installation's
    // default has it on.
    WriteFile(folders.firefoxSnap + "/profiles.ini",
              "[Profile0]\nName=old\nIsRelative=1\nPath=old.default\n\n"
              "[Profile1]\nName=default-release\nIsRelative=1\nPath=x.default-release\n\n"
              "[Install4F96D1932A9F858E]\nDefault=x.default-release\nLocked=1\n");
    WriteFile(folders.firefoxSnap + "/old.default/prefs.js",
              "user_pref(\"extensions.badblock.enabled\", false);\n");
    WriteFile(folders.firefoxSnap + "/x.default-release/prefs.js",
              "user_pref(\"extensions.badblock.enabled\", true);\n");
    // Firefox Flatpak: the default profile lies outside the Firefox folder (IsRelative=0).
    const std::string outside = home.file("profiles/work");
    WriteFile(folders.firefoxFlatpak + "/profiles.ini",
              "[Profile0]\nName=unused\nIsRelative=1\nPath=unused\n\n"
              "[Profile1]\nName=work\nIsRelative=0\nPath=" +
                  outside + "\nDefault=1\n");
    WriteFile(folders.firefoxFlatpak + "/unused/prefs.js", "user_pref(\"nothing\", 0);\n");
    WriteFile(outside + "/prefs.js", "user_pref(\"extensions.badblock.enabled\", true);\n");

    const std::string storage = std::string("\"") + kStorageExtensionId + "\":\\{[^}]*";
    // The preferences are matched as JSON text: their quotes are escaped there.
    const std::string disabled = "badblock\\.enabled.{1,3}, false";
    struct Case {
        const char* what;
        std::string desktopId;
        std::vector<std::string> rule;  // message, then the five expressions
        bool goesOn;
    } cases[] = {
        {"an extension's item",
         "chromium_chromium.desktop",
         {"m", "", "", storage + "\"mode\":\"strict\"", "", ""},
         false},
        {"a UTF-16 value",
         "chromium_chromium.desktop",
         {"m", "", "",
          "\"greeting\":\"Gr\xC3\xBC\xC3\x9F"
          "e, \xE4\xB8\x96\xE7\x95\x8C",
          "", ""},
         false},
        {"a Latin-1 key and value",
         "chromium_chromium.desktop",
         {"m", "", "", "\"schl\xC3\xBCssel\":\"caf\xC3\xA9\"", "", ""},
         false},
        {"an item the extension did not write",
         "chromium_chromium.desktop",
         {"m", "", "", storage + "\"mode\":\"off\"", "", ""},
         true},
        {"the native Chromium's profile is another",
         "chromium.desktop",
         {"m", "", "", "\"mode\":\"strict\"", "", ""},
         true},
        {"the Firefox Snap's profile in use has the extension on",
         "firefox_firefox.desktop",
         {"m", "", "", "", "^\\{\\}$", disabled},
         false},
        {"the inverted expression finds the profile in use",
         "firefox_firefox.desktop",
         {"m", "", "", "", "^\\{\\}$", "badblock\\.enabled.{1,3}, true"},
         true},
        {"the Flatpak's absolute default profile",
         "org.mozilla.firefox.desktop",
         {"m", "", "", "", "^\\{\\}$", disabled},
         false},
        {"the Flatpak's profile is not the Snap's",
         "org.mozilla.firefox.desktop",
         {"m", "", "", "", "^\\{\\}$", "badblock"},
         true},
    };
    for (const Case& c : cases) {
        sim->State().SetBrowserRules({c.rule});
        platform.defaultBrowserId = c.desktopId;
        const bool goesOn =
            browserPluginCheck({*client, sim->HttpsURL(), "", platform, {}, folders});
        EXPECT_EQ(goesOn, c.goesOn) << c.what;
        const std::vector<std::string> lines = TakeQueueLines();
        EXPECT_EQ(lines.size(), goesOn ? 0u : 2u) << c.what;
        const auto requests = sim->State().RequestsTo("/sc/browsercheck");
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().params, (std::vector<std::pair<std::string, std::string>>{
                                              {"SendRegEx", "1"}, {"appid", c.desktopId}}))
            << c.what;
    }
    client.reset();
    sim->Stop();
}

}  // namespace
