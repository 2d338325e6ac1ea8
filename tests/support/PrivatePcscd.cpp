/*
 * Gives a test its own pcscd in a private mount namespace. A holder process made with unshare
 * mounts a tmpfs over /run/pcscd, and optionally over /etc/reader.conf.d, marks it with a file and
 * then sleeps to keep the namespace alive. The constructor waits until that file is visible
 * through the holder's root in /proc. Programs enter the namespace with the nsenter prefix from
 * Enter, and files inside are reached through the holder's root path. UseVpcdPort writes the
 * reader configuration for the next daemon, and StartDaemon frees vpcd's ports and then waits for
 * the daemon's socket.
 */
#include "support/PrivatePcscd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/ExecArgs.h"

extern char** environ;

namespace varolan::test {

namespace {

// Starts a program found through PATH with stdin from /dev/null and stdout and stderr appended to
// logFile; returns -1 if spawning fails. The file actions run in order, so fd 1 is opened before
// it is copied to 2.
pid_t Spawn(const std::vector<std::string>& args, const std::string& logFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv = ExecArray(args);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Setting pid to -1 makes a second call do nothing, as when the destructor follows KillDaemon.
void KillAndReap(pid_t& pid, int signal = SIGKILL) {
    if (pid > 0) {
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// Whether a listening socket could be bound to this port now (vpcd binds without SO_REUSEADDR,
// so a closed connection of an earlier daemon in TIME-WAIT on it leaves the new one without a
// reader).
bool PortFree(int port) {
    // Binding without listening is enough to tell whether the port is taken, and the socket is
    // closed at once.
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    // A zeroed address binds the wildcard address on that port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(sock);
    return free;
}

// Frees vpcd's two ports of an earlier daemon's closed connections: ss destroys those in
// TIME-WAIT where the kernel allows it, else they are waited out (at most 60 s).
bool FreeVpcdPorts(int port) {
    // 65 s covers the 60 s TIME-WAIT span with a margin for the retries.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(65);
    while (!PortFree(port) || !PortFree(port + 1)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // ss -K closes matching sockets where the kernel allows it. If it fails or is missing, the
        // loop simply checks again every 200 ms.
        pid_t ss = Spawn({"ss", "-K", "-tanH", "state", "time-wait",
                          "( sport = :" + std::to_string(port) +
                              " or sport = :" + std::to_string(port + 1) + " )"},
                         "/dev/null");
        if (ss > 0)
            waitpid(ss, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// Gives a path inside the namespace as seen from outside. For example, holder 4242 and /run/pcscd
// give /proc/4242/root/run/pcscd.
std::string InsideRoot(pid_t holder, const std::string& path) {
    return "/proc/" + std::to_string(holder) + "/root" + path;
}

}  // namespace

PrivatePcscd::PrivatePcscd(bool ownReaderConfig) {
    // A tmpfs over the reader configuration leaves it empty, so the daemon has no reader until
    // UseVpcdPort writes one.
    const std::string readerConfig =
        ownReaderConfig ? "mount -t tmpfs tmpfs /etc/reader.conf.d && " : "";
    // exec replaces the shell with sleep, so FHolder is the process that keeps the namespace. The
    // namespace lasts until it is killed or after 900 s.
    FHolder = Spawn(
        {"unshare", "--mount", "--propagation", "private", "sh", "-c",
         readerConfig + "mount -t tmpfs tmpfs /run/pcscd && touch /run/pcscd/.private && exec "
                        "sleep 900"},
        "/dev/null");
    // Ready once the tmpfs is seen from inside (through the holder's view of the file system).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    struct stat st {};
    while (FHolder > 0 && stat(InsideRoot(FHolder, "/run/pcscd/.private").c_str(), &st) != 0) {
        // A holder that exits early, or is not ready within 5 s, is killed and reaped, which
        // leaves ok() false.
        if (std::chrono::steady_clock::now() > end || waitpid(FHolder, nullptr, WNOHANG) != 0) {
            KillAndReap(FHolder);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PrivatePcscd::~PrivatePcscd() {
    // The daemon goes first, while its namespace is still held.
    KillAndReap(FDaemon);
    KillAndReap(FHolder);
}

std::vector<std::string> PrivatePcscd::Enter() const {
    // nsenter joins the holder's mount namespace; the trailing -- separates the command that
    // callers append.
    return {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(FHolder) + "/ns/mnt", "--"};
}

bool PrivatePcscd::StartDaemon(const std::string& logFile) {
    std::vector<std::string> args = Enter();
    args.insert(args.end(), {"/usr/sbin/pcscd", "--foreground"});
    // A killed daemon leaves its socket file: the new one's is waited for.
    ::unlink(InsideRoot(FHolder, "/run/pcscd/pcscd.comm").c_str());
    // Port 0 means no vpcd reader, so there are no ports to free.
    if (FVpcdPort != 0 && !FreeVpcdPorts(FVpcdPort))
        return false;
    FDaemon = Spawn(args, logFile);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st {};
    // A failed spawn ends the wait at once and returns false. A timeout also returns false but
    // leaves the daemon running until KillDaemon or the destructor.
    while (FDaemon > 0 && stat(InsideRoot(FHolder, "/run/pcscd/pcscd.comm").c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return FDaemon > 0;
}

void PrivatePcscd::KillDaemon(int signal) {
    KillAndReap(FDaemon, signal);
}

bool PrivatePcscd::UseVpcdPort(int port) {
    FVpcdPort = port;
    const std::string file = InsideRoot(FHolder, "/etc/reader.conf.d/vpcd");
    if (port == 0)
        return std::remove(file.c_str()) == 0 || errno == ENOENT;
    char hex[16];
    // The port is written as four upper-case hex digits; for example, 4096 gives 0x1000.
    std::snprintf(hex, sizeof hex, "0x%04X", port);
    std::ofstream out(file);
    out << "FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME   /dev/null:" << hex
        << "\nLIBPATH      /usr/lib/pcsc/drivers/serial/libifdvpcd.so\nCHANNELID    " << hex
        << "\n";
    // True only if the file opened and the whole text was written.
    return static_cast<bool>(out.flush());
}

}  // namespace varolan::test
