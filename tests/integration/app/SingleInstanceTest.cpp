#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

using namespace std::chrono;
using varolan::test::TempDir;

namespace {

const std::string kAgent = std::string(VAROLAN_BINARY_DIR) + "/varolancard-utility";

// Starts the agent with its own HOME, offscreen, output to a file in that HOME.
pid_t StartAgent(const TempDir& home, const std::string& logName) {
    std::vector<std::string> env = {"HOME=" + home.path(), "QT_QPA_PLATFORM=offscreen",
                                    "XDG_RUNTIME_DIR=" + home.path() + "/runtime",
                                    "XDG_CONFIG_HOME=" + home.path() + "/config",
                                    "PATH=/usr/bin:/bin"};
    for (char** e = environ; *e; ++e) {
        std::string v(*e);
        if (v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("LSAN_OPTIONS=", 0) == 0 ||
            v.rfind("UBSAN_OPTIONS=", 0) == 0 || v.rfind("TSAN_OPTIONS=", 0) == 0) {
            env.push_back(v);
        }
    }
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = home.file(logName);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string path = kAgent;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits up to timeout for the process to end; its exit status, or -1 while it still runs.
int WaitExit(pid_t pid, milliseconds timeout) {
    auto end = steady_clock::now() + timeout;
    while (steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

struct Agent {
    pid_t pid = -1;
    ~Agent() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

TEST(SingleInstance, SecondCopyEndsAtOnceSilentlyAndTheFirstRunsOn) {
    TempDir home;
    std::filesystem::create_directories(home.file("runtime"));
    std::filesystem::permissions(home.file("runtime"), std::filesystem::perms::owner_all);
    Agent first;
    first.pid = StartAgent(home, "first.log");
    ASSERT_GT(first.pid, 0);
    // The first copy has loaded its settings (and so passed its own check) once the settings
    // folder exists.
    auto deadline = steady_clock::now() + 30s;
    while (!std::filesystem::exists(home.file("Documents/Tamberlo")) &&
           steady_clock::now() < deadline) {
        ASSERT_EQ(WaitExit(first.pid, 0ms), -1) << "first copy ended early";
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(home.file("Documents/Tamberlo")));

    auto started = steady_clock::now();
    Agent second;
    second.pid = StartAgent(home, "second.log");
    ASSERT_GT(second.pid, 0);
    int status = WaitExit(second.pid, 15s);
    auto took = duration_cast<milliseconds>(steady_clock::now() - started).count();
    second.pid = -1;
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, 15000);
    std::cout << "second copy ended after " << took << " ms\n";
    EXPECT_EQ(std::filesystem::file_size(home.file("second.log")), 0u) << "it must stay silent";

    EXPECT_EQ(WaitExit(first.pid, 500ms), -1) << "the first copy is unaffected";
}
