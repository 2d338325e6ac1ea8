/*
 * Holds the updater's steps: checking its seven arguments, closing inherited descriptors and
 * waiting for the agent process to end. It also builds the elevated install command and runs or
 * detaches child processes. InstallCommand points the elevated run at the installed updater with
 * the install option and the package path. RunAndWait reports that child's exit status. The
 * argument order is the one UpdaterArguments in UpdateHandOver.h documents.
 */
#include "update/updater/UpdaterSteps.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "update/UpdateHandOver.h"
#include "update/updater/PrivilegedInstall.h"

extern char** environ;

namespace varolan::updater {

namespace {

bool Absolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// The state letter of /proc/<pid>/stat, or 0 when the process does not exist.
char ProcessState(long long processId) {
    std::ifstream stat("/proc/" + std::to_string(processId) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return 0;
    // "pid (comm) S ...": the name may hold spaces and parentheses, the state follows the last ")".
    size_t close = text.rfind(')');
    // The state letter sits two characters after the last ')'. For example, "123 (a) b) S 1" finds
    // the second ')' and returns 'S'.
    if (close == std::string::npos || close + 2 >= text.size())
        return 0;
    return text[close + 2];
}

std::vector<char*> Argv(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

bool ParseUpdaterArgs(int argc, char** argv, UpdaterArgs& args, std::string& error) {
    // argc counts the program's own name, so eight entries mean seven arguments.
    if (argc != 8) {
        error = "expected 7 arguments, got " + std::to_string(argc - 1);
        return false;
    }
    args.programPath = argv[1];
    const std::string pid = argv[2];
    auto [end, failure] = std::from_chars(pid.data(), pid.data() + pid.size(), args.processId);
    // Zero and negative IDs are refused, since kill with them would address a process group or
    // every process instead of one process.
    if (pid.empty() || failure != std::errc() || end != pid.data() + pid.size() ||
        args.processId <= 0) {
        error = "not a process ID: " + pid;
        return false;
    }
    args.installerPath = argv[3];
    args.programFolder = argv[4];
    // Any text other than exactly "go" turns install off, and any other than exactly "true" turns
    // relaunch off; neither case is an error.
    args.install = std::string(argv[5]) == "go";
    args.relaunch = std::string(argv[6]) == "true";
    args.sha256 = argv[7];
    if (!IsSha256Hex(args.sha256)) {
        error = "not a SHA-256: " + args.sha256;
        return false;
    }
    if (!Absolute(args.programPath) || !Absolute(args.installerPath) ||
        !Absolute(args.programFolder)) {
        error = "program, installer and folder must be absolute paths";
        return false;
    }
    return true;
}

void CloseInheritedDescriptors() {
    // Every descriptor from 3 upward is closed, which keeps standard input, output and error open.
    if (::close_range(3, ~0U, 0) == 0)
        return;
    // Kernels without close_range: close what /proc lists.
    std::vector<int> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            int fd = std::atoi(entry->d_name);
            // The listing's own descriptor is left for closedir. The "." and ".." entries parse as
            // 0 and are dropped by the fd > 2 test.
            if (fd > 2 && fd != ::dirfd(dir))
                open.push_back(fd);
        }
        ::closedir(dir);
    }
    for (int fd : open)
        ::close(fd);
}

bool WaitForProcessEnd(long long processId, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Signal 0 only tests whether the process exists, and ESRCH means it does not. On any
        // other result, /proc decides: a zombie 'Z' or a missing stat entry also counts as ended.
        bool gone = ::kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH;
        if (gone || ProcessState(processId) == 'Z' || ProcessState(processId) == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Polls every 50 ms. A timeout of 0 still makes one check before returning false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> InstallCommand(const std::string& installerPath) {
    std::vector<std::string> command;
    const char* elevate = std::getenv("VAROLAN_UPDATER_ELEVATE");
    // When VAROLAN_UPDATER_ELEVATE is set but empty, no prefix is added; a non-empty value names
    // the elevating program. When it is unset, pkexec is added only when this process is not
    // already root.
    if (elevate) {
        if (*elevate)
            command.push_back(elevate);
    } else if (::geteuid() != 0) {
        command.push_back("/usr/bin/pkexec");
    }
    command.insert(command.end(), {kInstalledUpdaterPath, kPrivilegedInstallOption, installerPath});
    return command;
}

int RunAndWait(const std::vector<std::string>& command) {
    std::vector<char*> argv = Argv(command);
    pid_t child = 0;
    // The child inherits this environment. -1 covers a failed spawn, a failed wait and an abnormal
    // end alike.
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool StartDetached(const std::vector<std::string>& command) {
    std::vector<char*> argv = Argv(command);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    int result = ::posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    // True means only that the spawn succeeded, not that the program kept running.
    return result == 0;
}

}  // namespace varolan::updater
