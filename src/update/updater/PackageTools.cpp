/*
 * Runs the dpkg tools as child processes and interprets what they say. RunAndRead spawns a command
 * with its standard output on a pipe and its standard input and error on /dev/null. It collects a
 * bounded amount of output and returns the exit status. The other functions each build an
 * absolute-path command and use either its text or only its status. A failed or oversized run
 * gives an empty map, the built-in version, an empty architecture or false.
 */
#include "update/updater/PackageTools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/TrimSpace.h"
#include "runtime/Version.h"

extern char** environ;

namespace varolan::updater {

namespace {

// waitpid is retried on EINTR. A child ended by a signal counts as -1, the same as a failed wait.
int WaitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunAndRead(const std::vector<std::string>& command, std::string& output, size_t maxBytes) {
    output.clear();
    std::vector<char*> argv;
    for (const std::string& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    // Both ends of the pipe are close-on-exec. The dup2 file action gives the child a standard
    // output without that flag, so the child keeps only fd 1 on the pipe.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    // argv[0] is used as the path exactly as given, with no PATH search.
    int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    bool tooMuch = false;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (output.size() + static_cast<size_t>(got) > maxBytes)
            tooMuch = true;  // read on so that the tool is not stopped by a full pipe
        else
            output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = WaitFor(child);
    // Output above maxBytes makes the result -1 even when the tool exited with 0.
    return tooMuch ? -1 : status;
}

std::map<std::string, std::string> PackageFields(const std::string& debPath,
                                                 const std::vector<std::string>& names) {
    std::vector<std::string> command = {kDpkgDeb, "--field", debPath};
    command.insert(command.end(), names.begin(), names.end());
    std::string output;
    std::map<std::string, std::string> fields;
    // Any nonzero status, including -1 from RunAndRead, yields an empty map.
    if (RunAndRead(command, output) != 0)
        return fields;
    // "Name: value" lines, one per field asked for (a single field prints its value alone).
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        size_t colon = line.find(':');
        // A line starting with a space continues a multi-line value and is dropped, so only the
        // first line of such a value is kept.
        if (colon == std::string::npos || line.empty() || line[0] == ' ')
            continue;
        // A repeated field name keeps the last value seen.
        fields[line.substr(0, colon)] = TrimAsciiSpace(line.substr(colon + 1));
    }
    return fields;
}

std::string InstalledVersion() {
    std::string output;
    int status = RunAndRead(
        {kDpkgQuery, "--show", "--showformat=${db:Status-Status} ${Version}", kProductPackage},
        output);
    // The format puts the status word first, so only "installed <version>" counts. For example,
    // "installed 4.2.0-1" yields "4.2.0-1". A status such as "config-files", or a failed query,
    // falls back to kProgramVersion.
    if (status == 0 && output.rfind("installed ", 0) == 0)
        return TrimAsciiSpace(output.substr(std::string("installed ").size()));
    return kProgramVersion;
}

std::string SystemArchitecture() {
    std::string output;
    if (RunAndRead({kDpkg, "--print-architecture"}, output) != 0)
        return {};
    return TrimAsciiSpace(output);
}

bool DebVersionNewer(const std::string& a, const std::string& b) {
    std::string output;
    // Exit status 0 means a is strictly greater than b. An empty side returns false without
    // running dpkg, and a run that fails also reads as false.
    return !a.empty() && !b.empty() &&
           RunAndRead({kDpkg, "--compare-versions", a, "gt", b}, output) == 0;
}

}  // namespace varolan::updater
