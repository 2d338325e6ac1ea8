/*
 * Decides which logind session to watch by asking logind's Manager over D-Bus: first the session
 * of this process's PID, then its user's display session. FindWatchedSession holds that rule
 * against any LogindLookup. FindWatchedSessionOnBus wraps a Manager interface that lives only for
 * the call in the D-Bus implementation.
 */
#include "platform/LogindSessionLookup.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace varolan {

namespace {

class DBusLogindLookup : public LogindLookup {
  public:
    // The manager is held by reference and must outlive the lookup, which it does inside
    // FindWatchedSessionOnBus.
    DBusLogindLookup(const QDBusConnection& bus, QDBusInterface& manager)
        : FBus(bus), FManager(manager) {}

    std::string SessionOfProcess(pid_t pid) override {
        QDBusReply<QDBusObjectPath> reply =
            FManager.call("GetSessionByPID", static_cast<quint32>(pid));
        // Any D-Bus error, including logind knowing no session for the PID, becomes an empty path.
        return reply.isValid() ? reply.value().path().toStdString() : std::string();
    }

    std::string DisplaySessionOfUser(uid_t uid) override {
        QDBusReply<QDBusObjectPath> user = FManager.call("GetUser", static_cast<quint32>(uid));
        if (!user.isValid())
            return {};
        // "Display" is a (so) structure: session ID and session object path.
        QDBusInterface properties(kLogindService, user.value().path(),
                                  "org.freedesktop.DBus.Properties", FBus);
        QDBusReply<QDBusVariant> display =
            properties.call("Get", "org.freedesktop.login1.User", "Display");
        if (!display.isValid())
            return {};
        QDBusArgument arg = display.value().variant().value<QDBusArgument>();
        QString id;
        QDBusObjectPath path;
        // The structure is read in its declared order; the id must be read to reach the path, and
        // only the path is kept.
        arg.beginStructure();
        arg >> id >> path;
        arg.endStructure();
        return path.path().toStdString();
    }

  private:
    QDBusConnection FBus;
    QDBusInterface& FManager;
};

}  // namespace

std::string FindWatchedSession(LogindLookup& logind, pid_t pid, uid_t uid) {
    std::string own = logind.SessionOfProcess(pid);
    if (!own.empty())
        return own;
    std::string display = logind.DisplaySessionOfUser(uid);
    // logind reports "no display session" as the root path.
    if (display.empty() || display == "/")
        return {};
    return display;
}

std::optional<std::string> FindWatchedSessionOnBus(const QDBusConnection& bus) {
    // No connection or no Manager object means no logind, so there is no value, unlike the empty
    // path of a logind that knows no session.
    if (!bus.isConnected())
        return std::nullopt;
    QDBusInterface manager(kLogindService, "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", bus);
    if (!manager.isValid())
        return std::nullopt;
    DBusLogindLookup lookup(bus, manager);
    return FindWatchedSession(lookup, getpid(), getuid());
}

}  // namespace varolan
