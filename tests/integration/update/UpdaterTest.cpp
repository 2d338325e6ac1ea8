// The real updater program with a fake elevation command (pkexec cannot run here) in the
// namespace of UpdaterProcess.h: it waits for the agent, has the installed updater's privileged
// step elevated for the downloaded package, starts the agent again, and keeps none of the
// agent's descriptors.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "UpdaterProcess.h"
#include "support/TempDir.h"
#include "support/sim/TestService.h"

namespace varolan::test {
namespace {

TEST(UpdaterTest, InstallsTheOfferedPackageThroughTheInstalledUpdaterAfterTheAgentEnds) {
    if (!CanRunAsRootInAMountNamespace())
        GTEST_SKIP() << "needs root and mount namespaces to stand in for system files";
    auto sim = StartTestService();
    ASSERT_TRUE(sim) << "the service simulator did not start";
    TempDir host;
    const std::string built =
        BuildDeb(host.path(), "varolancard-utility", "4.1.0", SystemArchitecture());
    ASSERT_FALSE(built.empty()) << ReadFile(host.file("dpkg-deb.log"));
    const std::string package = ReadFile(built);
    sim->State().Updates().SetManifest(
        ManifestOffering("4.1.0", static_cast<long long>(package.size()), DigestHex(package)));
    constexpr uid_t kUser = 4321;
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
        std::ofstream(dir.file("deployment.ini"))
            << "[Deployment]\nUpdateHost=" << sim->HttpsURL("localhost", "")
            << "\nCAFile=" << kTestCaFile << "\n";
        const std::string installer = dir.file("agent 4.1.0.deb");  // a space stays one argument
        std::ofstream(installer) << package;
        ASSERT_EQ(::chown(installer.c_str(), kUser, kUser), 0);
        // The fake package tool: its arguments, the bytes it was given, who owns their folder.
        WriteScript(dir.file("tool"),
                    "printf '%s|' \"$@\" > '" + dir.file("tool-args") + "'\ncat \"$3\" > '" +
                        dir.file("tool-bytes") + "'\nstat -c '%U %a' \"$(dirname \"$3\")\" > '" +
                        dir.file("tool-folder") + "'\nexit " + std::to_string(c.toolStatus));
        // The override of earlier versions: never honoured.
        WriteScript(dir.file("override"), "touch '" + dir.file("override-ran") + "'");
        // Stands in for pkexec: records what it is asked to elevate, then runs this build's
        // updater in its place (the installed one does not exist here) as pkexec would.
        WriteScript(dir.file("elevate"), "printf '%s|' \"$@\" > '" + dir.file("elevated") +
                                             "'\nINSTALLER='" + installer + "'\n" + c.afterPrompt +
                                             "\nshift\nPKEXEC_UID=" + std::to_string(kUser) +
                                             " exec '" + kUpdater + "' \"$@\"");
        WriteScript(dir.file("agent"), "echo again > '" + dir.file("relaunched") + "'");

        pid_t agent = Spawn({"/bin/sleep", "30"}, {}, dir.file("agent.log"));
        ASSERT_GT(agent, 0);
        // A descriptor the agent would leak (its listening socket, say): not close-on-exec.
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        pid_t updater =
            Spawn(InUpdateNamespace(dir.file("tool"), dir.file("deployment.ini"), dir.file("cache"),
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
        EXPECT_EQ(WaitExit(updater, 30000), c.updaterStatus) << ReadFile(dir.file("updater.log"));
        ::waitpid(agent, nullptr, 0);
        // Elevation is asked for the installed updater's privileged step with the package's
        // path alone: never for this build's program nor a tool of the caller.
        EXPECT_EQ(ReadFile(dir.file("elevated")),
                  "/usr/lib/varolancard/updater|--install-package|" + installer + "|");
        EXPECT_FALSE(std::filesystem::exists(dir.file("override-ran")));
        EXPECT_EQ(Listing(dir.file("cache")), "") << "root's copy folder stayed";
        if (c.installed) {
            // A copy in a fresh folder of root's, holding the offered bytes, was installed.
            const std::string args = ReadFile(dir.file("tool-args"));
            const std::string prefix = "install|-y|/var/cache/varolancard-update.";
            ASSERT_EQ(args.rfind(prefix, 0), 0u) << args;
            EXPECT_EQ(ReadFile(dir.file("tool-bytes")), package);
            EXPECT_EQ(ReadFile(dir.file("tool-folder")), "root 700\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.file("tool-args")))
                << ReadFile(dir.file("tool-args"));
        }
        // Started again as the user even when nothing was installed: the old version runs on.
        EXPECT_TRUE(WaitForFile(dir.file("relaunched"), std::chrono::seconds(5)));
    }
    sim->Stop();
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
        {kUpdater, "--install-package"},
        {kUpdater, "--install-package", "/i.deb", digest},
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
