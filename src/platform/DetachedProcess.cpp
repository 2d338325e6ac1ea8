#include "platform/DetachedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace varolan {

namespace {

// Everything below runs between fork and exec of a multi-threaded process: async-signal-safe
// calls only, no allocation.

[[noreturn]] void ReportAndExit(int reportFd, int error) {
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

void MarkDescriptorsCloseOnExec(long maxFd) {
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (long fd = 3; fd < maxFd; ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void ExecProgram(char* const* argv, const char* workDir, int reportFd, long maxFd) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaultAction, nullptr);  // SIGKILL, SIGSTOP and glibc's own refuse
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int devNull = open("/dev/null", O_RDWR);
    if (devNull < 0)
        ReportAndExit(reportFd, errno);
    for (int fd = 0; fd <= 2; ++fd) {
        if (dup2(devNull, fd) < 0)
            ReportAndExit(reportFd, errno);
    }
    if (devNull > 2)
        close(devNull);
    if (workDir && chdir(workDir) != 0)
        ReportAndExit(reportFd, errno);
    // The report pipe is close-on-exec already; everything else the agent holds (the local
    // server's socket, database and log files) goes with the exec as well.
    MarkDescriptorsCloseOnExec(maxFd);
    execve(argv[0], argv, environ);
    ReportAndExit(reportFd, errno);
}

}  // namespace

bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workDir, int& errorCode) {
    errorCode = 0;
    // Everything the children need is prepared before the fork.
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const char* folder = workDir.empty() ? nullptr : workDir.c_str();
    long maxFd = sysconf(_SC_OPEN_MAX);
    if (maxFd <= 0 || maxFd > 65536)
        maxFd = 65536;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        errorCode = errno;
        return false;
    }
    // No signal handler of ours may run in a child before it has reset the dispositions.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        close(report[0]);
        if (setsid() < 0)
            ReportAndExit(report[1], errno);
        const pid_t grandchild = fork();
        if (grandchild < 0)
            ReportAndExit(report[1], errno);
        if (grandchild > 0)
            _exit(0);  // the program is re-parented to init (or the session's subreaper)
        ExecProgram(argv.data(), folder, report[1], maxFd);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    if (intermediate < 0) {
        close(report[0]);
        errorCode = forkError;
        return false;
    }
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe reaches end-of-file when the program's exec closes it; an errno arrives instead
    // when a step before the exec failed.
    int childError = 0;
    size_t got = 0;
    while (got < sizeof childError) {
        ssize_t n =
            read(report[0], reinterpret_cast<char*>(&childError) + got, sizeof childError - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(report[0]);
    if (got == sizeof childError) {
        errorCode = childError;
        return false;
    }
    return true;
}

std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + name;
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

}  // namespace varolan
