// When the gathered bytes of a connection make a request a worker may take: whole by its
// Content-Length or its last chunk, or one the worker refuses without waiting for more; and
// the deadline of a request that arrived behind another one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bridge/PooledConnection.h"

namespace varolan::test {

TEST(PooledConnectionTest, ARequestIsReadyWhenWholeOrRefusedAnyway) {
    const std::string get = "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
    const std::string post = "POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool ready;
    };
    const std::vector<Case> cases = {
        {"head not ended", get, false},
        {"head ended, no body", get + "\r\n", true},
        {"body short of its length", post + "Content-Length: 10\r\n\r\n123456789", false},
        {"body whole", post + "Content-Length: 10\r\n\r\n1234567890", true},
        {"next request behind it", post + "Content-Length: 2\r\n\r\n12" + get, true},
        {"length in any case, padded", post + "content-LENGTH:  3 \r\n\r\n12", false},
        {"zero length", post + "Content-Length: 0\r\n\r\n", true},
        {"length not a number", post + "Content-Length: ten\r\n\r\n", true},
        {"length past the budget", post + "Content-Length: 99999999999\r\n\r\n" + "a", false},
        {"chunked, chunks to come", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         false},
        {"chunked, last chunk", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         true},
        {"chunked, empty", post + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", true},
        {"another coding", post + "Transfer-Encoding: gzip\r\n\r\n", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RequestReady(c.bytes, 4096), c.ready) << c.name;

    // The budget's worth goes to a worker whatever it holds (a head without end, a body that
    // would outgrow the budget).
    EXPECT_TRUE(RequestReady(get + std::string(4096, 'x'), 4096));
    EXPECT_TRUE(
        RequestReady(post + "Content-Length: 99999\r\n\r\n" + std::string(4096, 'a'), 4096));
}

TEST(PooledConnectionTest, ARequestBehindAnotherKeepsTheDeadlineOfItsFirstByte) {
    using Clock = PooledConnection::Clock;
    const Clock::time_point t0 = Clock::now();
    const std::string first = "GET /a HTTP/1.1\r\n\r\n";
    PooledConnection c;
    c.idle = true;
    // The first request and the start of the second in one piece, the rest of it later.
    c.Received((first + "GET /b").data(), first.size() + 6, t0, 1000);
    c.Received(" HTTP", 5, t0 + std::chrono::milliseconds(300), 1000);
    EXPECT_EQ(c.deadline, t0 + std::chrono::milliseconds(1000));

    // Served 600 ms later: the second request's deadline still counts from t0.
    const size_t before = c.buffered.size();
    c.buffered.erase(0, first.size());
    c.Served(before, t0 + std::chrono::milliseconds(600), 1000, 5000);
    EXPECT_FALSE(c.idle);
    EXPECT_EQ(c.deadline, t0 + std::chrono::milliseconds(1000));

    // A first byte that came later: its own time.
    PooledConnection d;
    d.idle = true;
    d.Received(first.data(), first.size(), t0, 1000);
    d.Received("G", 1, t0 + std::chrono::milliseconds(400), 1000);
    const size_t all = d.buffered.size();
    d.buffered.erase(0, first.size());
    d.Served(all, t0 + std::chrono::milliseconds(500), 1000, 5000);
    EXPECT_EQ(d.deadline, t0 + std::chrono::milliseconds(1400));

    // Nothing left: idle, for the keep-alive time from the reply.
    d.buffered.clear();
    d.Served(1, t0 + std::chrono::milliseconds(700), 1000, 5000);
    EXPECT_TRUE(d.idle);
    EXPECT_EQ(d.deadline, t0 + std::chrono::milliseconds(5700));
}

}  // namespace varolan::test
