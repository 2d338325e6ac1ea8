// The bridge tells its owner once when a request with the live session's SID has reached it
// (the web application's page got through the browser); the launch address, another SID or
// a request without a session do not count, and a new session is reported again.
#include <mutex>
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "server/TCardSession.h"

namespace varolan::test {
namespace {

class LiveSessionReport : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        bridge->handler().SetOnLiveSessionRequest([this](const std::string& sid) {
            std::lock_guard<std::mutex> lock(mutex);
            reported.push_back(sid);
        });
    }
    std::vector<std::string> Reported() {
        std::lock_guard<std::mutex> lock(mutex);
        return reported;
    }
    int Get(const std::string& path) {
        auto reply = Client().Get(path);
        return reply ? reply->status : -1;
    }

    std::mutex mutex;
    std::vector<std::string> reported;
};

TEST_F(LiveSessionReport, TheFirstRequestWithTheLiveSidIsReportedOnce) {
    const std::string sid = kSessionSID;
    // No session yet: a SID is just a SID.
    EXPECT_EQ(Get("/?Action=CardInsertedBit&Type=View&SID=" + sid), 403);
    OpenSession();
    // The browser's use of the launch address carries no SID.
    const std::string launch =
        bridge->LaunchAddress(std::string(kServiceOrigin) + "/index/?SID=" + sid);
    EXPECT_EQ(Get(launch.substr(Own().size())), 302);
    EXPECT_EQ(Get("/?Action=CardInsertedBit&Type=View&SID=NOT-THE-SESSION"), 200);
    EXPECT_EQ(Reported(), std::vector<std::string>{});

    EXPECT_EQ(Get("/?Action=CardInsertedBit&Type=View&SID=" + sid), 200);
    EXPECT_EQ(Get("/cardmanager.html?SID=" + sid), 200);
    EXPECT_EQ(Get("/?Action=Status&Type=View&sid=" + sid), 200);  // any case of the name
    EXPECT_EQ(Reported(), std::vector<std::string>{sid});

    // The next card's session is news again.
    auto next = std::make_shared<TCardSession>();
    next->sessionID = "0THER5E55105E55105E";
    top.Edit([&](FakeBridgeTop& t) { t.session = next; });
    EXPECT_EQ(Get("/?Action=CardInsertedBit&Type=View&SID=" + sid), 200);
    EXPECT_EQ(Get("/?Action=CardInsertedBit&Type=View&SID=0THER5E55105E55105E"), 200);
    EXPECT_EQ(Reported(), (std::vector<std::string>{sid, "0THER5E55105E55105E"}));
}

TEST_F(LiveSessionReport, TheLaunchTokensIssuedAreRememberedForRedaction) {
    std::vector<std::string> tokens;
    for (size_t i = 0; i < BridgeHandler::kRememberedTokens + 3; ++i) {
        const std::string address = bridge->LaunchAddress("https://service.example/?SID=x");
        tokens.push_back(address.substr(address.rfind('/') + 1));
    }
    const std::vector<std::string> remembered = bridge->handler().IssuedLaunchTokens();
    EXPECT_EQ(remembered, std::vector<std::string>(tokens.end() - BridgeHandler::kRememberedTokens,
                                                   tokens.end()));
}

}  // namespace
}  // namespace varolan::test
