// The real updater program with a fake package tool and a fake elevation command (pkexec
// cannot run here): it waits for the agent, installs, starts the agent again, and keeps none
// of the agent's descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/TempDir.h"

extern char** environ;

namespace varolan::test {
namespace {

const std::string kUpdater = VAROLAN_BINARY_DIR "/varolancard-updater";

void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& env,
            const std::string& logFile) {
    std::vector<char*> argv;
    for (const auto& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e)
        environment.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit status of pid, waiting up to timeoutMs; -1 when it is still running.
int WaitExit(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool WaitForFile(const std::string& path, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(UpdaterTest, InstallsAfterTheAgentEndsAndStartsItAgain) {
    struct Case {
        const char* name;
        int toolStatus;
        int updaterStatus;
    } cases[] = {{"package installed", 0, 0}, {"package tool failed", 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string installer = dir.file("agent 4.1.0.deb");  // a space stays one argument
        std::ofstream(installer) << "package";
        WriteScript(dir.file("tool"), "printf '%s|' \"$@\" > '" + dir.file("tool-args") +
                                          "'\nexit " + std::to_string(c.toolStatus));
        WriteScript(dir.file("elevate"),
                    "echo \"$1\" > '" + dir.file("elevated") + "'\nexec \"$@\"");
        WriteScript(dir.file("agent"), "echo again > '" + dir.file("relaunched") + "'");

        pid_t agent = Spawn({"/bin/sleep", "30"}, {}, dir.file("agent.log"));
        ASSERT_GT(agent, 0);
        // A descriptor the agent would leak (its listening socket, say): not close-on-exec.
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        pid_t updater = Spawn({kUpdater, dir.file("agent"), std::to_string(agent), installer,
                               dir.path() + "/", "go", "true"},
                              {"VAROLAN_UPDATER_PACKAGE_TOOL=" + dir.file("tool"),
                               "VAROLAN_UPDATER_ELEVATE=" + dir.file("elevate")},
                              dir.file("updater.log"));
        ASSERT_GT(updater, 0);
        ::close(pipeFds[1]);
        // The updater closes what it inherited: the read end sees the end of the pipe while the
        // updater still runs (waiting for the agent).
        pollfd readEnd{pipeFds[0], POLLIN, 0};
        ASSERT_EQ(::poll(&readEnd, 1, 5000), 1);
        char byte;
        EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0);
        ::close(pipeFds[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(WaitExit(updater, 0), -1) << "ended before the agent";
        EXPECT_FALSE(std::filesystem::exists(dir.file("tool-args")));

        ::kill(agent, SIGTERM);  // left a zombie until reaped: that counts as ended
        EXPECT_EQ(WaitExit(updater, 10000), c.updaterStatus) << ReadFile(dir.file("updater.log"));
        ::waitpid(agent, nullptr, 0);
        EXPECT_EQ(ReadFile(dir.file("tool-args")), "install|-y|" + installer + "|");
        EXPECT_EQ(ReadFile(dir.file("elevated")), dir.file("tool") + "\n");
        EXPECT_TRUE(WaitForFile(dir.file("relaunched"), 5000));
    }
}

TEST(UpdaterTest, RefusesArgumentsItCannotUse) {
    TempDir dir;
    WriteScript(dir.file("tool"), "touch '" + dir.file("ran") + "'");
    const std::vector<std::string> env{"VAROLAN_UPDATER_PACKAGE_TOOL=" + dir.file("tool"),
                                       "VAROLAN_UPDATER_ELEVATE="};
    const std::vector<std::vector<std::string>> cases{
        {kUpdater},
        {kUpdater, "/p", "123", "/i.deb", "/", "go"},
        {kUpdater, "/p", "12x", "/i.deb", "/", "go", "true"},
        {kUpdater, "/p", "0", "/i.deb", "/", "go", "true"},
        {kUpdater, "p", "123", "/i.deb", "/", "go", "true"},
        {kUpdater, "/p", "123", "i.deb", "/", "go", "true"},
    };
    for (const auto& command : cases) {
        SCOPED_TRACE(command.size());
        pid_t updater = Spawn(command, env, dir.file("updater.log"));
        ASSERT_GT(updater, 0);
        EXPECT_EQ(WaitExit(updater, 5000), 64);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

}  // namespace
}  // namespace varolan::test
