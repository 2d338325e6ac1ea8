// The single-use launch address: one redirect to the web application, then dead; and dead
// after its lifetime unused.
#include "BridgeFixture.h"
#include "bridge/LaunchAddresses.h"
#include "support/QueuedRecords.h"

namespace varolan::test {

TEST(LaunchAddressesTest, ATokenLeadsOnceWithinItsLifetime) {
    LaunchAddresses::Clock::time_point now{};
    LaunchAddresses addresses([&] { return now; });
    const std::string first = addresses.Issue("https://service.example/index/?SID=1");
    const std::string second = addresses.Issue("https://service.example/index/?SID=2");
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);

    now += std::chrono::seconds(119);
    LaunchUse use = addresses.Use(first);
    EXPECT_EQ(use.target, "https://service.example/index/?SID=1");
    EXPECT_FALSE(use.spent);
    now += std::chrono::seconds(2);
    // Used again, too late, then asked for once more: only the first refusal is told of.
    struct Case {
        const std::string& token;
        bool spent;
    };
    for (const Case& c :
         {Case{first, true}, Case{second, true}, Case{first, false}, Case{second, false}}) {
        use = addresses.Use(c.token);
        EXPECT_EQ(use.target, std::nullopt);
        EXPECT_EQ(use.spent, c.spent) << c.token;
    }
    // Tokens nobody issued are never told of, whatever their form.
    for (const std::string& made :
         {std::string(), std::string("not-a-token"), std::string(32, '0')}) {
        use = addresses.Use(made);
        EXPECT_EQ(use.target, std::nullopt);
        EXPECT_FALSE(use.spent) << made;
    }
}

TEST(LaunchAddressesTest, ATokenThatExpiredUnusedIsToldOfWhenItComesLate) {
    LaunchAddresses::Clock::time_point now{};
    LaunchAddresses addresses([&] { return now; });
    const std::string late = addresses.Issue("https://service.example/index/?SID=1");
    now += std::chrono::seconds(121);
    // The next issue forgets the dead token, but not that it was issued.
    addresses.Issue("https://service.example/index/?SID=2");
    LaunchUse use = addresses.Use(late);
    EXPECT_EQ(use.target, std::nullopt);
    EXPECT_TRUE(use.spent);
    EXPECT_FALSE(addresses.Use(late).spent);
}

TEST_F(BridgeTest, TheLaunchAddressRedirectsOnceWithoutTheSIDInIt) {
    const std::string target = std::string(kServiceOrigin) + "/index/?SID=" + kSessionSID;
    const std::string address = bridge->LaunchAddress(target);
    const std::string prefix = Own() + "/launch/";
    ASSERT_EQ(address.compare(0, prefix.size(), prefix), 0) << address;
    EXPECT_EQ(address.find(kSessionSID), std::string::npos);

    httplib::Client client = Client();
    const std::string path = address.substr(Own().size());
    // Opened from the command line: a navigation the user started.
    const httplib::Headers typed = {
        {"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}};
    auto first = client.Get(path, typed);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 302);
    EXPECT_EQ(first->get_header_value("Location"), target);
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(TakeQueueLines(), std::vector<std::string>{});

    // The second use (the browser's, when another program took the first): a plain page
    // without the SID, and a line in the status log.
    auto again = client.Get(path, typed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 410);
    EXPECT_EQ(again->get_header_value("Location"), "");
    EXPECT_EQ(again->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(again->body.find(kSessionSID), std::string::npos);
    EXPECT_NE(again->body.find("already been used or has expired"), std::string::npos);
    EXPECT_EQ(TakeQueuedStatus(),
              std::vector<std::string>{"A launch address of the web application was used "
                                       "again or too late; it was refused."});

    // A third use is not told of again: nothing can fill the status log this way.
    auto third = client.Get(path, typed);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 410);
    EXPECT_EQ(TakeQueuedStatus(), std::vector<std::string>{});

    // Not listening: no launch address (the browser then gets the address itself).
    bridge->Stop();
    EXPECT_EQ(bridge->LaunchAddress(target), "");
    LocalWebBridge stopped(top, {});
    EXPECT_EQ(stopped.LaunchAddress(target), "");
}

TEST_F(BridgeTest, PagesOfAnySiteCannotUseOrSpendALaunchAddress) {
    const std::string target = std::string(kServiceOrigin) + "/index/?SID=" + kSessionSID;
    const std::string path = bridge->LaunchAddress(target).substr(Own().size());
    httplib::Client client = Client();
    // What an image, a no-cors fetch or a link of another site sends.
    struct Case {
        const char* site;
        const char* dest;
        const char* mode;
    };
    for (const Case& c :
         {Case{"cross-site", "image", "no-cors"}, Case{"cross-site", "empty", "no-cors"},
          Case{"same-site", "document", "navigate"}, Case{"Cross-Site", "iframe", "navigate"}}) {
        const httplib::Headers headers = {
            {"Sec-Fetch-Site", c.site}, {"Sec-Fetch-Dest", c.dest}, {"Sec-Fetch-Mode", c.mode}};
        auto reply = client.Get(path, headers);
        ASSERT_TRUE(reply) << c.site << " " << c.dest;
        EXPECT_EQ(reply->status, 403) << c.site << " " << c.dest;
        EXPECT_EQ(reply->get_header_value("Location"), "");
        EXPECT_EQ(reply->body.find(kSessionSID), std::string::npos);
        // Made-up tokens from a page write nothing either.
        auto madeUp = client.Get("/launch/" + std::string(32, 'a'), headers);
        ASSERT_TRUE(madeUp);
        EXPECT_EQ(madeUp->status, 403);
    }
    // A made-up token typed by hand is refused quietly too.
    auto typedMadeUp =
        client.Get("/launch/" + std::string(32, 'b'), httplib::Headers{{"Sec-Fetch-Site", "none"}});
    ASSERT_TRUE(typedMadeUp);
    EXPECT_EQ(typedMadeUp->status, 410);
    EXPECT_EQ(TakeQueuedStatus(), std::vector<std::string>{});

    // The browser's own navigation still gets the page: the refused requests spent nothing.
    auto browser = client.Get(path, httplib::Headers{{"Sec-Fetch-Site", "none"}});
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->status, 302);
    EXPECT_EQ(browser->get_header_value("Location"), target);
}

}  // namespace varolan::test
