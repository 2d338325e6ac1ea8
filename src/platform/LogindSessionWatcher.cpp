#include "platform/LogindSessionWatcher.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include "platform/LogindSessionLookup.h"
#include "platform/PlatformServices.h"

namespace varolan {

namespace {
const char kService[] = "org.freedesktop.login1";
const char kSessionInterface[] = "org.freedesktop.login1.Session";

class DBusLogindLookup : public LogindLookup {
  public:
    DBusLogindLookup(QDBusConnection bus, QDBusInterface& manager)
        : FBus(std::move(bus)), FManager(manager) {}

    std::string SessionOfProcess(pid_t pid) override {
        QDBusReply<QDBusObjectPath> reply =
            FManager.call("GetSessionByPID", static_cast<quint32>(pid));
        return reply.isValid() ? reply.value().path().toStdString() : std::string();
    }

    std::string DisplaySessionOfUser(uid_t uid) override {
        QDBusReply<QDBusObjectPath> user = FManager.call("GetUser", static_cast<quint32>(uid));
        if (!user.isValid())
            return {};
        // "Display" is a (so) structure: session ID and session object path.
        QDBusInterface properties(kService, user.value().path(), "org.freedesktop.DBus.Properties",
                                  FBus);
        QDBusReply<QDBusVariant> display =
            properties.call("Get", "org.freedesktop.login1.User", "Display");
        if (!display.isValid())
            return {};
        QDBusArgument arg = display.value().variant().value<QDBusArgument>();
        QString id;
        QDBusObjectPath path;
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

LogindSessionWatcher::LogindSessionWatcher(std::function<void(int code)> handler)
    : FHandler(std::move(handler)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusInterface manager(kService, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           bus);
    if (!manager.isValid())
        return;
    FServiceFound = true;
    DBusLogindLookup lookup(bus, manager);
    FSessionPath = QString::fromStdString(FindWatchedSession(lookup, getpid(), getuid()));
    if (FSessionPath.isEmpty())
        return;  // the owner reports it
    QDBusInterface session(kService, FSessionPath, kSessionInterface, bus);
    FActive = session.property("Active").toBool();
    bus.connect(kService, FSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

LogindSessionWatcher::~LogindSessionWatcher() {
    if (FSessionPath.isEmpty())
        return;
    QDBusConnection::systemBus().disconnect(
        kService, FSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", this,
        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

void LogindSessionWatcher::onPropertiesChanged(const QString& interfaceName,
                                               const QVariantMap& changed, const QStringList&) {
    if (interfaceName != kSessionInterface || !changed.contains("Active"))
        return;
    bool active = changed.value("Active").toBool();
    if (active == FActive)
        return;
    FActive = active;
    if (FHandler)
        FHandler(active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT);
}

}  // namespace varolan
