// The local server against local clients that try to starve it of workers or descriptors:
// slow bodies, pipelined requests with slow bodies, more silent connections than the cap, a
// flood of whole heads behind slow bodies. While each runs, Status on a new connection is still
// answered well inside the request deadline. Real sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BridgeFixture.h"

namespace varolan::test {
namespace starvation {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A non-blocking connection to the server, or -1.
int Open(int port) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return -1;
    }
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    return sock;
}

void Send(int sock, const std::string& data) {
    if (!data.empty())
        ::send(sock, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Reads what the server sent into `into`; false once the server has closed the connection.
bool Drain(int sock, std::string& into) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

std::string PostHead(int port, size_t length) {
    return "POST /?Action=Status&Type=View HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

std::string StatusHead(int port) {
    return "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\n\r\n";
}

int CountOf(const std::string& text, const std::string& word) {
    int count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

// One client thread with many connections: each sends `first` once open, then `step` every
// `pace`; with `reopen`, a connection the server closes is opened again at once.
class Attack {
  public:
    struct Plan {
        int count;
        std::string first;
        std::string step;  // empty: nothing more
        milliseconds pace{0};
        bool reopen = true;
    };

    Attack(int port, Plan plan) : FPort(port), FPlan(std::move(plan)) {
        FConns.resize(static_cast<size_t>(FPlan.count));
        for (Conn& c : FConns)
            OpenConn(c, Clock::now());
        FThread = std::thread([this] { Run(); });
    }
    ~Attack() {
        FStop = true;
        FThread.join();
        for (Conn& c : FConns) {
            if (c.sock >= 0)
                ::close(c.sock);
        }
    }
    // Replies the server sent over all connections.
    int Replies() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FReplies;
    }
    // Whether connection i (in the order opened) was closed by the server (without reopen).
    bool Closed(size_t i) const {
        std::lock_guard<std::mutex> lock(FLock);
        return FConns[i].closed;
    }

  private:
    struct Conn {
        int sock = -1;
        bool closed = false;
        Clock::time_point next;
        std::string received;
    };

    void OpenConn(Conn& c, Clock::time_point now) {
        c.sock = Open(FPort);
        c.received.clear();
        if (c.sock >= 0)
            Send(c.sock, FPlan.first);
        c.next = now + FPlan.pace;
    }

    void Run() {
        while (!FStop) {
            const auto now = Clock::now();
            for (Conn& c : FConns) {
                if (c.sock < 0 || c.closed)
                    continue;
                const bool open = Drain(c.sock, c.received);
                {
                    std::lock_guard<std::mutex> lock(FLock);
                    FReplies += CountOf(c.received, "HTTP/1.1 ");
                    c.closed = !open && !FPlan.reopen;
                }
                // Keeps a partial status line for the next round.
                const size_t keep = std::min<size_t>(c.received.size(), 8);
                c.received.erase(0, c.received.size() - keep);
                if (!open) {
                    ::close(c.sock);
                    c.sock = -1;
                    if (FPlan.reopen)
                        OpenConn(c, now);
                } else if (!FPlan.step.empty() && now >= c.next) {
                    Send(c.sock, FPlan.step);
                    c.next = now + FPlan.pace;
                }
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
    }

    const int FPort;
    const Plan FPlan;
    std::vector<Conn> FConns;
    mutable std::mutex FLock;
    int FReplies = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

struct StatusRun {
    double maxMs = 0;
    int failed = 0;
};

// Asks for Status `count` times, each on a new connection (for 15 s at most).
StatusRun AskStatus(int port, int count) {
    StatusRun run;
    const auto begin = Clock::now();
    for (int i = 0; i < count && MsSince(begin) < 15000; ++i) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(10, 0);
        const auto start = Clock::now();
        auto reply = client.Get("/?Action=Status&Type=View");
        run.maxMs = std::max(run.maxMs, MsSince(start));
        if (!reply || reply->status != 200)
            ++run.failed;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return run;
}

// Connections the server at port holds open in this process (its accepted sockets).
int ServerSockets(int port) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0)
            ++count;
    }
    return count;
}

// A bridge on the fixture's top with smaller limits, on a port of its own.
struct LimitedBridge {
    LimitedBridge(FakeBridgeTop& top, int firstPort, const LocalServerLimits& limits)
        : bridge(
              top, {}, [&top] { top.Release(); }, limits),
          port(bridge.Start(firstPort)) {}
    ~LimitedBridge() { bridge.Stop(); }
    LocalWebBridge bridge;
    int port;
};

TEST_F(BridgeTest, SlowAndPipelinedBodiesHoldNoWorker) {
    NewCard();
    struct Case {
        const char* name;
        Attack::Plan plan;
        bool served;  // the attack's own requests are answered
    };
    // More connections than workers (16). Slow bodies: a byte every 200 ms of a 100-byte body.
    // Pipelining: each step ends a request (its 10-byte body) and starts the next (its head).
    const std::vector<Case> cases = {
        {"slow bodies", {32, PostHead(port, 100), "a", milliseconds(200)}, false},
        {"pipelining",
         {32, PostHead(port, 10), "a=12345678" + PostHead(port, 10), milliseconds(300)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attack attack(port, c.plan);
        std::this_thread::sleep_for(milliseconds(700));
        const StatusRun run = AskStatus(port, 40);
        std::printf("Status with %s on 32 connections: slowest %.1f ms\n", c.name, run.maxMs);
        EXPECT_EQ(run.failed, 0);
        // A few milliseconds on an idle machine; a worker held by the attack made every
        // request wait for the 5 s deadline, or for ever.
        EXPECT_LT(run.maxMs, 2000.0);
        if (c.served)
            EXPECT_GT(attack.Replies(), 32);
        else
            EXPECT_EQ(attack.Replies(), 0);
    }
}

TEST_F(BridgeTest, APipelinedRequestKeepsTheDeadlineOfItsFirstByte) {
    OpenSession();
    top.Edit([](FakeBridgeTop& t) { t.logsBlock = true; });
    LocalServerLimits limits;
    limits.requestTimeoutMs = 1000;
    LimitedBridge limited(top, port + 1, limits);
    ASSERT_GT(limited.port, 0);

    // A request that waits for the GUI thread, with the head of the next one behind it (its
    // body never comes whole).
    const int sock = Open(limited.port);
    ASSERT_GE(sock, 0);
    const auto start = Clock::now();
    Send(sock, "GET /?Action=SendLogsBit&Type=Submit&SID=" + std::string(kSessionSID) +
                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(limited.port) + "\r\n\r\n" +
                   PostHead(limited.port, 100) + "a");
    ASSERT_TRUE(top.WaitBlocked());
    std::this_thread::sleep_for(milliseconds(700));
    top.Release();

    std::string received;
    while (Drain(sock, received) && MsSince(start) < 4000)
        std::this_thread::sleep_for(milliseconds(10));
    const double closedMs = MsSince(start);
    ::close(sock);
    // The first request was answered; the second is closed a deadline after its first byte,
    // not a deadline after the first reply (1700 ms).
    EXPECT_EQ(received.rfind("HTTP/1.1 ", 0), 0u) << received;
    EXPECT_EQ(CountOf(received, "HTTP/1.1 "), 1) << received;
    EXPECT_GE(closedMs, 900.0);
    EXPECT_LT(closedMs, 1500.0);
}

TEST_F(BridgeTest, OverTheCapTheSilentThenTheOldestConnectionsGo) {
    LocalServerLimits limits;
    limits.maxConnections = 8;
    LimitedBridge limited(top, port + 1, limits);
    ASSERT_GT(limited.port, 0);
    const int p = limited.port;
    // Heads that never end, a byte every 100 ms: never silent, never whole.
    const Attack::Plan trickle{1, "GET / HTTP/1.1\r\nX-Slow: ", "x", milliseconds(100), false};
    std::vector<std::unique_ptr<Attack>> trickling;
    for (int i = 0; i < 7; ++i)
        trickling.push_back(std::make_unique<Attack>(p, trickle));
    Attack silent(p, {1, "", "", milliseconds(0), false});
    // At the cap, silence alone closes nothing.
    std::this_thread::sleep_for(milliseconds(1300));
    EXPECT_FALSE(silent.Closed(0));

    // Over the cap: first the silent one, then the oldest.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the silent one" : "the oldest");
        trickling.push_back(std::make_unique<Attack>(p, trickle));
        const auto start = Clock::now();
        auto gone = [&] { return round == 0 ? silent.Closed(0) : trickling[0]->Closed(0); };
        while (!gone() && MsSince(start) < 3000)
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_TRUE(gone());
        for (size_t i = 1; i < trickling.size(); ++i)
            EXPECT_FALSE(trickling[i]->Closed(0)) << "trickling " << i;
    }
    EXPECT_TRUE(silent.Closed(0));
}

TEST_F(BridgeTest, ManySilentConnectionsDoNotStarveNewRequests) {
    NewCard();
    // Under the cap (256), idle connections are kept: a browser opens them ahead of use.
    {
        Attack idle(port, {20, "", "", milliseconds(0), false});
        std::this_thread::sleep_for(milliseconds(1500));
        for (size_t i = 0; i < 20; ++i)
            EXPECT_FALSE(idle.Closed(i)) << i;
    }
    // Over it, with a client that opens again every connection the server closes.
    Attack silent(port, {300, "", "", milliseconds(0), true});
    std::this_thread::sleep_for(milliseconds(1500));
    const StatusRun run = AskStatus(port, 40);
    std::printf("Status with 300 silent connections: slowest %.1f ms, %d failed\n", run.maxMs,
                run.failed);
    EXPECT_EQ(run.failed, 0);
    EXPECT_LT(run.maxMs, 2000.0);
}

TEST_F(BridgeTest, AHeadFloodBehindSlowBodiesKeepsDescriptorsBounded) {
    NewCard();
    LocalServerLimits limits;
    limits.maxConnections = 64;
    LimitedBridge limited(top, port + 1, limits);
    ASSERT_GT(limited.port, 0);
    const int p = limited.port;

    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watch([&] {
        while (!done) {
            most = std::max(most.load(), ServerSockets(p));
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    Attack slow(p, {16, PostHead(p, 100), "a", milliseconds(200)});
    // Kept-alive connections that each send one whole head.
    Attack flood(p, {1000, StatusHead(p), "", milliseconds(0), false});
    std::this_thread::sleep_for(milliseconds(1000));
    const StatusRun run = AskStatus(p, 30);
    done = true;
    watch.join();
    std::printf("Status after 1000 heads: slowest %.1f ms, %d failed; server sockets %d\n",
                run.maxMs, run.failed, most.load());
    EXPECT_EQ(run.failed, 0);
    EXPECT_LT(run.maxMs, 2000.0);
    EXPECT_GT(flood.Replies(), 0);
    // The cap (connections waiting, and whole requests for a worker), a burst accepted before
    // the ready queue filled (at most the cap), and the connections being served or handed
    // back; without the ready queue in the count, every flooding connection stayed open.
    EXPECT_LE(most.load(), 2 * 64 + 2 * 16);
}

}  // namespace starvation
}  // namespace varolan::test
