/*
 * Starts, waits for and kills one child process through posix_spawn, with pid_ as the only state:
 * it is -1 whenever no child is owned. Start sets it, and WaitExit and Stop put it back to -1 once
 * they have reaped the child, so a child is reaped once and the destructor's Stop does nothing
 * after a WaitExit that saw the end.
 */
#include "support/AgentProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "support/ExecArgs.h"

extern char** environ;

namespace varolan::test {

AgentProcess::~AgentProcess() {
    Stop();
}

bool AgentProcess::Start(const std::string& program, std::vector<std::string> env,
                         const std::string& logFile, const std::vector<std::string>& args,
                         const std::string& errorFile) {
    // Only the sanitizer variables are taken from this process and added after the caller's env;
    // the rest of this environment is not passed on.
    for (char** e = environ; *e; ++e) {
        const std::string v(*e);
        if (v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("LSAN_OPTIONS=", 0) == 0 ||
            v.rfind("UBSAN_OPTIONS=", 0) == 0 || v.rfind("TSAN_OPTIONS=", 0) == 0) {
            env.push_back(v);
        }
    }
    std::vector<char*> envp = ExecArray(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the log on each start, so it holds only this run's output.
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Descriptor 1 is opened first, so the dup2 makes standard error share the log's open file and
    // its offset.
    if (errorFile.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A child that reads standard input sees end of file at once rather than waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char*> argv = ExecArray(arguments);
    // program is used as a path, with no PATH search, and is also argv[0].
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn gives no defined pid on failure, so -1 keeps running() false and Stop from
    // signalling.
    if (rc != 0)
        pid_ = -1;
    return rc == 0;
}

int AgentProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return -1;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A killed child gives 128 plus the signal: SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The deadline is checked after one waitpid, so a zero timeout still reports a child that
        // has already ended.
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void AgentProcess::Stop() {
    if (pid_ > 0) {
        // SIGKILL cannot be caught, so the blocking waitpid that follows returns.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace varolan::test
