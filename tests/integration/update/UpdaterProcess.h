#pragma once
// Running the real updater program as root, the way its privileged step sees the machine: in a
// mount namespace of its own in which a fake package tool is bound over /usr/bin/apt-get, the
// test's system-wide deployment file lies at its /etc path and root's copies go to a private
// /var/cache (listed when the updater ends). Needs root (as in CI) and mount namespaces.
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ExecArgs.h"
#include "support/Polling.h"

extern char** environ;

namespace varolan::test {

inline const std::string kUpdater = VAROLAN_BINARY_DIR "/varolancard-updater";

inline void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// Starts command with env added to this process's environment, its output appended to logFile.
inline pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& env,
                   const std::string& logFile) {
    std::vector<char*> argv = ExecArray(command);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e)
        environment.push_back(*e);
    std::vector<char*> envp = ExecArray(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit status of pid, waiting up to timeoutMs; -1 when it is still running.
inline int WaitExit(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Runs a command to its end; its exit status.
inline int RunToEnd(const std::vector<std::string>& command, const std::string& logFile) {
    pid_t pid = Spawn(command, {}, logFile);
    return pid > 0 ? WaitExit(pid, 60000) : -1;
}

inline std::string DigestHex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
        text += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return text;
}

inline bool CanRunAsRootInAMountNamespace() {
    return ::geteuid() == 0 &&
           std::system(
               "/usr/bin/unshare --mount --propagation private /bin/sh -c "
               "'mount --bind /bin/true /usr/bin/apt-get' >/dev/null 2>&1") == 0;
}

// The command that runs `command` in the namespace described above: `tool` stands in for
// apt-get, `deployment` is the system-wide deployment file, the folder `cache` (made here) is
// /var/cache and `dpkgStatus`, when given, is the package database's status file. Files its
// processes write are limited to 64 MB (ulimit -f counts 512-byte blocks in dash): a copy that
// ran past a package's offered size is stopped (SIGXFSZ) instead of filling the disk, and the
// step then ends by that signal rather than with a refusal.
inline std::vector<std::string> InUpdateNamespace(const std::string& tool,
                                                  const std::string& deployment,
                                                  const std::string& cache,
                                                  std::vector<std::string> command,
                                                  const std::string& dpkgStatus = "") {
    std::filesystem::create_directories(cache);
    ::chmod(cache.c_str(), 0755);
    std::vector<std::string> wrapped = {
        "/usr/bin/unshare",
        "--mount",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "mount --bind \"$0\" /usr/bin/apt-get && mount -t tmpfs tmpfs /etc/xdg && "
        "mkdir /etc/xdg/varolancard && cp \"$1\" /etc/xdg/varolancard/deployment.ini && "
        "mount --bind \"$2\" /var/cache && "
        "{ [ -z \"$3\" ] || mount --bind \"$3\" /var/lib/dpkg/status; } && ulimit -f 131072 || "
        "exit 99\nshift 3\nexec \"$@\"",
        tool,
        deployment,
        cache,
        dpkgStatus};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

// The names left in a folder.
inline std::string Listing(const std::string& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names += entry.path().filename().string() + "\n";
    return names;
}

// A package built with dpkg-deb from a control file and one small file; its path.
inline std::string BuildDeb(const std::string& folder, const std::string& name,
                            const std::string& version, const std::string& architecture) {
    const std::string root = folder + "/" + name + "_" + version + "_" + architecture;
    std::filesystem::create_directories(root + "/DEBIAN");
    std::filesystem::create_directories(root + "/usr/share/" + name);
    std::ofstream(root + "/DEBIAN/control")
        << "Package: " << name << "\nVersion: " << version << "\nArchitecture: " << architecture
        << "\nMaintainer: Test <test@example.com>\nDescription: test package\n";
    std::ofstream(root + "/usr/share/" + name + "/README") << name << " " << version << "\n";
    const std::string deb = root + ".deb";
    if (RunToEnd({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", root, deb},
                 folder + "/dpkg-deb.log") != 0)
        return {};
    return deb;
}

inline std::string SystemArchitecture() {
    std::string text;
    FILE* pipe = ::popen("/usr/bin/dpkg --print-architecture", "r");
    char buffer[64];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    if (pipe)
        ::pclose(pipe);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The update host's manifest with one offer for every running version.
inline std::string ManifestOffering(const std::string& version, long long size,
                                    const std::string& sha256) {
    return "<updates><Linux><offer><target mandatory=\"false\" string=\"0.0.0\"/><version "
           "string=\"" +
           version +
           "\"/><file url=\"https://localhost/updates/files/u.deb\" filename=\"u.deb\" "
           "filesize=\"" +
           std::to_string(size) + "\"" + (sha256.empty() ? "" : " sha256=\"" + sha256 + "\"") +
           "/></offer></Linux></updates>";
}

}  // namespace varolan::test
