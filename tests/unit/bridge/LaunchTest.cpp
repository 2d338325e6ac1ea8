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
    EXPECT_EQ(addresses.Use(first), "https://service.example/index/?SID=1");
    EXPECT_EQ(addresses.Use(first), std::nullopt);  // used
    now += std::chrono::seconds(2);
    EXPECT_EQ(addresses.Use(second), std::nullopt);  // too late
    EXPECT_EQ(addresses.Use(second), std::nullopt);
    EXPECT_EQ(addresses.Use(""), std::nullopt);
    EXPECT_EQ(addresses.Use("not-a-token"), std::nullopt);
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

    // Not listening: no launch address (the browser then gets the address itself).
    bridge->Stop();
    EXPECT_EQ(bridge->LaunchAddress(target), "");
    LocalWebBridge stopped(top, {});
    EXPECT_EQ(stopped.LaunchAddress(target), "");
}

}  // namespace varolan::test
