// The local server against clients that send slowly or not at all: such clients hold no
// worker, a request has one deadline from its first byte to its end, and Stop returns at once
// whatever the clients do. Real sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "BridgeFixture.h"

namespace varolan::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int Connect(int port) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

// Connections that send a request one byte at a time, a byte every `pace`, and never finish
// its head, until Stop (or until the server closes them).
class SlowClients {
  public:
    SlowClients(int port, int count, milliseconds pace) {
        const std::string head =
            "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nX-Slow: ";
        for (int i = 0; i < count; ++i)
            FSockets.push_back(Connect(port));
        FThread = std::thread([this, head, pace] {
            for (size_t sent = 0; !FStop; ++sent) {
                for (int sock : FSockets) {
                    char c = sent < head.size() ? head[sent] : 'x';
                    ::send(sock, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                std::this_thread::sleep_for(pace);
            }
        });
    }
    ~SlowClients() {
        FStop = true;
        FThread.join();
        for (int sock : FSockets)
            ::close(sock);
    }
    // How many of them the server has closed (a read sees the end).
    int ClosedByServer() const {
        int closed = 0;
        for (int sock : FSockets) {
            pollfd p{sock, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char c;
                if (::recv(sock, &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0)
                    ++closed;
            }
        }
        return closed;
    }
    bool AllConnected() const {
        return std::none_of(FSockets.begin(), FSockets.end(), [](int s) { return s < 0; });
    }

  private:
    std::vector<int> FSockets;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace

TEST_F(BridgeTest, SlowClientsNeitherStarveOtherRequestsNorHoldStop) {
    NewCard();
    // More slow clients than workers (16): each used to hold a worker while it trickled.
    auto connecting = Clock::now();
    SlowClients slow(port, 64, milliseconds(200));
    ASSERT_TRUE(slow.AllConnected());
    // A burst of connections is taken at once: with the library's listening queue of 5, the
    // connections that did not fit waited for the kernel's retries (1 s, 3 s, ...).
    EXPECT_LT(Clock::now() - connecting, milliseconds(900));
    std::this_thread::sleep_for(milliseconds(300));

    std::vector<double> latenciesMs;
    for (int i = 0; i < 300; ++i) {
        httplib::Client client = Client();
        auto start = Clock::now();
        auto reply = client.Get("/?Action=Status&Type=View");
        latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ASSERT_TRUE(reply) << "request " << i;
        ASSERT_EQ(reply->body, "Connected.");
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const double p50 = latenciesMs[latenciesMs.size() / 2];
    const double p99 = latenciesMs[latenciesMs.size() * 99 / 100];
    std::printf("Status with 64 slow clients: p50 %.2f ms, p99 %.2f ms\n", p50, p99);
    // A few milliseconds on an idle machine; the bound leaves room for sanitizers and a busy
    // machine, far below the seconds a starved request waited.
    EXPECT_LT(p99, 250.0);

    // Stop with every slow client still connected and trickling.
    EXPECT_EQ(slow.ClosedByServer(), 0);
    auto start = Clock::now();
    bridge->Stop();
    const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("Stop with 64 slow clients connected: %.1f ms\n", stopMs);
    EXPECT_LT(stopMs, 1000.0);
    EXPECT_EQ(slow.ClosedByServer(), 64);
}

TEST_F(BridgeTest, ARequestHasOneDeadlineFromItsFirstByte) {
    NewCard();
    LocalServerLimits limits;
    limits.requestTimeoutMs = 1000;
    limits.keepAliveTimeoutMs = 1000;
    FakeBridgeTop other;
    LocalWebBridge timed(other, {}, {}, limits);
    const int timedPort = timed.Start(port + 1);
    ASSERT_GT(timedPort, 0);

    struct Case {
        const char* name;
        milliseconds pace;  // between two bytes of the head
    };
    // A byte every 100 ms keeps each single read well inside any per-read time-out, yet the
    // request as a whole is too slow; one silent client is closed by the same deadline.
    for (const Case& c : {Case{"trickling", milliseconds(100)}, Case{"silent", milliseconds(0)}}) {
        SCOPED_TRACE(c.name);
        auto start = Clock::now();
        std::unique_ptr<SlowClients> clients;
        int silent = -1;
        if (c.pace.count() > 0)
            clients = std::make_unique<SlowClients>(timedPort, 1, c.pace);
        else
            silent = Connect(timedPort);
        bool closed = false;
        while (!closed && Clock::now() - start < std::chrono::seconds(4)) {
            std::this_thread::sleep_for(milliseconds(20));
            if (clients) {
                closed = clients->ClosedByServer() == 1;
            } else {
                char ch;
                closed = ::recv(silent, &ch, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
            }
        }
        const auto took = Clock::now() - start;
        EXPECT_TRUE(closed);
        EXPECT_GE(took, milliseconds(900));
        EXPECT_LT(took, milliseconds(2000));
        if (silent >= 0)
            ::close(silent);
    }

    // A kept-alive connection still serves its next request.
    httplib::Client client("127.0.0.1", timedPort);
    client.set_keep_alive(true);
    ASSERT_TRUE(client.Get("/?Action=Status&Type=View"));
    ASSERT_TRUE(client.Get("/?Action=Status&Type=View"));
    timed.Stop();
}

}  // namespace varolan::test
