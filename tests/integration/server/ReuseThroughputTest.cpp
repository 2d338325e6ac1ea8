// Sequential POST round trips over HTTPS with the connection kept alive against a fresh
// connection (and TLS handshake) per request, measured in one run. Connections are counted by
// the client: on loopback the system reuses the port of a closed connection at once, so the
// server can take two connections for one.
#include <chrono>
#include <cstdio>

#include "ServerTestFixture.h"

namespace varolan::test {
namespace {

double RoundTripsPerSecond(TWebClient& client, const std::string& url, int count) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (client.postURL({"Log=round trip " + std::to_string(i)}, url, "") != "SUCCESS")
            return 0;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return count / elapsed.count();
}

TEST_F(ServerTest, KeepAliveRoundTripsAgainstFreshConnections) {
    const int count = 200;
    const int freshCount = 50;  // each loads the system trust store into a new TLS context
    const std::string url = Https("/sc/diag/");
    UseSession(true);
    long long opened = client->ConnectionsOpened();
    double reused = RoundTripsPerSecond(*client, url, count);
    long long reusedConnections = client->ConnectionsOpened() - opened;
    UseSession(false);
    opened = client->ConnectionsOpened();
    double fresh = RoundTripsPerSecond(*client, url, freshCount);
    long long freshConnections = client->ConnectionsOpened() - opened;
    EXPECT_EQ(sim->State().RequestsTo("/sc/diag/").size(), static_cast<size_t>(count + freshCount));
    std::printf(
        "HTTPS POST round trips per second: reuse %.0f (%lld connection), no reuse %.0f "
        "(%lld connections), ratio %.1f\n",
        reused, reusedConnections, fresh, freshConnections, fresh > 0 ? reused / fresh : 0);
    RecordProperty("reuse_per_second", static_cast<int>(reused));
    RecordProperty("no_reuse_per_second", static_cast<int>(fresh));
    EXPECT_EQ(reusedConnections, 1);
    EXPECT_EQ(freshConnections, freshCount);
    EXPECT_GT(reused, 0);
    EXPECT_GT(fresh, 0);
    // A handshake per request must cost something; the kept connection avoids it.
    EXPECT_GT(reused, fresh);
}

}  // namespace
}  // namespace varolan::test
