#pragma once
// Which logind session the agent watches: for console connect and disconnect, and for its end.
#include <sys/types.h>

#include <optional>
#include <string>

class QDBusConnection;

namespace varolan {

// logind's well-known name on the system bus.
inline constexpr char kLogindService[] = "org.freedesktop.login1";

// The two questions asked of logind; the D-Bus implementation answers them from the bus, tests
// answer them from a table.
class LogindLookup {
  public:
    virtual ~LogindLookup() = default;
    // Object path of the session the process belongs to; empty when it belongs to none.
    virtual std::string SessionOfProcess(pid_t pid) = 0;
    // Object path of the user's display session (the User object's "Display"); empty (or "/")
    // when the user has none.
    virtual std::string DisplaySessionOfUser(uid_t uid) = 0;
};

// The process's own session; a program that a systemd user manager started outside any session
// scope (autostart on current GNOME and Plasma) has none, and then the user's display session is
// the one whose console it is shown on. Empty when neither exists.
std::string FindWatchedSession(LogindLookup& logind, pid_t pid, uid_t uid);

// FindWatchedSession for this process, asked of the logind on bus (the system bus in the agent).
// No value when no logind answers there (no system bus in CI or a container); an empty path when
// logind knows no session of this program.
std::optional<std::string> FindWatchedSessionOnBus(const QDBusConnection& bus);

}  // namespace varolan
