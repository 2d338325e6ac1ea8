// Starting programs: argument vectors, detached, no inherited descriptors; elevation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/DetachedProcess.h"
#include "platform/LinuxPlatformServices.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace varolan::test;

namespace {

namespace fs = std::filesystem;

// The reporting script tests /proc/$$/fd/57 for this same number, so a descriptor that survives
// into the started program shows up as "leaked" in its report.
constexpr int kLeakProbe = 57;  // a descriptor number nothing else uses

// The shebang lets the kernel run the file directly. The mode gives the owner everything and gives
// group and others read and execute, so another user can run it too, as the root-only test's
// unprivileged child does.
void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                              fs::perms::group_read | fs::perms::others_read);
}

// A program that reports what it got into folder/report, written last and in one rename.
std::string ReportingProgram(const std::string& folder) {
    const std::string program = folder + "/report-args";
    const std::string out = folder + "/report";
    // Every line goes to report.part, and only the final mv gives it the name WaitForReport polls
    // for, so a reader never sees half a report. The sid is the sixth field of /proc/$$/stat. ppid
    // and sid are printed so tests can compare them with this process.
    WriteScript(program,
                "{\n"
                "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                "  [ -e /proc/$$/fd/" +
                    std::to_string(kLeakProbe) +
                    " ] && echo leaked || echo closed\n"
                    "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                    "  echo \"stderr=$(readlink /proc/$$/fd/2)\"\n"
                    "  echo \"ppid=$PPID\"\n"
                    "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                    "  echo \"cwd=$(pwd)\"\n"
                    "} > '" +
                    out + ".part'\nmv '" + out + ".part' '" + out + "'\n");
    return program;
}

std::string WaitForReport(const std::string& folder) {
    const std::string path = folder + "/report";
    // Polls every 5 ms for up to 10 s. If no report appears, the unopened stream yields an empty
    // string, so the find checks fail and print an empty report instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A descriptor of ours that is not close-on-exec, as a library might leave one.
class InheritableDescriptor {
  public:
    // open sets no close-on-exec flag, and dup2 clears it on the new number anyway. Closing the
    // original leaves only the probe number open.
    InheritableDescriptor() {
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, kLeakProbe);
        close(fd);
    }
    ~InheritableDescriptor() { close(kLeakProbe); }
};

TEST(DetachedProcess, ArgumentsArriveAsGivenAndNothingIsInherited) {
    TempDir dir;
    InheritableDescriptor probe;
    // Proves the probe really lacks close-on-exec, so a "closed" in the report means StartDetached
    // closed it, not exec.
    ASSERT_EQ(fcntl(kLeakProbe, F_GETFD) & FD_CLOEXEC, 0);
    int error = -1;
    // An empty string, quotes and shell metacharacters must each arrive as one literal argument,
    // which holds only if nothing re-parses them as shell text.
    ASSERT_TRUE(StartDetached(ReportingProgram(dir.path()),
                              {"two words", "", "it's \"quoted\"", "$(id);`id`|*"}, "/", error));
    EXPECT_EQ(error, 0);
    // The program is not our child: nothing to reap, no zombie left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means this process has no children at all, not merely none that has exited. So any
    // process StartDetached forked must already be reaped.
    EXPECT_EQ(errno, ECHILD);

    const std::string report = WaitForReport(dir.path());
    // One substring: exactly these four arguments in order, then the probe reported closed.
    EXPECT_NE(report.find("arg=two words\narg=\narg=it's \"quoted\"\narg=$(id);`id`|*\nclosed\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("stdin=/dev/null\nstderr=/dev/null\n"), std::string::npos) << report;
    // A parent other than this process and a session id other than ours show the program runs
    // apart from the test and its terminal.
    EXPECT_EQ(report.find("ppid=" + std::to_string(getpid()) + "\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("sid=" + std::to_string(getsid(0)) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("cwd=/\n"), std::string::npos) << report;
}

TEST(DetachedProcess, WhatCannotStartIsReportedWithItsReason) {
    TempDir dir;
    const std::string notExecutable = dir.file("plain.txt");
    std::ofstream(notExecutable) << "text";
    const std::string program = ReportingProgram(dir.path());
    struct Case {
        const char* what;
        std::string program, workDir;
        int error;
    } cases[] = {
        {"missing program", dir.file("missing"), "", ENOENT},
        {"not executable", notExecutable, "", EACCES},
        {"a folder", dir.path(), "", EACCES},
        {"missing working folder", program, dir.file("nowhere"), ENOENT},
    };
    // error starts at 0, so a failing call that leaves it untouched cannot pass the ENOENT or
    // EACCES check.
    for (const Case& c : cases) {
        int error = 0;
        EXPECT_FALSE(StartDetached(c.program, {}, c.workDir, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // No case ran the program, not even the last one, whose program is valid but whose working
    // folder is missing.
    EXPECT_FALSE(fs::exists(dir.file("report")));
}

TEST(DetachedProcess, FindInPathFindsOnlyExecutables) {
    TempDir dir;
    WriteScript(dir.file("tool"), "");
    std::ofstream(dir.file("plain")) << "x";
    const char* saved = std::getenv("PATH");
    const std::string previous = saved ? saved : "";
    // A missing folder and an empty entry come before the temp folder; the lookup must get past
    // both.
    setenv("PATH", ("/nonexistent::" + dir.path()).c_str(), 1);
    EXPECT_EQ(FindInPath("tool"), dir.file("tool"));
    // plain exists but has no execute bit, so it does not count.
    EXPECT_EQ(FindInPath("plain"), "");
    EXPECT_EQ(FindInPath("missing-tool"), "");
    setenv("PATH", previous.c_str(), 1);
}

TEST(LinuxPlatformStart, StartProgramAndOpenUrlUseArgumentVectors) {
    TempDir dir;
    LinuxPlatformServices platform;
    // The space and query characters reach the program as one argument.
    EXPECT_TRUE(platform.StartProgram(ReportingProgram(dir.path()), {"https://x/?a=1 2"}));
    EXPECT_NE(WaitForReport(dir.path()).find("arg=https://x/?a=1 2\nclosed\n"), std::string::npos);
    EXPECT_FALSE(platform.StartProgram(dir.file("missing"), {}));

    // The desktop's handler is xdg-open from PATH; a stand-in records the address.
    fs::remove(dir.file("report"));
    fs::create_directories(dir.file("bin"));
    // The copy still has the temp folder written into its script, so as xdg-open it reports into
    // the same dir/report.
    fs::copy_file(ReportingProgram(dir.path()), dir.file("bin/xdg-open"));
    const std::string previous = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.file("bin") + ":" + previous).c_str(), 1);
    EXPECT_TRUE(platform.OpenURL("https://localhost/index/?SID=a b"));
    // A PATH naming only a missing folder leaves no xdg-open to find.
    setenv("PATH", (dir.path() + "/none").c_str(), 1);
    EXPECT_FALSE(platform.OpenURL("https://localhost/"));  // no handler to start
    setenv("PATH", previous.c_str(), 1);
    EXPECT_NE(WaitForReport(dir.path()).find("arg=https://localhost/index/?SID=a b\n"),
              std::string::npos);
}

TEST(LinuxPlatformStart, ShellExecRunsDirectlyWhenElevatedAndThroughPkexecOtherwise) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run one case as another user";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // the other user writes its report here
    const std::string program = ReportingProgram(dir.path());
    LinuxPlatformServices platform;
    ASSERT_TRUE(platform.IsProcessElevated());
    ASSERT_TRUE(platform.ShellExec(program, {"--install", "a b"}));
    std::string report = WaitForReport(dir.path());
    EXPECT_NE(report.find("arg=--install\narg=a b\nclosed\n"), std::string::npos) << report;
    // When elevated, the program runs with its own folder as working directory.
    EXPECT_NE(report.find("cwd=" + dir.path() + "\n"), std::string::npos) << report;

    // Not elevated: the program goes to pkexec (a stand-in that reports) as its first argument.
    fs::remove(dir.file("report"));
    fs::create_directories(dir.file("bin"));
    fs::copy_file(program, dir.file("bin/pkexec"));
    // The uid drop happens in a forked child because setuid cannot be undone in the test process.
    const pid_t child = fork();
    if (child == 0) {
        const char* path = std::getenv("PATH");
        setenv("PATH", (dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        // The gid goes first, since after giving up root the process could no longer change it.
        // Exit code 2 marks a failed drop.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        LinuxPlatformServices unprivileged;
        // Exit 0 only if the child sees itself as not elevated and ShellExec succeeds. _exit keeps
        // the child from running the parent's exit handlers.
        _exit(!unprivileged.IsProcessElevated() &&
                      unprivileged.ShellExec(program, {"--install", "a b"})
                  ? 0
                  : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    report = WaitForReport(dir.path());
    EXPECT_NE(report.find("arg=" + program + "\narg=--install\narg=a b\nclosed\n"),
              std::string::npos)
        << report;
}

}  // namespace
