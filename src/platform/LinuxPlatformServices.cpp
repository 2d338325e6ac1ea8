/*
 * Implements PlatformServices for Linux: it lists processes from /proc, takes OS details from
 * uname and os-release, and gets folders from QStandardPaths. It watches logind for session and
 * resume events, and launches programs through StartDetached, pkexec and xdg-open. The session and
 * sleep watchers are held in unique_ptr members. Registering again replaces the previous watcher,
 * and unregistering destroys it; the watchers' destructors remove their bus connections.
 */
#include "platform/LinuxPlatformServices.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QStandardPaths>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/DetachedProcess.h"
#include "platform/LogindSessionWatcher.h"
#include "platform/LogindSleepWatcher.h"
#include "platform/MimeAppsDefaults.h"

namespace varolan {

namespace fs = std::filesystem;

namespace {

// The kernel appends " (deleted)" to the exe link of a binary replaced or removed while it runs,
// and stripping it keeps the name matchable: "/opt/a/agent (deleted)" gives "agent". The size
// check leaves a path that is only the suffix untouched.
std::string BaseName(std::string path) {
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    return fs::path(path).filename().string();
}

// Tries /etc/os-release first, then /usr/lib/os-release, and returns the first PRETTY_NAME value
// found. A file that cannot be opened reads as empty and the next is tried; the result is empty
// when neither has the key.
std::string OsReleaseName() {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0)
                continue;
            // 12 is the length of "PRETTY_NAME=".
            std::string value = line.substr(12);
            // A value opening with a quote loses its first and last characters, so "\"Debian 12\""
            // becomes "Debian 12".
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

// A run of the program that only answers and ends (`--diagnose`, `--version` or `--help` among
// its arguments) is not a copy of the agent: the agent's one-copy check must neither count it
// nor be stopped by it (a login script asking for the version as the agent starts, say).
bool IsAnsweringRun(const fs::path& processFolder) {
    // cmdline holds the arguments separated by NUL bytes. The first one, the program itself, is
    // skipped, so only real arguments are matched. An unreadable cmdline counts as not an
    // answering run.
    std::ifstream cmdline(processFolder / "cmdline", std::ios::binary);
    std::string argument;
    bool first = true;
    while (std::getline(cmdline, argument, '\0')) {
        if (!first && (argument == "--diagnose" || argument == "--version" || argument == "--help"))
            return true;
        first = false;
    }
    return false;
}

}  // namespace

// When procRoot cannot be opened, ec is set and the list comes back empty instead of throwing.
// Non-numeric entries such as "self" are skipped, and the owner of each /proc/<pid> folder is
// taken as the process's owner.
std::vector<std::string> ExecutableNamesOwnedBy(const std::string& procRoot, unsigned uid) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(procRoot, ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) != 0 || st.st_uid != uid)
            continue;
        std::error_code linkError;
        fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        if (linkError)
            continue;  // kernel threads, processes gone meanwhile
        if (IsAnsweringRun(entry.path()))
            continue;
        names.push_back(BaseName(exe.string()));
    }
    return names;
}

std::string ArchitectureName(const std::string& machine) {
    if (machine == "x86_64" || machine == "amd64")
        return "x64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
        return "x86";
    }
    return "unknown";
}

LinuxPlatformServices::LinuxPlatformServices() = default;
LinuxPlatformServices::~LinuxPlatformServices() = default;

std::vector<std::string> LinuxPlatformServices::RunningExecutableNames() {
    return ExecutableNamesOwnedBy("/proc", geteuid());
}

// Empty when the link cannot be read, since the error_code overload of read_symlink does not
// throw.
std::string LinuxPlatformServices::OwnExecutablePath() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

OsInfo LinuxPlatformServices::GetOsInfo() {
    OsInfo info;
    struct utsname u {};
    if (uname(&u) == 0) {
        info.name = u.sysname;
        // Reads only the leading "major.minor" of the kernel release: "6.1.0-18-amd64" gives 6 and
        // 1. A part sscanf cannot parse keeps its default of 0.
        std::sscanf(u.release, "%d.%d", &info.majorVersion, &info.minorVersion);
        info.architecture = ArchitectureName(u.machine);
    }
    // The os-release pretty name replaces the kernel's sysname when there is one. If uname fails
    // too, the name stays empty and the architecture "unknown".
    std::string pretty = OsReleaseName();
    if (!pretty.empty())
        info.name = pretty;
    return info;
}

std::string LinuxPlatformServices::DocumentsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}

std::string LinuxPlatformServices::AppDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
}

std::string LinuxPlatformServices::TempFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation).toStdString();
}

// The new watcher is built before the assignment destroys any earlier one. Watching means a
// session path was found. Otherwise serviceFound tells NoSession (logind answered) from NoService
// (no logind on the system bus).
PlatformServices::SessionWatch LinuxPlatformServices::RegisterSessionNotification(
    std::function<void(int code)> handler) {
    FWatcher = std::make_unique<LogindSessionWatcher>(std::move(handler));
    if (FWatcher->watching())
        return SessionWatch::Watching;
    return FWatcher->serviceFound() ? SessionWatch::NoSession : SessionWatch::NoService;
}

void LinuxPlatformServices::UnregisterSessionNotification() {
    FWatcher.reset();
}

void LinuxPlatformServices::RegisterResumeNotification(std::function<void()> handler) {
    // The old watcher is destroyed before the new one connects, so there is never a moment with
    // two PrepareForSleep handlers connected.
    FSleepWatcher.reset();
    FSleepWatcher =
        std::make_unique<LogindSleepWatcher>(std::move(handler), QDBusConnection::systemBus());
}

void LinuxPlatformServices::UnregisterResumeNotification() {
    FSleepWatcher.reset();
}

bool LinuxPlatformServices::StartProgram(const std::string& path,
                                         const std::vector<std::string>& args) {
    int error = 0;
    return StartDetached(path, args, "", error);
}

bool LinuxPlatformServices::ShellExec(const std::string& path,
                                      const std::vector<std::string>& args) {
    // The program's own folder becomes the working folder; it is empty for a path with no folder
    // part.
    const std::string folder = fs::path(path).parent_path().string();
    int error = 0;
    if (IsProcessElevated())
        return StartDetached(path, args, folder, error);
    // pkexec asks the desktop's authentication agent, then runs the program as root.
    const std::string pkexec = FindInPath("pkexec");
    // Without pkexec on the PATH there is no way to ask for elevation, so nothing is started and
    // the result is false.
    if (pkexec.empty())
        return false;
    // pkexec takes the program and its arguments as its own: path /opt/x/setup with args
    // {"--quiet"} runs pkexec /opt/x/setup --quiet.
    std::vector<std::string> elevated{path};
    elevated.insert(elevated.end(), args.begin(), args.end());
    return StartDetached(pkexec, elevated, folder, error);
}

bool LinuxPlatformServices::IsProcessElevated() {
    return geteuid() == 0;
}

bool LinuxPlatformServices::OpenURL(const std::string& url) {
    const std::string opener = FindInPath("xdg-open");
    int error = 0;
    // False, with nothing started, when xdg-open is not on the PATH. The URL goes over as a single
    // argument, not through a shell.
    return !opener.empty() && StartDetached(opener, {url}, "", error);
}

std::string LinuxPlatformServices::DefaultWebBrowserId() {
    // Only the handler recorded for http URLs is looked up; https entries are not consulted.
    return DefaultApplicationFor(MimeAppsListFiles(), "x-scheme-handler/http");
}

}  // namespace varolan
