/*
 * Finds the updater and starts it with its argument list: the program path, process id, installer
 * path, the program's folder with a trailing slash, the fixed values "go" and "true", and the
 * installer's SHA-256. A failed start posts a popup error and returns false.
 */
#include "update/UpdateHandOver.h"

#include <unistd.h>

#include "runtime/MessageQueue.h"

namespace varolan {

namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // A path with no slash means the current folder: "agent" gives "." and "/opt/app/agent" gives
    // "/opt/app".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string DefaultUpdaterPath(const std::string& programPath) {
    std::string beside = FolderOf(programPath) + "/" + kUpdaterFileName;
    // An executable updater beside the program is preferred. Otherwise the installed path is
    // returned without being checked.
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    return kInstalledUpdaterPath;
}

std::vector<std::string> UpdaterArguments(const UpdaterSettings& settings,
                                          const std::string& installerPath,
                                          const std::string& sha256) {
    return {settings.programPath,
            std::to_string(settings.processId),
            installerPath,
            FolderOf(settings.programPath) + "/",
            "go",
            "true",
            sha256};
}

bool RunUpdate(const std::string& installerPath, const std::string& sha256,
               const UpdaterSettings& settings, const ProgramStarter& startProgram) {
    if (startProgram &&
        startProgram(settings.updaterPath, UpdaterArguments(settings, installerPath, sha256)))
        return true;
    return FailWith(
        "Unable to start the updater " + settings.updaterPath + ". The update was not installed.",
        {.popup = true});
}

}  // namespace varolan
