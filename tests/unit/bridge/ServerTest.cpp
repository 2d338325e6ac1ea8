// The local server as a network service: port search, hostile requests, connection handling,
// state consistency across requests, shut-down with a handler still waiting.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "BridgeFixture.h"
#include "support/QueuedRecords.h"

namespace varolan::test {
namespace {

// A raw request on a new connection; the whole reply (the server closes: Connection: close).
std::string RawRequest(int port, const std::string& request) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return {};
    }
    ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(sock, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<size_t>(n));
    ::close(sock);
    return reply;
}

int StatusOf(const std::string& reply) {
    return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
}

// A header's value in a raw reply's head; "(none)" when it is absent.
std::string HeaderOf(const std::string& reply, const std::string& name) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "(none)";
    const size_t start = at + 4 + name.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

// The socket inodes of every TCP socket bound to that local port (listening and accepted).
std::vector<std::string> SocketInodesAt(int port) {
    std::vector<std::string> inodes;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, "%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode;
        fields >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode;
        if (local.size() > 5 && local.substr(local.size() - 4) == hexPort)
            inodes.push_back("socket:[" + inode + "]");
    }
    return inodes;
}

}  // namespace

// A listening socket on 127.0.0.1:port, -1 when the port is taken.
int Listen(int port) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(sock, 1) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

TEST_F(BridgeTest, PortSearchSkipsTakenPortsAndIsBounded) {
    // Our server holds `port`: a second bridge from the same port binds the next one (the
    // library's SO_REUSEPORT would have let it bind the same port).
    FakeBridgeTop other;
    LocalWebBridge second(other, {});
    int next = second.Start(port);
    EXPECT_GT(next, port);
    httplib::Client client("127.0.0.1", next);
    auto reply = client.Get("/?Action=Status&Type=View");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "Invalid or missing VarolanCard");  // the second one's own card view
    second.Stop();

    // Every port of the search taken: it gives up with an error instead of running on. Other
    // test processes run bridges of their own next to ours, so we look for a block that this
    // process can take whole rather than assume that the ports above ours are free.
    const int span = LocalWebBridge::kPortSearchSpan;
    std::vector<int> taken;
    int base = -1;
    for (int candidate = next + 1; base < 0 && candidate + span <= 32768; candidate += span) {
        for (int p = candidate; p < candidate + span; ++p) {
            int sock = Listen(p);
            if (sock < 0)
                break;
            taken.push_back(sock);
        }
        if (taken.size() == static_cast<size_t>(span)) {
            base = candidate;
        } else {
            for (int sock : taken)
                ::close(sock);
            taken.clear();
        }
    }
    ASSERT_GT(base, 0) << "no block of " << span << " free ports below 32768";
    LocalWebBridge third(other, {});
    TakeQueueLines();
    EXPECT_EQ(third.Start(base), -1);
    EXPECT_EQ(TakeQueuedErrors(),
              std::vector<std::string>{"Embedded server could not listen on any port from "
                                       "127.0.0.1:" +
                                       std::to_string(base) + " to " +
                                       std::to_string(base + span - 1) + "."});
    for (int sock : taken)
        ::close(sock);
}

TEST_F(BridgeTest, HostileRequestsAreRefused) {
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const std::string version = "/?Action=SendVersion&Type=Submit&SID=ANY";
    OpenSession();
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::string sid = std::string("&SID=") + kSessionSID;
    std::vector<Case> cases = {
        {"rebinding Host",
         "GET /?Action=ShutDown&Type=Submit" + sid + " HTTP/1.1\r\nHost: evil.example:" +
             std::to_string(port) + "\r\nConnection: close\r\n\r\n",
         403},
        {"our Host at another port",
         "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n",
         403},
        {"no Host", "GET /?Action=Status&Type=View HTTP/1.0\r\n\r\n", 403},
        {"foreign Origin",
         "GET /?Action=ShutDown&Type=Submit" + sid + " HTTP/1.1\r\nHost: " + own +
             "\r\nOrigin: https://evil.example\r\nConnection: close\r\n\r\n",
         403},
        {"foreign Referer",
         "GET /?Action=SessionID&Type=View HTTP/1.1\r\nHost: " + own +
             "\r\nReferer: http://evil.example/page\r\nConnection: close\r\n\r\n",
         403},
        {"Origin null",
         "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: " + own +
             "\r\nOrigin: null\r\nConnection: close\r\n\r\n",
         403},
        {"service origin at another port",
         "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: " + own +
             "\r\nOrigin: https://service.example:8443\r\n"
             "Connection: close\r\n\r\n",
         403},
        {"fail-over origin",
         "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
             "\r\nOrigin: https://failover.example:8443\r\n"
             "Connection: close\r\n\r\n",
         200},
        {"oversized header",
         "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: " + own +
             "\r\nX-Big: " + std::string(70000, 'a') + "\r\nConnection: close\r\n\r\n",
         400},
        {"too many headers",
         [&] {
             std::string r = "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: " + own + "\r\n";
             for (int i = 0; i < 80; ++i)
                 r += "X-H" + std::to_string(i) + ": v\r\n";
             return r + "Connection: close\r\n\r\n";
         }(),
         431},
        {"oversized form body",
         "POST / HTTP/1.1\r\nHost: " + own +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Content-Length: 40000\r\nConnection: close\r\n\r\n" +
             std::string(40000, 'a'),
         413},
    };
    TakeQueueLines();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        std::string reply = RawRequest(port, c.request);
        // Refused at once, not after a read time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 200);
    }
    // Nothing ran: no shut-down, no message.
    EXPECT_EQ(top.Calls(), std::vector<std::string>{});
    EXPECT_EQ(TakeQueueLines(), std::vector<std::string>{});
}

TEST_F(BridgeTest, RefusalsOfTheHttpLibraryCarryTheCrossOriginHeaders) {
    const std::string own = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* name;
        std::string head;  // request line and headers before the Origin
        std::string rest;  // what follows the Origin: more headers, the end, a body
        int status;
    };
    const std::vector<Case> cases = {
        {"header too large", "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: " + own + "\r\n",
         "X-Big: " + std::string(70000, 'a') + "\r\nConnection: close\r\n\r\n", 400},
        {"too many headers", "GET /?Action=Status&Type=View HTTP/1.1\r\nHost: " + own + "\r\n",
         [] {
             std::string r;
             for (int i = 0; i < 80; ++i)
                 r += "X-H" + std::to_string(i) + ": v\r\n";
             return r + "Connection: close\r\n\r\n";
         }(),
         431},
        {"body too large", "POST / HTTP/1.1\r\nHost: " + own + "\r\n",
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 40000\r\n"
         "Connection: close\r\n\r\n" +
             std::string(40000, 'a'),
         413},
        {"method not served", "PUT / HTTP/1.1\r\nHost: " + own + "\r\n",
         "Content-Length: 0\r\nConnection: close\r\n\r\n", 403},
    };
    struct From {
        std::string origin;  // empty: no Origin header
        std::string allowed;
    };
    const std::vector<From> froms = {
        {kServiceOrigin, kServiceOrigin}, {"", Own()}, {"https://evil.example", Own()}};
    for (const Case& c : cases) {
        for (const From& f : froms) {
            SCOPED_TRACE(std::string(c.name) + " from " + f.origin);
            const std::string origin = f.origin.empty() ? "" : "Origin: " + f.origin + "\r\n";
            const std::string reply = RawRequest(port, c.head + origin + c.rest);
            EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 200);
            EXPECT_EQ(HeaderOf(reply, "Access-Control-Allow-Origin"), f.allowed);
            EXPECT_EQ(HeaderOf(reply, "Vary"), "Origin");
        }
    }
}

TEST_F(BridgeTest, StatusPageEscapesTheRequestSID) {
    httplib::Client client = Client();
    auto reply = client.Get("/cardmanager.html?SID=%22%3E%3Cscript%3Ealert(1)%3C/script%3E'");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const std::string& page = reply->body;
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    // Markup: HTML-escaped in the style sheet address.
    EXPECT_NE(page.find("include.php?filetype=css&amp;tamberlo=1&amp;SID=&quot;&gt;&lt;script&gt;"
                        "alert(1)&lt;/script&gt;&#39;\""),
              std::string::npos);
    // Script: URL-encoded inside the status address.
    EXPECT_NE(page.find("'/?Action=Status&Type=View&SID=%22%3E%3Cscript%3Ealert%281%29%3C%2Fscript"
                        "%3E%27'"),
              std::string::npos);
    EXPECT_NE(page.find("<title>VarolanCard Manager</title>"), std::string::npos);
    EXPECT_NE(page.find("href=\"http://images.example/imgs/favicon.ico\""), std::string::npos);
    EXPECT_EQ(page.find('%' + std::string("SID%")), std::string::npos);

    // Without SID: empty in both places.
    auto bare = client.Get("/cardmanager.html");
    ASSERT_TRUE(bare);
    EXPECT_NE(bare->body.find("tamberlo=1&amp;SID=\""), std::string::npos);
    EXPECT_NE(bare->body.find("&SID=', {"), std::string::npos);
}

TEST_F(BridgeTest, ErrorBitAndCardReadyFollowTheirState) {
    httplib::Client client = Client();
    top.Edit([](FakeBridgeTop& t) { t.lastRaisedError = "E1"; });
    EXPECT_EQ(client.Get("/?Action=ErrorBit&Type=View")->status, 200);
    EXPECT_EQ(client.Get("/?Action=ErrorBit&Type=View")->status, 403);  // reported once

    top.Edit([](FakeBridgeTop& t) { t.readyResult = false; });
    EXPECT_EQ(client.Get("/?Action=CardReadyBit&Type=View")->status, 403);
    top.Edit([](FakeBridgeTop& t) { t.readyResult = true; });
    EXPECT_EQ(client.Get("/?Action=CardReadyBit&Type=View")->status, 200);

    // The local session ID is made once and kept.
    auto first = client.Get("/?Action=SessionID&Type=View");
    auto second = client.Get("/?Action=SessionID&Type=View");
    ASSERT_TRUE(first && second);
    // 40 upper-case hexadecimal digits.
    EXPECT_EQ(first->body.size(), 40u) << first->body;
    EXPECT_EQ(first->body.find_first_not_of("0123456789ABCDEF"), std::string::npos) << first->body;
    EXPECT_EQ(first->body, second->body);
}

TEST_F(BridgeTest, UpdateChecksFromThePageRunOneAtATime) {
    OpenSession();
    // Real checks against an update host that takes the connection and never answers the TLS
    // handshake: a check runs until the host goes away.
    int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(host, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(host, 8), 0);
    ASSERT_EQ(::getsockname(host, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    auto checks = std::make_shared<UpdateCheckThreads>();
    top.Edit([&](FakeBridgeTop& t) {
        t.updateChecks = checks;
        t.updateCheck.updateHost = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    });
    const std::string target =
        std::string("/?Action=CheckForUpdateBit&Type=Submit&SID=") + kSessionSID;
    std::vector<std::future<int>> replies;
    for (int i = 0; i < 8; ++i) {
        replies.push_back(std::async(std::launch::async, [&] {
            auto reply = Client().Get(target);
            return reply ? reply->status : 0;
        }));
    }
    for (auto& r : replies)
        EXPECT_EQ(r.get(), 200);
    EXPECT_EQ(top.Calls(), std::vector<std::string>{"checkForUpdate"});

    // The host goes (its waiting connection is reset): the check fails and ends. Nothing has
    // reaped it, yet it no longer runs, so the page's next request starts a check.
    ::close(host);
    for (int i = 0; i < 1000 && checks->Running() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(checks->Running(), 0u);
    auto again = Client().Get(target);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(top.Calls(), (std::vector<std::string>{"checkForUpdate", "checkForUpdate"}));
    EXPECT_EQ(checks->Started(), 2u);
    top.Edit([](FakeBridgeTop& t) { t.updateChecks = nullptr; });
    checks->StopAll();
}

TEST_F(BridgeTest, KeepAliveRepliesDoNotWaitForDelayedAcks) {
    // With Nagle on, a reply written in two pieces waits about 40 ms for the client's delayed
    // ACK on a kept-alive connection: 30 requests would take more than a second.
    NewCard();
    httplib::Client client = Client();
    client.set_keep_alive(true);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
        auto reply = client.Get("/?Action=Status&Type=View");
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->body, "Connected.");
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(600));
}

TEST_F(BridgeTest, ServerSocketsAreCloseOnExec) {
    httplib::Client client = Client();
    client.set_keep_alive(true);
    ASSERT_TRUE(client.Get("/?Action=Status&Type=View"));  // one accepted connection stays open
    std::vector<std::string> inodes = SocketInodesAt(port);
    ASSERT_GE(inodes.size(), 2u);  // listening and accepted
    int checked = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = ::readdir(dir)) {
        std::string fd = entry->d_name;
        char target[256] = {};
        if (::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1) <= 0)
            continue;
        if (std::find(inodes.begin(), inodes.end(), target) == inodes.end())
            continue;
        int flags = ::fcntl(std::stoi(fd), F_GETFD);
        // The client's own socket is not ours to check: it has the server's port as its peer.
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ::getsockname(std::stoi(fd), reinterpret_cast<sockaddr*>(&local), &len);
        if (ntohs(local.sin_port) != port)
            continue;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "fd " << fd;
        ++checked;
    }
    ::closedir(dir);
    EXPECT_GE(checked, 2);
}

TEST_F(BridgeTest, StopReleasesAHandlerWaitingForTheGuiThread) {
    OpenSession();
    top.Edit([](FakeBridgeTop& t) { t.logsBlock = true; });
    auto reply = std::async(std::launch::async, [this] {
        auto r = Client().Get(std::string("/?Action=SendLogsBit&Type=Submit&SID=") + kSessionSID);
        return r ? r->status : 0;
    });
    ASSERT_TRUE(top.WaitBlocked());
    // Stop releases the waiting handler (the GUI thread no longer answers), lets it finish its
    // reply and joins every thread.
    auto stopped = std::async(std::launch::async, [this] { bridge->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reply.get(), 403);
    EXPECT_EQ(Client().Get("/?Action=Status&Type=View"), nullptr);
}

}  // namespace varolan::test
