#pragma once
// Handing over to the updater program: it is started with an argument vector (no shell, no
// quoting inside the values), and the agent leaves only once it has started.
#include <functional>
#include <string>
#include <vector>

namespace varolan {

// Starts a program detached with these arguments; true once it runs. The owner hands in the
// platform's way of starting programs.
using ProgramStarter =
    std::function<bool(const std::string& program, const std::vector<std::string>& args)>;

struct UpdaterSettings {
    std::string updaterPath;  // the updater program
    std::string programPath;  // the running program, started again after the install
    long long processId = 0;  // the running process, which the updater waits for
};

// The updater's name beside the running program (a build tree) and its place in the package.
inline constexpr const char kUpdaterFileName[] = "varolancard-updater";
inline constexpr const char kInstalledUpdaterPath[] = "/usr/lib/varolancard/updater";

// kUpdaterFileName in the folder of programPath when it exists there, else
// kInstalledUpdaterPath.
std::string DefaultUpdaterPath(const std::string& programPath);

// The seven arguments, in order: the program's path, its process ID in decimal, the
// installer's path, the program's folder with a trailing "/", "go", "true", and the installer's
// SHA-256 (lower-case hexadecimal), which the updater's privileged step checks its own copy of
// the installer against.
std::vector<std::string> UpdaterArguments(const UpdaterSettings& settings,
                                          const std::string& installerPath,
                                          const std::string& sha256);

// Starts the updater for installerPath. False (the user is told, the agent keeps running)
// when it cannot be started.
bool RunUpdate(const std::string& installerPath, const std::string& sha256,
               const UpdaterSettings& settings, const ProgramStarter& startProgram);

}  // namespace varolan
