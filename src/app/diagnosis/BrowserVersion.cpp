/*
 * Finds a browser's version without showing it. Snap and Flatpak installs are read from their
 * package metadata, and a native browser is run once with "--version". RunProgramBounded spawns
 * that program in a process group of its own, with stdin and stderr on /dev/null and stdout on a
 * pipe. It reads at most kMaxProgramOutput bytes until one deadline that bounds both the read and
 * the wait for exit. If either misses the deadline, it kills the whole group.
 */
#include "app/diagnosis/BrowserVersion.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pugixml.hpp>

#include "browsers/BrowserFiles.h"

// The child is spawned with the agent's own environment.
extern char** environ;

namespace varolan {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxMetadataBytes = 1u << 20;

std::string Trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped to 0..60000 so the count fits poll's int time-out; a longer wait simply polls again
    // in the next round.
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Reads the pipe until its end, the output bound or the deadline; true at its end.
bool ReadOutput(int fd, Clock::time_point deadline, std::string& output) {
    char buffer[512];
    while (output.size() < kMaxProgramOutput) {
        const int wait = MillisecondsLeft(deadline);
        if (wait <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        // poll returns 0 when the wait ran out, and that case ends as false like an error.
        const int ready = poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n =
            read(fd, buffer, std::min(sizeof buffer, kMaxProgramOutput - output.size()));
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 means every writer closed the pipe, which is the normal end.
        if (n <= 0)
            return true;
        output.append(buffer, static_cast<size_t>(n));
    }
    return true;  // enough read: the rest is not wanted
}

// Waits for the child to exit until the deadline without reaping it (its pid, which is also its
// process group, stays ours until then); true when it exited.
bool ExitsBy(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        siginfo_t info{};
        // WNOHANG makes each call return at once; si_pid stays 0 while the child runs, so the loop
        // polls every 5 ms until the deadline.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR;  // nothing to wait for: treated as gone
        if (info.si_pid == pid)
            return true;
        if (Clock::now() >= deadline)
            return false;
        usleep(5000);
    }
}

}  // namespace

ProgramOutput RunProgramBounded(const std::string& path, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout) {
    ProgramOutput result;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + timeout;
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child, except the write end that is dup2'd onto its
    // stdout.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    // argv[0] is the path itself, followed by args and a null. argv points into argStrings, which
    // must outlive the spawn.
    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that a time-out also ends what a wrapper script started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child's pid its group id, which kill(-pid) relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end at once; otherwise the pipe never reaches its end and
    // ReadOutput waits for the deadline.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return result;
    }
    result.started = true;

    std::string output;
    const bool ended = ReadOutput(fds[0], deadline, output);
    close(fds[0]);
    // ExitsBy is not asked when the read already failed, and both failures kill the group.
    if (!ended || !ExitsBy(pid, deadline)) {
        result.timedOut = true;
        kill(-pid, SIGKILL);
    }
    int status = 0;
    // Reaps the child in every case, retrying on EINTR; after the kill it returns once SIGKILL
    // ended the child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exitStatus keeps its default after a time-out or a death by signal.
    if (!result.timedOut && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    // Without a newline the whole output is the first line, so "Browser 1.2\nmore" gives "Browser
    // 1.2".
    result.firstLine = Trimmed(output.substr(0, output.find('\n')));
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return result;
}

PackageRoots StandardPackageRoots() {
    PackageRoots roots;
    const char* home = std::getenv("HOME");
    // Only an absolute HOME adds the per-user Flatpak root.
    if (home && home[0] == '/')
        roots.flatpak.push_back(std::string(home) + "/.local/share/flatpak");
    return roots;
}

std::string SnapVersion(const std::string& snapRoot, const std::string& snapName) {
    const std::optional<std::string> yaml =
        ReadFileBytes(snapRoot + "/" + snapName + "/current/meta/snap.yaml", kMaxMetadataBytes);
    if (!yaml)
        return {};
    // A top-level "version:" line; the value may be quoted.
    size_t at = 0;
    while (at < yaml->size()) {
        // A last line without '\n' ends at the text's end, and at then passes the size and ends
        // the loop.
        const size_t end = std::min(yaml->find('\n', at), yaml->size());
        const std::string line = yaml->substr(at, end - at);
        at = end + 1;
        // Only lines starting with "version:" at the first column match, so indented keys are
        // passed over. version: '1.2' gives 1.2 after trimming and unquoting.
        if (line.rfind("version:", 0) != 0)
            continue;
        std::string value = Trimmed(line.substr(8));
        if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

std::string FlatpakVersion(const std::vector<std::string>& flatpakRoots, const std::string& appId) {
    for (const std::string& root : flatpakRoots) {
        // Roots are tried in order, and in each one metainfo before appdata; the first non-empty
        // version wins.
        const std::string share = root + "/app/" + appId + "/current/active/files/share/";
        for (const std::string& file : {share + "metainfo/" + appId + ".metainfo.xml",
                                        share + "appdata/" + appId + ".appdata.xml"}) {
            const std::optional<std::string> xml = ReadFileBytes(file, kMaxMetadataBytes);
            pugi::xml_document document;
            if (!xml || !document.load_buffer(xml->data(), xml->size()))
                continue;
            // Releases are listed newest first.
            const pugi::xml_node release =
                document.child("component").child("releases").child("release");
            // A missing component, release or attribute gives pugixml's empty node, whose
            // as_string is "", so the search goes on.
            const std::string version = Trimmed(release.attribute("version").as_string());
            if (!version.empty())
                return version;
        }
    }
    return {};
}

// A Chrome Snap and every native install get an empty name, so ReadBrowserVersion reports no
// version from metadata for them.
std::string PackageNameOf(const BrowserIdentity& browser) {
    const bool firefox = browser.kind == bkFirefox;
    const bool chromium = browser.kind == bkChrome && browser.flavour == ChromeFlavour::Chromium;
    const bool chrome = browser.kind == bkChrome && !chromium;
    switch (browser.package) {
        case BrowserPackage::Snap:
            return firefox ? "firefox" : chromium ? "chromium" : "";
        case BrowserPackage::Flatpak:
            return firefox    ? "org.mozilla.firefox"
                   : chromium ? "org.chromium.Chromium"
                   : chrome   ? "com.google.Chrome"
                              : "";
        case BrowserPackage::Native:
            break;
    }
    return {};
}

BrowserVersionInfo ReadBrowserVersion(const BrowserIdentity& browser, const std::string& executable,
                                      const PackageRoots& roots,
                                      std::chrono::milliseconds timeout) {
    BrowserVersionInfo info;
    const std::string package = PackageNameOf(browser);
    // Snap and Flatpak browsers are never run, and their source is set even when the metadata
    // gives no version.
    if (browser.package == BrowserPackage::Snap) {
        info.source = "snap";
        info.version = package.empty() ? "" : SnapVersion(roots.snap, package);
        return info;
    }
    if (browser.package == BrowserPackage::Flatpak) {
        info.source = "flatpak";
        info.version = package.empty() ? "" : FlatpakVersion(roots.flatpak, package);
        return info;
    }
    // Without an executable, source and version both stay empty.
    if (executable.empty())
        return info;
    info.source = "--version";
    // A spent time-out reports timedOut without spawning anything.
    if (timeout.count() <= 0) {
        info.timedOut = true;  // the run's time is up: not started at all
        return info;
    }
    const ProgramOutput output = RunProgramBounded(executable, {"--version"}, timeout);
    info.timedOut = output.timedOut;
    // Only a run that ended in time with status 0 gives a version.
    if (!output.timedOut && output.exitStatus == 0)
        info.version = output.firstLine;
    return info;
}

}  // namespace varolan
