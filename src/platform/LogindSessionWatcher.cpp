/*
 * Finds the watched logind session once at construction, reads its Active property, and subscribes
 * to PropertiesChanged on that session's path. Each later change of Active to a new value calls
 * the handler with a connect or disconnect code. The destructor removes the subscription with the
 * same path and slot.
 */
#include "platform/LogindSessionWatcher.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <optional>
#include <string>

#include "platform/LogindSessionLookup.h"
#include "platform/PlatformServices.h"

namespace varolan {

namespace {
const char kSessionInterface[] = "org.freedesktop.login1.Session";
}  // namespace

LogindSessionWatcher::LogindSessionWatcher(std::function<void(int code)> handler)
    : FHandler(std::move(handler)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    std::optional<std::string> watched = FindWatchedSessionOnBus(bus);
    if (!watched)
        return;
    FServiceFound = true;
    FSessionPath = QString::fromStdString(*watched);
    if (FSessionPath.isEmpty())
        return;  // the owner reports it
    QDBusInterface session(kLogindService, FSessionPath, kSessionInterface, bus);
    // The starting value that later changes are compared with; a failed read gives an invalid
    // variant, which reads as false.
    FActive = session.property("Active").toBool();
    bus.connect(kLogindService, FSessionPath, "org.freedesktop.DBus.Properties",
                "PropertiesChanged", this,
                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

LogindSessionWatcher::~LogindSessionWatcher() {
    if (FSessionPath.isEmpty())
        return;
    QDBusConnection::systemBus().disconnect(
        kLogindService, FSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", this,
        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

void LogindSessionWatcher::onPropertiesChanged(const QString& interfaceName,
                                               const QVariantMap& changed, const QStringList&) {
    // Changes on other interfaces of the same object, and changes that leave Active out, are
    // ignored.
    if (interfaceName != kSessionInterface || !changed.contains("Active"))
        return;
    bool active = changed.value("Active").toBool();
    // A repeat of the last value seen sends nothing, so the handler gets each transition once.
    if (active == FActive)
        return;
    FActive = active;
    if (FHandler)
        FHandler(active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT);
}

}  // namespace varolan
