#pragma once
// A message bus of the test's own, for code that watches a system service on D-Bus (logind):
// dbus-daemon with a configuration and socket in a temporary folder, its output in a file there;
// stopped and reaped by the destructor. Started with fork and exec rather than posix_spawn only
// to give it a parent-death signal.
#include <sys/types.h>
#include <QString>

#include "support/TempDir.h"

namespace varolan::test {

class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    const QString& address() const { return FAddress; }

  private:
    TempDir FDir;
    pid_t FPid = -1;
    QString FAddress;
};

}  // namespace varolan::test
