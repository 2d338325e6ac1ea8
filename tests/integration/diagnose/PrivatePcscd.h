#pragma once
// A smart card service of a test's own, in a private mount namespace: a tmpfs over /run/pcscd
// hides the shared daemon's socket, so programs started inside see either no service at all or
// this namespace's own pcscd (which finds no vpcd reader: the shared daemon holds its ports).
// Needs root (CI runs as root); the namespace goes with its holder process.
#include <sys/types.h>

#include <string>
#include <vector>

namespace varolan::test {

class PrivatePcscd {
  public:
    PrivatePcscd();  // the namespace, without a daemon; check ok()
    ~PrivatePcscd();
    PrivatePcscd(const PrivatePcscd&) = delete;
    PrivatePcscd& operator=(const PrivatePcscd&) = delete;

    bool ok() const { return FHolder > 0; }
    // Starts pcscd inside and waits for its socket (up to 10 s).
    bool StartDaemon(const std::string& logFile);
    // Kills the daemon as a crash would (its socket file stays behind).
    void KillDaemon();
    // The command prefix that runs a program inside the namespace.
    std::vector<std::string> Enter() const;

  private:
    pid_t FHolder = -1;
    pid_t FDaemon = -1;
};

}  // namespace varolan::test
