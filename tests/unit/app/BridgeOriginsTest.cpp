// Which web origins may drive the local server, as the agent wires it: the service addresses of
// the settings and the deployment, through the real bridge on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include "app/AppState.h"
#include "app/BridgeWiring.h"
#include "bridge/LocalWebBridge.h"
#include "runtime/Deployment.h"
#include "support/AppStateScope.h"
#include "support/ManualClock.h"
#include "support/NullBridgeTop.h"

namespace varolan::test {
namespace {

// The agent's card view and service addresses; no action is wired.
class OriginsTop : public NullBridgeTop {
  public:
    std::shared_ptr<InsertedCard> insertedCard() override { return App().insertedCard.get(); }
    std::string activeServerURL() override { return App().activeServerURL.get(); }
    std::vector<std::string> serviceAddresses() override { return ServiceAddressesOf(App()); }
};

class BridgeOrigins : public ::testing::Test {
  protected:
    BridgeOrigins() : scope(&clock, Deployed()) {}
    static DeploymentValues Deployed() {
        DeploymentValues values = DefaultDeployment();
        values.trustedDomain = "lockbox.example";
        values.trustedPrefixes = {"lbs"};
        return values;
    }
    void SetUp() override {
        App().serverURL.set("https://service.lockbox.example/lbs");
        App().activeServerURL.set("https://service.lockbox.example/lbs");
        App().failOverServers.set(
            {"http://plain-failover.example:8080/lbs", "https://backup.lockbox.example/lbs"});
        bridge = std::make_unique<LocalWebBridge>(top, BridgeSettingsOf());
        port = bridge->Start(41000 + getpid() % 2000);
        ASSERT_GT(port, 0);
    }
    void TearDown() override { bridge->Stop(); }
    // The status code of a "Status" request that carries this Origin.
    int StatusFrom(const std::string& origin) {
        httplib::Client client("127.0.0.1", port);
        auto reply = client.Get("/?Action=Status&Type=View", {{"Origin", origin}});
        return reply ? reply->status : -1;
    }

    ManualClock clock;
    AppStateScope scope;
    OriginsTop top;
    std::unique_ptr<LocalWebBridge> bridge;
    int port = 0;
};

TEST_F(BridgeOrigins, PlainHttpOnlyForTheAddressInUseOrAConfiguredPlainServer) {
    struct Case {
        const char* origin;
        int status;
    } cases[] = {
        {"https://service.lockbox.example", 200},     // the configured server
        {"https://lbs.lockbox.example", 200},         // a trusted site
        {"http://lbs.lockbox.example", 403},          // ... but not over plain HTTP
        {"https://backup.lockbox.example", 200},      // an HTTPS fail-over server
        {"http://plain-failover.example:8080", 403},  // a plain fail-over server not in use
        {"http://service.lockbox.example", 403},      // the configured server, downgraded
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusFrom(c.origin), c.status) << c.origin;

    // During fail-over to the plain server its page keeps working.
    App().activeServerURL.set("http://plain-failover.example:8080/lbs");
    EXPECT_EQ(StatusFrom("http://plain-failover.example:8080"), 200);
    // A configured server address that is plain HTTP (Server Address dialog) is allowed.
    App().serverURL.set("http://intranet.example/lbs");
    EXPECT_EQ(StatusFrom("http://intranet.example"), 200);
}

}  // namespace
}  // namespace varolan::test
