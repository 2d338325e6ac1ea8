#pragma once
// Test helper: the built agent as a child process with the environment a test gives it (its own
// HOME and XDG folders, offscreen), stdin from /dev/null and its output to a log file. The
// sanitizer settings of the test run are passed on. The destructor kills and reaps it on every
// path.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace varolan::test {

class AgentProcess {
  public:
    AgentProcess() = default;
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // Starts program with args, exactly env ("NAME=value") plus this process's sanitizer
    // options; standard output to logFile, standard error there too unless errorFile names
    // another file. False when it could not be started.
    bool Start(const std::string& program, std::vector<std::string> env, const std::string& logFile,
               const std::vector<std::string>& args = {}, const std::string& errorFile = {});
    // Waits up to timeout for the process to end: its exit status (128 + signal when killed),
    // or -1 while it still runs.
    int WaitExit(std::chrono::milliseconds timeout);
    // Kills (SIGKILL) and reaps it; nothing when it has ended.
    void Stop();
    bool running() const { return pid_ > 0; }
    // The process's id while it runs (-1 otherwise), to signal it.
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace varolan::test
