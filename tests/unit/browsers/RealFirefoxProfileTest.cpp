// The profile a real Firefox ESR uses, made headless in a fresh home: an older profile made
// first stays Profile0 and is marked Default=1, while Firefox runs in the profile it made for its
// installation. Skipped where Firefox ESR is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "BrowserTestFiles.h"
#include "browsers/BrowserDiscovery.h"
#include "browsers/BrowserExtensionData.h"
#include "browsers/BrowserFiles.h"
#include "browsers/TextEncoding.h"
#include "support/ExecArgs.h"
#include "support/TempDir.h"

extern char** environ;

using namespace varolan;
using namespace varolan::test;

namespace {

namespace fs = std::filesystem;

constexpr const char kFirefox[] = "/usr/bin/firefox-esr";

// Runs Firefox with home as HOME (and no XDG folders of the test's own), its output to a log;
// ends it and every process it started after 60 s. The exit status, -1 when it was killed.
int RunFirefox(const std::string& home, std::vector<std::string> args) {
    args.insert(args.begin(), kFirefox);
    std::vector<std::string> env = {"HOME=" + home};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 &&
            std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 &&
            std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0)
            env.emplace_back(*e);
    }
    std::vector<char*> argv = ExecArray(args), envp = ExecArray(env);
    const std::string log = home + "/firefox.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        FILE* out = std::freopen(log.c_str(), "a", stdout);
        if (out)
            ::dup2(::fileno(stdout), 2);
        ::execve(kFirefox, argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid, SIGKILL);  // helpers that outlived it
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The one folder under home whose name ends with suffix.
std::string FolderEndingWith(const std::string& home, const std::string& suffix) {
    std::string found;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            entry.path().string().find("/.cache/") == std::string::npos) {
            EXPECT_EQ(found, "") << "two folders end with " << suffix;
            found = entry.path().string();
        }
    }
    return found;
}

TEST(RealFirefox, ThePrefsOfTheProfileFirefoxRunsInAreRead) {
    if (!IsExecutableFile(kFirefox))
        GTEST_SKIP() << "Firefox ESR is not installed";
    TempDir home;
    ASSERT_EQ(RunFirefox(home.path(), {"-headless", "-CreateProfile", "old"}), 0);
    const std::string old = FolderEndingWith(home.path(), ".old");
    ASSERT_NE(old, "") << ReadWholeFile(home.file("firefox.log"));
    WriteFile(old + "/prefs.js", "user_pref(\"the.old.profile\", true);\n");
    ASSERT_EQ(RunFirefox(home.path(),
                         {"-headless", "--screenshot", home.file("shot.png"), "about:blank"}),
              0)
        << ReadWholeFile(home.file("firefox.log"));
    const std::string used = FolderEndingWith(home.path(), ".default-esr");
    ASSERT_NE(used, "") << ReadWholeFile(home.file("firefox.log"));
    const std::string prefs = ReadWholeFile(used + "/prefs.js");
    ASSERT_NE(prefs, "");

    const BrowserProfileFolders folders = ProfileFoldersUnder(home.path(), "");
    const BrowserExtensionData data = GatherExtensionData({bkFirefox}, folders);
    EXPECT_EQ(data.firefoxPrefsData,
              OnePairJsonObject("FireFoxPrefsFile", JoinLinesCrLf(TextBytesToUtf8(prefs))));
    EXPECT_EQ(data.firefoxPrefsData.find("the.old.profile"), std::string::npos);
}

}  // namespace
