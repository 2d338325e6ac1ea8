#include "platform/LogindSessionWatcher.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include "platform/PlatformServices.h"

namespace varolan {

namespace {
const char kService[] = "org.freedesktop.login1";
const char kSessionInterface[] = "org.freedesktop.login1.Session";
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
    QDBusReply<QDBusObjectPath> reply =
        manager.call("GetSessionByPID", static_cast<quint32>(getpid()));
    if (!reply.isValid())
        return;  // not started inside a login session
    FSessionPath = reply.value().path();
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
