// The local-network-access policies of Chromium and Chrome, read from policy folders in a
// temporary tree.
#include "BrowserCheckFixture.h"
#include "app/diagnosis/BrowserPolicies.h"

namespace varolan::test {
namespace {

class BrowserPolicyCheck : public BrowserCheckFixture {};

TEST_F(BrowserPolicyCheck, PoliciesDecideWhetherTheServiceMayReachTheAgent) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // folder/file -> content
        CheckVerdict verdict;
        const char* code;
        const char* chromiumPolicy;
    };
    const std::vector<Case> cases = {
        {"none", {}, CheckVerdict::Pass, "ok", "not-set"},
        {"allowed",
         {{"chromium/managed/lna.json",
           R"({"LocalNetworkAccessAllowedForUrls": ["https://lbs.example.com"]})"}},
         CheckVerdict::Pass,
         "ok",
         "allowed"},
        {"blocked for the origin",
         {{"chromium/managed/lna.json",
           R"({"LocalNetworkAccessBlockedForUrls": ["[*.]example.com"]})"}},
         CheckVerdict::Fail,
         "blocked",
         "blocked"},
        {"blocked everywhere, recommended",
         {{"chromium/recommended/lna.json", R"({"LocalNetworkAccessBlockedForUrls": ["*"]})"}},
         CheckVerdict::Fail,
         "blocked",
         "blocked"},
        {"blocked everywhere but allowed for the origin in another file",
         {{"chromium/managed/a.json", R"({"LocalNetworkAccessBlockedForUrls": ["*"]})"},
          {"chromium/managed/b.json",
           R"({"LocalNetworkAccessAllowedForUrls": ["lbs.example.com"]})"}},
         CheckVerdict::Pass,
         "ok",
         "allowed"},
        {"blocked for another site only",
         {{"chromium/managed/lna.json",
           R"({"LocalNetworkAccessBlockedForUrls": ["https://other.example.org"]})"}},
         CheckVerdict::Pass,
         "ok",
         "not-set"},
        {"blocked in Chrome, which is not installed",
         {{"chrome/managed/lna.json", R"({"LocalNetworkAccessBlockedForUrls": ["*"]})"}},
         CheckVerdict::Pass,
         "ok",
         "not-set"},
        {"malformed file",
         {{"chromium/managed/broken.json", R"({"LocalNetworkAccessBlockedForUrls": [)"}},
         CheckVerdict::Pass,
         "malformed-policy-file",
         "not-set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Path("etc"));
        InstallBrowser("chromium", "Chromium 142.0.1");
        platform.defaultBrowserId = "chromium.desktop";
        for (const auto& [file, content] : c.files)
            WritePolicy(file.substr(0, file.rfind('/')), file.substr(file.rfind('/') + 1), content);
        const DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser-policy");
        EXPECT_EQ(check.verdict, c.verdict) << check.cause;
        EXPECT_EQ(check.code, c.code);
        EXPECT_EQ(check.facts["browsers"][0]["name"], kChromiumName);
        EXPECT_EQ(check.facts["browsers"][0]["policy"], c.chromiumPolicy);
        if (c.verdict == CheckVerdict::Fail) {
            EXPECT_NE(check.next.find("administrator"), std::string::npos) << check.next;
            EXPECT_NE(check.cause.find("LocalNetworkAccessBlockedForUrls"), std::string::npos);
        }
    }
}

TEST_F(BrowserPolicyCheck, EveryNetworkPolicyIsReportedWithItsFileAndNoOther) {
    InstallBrowser("chromium", "Chromium 142.0.1");
    InstallBrowser("google-chrome", "Google Chrome 142.0.2");
    WritePolicy("chromium/managed", "a.json",
                R"({"HomepageLocation": "https://example.org",
                    "LocalNetworkAccessRestrictionsEnabled": true,
                    "InsecurePrivateNetworkRequestsAllowedForUrls": ["https://x.example"]})");
    WritePolicy("chrome/managed", "b.json",
                R"({"LocalNetworkAccessAllowedForUrls": ["https://lbs.example.com"]})");
    WritePolicy("chromium/managed", "notes.txt", R"({"LocalNetworkAccessBlockedForUrls": ["*"]})");
    WritePolicy("chromium/managed", "list.json", R"(["LocalNetworkAccessBlockedForUrls"])");

    const DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser-policy");

    const nlohmann::json& policies = check.facts["policies"];
    ASSERT_EQ(policies.size(), 3u) << policies.dump();
    EXPECT_EQ(policies[0]["name"], "InsecurePrivateNetworkRequestsAllowedForUrls");
    EXPECT_EQ(policies[0]["file"], Path("etc/chromium/managed/a.json"));
    EXPECT_EQ(policies[0]["level"], "managed");
    EXPECT_EQ(policies[1]["name"], "LocalNetworkAccessRestrictionsEnabled");
    EXPECT_EQ(policies[1]["value"], true);
    EXPECT_EQ(policies[2]["browser"], kGoogleChromeName);
    EXPECT_EQ(policies[2]["value"][0], "https://lbs.example.com");
    // A JSON file that is not an object is reported, not failed; other files are not read.
    EXPECT_EQ(check.facts["malformed"],
              nlohmann::json::array({Path("etc/chromium/managed/list.json")}));
    EXPECT_EQ(check.code, "malformed-policy-file");
    EXPECT_EQ(check.facts["browsers"][1]["policy"], "allowed");
}

TEST_F(BrowserPolicyCheck, ABlockInABrowserTheAgentDoesNotOpenDoesNotFail) {
    InstallBrowser("chromium", "Chromium 142.0.1");
    InstallBrowser("firefox", "Mozilla Firefox 140.0");
    platform.defaultBrowserId = "firefox-esr.desktop";
    WritePolicy("chromium/managed", "lna.json", R"({"LocalNetworkAccessBlockedForUrls": ["*"]})");
    DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser-policy");
    EXPECT_EQ(check.verdict, CheckVerdict::Pass);
    EXPECT_EQ(check.code, "blocked-other-browser");

    // Chosen in Select Web Browser, the same Chromium fails.
    BrowserCheckInputs inputs = Inputs();
    inputs.manualBrowserOverride = Path("bin/chromium");
    inputs.manualBrowserOverrideName = kChromiumName;
    check = Find(CheckBrowser(inputs), "browser-policy");
    EXPECT_EQ(check.verdict, CheckVerdict::Fail);
    EXPECT_EQ(check.code, "blocked");
}

TEST_F(BrowserPolicyCheck, WithoutChromiumOrChromeThePolicyCheckIsSkipped) {
    InstallBrowser("firefox", "Mozilla Firefox 140.0");
    WritePolicy("chromium/managed", "lna.json", R"({"LocalNetworkAccessBlockedForUrls": ["*"]})");
    const DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser-policy");
    EXPECT_EQ(check.verdict, CheckVerdict::Skip);
    EXPECT_EQ(check.code, "no-chromium");
}

TEST_F(BrowserPolicyCheck, AnOversizedPolicyFileIsMalformedNotRead) {
    InstallBrowser("chromium", "Chromium 142.0.1");
    std::string big = R"({"LocalNetworkAccessBlockedForUrls": ["*"], "Padding": ")";
    big += std::string(kMaxPolicyFileBytes, 'x') + "\"}";
    WritePolicy("chromium/managed", "big.json", big);
    const DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser-policy");
    EXPECT_EQ(check.verdict, CheckVerdict::Pass);
    EXPECT_EQ(check.code, "malformed-policy-file");
    EXPECT_TRUE(check.facts["policies"].empty());
}

TEST_F(BrowserPolicyCheck, WithoutTheServicesAddressOnlyABlockOfEverySiteFails) {
    InstallBrowser("chromium", "Chromium 142.0.1");
    WritePolicy("chromium/managed", "a.json",
                R"({"LocalNetworkAccessBlockedForUrls": ["[*.]example.com"]})");
    BrowserCheckInputs inputs = Inputs();
    inputs.serviceOrigin.clear();
    EXPECT_EQ(Find(CheckBrowser(inputs), "browser-policy").code, "ok");
    WritePolicy("chromium/managed", "b.json", R"({"LocalNetworkAccessBlockedForUrls": ["*"]})");
    const DiagnosisCheck check = Find(CheckBrowser(inputs), "browser-policy");
    EXPECT_EQ(check.code, "blocked");
    EXPECT_NE(check.cause.find("the service's page"), std::string::npos) << check.cause;
}

TEST(BrowserPolicyPattern, SitePatternsMatchAsChromiumReadsThem) {
    const std::string origin = "https://lbs.example.com";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"*", true},
        {"https://lbs.example.com", true},
        {"HTTPS://LBS.Example.com", true},
        {"lbs.example.com", true},
        {"https://lbs.example.com:443", true},
        {"https://lbs.example.com/some/path", true},
        {"[*.]example.com", true},
        {"*.example.com", true},
        {"https://*", true},
        {"example.com", false},  // this host only
        {"http://lbs.example.com", false},
        {"https://lbs.example.com:8443", false},
        {"[*.]example.org", false},
        {"lbs.example.com.evil.org", false},
        {"", false},
    };
    for (const auto& [pattern, matches] : cases)
        EXPECT_EQ(PolicyPatternMatches(pattern, origin), matches) << pattern;
    EXPECT_TRUE(PolicyPatternMatches("https://lbs.example.com:8443", origin + ":8443"));
}

}  // namespace
}  // namespace varolan::test
