// The "local-server" check against real ports on 127.0.0.1: a port another listener holds
// (named with its process), a free one, and a running agent's real local server (the bridge)
// that answers, or a port where nothing answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/diagnosis/LocalServerCheck.h"
#include "bridge/LocalWebBridge.h"
#include "support/AppStateScope.h"
#include "support/NullBridgeTop.h"

namespace varolan::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A listener on 127.0.0.1 at a port the system picks (another program's, as far as the check
// knows); with listen false only bound (a port free again once it is closed).
class Listener {
  public:
    explicit Listener(bool listening = true) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(listen(fd_, 4), 0);
        }
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { Close(); }
    void Close() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

SteadyClock::time_point Soon() {
    return SteadyClock::now() + 10s;
}

std::string OwnName() {
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

TEST(LocalServerCheckTest, APortAnotherProgramHoldsIsNamedWithItsProcess) {
    Listener other;
    EXPECT_TRUE(LoopbackPortTaken(other.port()));
    const DiagnosisCheck check = CheckLocalServer(other.port(), RunningAgentInfo{}, Soon());
    EXPECT_EQ(check.key, "local-server");
    EXPECT_EQ(check.code, "port-taken");
    EXPECT_EQ(check.verdict, CheckVerdict::Pass);  // the agent takes the next free port
    EXPECT_EQ(check.facts["configured-port"], other.port());
    EXPECT_EQ(check.facts["configured-port-taken"], true);
    EXPECT_EQ(check.facts["holder-pid"], static_cast<long long>(getpid()));
    EXPECT_EQ(check.facts["holder-name"], OwnName());
    EXPECT_EQ(check.facts["holder-uid"], static_cast<long long>(geteuid()));
    const int wouldTake = check.facts["would-take-port"];
    EXPECT_GT(wouldTake, other.port());
    EXPECT_FALSE(LoopbackPortTaken(wouldTake));
    EXPECT_NE(check.cause.find("127.0.0.1:" + std::to_string(other.port()) + " is taken by " +
                               OwnName() + " (pid " + std::to_string(getpid()) + ")"),
              std::string::npos)
        << check.cause;
    EXPECT_FALSE(check.next.empty());
}

TEST(LocalServerCheckTest, AFreePortIsTheOneTheAgentTakes) {
    Listener probe(false);
    const int port = probe.port();
    probe.Close();
    EXPECT_FALSE(LoopbackPortTaken(port));
    EXPECT_EQ(FindPortHolder(port, Soon()), std::nullopt);
    const DiagnosisCheck check = CheckLocalServer(port, RunningAgentInfo{}, Soon());
    EXPECT_EQ(check.verdict, CheckVerdict::Pass);
    EXPECT_EQ(check.code, "ok");
    EXPECT_EQ(check.facts["configured-port-taken"], false);
    EXPECT_EQ(check.facts["would-take-port"], port);
    EXPECT_FALSE(check.facts.contains("holder-pid"));
}

TEST(LocalServerCheckTest, ARunningAgentsServerIsAskedForItsStatusPage) {
    AppStateScope scope;
    NullBridgeTop top;
    LocalWebBridge bridge(top, BridgeSettings{});
    // Its own port search starts above a port another program holds.
    Listener other;
    const int port = bridge.Start(other.port());
    ASSERT_GT(port, other.port());

    RunningAgentInfo agent;
    agent.running = true;
    agent.port = port;
    // Configured where it listens: answered.
    DiagnosisCheck check = CheckLocalServer(port, agent, Soon());
    EXPECT_EQ(check.verdict, CheckVerdict::Pass) << check.cause;
    EXPECT_EQ(check.code, "ok");
    EXPECT_EQ(check.facts["http-status"], 200);
    EXPECT_EQ(check.facts["agent-port"], port);
    EXPECT_FALSE(check.facts.contains("configured-port-taken"));  // not probed

    // Configured where another program holds the port: said, and the server still answers.
    check = CheckLocalServer(other.port(), agent, Soon());
    EXPECT_EQ(check.verdict, CheckVerdict::Pass) << check.cause;
    EXPECT_EQ(check.code, "port-taken");
    EXPECT_EQ(check.facts["holder-pid"], static_cast<long long>(getpid()));
    EXPECT_EQ(check.facts["http-status"], 200);

    // The configured port free again: the agent simply listens elsewhere.
    other.Close();
    const int configured = check.facts["configured-port"];
    check = CheckLocalServer(configured, agent, Soon());
    EXPECT_EQ(check.code, "ok");
    EXPECT_EQ(check.facts["configured-port-taken"], false);

    // Its server gone: no answer.
    bridge.Stop();
    check = CheckLocalServer(port, agent, Soon());
    EXPECT_EQ(check.verdict, CheckVerdict::Fail);
    EXPECT_EQ(check.code, "no-answer");
    EXPECT_TRUE(check.facts.contains("error"));
}

TEST(LocalServerCheckTest, AnAgentWithoutALocalServerFails) {
    Listener other;
    RunningAgentInfo agent;
    agent.running = true;
    agent.port = -1;
    const DiagnosisCheck check = CheckLocalServer(other.port(), agent, Soon());
    EXPECT_EQ(check.verdict, CheckVerdict::Fail);
    EXPECT_EQ(check.code, "not-listening");
    EXPECT_NE(check.cause.find("is taken by"), std::string::npos) << check.cause;

    const DiagnosisCheck late = CheckLocalServer(other.port(), agent, SteadyClock::now() - 1ms);
    EXPECT_EQ(late.verdict, CheckVerdict::Skip);
    EXPECT_EQ(late.code, "no-time");
}

}  // namespace
}  // namespace varolan::test
