// The browser extension check end to end: real profile files in a fake home, the service
// simulator over HTTPS answering "/sc/browsercheck" with the rules the test sets.
#include <gtest/gtest.h>

#include <filesystem>

#include "BrowserTestFiles.h"
#include "browsers/BrowserPluginCheck.h"
#include "browsers/RegexSearch.h"
#include "server/TWebClient.h"
#include "sim/service/ServiceSim.h"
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

// A 32-character extension ID; kFound is the line the check queues before a matching rule's
// message.
const std::string kExtension = "kkkkllllmmmmnnnnooooppppqqqqrrrr";
const std::string kFound = "E|Error: Incompatbile browser extension detected|0|0|1|1";

class PluginCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = StartTestService();
        ASSERT_TRUE(sim) << "the service simulator did not start";
        client = std::make_shared<TWebClient>(serverState, &gui, &prompt);

        chrome = dir.file("opt/google/chrome/google-chrome");
        WriteExecutable(chrome);
        // Only Chrome's executable is created; Firefox is listed by path alone.
        locations = {{"Firefox", {dir.file("usr/bin/firefox-esr")}}, {"Google Chrome", {chrome}}};
        folders = ProfileFoldersUnder(dir.file("home"), "");
        // The Firefox profile has badblock enabled, and Chrome's has an old local storage file of
        // kExtension with blocking set to on. Firefox is the default browser.
        WriteFile(folders.firefox + "/profiles.ini", "[Profile0]\nPath=x.default-esr\n");
        WriteFile(folders.firefox + "/x.default-esr/prefs.js",
                  "user_pref(\"extensions.badblock.enabled\", true);\n");
        WriteFile(folders.chrome + "/Preferences", "{\"homepage\":\"about:blank\"}\n");
        WriteLocalStorageFile(
            folders.chrome + "/Local Storage/chrome-extension_" + kExtension + "_0.localstorage",
            {{"blocking", u"on"}});
        platform.defaultBrowserId = "firefox-esr.desktop";
    }
    void TearDown() override {
        client.reset();
        sim->Stop();
    }

    // Each check gets the same client, the simulator's HTTPS address, and the fake home's
    // locations and folders. An empty override leaves the choice to the default browser.
    bool Check(const std::string& manualBrowserOverride = "") {
        return browserPluginCheck(
            {*client, sim->HttpsURL(), manualBrowserOverride, platform, locations, folders});
    }
    void Rules(const std::vector<std::vector<std::string>>& rules) {
        sim->State().SetBrowserRules(rules);
    }
    sim::RequestRecord LastCheckRequest() const {
        auto requests = sim->State().RequestsTo("/sc/browsercheck");
        // A default record when no check reached the server, so its appid reads as empty.
        return requests.empty() ? sim::RequestRecord{} : requests.back();
    }

    // Members are built in declaration order and destroyed in reverse, so this scope, declared
    // first, outlives the simulator, the client and the files.
    AppStateScope scope{nullptr, TestCaDeployment()};
    std::unique_ptr<sim::ServiceSim> sim;
    FakeGuiDispatcher gui;
    ScriptedFailedConnectionPrompt prompt{&gui};
    ServerState serverState;
    std::shared_ptr<TWebClient> client;
    TempDir dir;
    std::string chrome;
    std::vector<BrowserLocation> locations;
    BrowserProfileFolders folders;
    FakePlatform platform;
};

TEST_F(PluginCheck, AFirefoxRuleThatMatchesIsReportedAndStopsTheCard) {
    // A rule is a message and five expressions. This one matches the Firefox data, so its message
    // is queued after kFound and the check returns false.
    Rules({{"Please disable BadBlock.", "", "", "", "^\\{\\}$", "badblock\\.enabled\", false"}});
    EXPECT_FALSE(Check());
    EXPECT_EQ(TakeQueueLines(),
              (std::vector<std::string>{kFound, "E|Please disable BadBlock.|1|0|0|1"}));
    // Only the desktop id goes to the server, with the fields in this order and no session.
    const sim::RequestRecord request = LastCheckRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.listener, "https");
    EXPECT_EQ(request.params, (std::vector<std::pair<std::string, std::string>>{
                                  {"SendRegEx", "1"}, {"appid", "firefox-esr.desktop"}}));
    // The profile's contents are not in the request body.
    EXPECT_EQ(request.body.find("badblock"), std::string::npos);
}

TEST_F(PluginCheck, RulesThatDoNotMatchLetTheCardGoOn) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> rules;
        std::string desktopId;
    } cases[] = {
        {"OK alone", {}, "firefox-esr.desktop"},
        {"the inverted expression finds the prefs",
         {{"m", "", "", "", "^\\{\\}$", "badblock\\.enabled.{1,3}, true"}},
         "firefox-esr.desktop"},
        {"all five expressions empty", {{"m", "", "", "", "", ""}}, "firefox-esr.desktop"},
        {"only the IE expression, Firefox", {{"m", ".", "", "", "", ""}}, "firefox-esr.desktop"},
        {"only the IE expression, Chrome", {{"m", ".", "", "", "", ""}}, "google-chrome.desktop"},
        {"a record of five fields", {{"m", "", "", "", "."}}, "firefox-esr.desktop"},
        {"an unknown default browser", {{"m", ".", ".", ".", ".", "zzz"}}, "epiphany.desktop"},
    };
    // Every case passes, queues nothing and still sends the default browser's desktop ID, even for
    // a browser no rule covers or a record with too few fields.
    for (const Case& c : cases) {
        Rules(c.rules);
        platform.defaultBrowserId = c.desktopId;
        EXPECT_TRUE(Check()) << c.what;
        EXPECT_TRUE(TakeQueueLines().empty()) << c.what;
        EXPECT_EQ(LastCheckRequest().param("appid"), c.desktopId) << c.what;
    }
}

TEST_F(PluginCheck, TheOverrideDecidesTheBrowserAndSendsNoDesktopId) {
    // Only the fourth field is set, and it matches the local storage data in Chrome's profile.
    Rules({{"Chrome extension found.", "", "", "\"blocking\":\"on\"", "", ""}});
    EXPECT_FALSE(Check(chrome));
    EXPECT_EQ(TakeQueueLines(),
              (std::vector<std::string>{kFound, "E|Chrome extension found.|1|0|0|1"}));
    // With an override, the server gets an empty appid.
    EXPECT_EQ(LastCheckRequest().param("appid"), "");

    // The override's file has gone: the default browser (Firefox) is examined instead.
    std::filesystem::remove(chrome);
    // With the override gone, Firefox's data does not match the Chrome rule, so the check passes.
    EXPECT_TRUE(Check(chrome));
    EXPECT_EQ(LastCheckRequest().param("appid"), "firefox-esr.desktop");
}

TEST_F(PluginCheck, AServerThatIsDownOrDoesNotAnswerOkLetsTheCheckPass) {
    Rules({{"m", "", "", "", ".", ""}});  // would match Firefox
    // A reply that is not OK counts as no rules: the check passes although the rule would match.
    sim->State().ScriptReply("/sc/browsercheck", "Error: try later");
    EXPECT_TRUE(Check());
    EXPECT_TRUE(TakeQueueLines().empty());

    // Nothing listens on port 1: the connection is refused.
    prompt.Script({TryAgainAnswer::Cancel});
    EXPECT_TRUE(
        browserPluginCheck({*client, "https://127.0.0.1:1/lbs", "", platform, locations, folders}));
    EXPECT_EQ(prompt.Showings().size(), 1u);
    // Any queued errors concern the connection; none reports an extension.
    for (const std::string& line : TakeQueuedErrors())
        EXPECT_EQ(line.find("Incompatbile"), std::string::npos) << line;
}

TEST_F(PluginCheck, AnInvalidExpressionReachesTheCaller) {
    // The expression's error is thrown to the caller, not queued. Offset 9 is the end of the
    // nine-character '[unclosed'.
    Rules({{"m", "", "", "", "[unclosed", ""}});
    try {
        Check();
        FAIL() << "no error";
    } catch (const RegexError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Error in regular expression at offset 9: missing terminating ] for character "
                  "class");
    }
    EXPECT_TRUE(TakeQueueLines().empty());
}

}  // namespace
