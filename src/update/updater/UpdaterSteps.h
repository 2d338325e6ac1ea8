#pragma once
// The updater's steps. It runs as the user: it waits for the agent to end, installs the
// downloaded package through the system's package tool with elevation for that step alone, and
// starts the agent again as the user.
#include <string>
#include <vector>

namespace varolan::updater {

// The seven arguments the agent passes.
struct UpdaterArgs {
    std::string programPath;  // started again at the end
    long long processId = 0;  // waited for
    std::string installerPath;
    std::string programFolder;
    bool install = false;   // "go"
    bool relaunch = false;  // "true"
    // The package's SHA-256 when the download ended (64 hex digits): the agent's record only; the
    // privileged step binds the package to the offer it fetches itself.
    std::string sha256;
};

// Parses argv[1..7]; false with the reason in error when they are not usable (wrong count, a
// process ID that is not a positive number, paths that are not absolute, no SHA-256).
bool ParseUpdaterArgs(int argc, char** argv, UpdaterArgs& args, std::string& error);

// Closes every descriptor above 2 this process inherited.
void CloseInheritedDescriptors();

// Waits until the process has ended (a zombie counts as ended); false after timeoutMs.
bool WaitForProcessEnd(long long processId, int timeoutMs);

// The command that installs the package: the elevation command (when one is needed) and the
// privileged step (PrivilegedInstall.h) of the installed updater, kInstalledUpdaterPath, with the
// package's path. The elevated program is always that root-owned file, never this process's
// own (a build tree's updater is the user's to change). By default pkexec is used unless the
// updater already runs as root; VAROLAN_UPDATER_ELEVATE replaces it (empty: none), so that tests
// can run the hand-over without pkexec: it runs with the user's rights only, and whatever it
// elevates, the privileged step trusts nothing of what it is handed but the file's path.
std::vector<std::string> InstallCommand(const std::string& installerPath);

// Runs a command (argument vector, no shell) and waits; its exit status, or -1 when it could
// not be started or did not exit normally.
int RunAndWait(const std::vector<std::string>& command);

// Starts a program in its own session without waiting; false when it cannot be started.
bool StartDetached(const std::vector<std::string>& command);

}  // namespace varolan::updater
