#pragma once
// A smart card service of a test's own, in a private mount namespace: a tmpfs over /run/pcscd
// hides the shared daemon's socket, so programs started inside see either no service at all or
// this namespace's own pcscd. By default that daemon finds no vpcd reader (the shared daemon
// holds its ports); with its own reader configuration (a tmpfs over /etc/reader.conf.d) it has
// no reader at all, or a vpcd reader on ports of its own. Needs root (CI runs as root); the
// namespace goes with its holder process.
#include <sys/types.h>

#include <string>
#include <vector>

namespace varolan::test {

class PrivatePcscd {
  public:
    // The namespace, without a daemon; check ok(). ownReaderConfig: an empty reader
    // configuration of its own (see UseVpcdPort).
    explicit PrivatePcscd(bool ownReaderConfig = false);
    ~PrivatePcscd();
    PrivatePcscd(const PrivatePcscd&) = delete;
    PrivatePcscd& operator=(const PrivatePcscd&) = delete;

    bool ok() const { return FHolder > 0; }
    // Starts pcscd inside and waits for its socket (up to 10 s).
    bool StartDaemon(const std::string& logFile);
    // Kills the daemon as a crash would (its socket file stays behind), or with another signal
    // (SIGTERM: stopped as a service manager or a package upgrade stops it); reaps it.
    void KillDaemon(int signal = 9);
    pid_t DaemonPid() const { return FDaemon; }
    // With a reader configuration of its own: the next daemon has vpcd's reader listening on
    // port (0: no reader at all).
    bool UseVpcdPort(int port);
    // The command prefix that runs a program inside the namespace.
    std::vector<std::string> Enter() const;

  private:
    pid_t FHolder = -1;
    pid_t FDaemon = -1;
    int FVpcdPort = 0;
};

}  // namespace varolan::test
