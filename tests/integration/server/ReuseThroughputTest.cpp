// Sequential POST round trips over HTTPS with the connection kept alive against a fresh
// connection (and TLS handshake) per request, measured in one run.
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
    double reused = RoundTripsPerSecond(*client, url, count);
    size_t reusedConnections = sim->State().ConnectionCount();
    sim->State().ClearRecords();
    UseSession(false);
    double fresh = RoundTripsPerSecond(*client, url, freshCount);
    size_t freshConnections = sim->State().ConnectionCount();
    std::printf(
        "HTTPS POST round trips per second: reuse %.0f (%zu connection), no reuse %.0f "
        "(%zu connections), ratio %.1f\n",
        reused, reusedConnections, fresh, freshConnections, fresh > 0 ? reused / fresh : 0);
    RecordProperty("reuse_per_second", static_cast<int>(reused));
    RecordProperty("no_reuse_per_second", static_cast<int>(fresh));
    EXPECT_EQ(reusedConnections, 1u);
    EXPECT_EQ(freshConnections, static_cast<size_t>(freshCount));
    EXPECT_GT(reused, 0);
    EXPECT_GT(fresh, 0);
    // A handshake per request must cost something; the kept connection avoids it.
    EXPECT_GT(reused, fresh);
}

}  // namespace
}  // namespace varolan::test
