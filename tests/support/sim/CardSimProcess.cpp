/*
 * Runs the card simulator binary as a child process with its output in a log file, waits for it
 * with time limits, and talks to it over its Unix control socket one line per request. Spawn and
 * WaitExit underlie RunProgram, MakeCardImage and CardSimProcess. The constructor polls the
 * control socket until the child answers or exits, and stop sends SIGTERM, then SIGKILL. The file
 * also holds the temporary folder and the machine-wide vpcd lock on an flock file.
 */
#include "support/sim/CardSimProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/ExecArgs.h"

namespace varolan::sim::test {
namespace {

int Spawn(const std::vector<std::string>& argv, const std::string& logFile) {
    // Opened in the parent; O_CLOEXEC keeps it out of the executed program except as the stdout
    // and stderr duplicated below.
    const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0)
        return -1;
    // Built before fork, so the child only calls dup2, open, execv and _exit.
    std::vector<char*> args = varolan::test::ExecArray(argv);
    const pid_t pid = ::fork();
    // Child: stdout and stderr go to the log and stdin reads /dev/null; exit code 127 if execv
    // fails. A failed fork returns -1 to the caller.
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out);
    return pid;
}

// Polls every 5 ms and returns the exit code, -1 when the child was killed by a signal or waitpid
// fails, or -2 on time-out, when the child is still running.
int WaitExit(int pid, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() > end)
            return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/varolan-cardsim-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Non-blocking flock retried every 50 ms until timeoutSeconds; on time-out or open failure fd_
// stays -1 and held() is false.
VpcdMachineLock::VpcdMachineLock(int timeoutSeconds) {
    const int fd = ::open("/tmp/varolan-vpcd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fd_ = fd;
}

VpcdMachineLock::~VpcdMachineLock() {
    if (fd_ >= 0)
        ::close(fd_);  // closing releases the lock
}

int RunProgram(const std::vector<std::string>& argv, const std::string& logFile) {
    const int pid = Spawn(argv, logFile);
    if (pid <= 0)
        return -1;
    // A program still running after 30 s is killed and reaped, and counts as -1.
    const int rc = WaitExit(pid, 30000);
    if (rc == -2) {
        ::kill(pid, SIGKILL);
        WaitExit(pid, 5000);
        return -1;
    }
    return rc;
}

int MakeCardImage(const std::string& image, const std::vector<std::string>& extra,
                  const std::string& logFile) {
    std::vector<std::string> argv{VAROLAN_CARDSIM, "new"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("--out");
    argv.push_back(image);
    return RunProgram(argv, logFile);
}

CardSimProcess::CardSimProcess(const std::string& dir, const std::string& image,
                               const std::vector<std::string>& extra)
    : socket_(dir + "/ctl"), log_(dir + "/cardsim.log") {
    std::vector<std::string> argv{VAROLAN_CARDSIM, "run", "--image", image, "--control", socket_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = Spawn(argv, log_);
    // Up to 1000 tries 10 ms apart, about 10 s plus the time of each control call; if the child
    // neither answers nor exits, pid_ stays set and running() stays true.
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
        if (control("status").rfind("OK", 0) == 0)
            return;
        int status = 0;
        // Reaping here also keeps stop from signalling a process that has already ended.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;  // it ended (bad arguments, unreadable image): see the log
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CardSimProcess::~CardSimProcess() {
    stop();
}

int CardSimProcess::stop() {
    // Already stopped or never started: returns -1, so the destructor's call after an explicit
    // stop does nothing.
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int rc = WaitExit(pid_, 5000);
    if (rc == -2) {
        ::kill(pid_, SIGKILL);
        rc = WaitExit(pid_, 5000);
    }
    pid_ = -1;
    return rc;
}

std::string CardSimProcess::control(const std::string& request) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte short of sun_path, whose last byte stays zero from addr{}.
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = request + "\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(line.size())) {
            char c;
            // Reads one byte at a time until a newline or until the peer closes; the newline is
            // not kept.
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
                reply += c;
        }
    }
    ::close(fd);
    return reply;
}

}  // namespace varolan::sim::test
