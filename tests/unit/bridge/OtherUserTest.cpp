// The local server serves only programs of its own user: another user of this computer (here
// nobody, 65534, through setpriv in this network namespace) is closed on before a byte is
// read, while the user's own clients, IPv4 or dual-stack IPv6, are served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "BridgeFixture.h"
#include "platform/SocketPeerOwner.h"
#include "support/QueuedRecords.h"

namespace varolan::test {

namespace {

struct CurlRun {
    int exitCode = -1;
    std::string out;  // the HTTP status curl saw ("000": no reply) and the body
};

// curl as the unprivileged user nobody, with no groups of ours.
CurlRun CurlAsNobody(const std::string& url) {
    const std::string command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups curl -s --max-time 5 -w "
        "'\\n%{http_code}' '" +
        url + "' 2>/dev/null";
    CurlRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// One GET over an IPv6 socket that also speaks IPv4, to ::ffff:127.0.0.1 (how a dual-stack
// client reaches an IPv4 server); the reply's text as far as it came.
std::string DualStackGet(int port, const std::string& path) {
    const int sock = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return "no IPv6 socket";
    int no = 0;
    ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    timeval timeout{5, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in6 server{};
    server.sin6_family = AF_INET6;
    server.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &server.sin6_addr);
    std::string reply;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
        const std::string request = "GET " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nSec-Fetch-Site: none\r\nConnection: close\r\n\r\n";
        if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t got;
            while ((got = ::recv(sock, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(sock);
    return reply;
}

bool NeedsRoot() {
    return ::geteuid() != 0;
}

}  // namespace

TEST_F(BridgeTest, AnotherUserGetsNothingAndTheBrowserStillGetsItsPage) {
    if (NeedsRoot())
        GTEST_SKIP() << "needs root to run a client as another user";
    OpenSession();
    const std::string target = std::string(kServiceOrigin) + "/index/?SID=" + kSessionSID;
    const std::string address = bridge->LaunchAddress(target);
    ASSERT_FALSE(address.empty());

    // Another user reads the launch address from the browser's command line and asks first;
    // then asks for the status and for a shut-down with the SID it hoped to get.
    for (const std::string& url :
         {address, Own() + "/?Action=Status&Type=View", Own() + "/?Action=SessionID&Type=View",
          Own() + "/?Action=ShutDown&Type=Submit&SID=" + std::string(kSessionSID)}) {
        const CurlRun run = CurlAsNobody(url);
        EXPECT_NE(run.exitCode, 0) << url << ": " << run.out;
        EXPECT_EQ(run.out, "\n000") << url;
    }
    // Told once, however often it happens.
    const std::vector<std::string> lines = TakeQueueLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find(
                                           "refused a connection of another user of this "
                                           "computer (user ID 65534)") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(top.Calls(), std::vector<std::string>{});

    // The user's browser comes second and still gets the web application.
    httplib::Client client = Client();
    auto own =
        client.Get(address.substr(Own().size()), httplib::Headers{{"Sec-Fetch-Site", "none"}});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 302);
    EXPECT_EQ(own->get_header_value("Location"), target);
}

TEST_F(BridgeTest, ADualStackClientOfTheOwnUserIsServed) {
    OpenSession();
    const std::string target = std::string(kServiceOrigin) + "/index/?SID=" + kSessionSID;
    const std::string address = bridge->LaunchAddress(target);
    const std::string reply = DualStackGet(port, address.substr(Own().size()));
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 302"), 0) << reply;
    EXPECT_NE(reply.find("Location: " + target), std::string::npos) << reply;
}

TEST(SocketPeerOwnerTest, NamesTheOwnerOfTheOtherEnd) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(SocketPeerOwner(accepted), std::optional<uid_t>(::geteuid()));

    // Once the other end is gone (closed and reset) there is no owner to find.
    linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(client);
    EXPECT_EQ(SocketPeerOwner(accepted), std::nullopt);
    // Not a connected socket at all.
    EXPECT_EQ(SocketPeerOwner(listener), std::nullopt);
    ::close(accepted);
    ::close(listener);
}

}  // namespace varolan::test
