// The built agent's diagnosis channel on the real stack: with a card session open (pcscd, the
// virtual card, the service simulator), its socket in the agent's runtime folder answers with
// its pid, port, the open session and the newest log lines, in which neither the session's ID
// nor the launch token the browser got appear; the diagnosis checks read it as a running agent
// and find its local server answering. A second copy leaves the channel to the first.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/diagnosis/LocalServerCheck.h"
#include "app/diagnosis/RunningAgentCheck.h"
#include "platform/UserSocket.h"
#include "support/AgentProcess.h"
#include "support/Polling.h"
#include "support/sim/RealStackAgent.h"

using namespace varolan;
using namespace std::chrono;

using test::ReadFile;
using test::WaitFor;

namespace {

using AgentChannelRealStack = test::RealStackAgentTest;

TEST_F(AgentChannelRealStack, TheChannelAnswersWithTheLogAndNoSecret) {
    StartAgent();
    const std::string folder = dir.path() + "/runtime/varolancard-utility";
    ASSERT_TRUE(WaitFor(
        [&] {
            return AskUserSocket(folder, "status", 500ms).status ==
                   UserSocketReply::Status::Answered;
        },
        30s))
        << ReadFile(agentLog);
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(launched).empty(); }, 60s))
        << ReadFile(trace) << ReadFile(agentLog);
    const auto sessions = service->State().Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const std::string sid = sessions[0].sessionID;
    std::string launch = ReadFile(launched);
    launch = launch.substr(0, launch.find('\n'));
    const std::string token = launch.substr(launch.rfind('/') + 1);
    ASSERT_EQ(token.size(), 32u) << launch;

    // The agent's log holds the session line once its queue has been drained.
    UserSocketReply reply;
    ASSERT_TRUE(WaitFor(
        [&] {
            reply = AskUserSocket(folder, "status", 2000ms);
            return reply.reply.find("in web browser...") != std::string::npos;
        },
        10s))
        << reply.reply;
    const auto asked = steady_clock::now();
    reply = AskUserSocket(folder, "status", 2000ms);
    const double askMs = duration<double, std::milli>(steady_clock::now() - asked).count();
    ASSERT_EQ(reply.status, UserSocketReply::Status::Answered) << reply.detail;
    EXPECT_EQ(reply.reply.find(sid), std::string::npos) << reply.reply;
    EXPECT_EQ(reply.reply.find(token), std::string::npos) << reply.reply;
    const nlohmann::json status = nlohmann::json::parse(reply.reply);
    EXPECT_EQ(status["pid"], static_cast<long long>(agent.pid()));
    EXPECT_EQ(reply.serverPid, agent.pid());
    EXPECT_EQ(status["port"], 8080);
    EXPECT_EQ(status["card-session"], true);
    EXPECT_EQ(status["card-serial"], kSerial);  // support needs it: it is no secret
    const std::vector<std::string> lines = status["status-log"];
    EXPECT_LE(lines.size(), 50u);
    bool sessionLine = false;
    for (const std::string& line : lines)
        sessionLine = sessionLine || line.ends_with(": Got card session: \xE2\x80\xA6");
    EXPECT_TRUE(sessionLine) << reply.reply;

    // The diagnosis's own reading of the same agent.
    RunningAgentInfo info;
    const DiagnosisCheck agentCheck = CheckRunningAgentIn(folder, steady_clock::now() + 5s, &info);
    EXPECT_EQ(agentCheck.code, "ok") << agentCheck.cause;
    EXPECT_EQ(info.pid, agent.pid());
    EXPECT_EQ(agentCheck.facts["card-serial"], kSerial);
    const DiagnosisCheck server = CheckLocalServer(8080, info, steady_clock::now() + 5s);
    EXPECT_EQ(server.code, "ok") << server.cause;
    EXPECT_EQ(server.facts["http-status"], 200);
    const std::string report = ReportJsonText({{agentCheck, server}});
    EXPECT_EQ(report.find(sid), std::string::npos);
    EXPECT_EQ(report.find(token), std::string::npos);

    std::ostringstream figures;
    figures << "channel status reply " << askMs << " ms, " << reply.reply.size() << " bytes";
    std::cout << figures.str() << "\n";
    RecordProperty("channel_reply_ms", std::to_string(askMs));

    // A second copy (ended by the single-instance check) leaves the first one's channel alone.
    test::AgentProcess second;
    ASSERT_TRUE(second.Start(std::string(VAROLAN_BINARY_DIR) + "/varolancard-utility",
                             {"HOME=" + home, "XDG_RUNTIME_DIR=" + dir.path() + "/runtime",
                              "XDG_CONFIG_HOME=" + dir.path() + "/config",
                              "XDG_CONFIG_DIRS=" + dir.path() + "/no-system-config",
                              "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"},
                             dir.path() + "/second.log"));
    EXPECT_EQ(second.WaitExit(10s), 0) << ReadFile(dir.path() + "/second.log");
    reply = AskUserSocket(folder, "status", 2000ms);
    ASSERT_EQ(reply.status, UserSocketReply::Status::Answered) << reply.detail;
    EXPECT_EQ(nlohmann::json::parse(reply.reply)["pid"], static_cast<long long>(agent.pid()));

    // The agent ends (SIGTERM: the orderly shut-down) and takes its socket with it.
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.WaitExit(10s), 0) << ReadFile(agentLog);
    EXPECT_FALSE(std::filesystem::exists(folder + "/agent.sock"));
    EXPECT_EQ(CheckRunningAgentIn(folder, steady_clock::now() + 5s, nullptr).code, "no-agent");
}

}  // namespace
