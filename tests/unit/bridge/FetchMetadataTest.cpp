// Requests that a browser marks with Fetch Metadata: what another site's page may still ask
// without naming itself (an image load, as the service's own page asks), and what it may not
// (a fetch, a form, a link). Judged by what ran: the error taken by "ErrorBit", the calls made.
#include "BridgeFixture.h"

namespace varolan::test {

TEST_F(BridgeTest, FetchMetadataLetsOnlyImageLoadsAskUnnamedFromAnotherSite) {
    struct Case {
        const char* name;
        httplib::Headers headers;
        bool answered;  // the action ran
    };
    const std::vector<Case> cases = {
        // The service's page: an image from its HTTPS page names no page (no Referer from
        // HTTPS to plain HTTP), or names the service when its page asks for that.
        {"image of another site, unnamed",
         {{"Sec-Fetch-Site", "cross-site"},
          {"Sec-Fetch-Mode", "no-cors"},
          {"Sec-Fetch-Dest", "image"}},
         true},
        {"fetch of the service's page",
         {{"Sec-Fetch-Site", "cross-site"},
          {"Sec-Fetch-Mode", "cors"},
          {"Sec-Fetch-Dest", "empty"},
          {"Origin", kServiceOrigin}},
         true},
        {"typed into the address bar",
         {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", "document"}},
         true},
        {"our own page", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Dest", "empty"}}, true},
        {"no Fetch Metadata (not a browser)", {}, true},
        // Another site's page that names no page and does not load an image.
        {"no-cors fetch without referrer",
         {{"Sec-Fetch-Site", "cross-site"},
          {"Sec-Fetch-Mode", "no-cors"},
          {"Sec-Fetch-Dest", "empty"}},
         false},
        {"form or link into a frame",
         {{"Sec-Fetch-Site", "cross-site"},
          {"Sec-Fetch-Mode", "navigate"},
          {"Sec-Fetch-Dest", "iframe"}},
         false},
        {"top-level form or link",
         {{"Sec-Fetch-Site", "CROSS-SITE"},
          {"Sec-Fetch-Mode", "navigate"},
          {"Sec-Fetch-Dest", "document"}},
         false},
        {"another port of this machine",
         {{"Sec-Fetch-Site", "same-site"},
          {"Sec-Fetch-Mode", "no-cors"},
          {"Sec-Fetch-Dest", "script"}},
         false},
        // A page that names itself is judged by its name, whatever it loads.
        {"image of a foreign page that names itself",
         {{"Sec-Fetch-Site", "cross-site"},
          {"Sec-Fetch-Dest", "image"},
          {"Referer", "http://evil.example/"}},
         false},
    };
    httplib::Client client = Client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        top.Edit([](FakeBridgeTop& t) { t.lastRaisedError = "E1"; });
        auto reply = client.Get("/?Action=ErrorBit&Type=View", c.headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.answered ? 200 : 403);
        // A refused request did not take the error: the service's page still sees it.
        bool errorLeft = false;
        top.Edit([&](FakeBridgeTop& t) { errorLeft = !t.lastRaisedError.empty(); });
        EXPECT_EQ(errorLeft, !c.answered);
    }

    // The status page itself loads in the service's frame; a Submit action from another site's
    // form does not run even with the live SID.
    auto page = client.Get("/cardmanager.html", {{"Sec-Fetch-Site", "cross-site"},
                                                 {"Sec-Fetch-Mode", "navigate"},
                                                 {"Sec-Fetch-Dest", "iframe"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    OpenSession();
    top.ClearCalls();
    auto shutDown = client.Get(std::string("/?Action=ShutDown&Type=Submit&SID=") + kSessionSID,
                               {{"Sec-Fetch-Site", "cross-site"},
                                {"Sec-Fetch-Mode", "navigate"},
                                {"Sec-Fetch-Dest", "document"}});
    ASSERT_TRUE(shutDown);
    EXPECT_EQ(shutDown->status, 403);
    EXPECT_EQ(top.Calls(), std::vector<std::string>{});
}

}  // namespace varolan::test
