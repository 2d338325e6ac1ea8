#pragma once
// Test helper: makes card images with `varolan-cardsim new` and runs `varolan-cardsim run` as a
// child process whose output goes to a file; the child is stopped in the destructor on every
// path. Talks to the running card through its control socket.
#include <string>
#include <vector>

namespace varolan::sim::test {

// A fresh private folder under /tmp, removed with its contents by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The vpcd readers are one per machine, while RESOURCE_LOCK only orders the tests of one ctest
// run: a test that puts cards into vpcd also holds this lock file (/tmp/varolan-vpcd.lock), so
// runs from several build folders at once take turns. Waits up to timeoutSeconds.
class VpcdMachineLock {
  public:
    explicit VpcdMachineLock(int timeoutSeconds = 300);
    ~VpcdMachineLock();
    VpcdMachineLock(const VpcdMachineLock&) = delete;
    VpcdMachineLock& operator=(const VpcdMachineLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Runs a program to its end with output to logFile; returns its exit code (-1 when it could not
// run or was killed).
int RunProgram(const std::vector<std::string>& argv, const std::string& logFile);

// `varolan-cardsim new ...extra --out image`; returns the exit code.
int MakeCardImage(const std::string& image, const std::vector<std::string>& extra,
                  const std::string& logFile);

class CardSimProcess {
  public:
    // Starts `run --image image --control dir/ctl` plus extra arguments; waits (up to 10 s) until
    // the control socket answers. Check running() afterwards.
    CardSimProcess(const std::string& dir, const std::string& image,
                   const std::vector<std::string>& extra = {});
    ~CardSimProcess();
    CardSimProcess(const CardSimProcess&) = delete;
    CardSimProcess& operator=(const CardSimProcess&) = delete;

    bool running() const { return pid_ > 0; }
    // One request line, its reply line ("" when the socket cannot be reached).
    std::string control(const std::string& request) const;
    // Stops the process (SIGTERM, then SIGKILL after 5 s); returns its exit code.
    int stop();
    const std::string& logFile() const { return log_; }

  private:
    std::string socket_;
    std::string log_;
    int pid_ = -1;
};

}  // namespace varolan::sim::test
