// What the browser extension check sees, from small profiles in a temporary home, and the
// service's rules from a real HTTP server on 127.0.0.1.
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BrowserCheckFixture.h"
#include "common/ByteConv.h"

namespace varolan::test {
namespace {

// Two ids of 32 letters each, the second being the first reversed, so a rule written for one id
// does not match the other.
const std::string kBlockerId = "abcdefghijklmnopabcdefghijklmnop";
const std::string kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";

class BrowserExtensionsCheck : public BrowserCheckFixture {
  protected:
    // Each test starts with one browser installed and chosen as the default; a test that wants a
    // different browser changes defaultBrowserId afterwards.
    void SetUp() override {
        InstallBrowser("chromium", "Chromium 142.0.1");
        platform.defaultBrowserId = "chromium.desktop";
    }
    void TearDown() override {
        // Only a server that is still running is stopped and joined. A test that stops and joins
        // its server itself leaves is_running false, so the thread is not joined twice.
        if (server.is_running()) {
            server.stop();
            serverThread.join();
        }
    }

    // Chromium's default profile: two extensions in Preferences, one of them with local
    // storage (the old per-extension database) that holds a personal value.
    void MakeChromiumProfile() {
        // The Preferences JSON holds a profile name and an extension path, both of which the
        // report must leave out.
        const std::string profile = Home() + "/.config/chromium/Default";
        Write(profile + "/Preferences",
              R"({"profile": {"name": "Jane Doe"}, "extensions": {"settings": {")" + kBlockerId +
                  R"(": {"manifest": {"name": "Ad Blocker"}, "path": "/home/jane/x"}, ")" +
                  kOtherId + R"(": {"state": 1}}}})");
        const std::string storage =
            profile + "/Local Storage/chrome-extension_" + kBlockerId + "_0.localstorage";
        std::filesystem::create_directories(std::filesystem::path(storage).parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(storage.c_str(), &db), SQLITE_OK);
        // The row's key and its blob are personal data that must not appear in the report.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE ItemTable (key TEXT, value BLOB);"
                               "INSERT INTO ItemTable VALUES ('account', "
                               "CAST(X'6A0061006E006500400065007800' AS BLOB));",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    // Serves "/sc/browsercheck" on a port of 127.0.0.1, answering with reply (as it is then).
    void ServeRules(const std::string& first) {
        SetReply(first);
        // The handler runs on the server thread, so received and reply are only touched while
        // holding mutex.
        server.Post("/sc/browsercheck",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        std::lock_guard lock(mutex);
                        received.push_back(request.body);
                        response.set_content(reply, "text/plain");
                    });
        // Binding to any free loopback port avoids clashes between test runs; a port that is not
        // positive means the bind failed.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        // listen_after_bind blocks, so it runs on its own thread, which TearDown or the test
        // joins.
        serverThread = std::thread([this] { server.listen_after_bind(); });
        // Listening already; waited for so that stop() finds the server running.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void SetReply(const std::string& text) {
        std::lock_guard lock(mutex);
        reply = text;
    }

    static std::string Rule(const std::string& message, const std::string& chromePrefs) {
        // A rule is a record separator followed by six fields split by field separators. The
        // message is the first field and the chromePrefs pattern is the third, and the other
        // fields are left empty.
        return std::string(1, kRecordSeparator) + message + kFieldSeparator + "" + kFieldSeparator +
               chromePrefs + kFieldSeparator + "" + kFieldSeparator + "" + kFieldSeparator + "";
    }

    BrowserCheckInputs RulesInputs() {
        BrowserCheckInputs inputs = Inputs();
        // Plain Inputs has no rules URL, and the first test expects the rules then to be not
        // asked.
        inputs.rulesServerURL = "http://127.0.0.1:" + std::to_string(port);
        return inputs;
    }

    httplib::Server server;
    std::thread serverThread;
    int port = 0;
    std::mutex mutex;
    std::vector<std::string> received;
    std::string reply;
};

TEST_F(BrowserExtensionsCheck, ExtensionsAreCountedAndOnlyTheirIdsAndNamesReported) {
    MakeChromiumProfile();
    const DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser-extensions");
    // The verdict is Skip, not Pass: without the service's rules, no verdict on the extensions is
    // given.
    EXPECT_EQ(check.verdict, CheckVerdict::Skip);
    EXPECT_EQ(check.code, "needs-rules");
    EXPECT_NE(check.cause.find("service's rules"), std::string::npos);
    EXPECT_EQ(check.facts["browser"], "Chromium");
    EXPECT_EQ(check.facts["app-id"], "chromium.desktop");
    EXPECT_EQ(check.facts["rules-status"], "not-asked");
    const nlohmann::json& profile = check.facts["profiles"][0];
    EXPECT_EQ(profile["found"], true);
    EXPECT_EQ(profile["readable"], true);
    EXPECT_EQ(profile["extensions"], 2);
    EXPECT_EQ(profile["with-local-storage"], 1);
    EXPECT_EQ(profile["list"][0], nlohmann::json({{"id", kBlockerId}, {"name", "Ad Blocker"}}));
    // The extension whose Preferences entry has no manifest is listed with an empty name.
    EXPECT_EQ(profile["list"][1], nlohmann::json({{"id", kOtherId}, {"name", ""}}));
    // Nothing else of the profile: no profile name, no stored value, no extension path.
    const std::string text = ReportJsonText({{check}});
    for (const char* personal : {"Jane", "jane", "account"})
        EXPECT_EQ(text.find(personal), std::string::npos) << personal;
}

TEST_F(BrowserExtensionsCheck, TheProfileFolderIsShownUnderTheHomeSign) {
    MakeChromiumProfile();
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved ? saved : "";
    // HOME points at the test home so the folder is shown relative to it. HOME is set back before
    // the assertions, so that a failing check does not leave it changed.
    setenv("HOME", Home().c_str(), 1);
    const DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser-extensions");
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(check.facts["profiles"][0]["folder"], "~/.config/chromium/Default");
}

TEST_F(BrowserExtensionsCheck, FirefoxAddonsComeFromThePrefsOfTheProfileInUse) {
    InstallBrowser("firefox", "Mozilla Firefox 140.0");
    platform.defaultBrowserId = "firefox-esr.desktop";
    const std::string folder = Home() + "/.mozilla/firefox";
    // An IsRelative entry in profiles.ini names the profile folder in use, relative to the folder
    // that holds the ini file.
    Write(folder + "/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n");
    // The uuids pref is a JSON object inside a quoted JavaScript string, and its keys are the
    // add-on ids.
    Write(folder + "/abc.default/prefs.js",
          "user_pref(\"browser.startup.homepage\", \"https://jane.example\");\n"
          "user_pref(\"extensions.webextensions.uuids\", "
          "\"{\\\"uBlock0@raymondhill.net\\\":\\\"0f1e\\\",\\\"formautofill@mozilla.org\\\":"
          "\\\"77aa\\\"}\");\n");
    const DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser-extensions");
    const nlohmann::json& profile = check.facts["profiles"][0];
    EXPECT_EQ(profile["folder"], folder + "/abc.default");
    EXPECT_EQ(profile["extensions"], 2);
    // The listed order is not the order in prefs.js, which names the other add-on first.
    EXPECT_EQ(profile["list"][0]["id"], "formautofill@mozilla.org");
    EXPECT_EQ(profile["list"][1]["id"], "uBlock0@raymondhill.net");
    // The homepage preference must not reach the report.
    EXPECT_EQ(ReportJsonText({{check}}).find("jane.example"), std::string::npos);
}

TEST_F(BrowserExtensionsCheck, AMissingProfileOrAnUnexaminedBrowserIsSaidSo) {
    DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser-extensions");
    EXPECT_EQ(check.code, "needs-rules");
    // A profile missing from disk is reported as not found with zero extensions, and the check
    // still waits for the rules.
    EXPECT_EQ(check.facts["profiles"][0]["found"], false);
    EXPECT_EQ(check.facts["profiles"][0]["extensions"], 0);

    platform.defaultBrowserId = "brave-browser.desktop";
    // A default browser of a kind the check does not know is reported as not examined.
    check = Find(CheckBrowser(Inputs()), "browser-extensions");
    EXPECT_EQ(check.verdict, CheckVerdict::Skip);
    EXPECT_EQ(check.code, "not-examined");
}

TEST_F(BrowserExtensionsCheck, TheServicesRulesAreMatchedAsTheAgentMatchesThem) {
    struct Case {
        const char* name;
        std::string reply;
        CheckVerdict verdict;
        const char* code;
        int matched;
    };
    const std::vector<Case> cases = {
        {"a rule matches",
         "OK" + Rule("Other", "nothing-like-this") + Rule("Remove it", kBlockerId),
         CheckVerdict::Fail, "incompatible-extension", 1},
        {"no rule matches", "OK" + Rule("Other", "nothing-like-this"), CheckVerdict::Pass, "ok",
         -1},
        {"not OK", "ERROR", CheckVerdict::Skip, "rules-unavailable", -1},
        {"an invalid expression", "OK" + Rule("Broken", "(unclosed"), CheckVerdict::Fail,
         "bad-rule", -1},
    };
    MakeChromiumProfile();
    // The server starts with an empty reply, and each row sets its own reply before the check
    // runs.
    ServeRules("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetReply(c.reply);
        const DiagnosisCheck check = Find(CheckBrowser(RulesInputs()), "browser-extensions");
        EXPECT_EQ(check.verdict, c.verdict) << check.cause;
        EXPECT_EQ(check.code, c.code);
        EXPECT_EQ(check.facts["matched-rule"], c.matched);
        if (c.matched >= 0) {
            EXPECT_NE(check.cause.find("Remove it"), std::string::npos) << check.cause;
        }
    }
    std::lock_guard lock(mutex);
    // Each CheckBrowser call must send exactly one request.
    ASSERT_EQ(received.size(), cases.size());
    // The request body carries the app id of the default browser.
    EXPECT_EQ(received[0], "SendRegEx=1&appid=chromium.desktop");
}

TEST_F(BrowserExtensionsCheck, AServiceThatCannotBeReachedLeavesTheVerdictOpen) {
    MakeChromiumProfile();
    ServeRules("OK");
    // The server is stopped before the check, so the connection fails and the error text must be
    // recorded in rules-error.
    server.stop();
    serverThread.join();
    const DiagnosisCheck check = Find(CheckBrowser(RulesInputs()), "browser-extensions");
    EXPECT_EQ(check.verdict, CheckVerdict::Skip);
    EXPECT_EQ(check.code, "rules-unavailable");
    EXPECT_FALSE(check.facts["rules-error"].get<std::string>().empty());
    // The profile is still examined when the rules cannot be fetched.
    EXPECT_EQ(check.facts["profiles"][0]["extensions"], 2);
}

TEST_F(BrowserExtensionsCheck, AServiceThatNeverAnswersIsGivenUpAtTheDeadline) {
    // A listening socket that takes the connection and the request, and never answers.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address leaves the port at 0, so the kernel picks a free port, which getsockname
    // then reads back.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);

    MakeChromiumProfile();
    BrowserCheckInputs inputs = RulesInputs();
    inputs.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    const auto start = std::chrono::steady_clock::now();
    const DiagnosisCheck check = Find(CheckBrowser(inputs), "browser-extensions");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The socket is closed only after the check, so the connection stays open for the whole wait.
    close(listener);
    EXPECT_EQ(check.code, "rules-unavailable");
    // At least 500 ms: the check must not give up long before the 600 ms deadline.
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    // The client looks at its stop flag on libcurl's progress calls, which come at least once
    // a second while nothing arrives: up to a second late, never the client's own time-outs.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1900));
    std::cout << "rules request given up after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
}

}  // namespace
}  // namespace varolan::test
