// The agent's side of the diagnosis channel, through a real socket: the status object, the
// newest 50 log lines, and no secret in what comes out (the live session ID, launch tokens,
// anything that looks like a SID), wherever it was planted.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AgentChannel.h"
#include "platform/UserSocket.h"
#include "support/TempDir.h"

namespace varolan::test {

namespace {

using namespace std::chrono_literals;

// Only kLiveSid and kToken are handed to the channel through the secrets source; kOldSid and
// kOldToken never are, so their absence in the replies rests on the channel finding them in the
// text itself.
constexpr const char kLiveSid[] = "LIVE5E5510N0123456789";
constexpr const char kOldSid[] = "OLD5E5510N9876543210";
constexpr const char kToken[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char kOldToken[] = "aaaabbbbccccddddeeeeffff00001111";

class AgentChannelTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(dir.file("runtime")); }
    // Each lambda reads the fixture's fields when the channel calls it, so a test sets port,
    // sessionOpen and log before asking for the status; the personal source gives the holder's
    // name that the output masks.
    AgentChannelSources Sources() {
        AgentChannelSources sources;
        sources.localServerPort = [this] { return port; };
        sources.cardSessionOpen = [this] { return sessionOpen; };
        sources.statusLog = [this] { return log; };
        sources.secrets = [] { return std::vector<std::string>{kLiveSid, kToken}; };
        sources.personal = [] { return std::vector<std::string>{"J\xF6rg Holder"}; };
        return sources;
    }
    // The raw reply text is kept for searching and for failure messages; parse with exceptions off
    // returns a discarded value on bad text, so the is_object check fails instead of the parse
    // throwing.
    nlohmann::json AskStatus() {
        const UserSocketReply reply = AskUserSocket(folder, "status", 2000ms);
        EXPECT_EQ(reply.status, UserSocketReply::Status::Answered) << reply.detail;
        raw = reply.reply;
        return nlohmann::json::parse(reply.reply, nullptr, false);
    }

    TempDir dir;
    // The path the channel serves at and the client asks at; its parent folder is created in
    // SetUp.
    std::string folder = dir.file("runtime/varolancard-utility");
    int port = 8080;
    bool sessionOpen = true;
    std::vector<std::string> log;
    std::string raw;
};

}  // namespace

TEST_F(AgentChannelTest, TheStatusCarriesTheLogWithEverySecretTakenOut) {
    log = {
        "12/14/2026 10:00:00: Got card session: " + std::string(kLiveSid),
        "12/14/2026 10:00:01: Got card session: " + std::string(kOldSid),
        "12/14/2026 10:00:02: Launching https://service.example/app in web browser...",
        "** 12/14/2026 10:00:03: Failed at https://service.example/index/?SID=" +
            std::string(kOldSid) + "&page=2",
        "12/14/2026 10:00:04: opened http://127.0.0.1:8080/launch/" + std::string(kOldToken),
        "12/14/2026 10:00:05: token " + std::string(kToken) + " and sid " + kLiveSid + ".",
        "12/14/2026 10:00:06: next=https%3A%2F%2Fs.example%2F%3Fsid%3D" + std::string(kOldSid),
        "12/14/2026 10:00:07: Caf\xE9 ready.",  // Latin-1
        "12/14/2026 10:00:08: Renewal for J\xF6rg Holder <joerg.holder@example.com>, "
        "copy to a@b.example.org.",
    };
    AgentChannel channel(Sources());
    ASSERT_TRUE(channel.Start(folder));

    const nlohmann::json status = AskStatus();
    ASSERT_TRUE(status.is_object()) << raw;
    // The raw text is searched, not the parsed lines, so a secret left in any field of the reply
    // fails the test.
    for (const char* secret : {kLiveSid, kOldSid, kToken, kOldToken})
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret << " in " << raw;
    EXPECT_EQ(status["program"], "varolancard-utility");
    EXPECT_EQ(status["pid"], static_cast<long long>(getpid()));
    EXPECT_EQ(status["port"], 8080);
    EXPECT_EQ(status["card-session"], true);
    EXPECT_FALSE(status["version"].get<std::string>().empty());
    const std::vector<std::string> lines = status["status-log"];
    const std::vector<std::string> expected = {
        "12/14/2026 10:00:00: Got card session: \xE2\x80\xA6",
        "12/14/2026 10:00:01: Got card session: \xE2\x80\xA6",
        "12/14/2026 10:00:02: Launching https://service.example/app in web browser...",
        "** 12/14/2026 10:00:03: Failed at https://service.example/index/?SID=\xE2\x80\xA6&page=2",
        "12/14/2026 10:00:04: opened http://127.0.0.1:8080/launch/\xE2\x80\xA6",
        "12/14/2026 10:00:05: token \xE2\x80\xA6 and sid \xE2\x80\xA6.",
        "12/14/2026 10:00:06: next=https%3A%2F%2Fs.example%2F%3Fsid%3D\xE2\x80\xA6",
        "12/14/2026 10:00:07: Caf\xC3\xA9 ready.",
        // The card holder's name and every address, masked.
        "12/14/2026 10:00:08: Renewal for J*** <j***@example.com>, copy to a***@b.example.org.",
    };
    EXPECT_EQ(lines, expected);

    // Anything else asked gets an error and nothing of the agent.
    const UserSocketReply other = AskUserSocket(folder, "statuslog", 2000ms);
    ASSERT_EQ(other.status, UserSocketReply::Status::Answered);
    EXPECT_EQ(nlohmann::json::parse(other.reply), nlohmann::json({{"error", "unknown request"}}));
}

TEST_F(AgentChannelTest, OnlyTheNewestLinesAndNoPortWhenTheServerDoesNotListen) {
    for (int i = 0; i < 70; ++i)
        log.push_back("line " + std::to_string(i));
    log.push_back(std::string(5000, 'x') + kLiveSid);  // a secret beyond the cut still goes
    // -1 stands for a local server that does not listen and is reported unchanged.
    port = -1;
    sessionOpen = false;
    AgentChannel channel(Sources());
    ASSERT_TRUE(channel.Start(folder));
    const nlohmann::json status = AskStatus();
    EXPECT_EQ(status["port"], -1);
    EXPECT_EQ(status["card-session"], false);
    const std::vector<std::string> lines = status["status-log"];
    ASSERT_EQ(lines.size(), AgentChannel::kStatusLines);
    EXPECT_EQ(lines.front(), "line 21");
    EXPECT_EQ(lines[48], "line 69");
    EXPECT_EQ(lines.back().size(), AgentChannel::kMaxLineBytes);
    // Checking only the first eight characters of the SID also catches a fragment of it that the
    // cut could leave behind.
    EXPECT_EQ(raw.find("LIVE5E55"), std::string::npos);
}

// A second channel on the same folder must fail to start and must neither take over nor remove the
// first one's socket, so the reply still shows port 8080, not 9999, both while the second lives
// and after it is destroyed.
TEST_F(AgentChannelTest, ASecondAgentLeavesTheFirstOnesChannelAlone) {
    AgentChannel first(Sources());
    ASSERT_TRUE(first.Start(folder));
    {
        AgentChannelSources other = Sources();
        other.localServerPort = [] { return 9999; };
        AgentChannel second(other);
        EXPECT_FALSE(second.Start(folder));
        EXPECT_EQ(AskStatus()["port"], 8080);
    }
    EXPECT_EQ(AskStatus()["port"], 8080);
    first.Stop();
    // After Stop nothing answers at the folder any more, so the short timeout is enough.
    EXPECT_EQ(AskUserSocket(folder, "status", 500ms).status, UserSocketReply::Status::NoServer);
}

}  // namespace varolan::test
