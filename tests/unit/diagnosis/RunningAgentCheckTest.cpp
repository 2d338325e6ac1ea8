// The "agent" check against real channels in a private folder: a serving agent, none, a stale
// socket, a folder or socket that is not ours, an agent that does not answer or answers
// something else, and a diagnosis out of time.
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AgentChannel.h"
#include "app/diagnosis/RunningAgentCheck.h"
#include "platform/UserSocket.h"
#include "support/TempDir.h"

namespace varolan::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class RunningAgentCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder gets owner-only rights (mode 0700), replacing whatever it had; the last
        // failure case shows that adding one bit for others makes the check fail, so the other
        // tests depend on this mode.
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    // The deadline is the budget counted from now, 5 s unless a test shortens it; each call also
    // rewrites the fixture's info with what the check found.
    DiagnosisCheck Check(std::chrono::milliseconds budget = 5000ms) {
        return CheckRunningAgentIn(folder, SteadyClock::now() + budget, &info);
    }
    // A listening socket in the folder that never accepts.
    int MuteSocket() {
        // The caller owns the returned descriptor; closing it leaves the socket file behind with
        // nothing listening on it.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = UserSocketPath(folder);
        // The address was zero-initialised and strncpy copies one byte less than sun_path holds,
        // so a path that is too long is cut short and still ends in a zero byte.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // A backlog of 4 lets connections wait in the queue without any accept, so a client
        // connects and then waits for a reply that never comes.
        EXPECT_EQ(listen(fd, 4), 0);
        return fd;
    }

    // dir is declared before folder on purpose, because members are initialised in declaration
    // order and folder is built from dir.file.
    TempDir dir;
    std::string folder = dir.file("varolancard-utility");
    RunningAgentInfo info;
};

TEST_F(RunningAgentCheckTest, ARunningAgentPassesWithItsFactsAndLog) {
    AgentChannelSources sources;
    sources.localServerPort = [] { return 8081; };
    sources.cardSessionOpen = [] { return true; };
    sources.statusLog = [] {
        return std::vector<std::string>{"a: Got card session: S3CRET5E55", "b: ready"};
    };
    // The secret also appears in the status log, so the assertions below can check that the
    // check's facts and the JSON report never carry it.
    sources.secrets = [] { return std::vector<std::string>{"S3CRET5E55"}; };
    AgentChannel channel(sources);
    // The channel serves on the folder's socket, so the check finds this process as the agent and
    // pid equals getpid().
    ASSERT_TRUE(channel.Start(folder));

    const DiagnosisCheck check = Check();
    EXPECT_EQ(check.key, "agent");
    EXPECT_EQ(check.verdict, CheckVerdict::Pass);
    EXPECT_EQ(check.code, "ok");
    // The test sets no version, so it reads the version back from the facts and checks only how
    // the cause is built from it.
    EXPECT_EQ(check.cause, "an agent runs (pid " + std::to_string(getpid()) + ", version " +
                               check.facts["version"].get<std::string>() +
                               ", local server on port 8081)");
    EXPECT_EQ(check.facts["pid"], static_cast<long long>(getpid()));
    EXPECT_EQ(check.facts["port"], 8081);
    EXPECT_EQ(check.facts["card-session"], "yes");
    // The log line keeps its text, but the secret in it is replaced by the marker shown.
    EXPECT_EQ(check.facts["status-log"],
              nlohmann::json({"a: Got card session: \xE2\x80\xA6", "b: ready"}));
    EXPECT_FALSE(check.facts.contains("detail"));
    EXPECT_EQ(ReportJsonText({{check}}).find("S3CRET"), std::string::npos);
    EXPECT_TRUE(info.running);
    EXPECT_EQ(info.pid, getpid());
    EXPECT_EQ(info.port, 8081);
    EXPECT_TRUE(info.cardSession);
    EXPECT_EQ(info.statusLog.size(), 2u);
}

TEST_F(RunningAgentCheckTest, NoAgentIsASkip) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"no folder", [&] { fs::remove_all(folder); }},
        {"no socket", [] {}},
        {"a socket left by an agent that ended",
         [&] {
             // Connecting to a socket file with no listener is refused, and that must count as no
             // agent, not as a failure.
             close(MuteSocket());  // bound, then nobody listens
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh 0700 folder; the "no folder" case then removes it again.
        fs::remove_all(folder);
        SetUp();
        c.make();
        info.running = true;  // the check says what it found, whatever was there before
        const DiagnosisCheck check = Check();
        EXPECT_EQ(check.verdict, CheckVerdict::Skip);
        EXPECT_EQ(check.code, "no-agent");
        EXPECT_EQ(check.cause, "no agent runs");
        EXPECT_FALSE(info.running);
    }
}

TEST_F(RunningAgentCheckTest, AChannelThatIsNotOursOrDoesNotAnswerFails) {
    // A mute agent: the socket accepts into its queue and nobody replies.
    const int mute = MuteSocket();
    const auto started = SteadyClock::now();
    // With a 400 ms budget, the 1500 ms bound proves the check stops near its deadline instead of
    // waiting on the mute socket.
    DiagnosisCheck check = Check(400ms);
    EXPECT_LT(SteadyClock::now() - started, 1500ms);
    EXPECT_EQ(check.verdict, CheckVerdict::Fail);
    EXPECT_EQ(check.code, "no-answer");
    EXPECT_NE(check.facts["detail"].get<std::string>().find("no reply within"), std::string::npos);
    close(mute);
    // The stale socket file is removed so that the next server can bind the same path.
    fs::remove(UserSocketPath(folder));

    // Something else answers.
    UserSocketServer other([](const std::string&) { return "hello"; });
    std::string why;
    ASSERT_EQ(other.Start(folder, &why), UserSocketServer::StartResult::Listening) << why;
    // The server answers "hello" to every request, which is not the agent's reply, so the check
    // fails and must not report a running agent.
    check = Check();
    EXPECT_EQ(check.verdict, CheckVerdict::Fail);
    EXPECT_EQ(check.code, "bad-answer");
    EXPECT_FALSE(info.running);

    // Changing a file's owner needs root, so this case runs only as root.
    if (geteuid() == 0) {
        // The socket file of another user.
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        // lchown acts on the socket file itself rather than on anything it might point to.
        ASSERT_EQ(lchown(UserSocketPath(folder).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        check = Check();
        EXPECT_EQ(check.verdict, CheckVerdict::Fail);
        EXPECT_EQ(check.code, "not-ours");
        // Ownership goes back to root before the server stops.
        ASSERT_EQ(lchown(UserSocketPath(folder).c_str(), 0, 0), 0);
    }
    other.Stop();

    // A folder others may enter.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec,
                    fs::perm_options::replace);
    // The others' execute bit turns mode 0700 into 0701, and the cause is expected to quote that
    // octal mode.
    check = Check();
    EXPECT_EQ(check.verdict, CheckVerdict::Fail);
    EXPECT_EQ(check.code, "unsafe-folder");
    EXPECT_NE(check.cause.find("has mode 0701"), std::string::npos) << check.cause;
    EXPECT_FALSE(check.next.empty());
}

TEST_F(RunningAgentCheckTest, OutOfTimeIsASkip) {
    // The deadline passed 1 ms ago, so the check skips with "no-time" without judging the folder.
    const DiagnosisCheck check = CheckRunningAgentIn(folder, SteadyClock::now() - 1ms, &info);
    EXPECT_EQ(check.verdict, CheckVerdict::Skip);
    EXPECT_EQ(check.code, "no-time");
}

}  // namespace
}  // namespace varolan::test
