// The real updater program with a fake elevation command (pkexec cannot run here) and a fake
// package tool bound over /usr/bin/apt-get in a mount namespace of its own: it waits for the
// agent, installs a root-owned copy of exactly the downloaded package, starts the agent again,
// and keeps none of the agent's descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/ExecArgs.h"
#include "support/Polling.h"
#include "support/TempDir.h"

extern char** environ;

namespace varolan::test {
namespace {

const std::string kUpdater = VAROLAN_BINARY_DIR "/varolancard-updater";

void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& env,
            const std::string& logFile) {
    std::vector<char*> argv = ExecArray(command);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e)
        environment.push_back(*e);
    std::vector<char*> envp = ExecArray(environment);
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

std::string DigestHex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
        text += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return text;
}

// The privileged step always runs /usr/bin/apt-get. The test runs the updater in a mount
// namespace of its own in which a fake tool is bound over that path; this needs root (as in CI)
// and a kernel that lets it unshare. The command that starts `command` that way.
std::vector<std::string> WithFakePackageTool(const std::string& tool,
                                             std::vector<std::string> command) {
    std::vector<std::string> wrapped = {"/usr/bin/unshare",
                                        "--mount",
                                        "--propagation",
                                        "private",
                                        "/bin/sh",
                                        "-c",
                                        "mount --bind \"$0\" /usr/bin/apt-get && exec \"$@\"",
                                        tool};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

bool CanFakeThePackageTool() {
    return ::geteuid() == 0 &&
           std::system(
               "/usr/bin/unshare --mount --propagation private /bin/sh -c "
               "'mount --bind /bin/true /usr/bin/apt-get' >/dev/null 2>&1") == 0;
}

TEST(UpdaterTest, InstallsARootCopyOfTheDownloadedPackageAfterTheAgentEnds) {
    if (!CanFakeThePackageTool())
        GTEST_SKIP() << "needs root and mount namespaces to stand in for /usr/bin/apt-get";
    const std::string package = "package bytes of 4.1.0";
    struct Case {
        const char* name;
        int toolStatus;
        // Run by the elevation command before the privileged step: what a program of the user
        // could do once the administrator has typed the password.
        std::string afterPrompt;
        int updaterStatus;
        bool installed;
    };
    const std::vector<Case> cases = {
        {"package installed", 0, "", 0, true},
        {"package tool failed", 1, "", 2, true},
        {"package swapped after the prompt", 0, "printf other > \"$INSTALLER\"", 2, false},
        {"package replaced by a link to the same bytes", 0,
         "cp \"$INSTALLER\" \"$INSTALLER.real\" && ln -sf \"$INSTALLER.real\" \"$INSTALLER\"", 2,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string installer = dir.file("agent 4.1.0.deb");  // a space stays one argument
        std::ofstream(installer) << package;
        // The fake package tool: its arguments, the bytes it was given, who owns their folder.
        WriteScript(dir.file("tool"),
                    "printf '%s|' \"$@\" > '" + dir.file("tool-args") + "'\ncat \"$3\" > '" +
                        dir.file("tool-bytes") + "'\nstat -c '%U %a' \"$(dirname \"$3\")\" > '" +
                        dir.file("tool-folder") + "'\nexit " + std::to_string(c.toolStatus));
        // The override of earlier versions: never honoured.
        WriteScript(dir.file("override"), "touch '" + dir.file("override-ran") + "'");
        WriteScript(dir.file("elevate"), "echo \"$1\" > '" + dir.file("elevated") +
                                             "'\nINSTALLER='" + installer + "'\n" + c.afterPrompt +
                                             "\nexec \"$@\"");
        WriteScript(dir.file("agent"), "echo again > '" + dir.file("relaunched") + "'");

        pid_t agent = Spawn({"/bin/sleep", "30"}, {}, dir.file("agent.log"));
        ASSERT_GT(agent, 0);
        // A descriptor the agent would leak (its listening socket, say): not close-on-exec.
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        pid_t updater = Spawn(
            WithFakePackageTool(dir.file("tool"),
                                {kUpdater, dir.file("agent"), std::to_string(agent), installer,
                                 dir.path() + "/", "go", "true", DigestHex(package)}),
            {"VAROLAN_UPDATER_PACKAGE_TOOL=" + dir.file("override"),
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
        EXPECT_FALSE(std::filesystem::exists(dir.file("elevated")));

        ::kill(agent, SIGTERM);  // left a zombie until reaped: that counts as ended
        EXPECT_EQ(WaitExit(updater, 10000), c.updaterStatus) << ReadFile(dir.file("updater.log"));
        ::waitpid(agent, nullptr, 0);
        // Elevation is asked for this program's privileged step, not for a tool of the caller.
        EXPECT_EQ(ReadFile(dir.file("elevated")),
                  std::filesystem::canonical(kUpdater).string() + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("override-ran")));
        if (c.installed) {
            // A copy in a fresh folder of root's, holding the downloaded bytes, was installed;
            // the folder is gone afterwards.
            const std::string args = ReadFile(dir.file("tool-args"));
            const std::string prefix = "install|-y|/var/cache/varolancard-update.";
            ASSERT_EQ(args.rfind(prefix, 0), 0u) << args;
            EXPECT_EQ(args.substr(args.size() - std::string("/agent 4.1.0.deb|").size()),
                      "/agent 4.1.0.deb|");
            EXPECT_EQ(ReadFile(dir.file("tool-bytes")), package);
            EXPECT_EQ(ReadFile(dir.file("tool-folder")), "root 700\n");
            const std::string folder =
                args.substr(std::string("install|-y|").size(),
                            args.rfind('/') - std::string("install|-y|").size());
            EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.file("tool-args")))
                << ReadFile(dir.file("tool-args"));
        }
        // Started again as the user even when nothing was installed: the old version runs on.
        EXPECT_TRUE(WaitForFile(dir.file("relaunched"), std::chrono::seconds(5)));
    }
}

TEST(UpdaterTest, RefusesArgumentsItCannotUse) {
    TempDir dir;
    WriteScript(dir.file("tool"), "touch '" + dir.file("ran") + "'");
    const std::vector<std::string> env{"VAROLAN_UPDATER_PACKAGE_TOOL=" + dir.file("tool"),
                                       "VAROLAN_UPDATER_ELEVATE="};
    const std::string digest(64, 'a');
    const std::vector<std::vector<std::string>> cases{
        {kUpdater},
        {kUpdater, "/p", "123", "/i.deb", "/", "go"},
        {kUpdater, "/p", "12x", "/i.deb", "/", "go", "true", digest},
        {kUpdater, "/p", "0", "/i.deb", "/", "go", "true", digest},
        {kUpdater, "p", "123", "/i.deb", "/", "go", "true", digest},
        {kUpdater, "/p", "123", "i.deb", "/", "go", "true", digest},
        {kUpdater, "/p", "123", "/i.deb", "/", "go", "true", "not-a-digest"},
        {kUpdater, "--install-package", "/i.deb"},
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
