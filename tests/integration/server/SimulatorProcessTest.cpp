// varolan-servicesim as a separate process, driven through its control port: what the demo and
// end-to-end tests use.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "ServerTestFixture.h"
#include "common/ByteConv.h"
#include "support/ExecArgs.h"
#include "support/Polling.h"
#include "support/sim/TestService.h"

// The spawned simulator receives the test's own environment through environ.
extern char** environ;

namespace varolan::test {
namespace {

// Runs the simulator binary as a child process and learns its ports from the file the child
// writes, so requests go through real sockets to a separate process.
class SimulatorProcessTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        // File names carry the test's pid, so concurrent runs in the same binary directory do not
        // collide.
        dir = std::string(VAROLAN_BINARY_DIR) + "/servicesim-process-" + std::to_string(getpid());
        std::string portFile = dir + ".ports";
        // A stale port file from an earlier run is removed first, so the wait below cannot read
        // old ports.
        std::remove(portFile.c_str());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child writes to files, never to the test's output.
        posix_spawn_file_actions_addopen(&actions, 1, (dir + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string binary = std::string(VAROLAN_BINARY_DIR) + "/sim/service/varolan-servicesim";
        std::vector<std::string> args = {binary, "--certs", kTestCaFolder, "--port-file", portFile};
        std::vector<char*> argv = ExecArray(args);
        ASSERT_EQ(posix_spawn(&child, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        std::string line;
        // Polls every 20 ms for up to 20 s until the port file has a non-empty first line.
        WaitFor(
            [&] {
                std::ifstream in(portFile);
                return std::getline(in, line) && !line.empty();
            },
            std::chrono::seconds(20), std::chrono::milliseconds(20));
        // The line holds whitespace-separated name=port pairs, and exactly three names are
        // expected.
        std::istringstream fields(line);
        std::string item;
        while (fields >> item) {
            size_t eq = item.find('=');
            ports[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
        }
        ASSERT_EQ(ports.size(), 3u) << line;
    }
    // The client is released before SIGTERM so that the child's shutdown does not wait on this
    // test's kept-alive connections.
    void TearDown() override {
        // Close our kept-alive connections first: the simulator's stop waits for them.
        App().webClient.set(nullptr);
        client.reset();
        if (child > 0) {
            kill(child, SIGTERM);
            int status = 0;
            waitpid(child, &status, 0);
            // The child must end through a normal exit with status 0 after SIGTERM.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // The output and port files are kept when the test failed, so they can be inspected.
        if (!HasFailure()) {
            for (const char* ext : {".out", ".err", ".ports"})
                std::remove((dir + ext).c_str());
        }
        ServerTest::TearDown();
    }
    // Control requests go over plain HTTP to loopback on the control port.
    std::string Control(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(ports.at("control")) + path;
    }

    pid_t child = -1;
    std::string dir;
    std::map<std::string, int> ports;
};

// Faults are switched through the control port: one 503 answered with TryAgain still ends valid,
// the state JSON lists the session and the checked path, and refusal with Cancel fails until it is
// switched off again.
TEST_F(SimulatorProcessTest, ControlPortSwitchesFaultsAndReportsState) {
    App().activeServerURL.set("https://localhost:" + std::to_string(ports["https"]) + "/lbs");
    auto session = client->getCardSession("A123456789", "", "", 8080);
    ASSERT_TRUE(session);
    EXPECT_EQ(client->postURL({"kind=error", "count=1", "status=503"}, Control("/_sim/fault"), ""),
              "OK");
    prompt->Script({TryAgainAnswer::TryAgain});
    EXPECT_TRUE(client->checkCardSession(session->sessionID));  // 503 once, then Valid
    ASSERT_EQ(prompt->Showings().size(), 1u);
    EXPECT_EQ(prompt->Showings()[0].message.rfind("HTTP/1.1 503", 0), 0u);
    std::string state = client->getURL(Control("/_sim/state"));
    EXPECT_NE(state.find("\"sessionID\":\"" + session->sessionID + "\""), std::string::npos);
    EXPECT_NE(state.find("\"path\":\"/sc/checksession\""), std::string::npos);
    EXPECT_EQ(client->postURL({"on=1"}, Control("/_sim/refuse"), ""), "OK");
    prompt->Script({TryAgainAnswer::Cancel});
    EXPECT_FALSE(client->checkCardSession(session->sessionID));
    EXPECT_EQ(client->postURL({"on=0"}, Control("/_sim/refuse"), ""), "OK");
    EXPECT_TRUE(client->checkCardSession(session->sessionID));
}

}  // namespace
}  // namespace varolan::test
