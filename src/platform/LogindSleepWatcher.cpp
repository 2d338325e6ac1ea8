#include "platform/LogindSleepWatcher.h"

#include "platform/LogindSessionLookup.h"

namespace varolan {

namespace {
constexpr char kLogindManagerPath[] = "/org/freedesktop/login1";
constexpr char kLogindManagerInterface[] = "org.freedesktop.login1.Manager";
}  // namespace

LogindSleepWatcher::LogindSleepWatcher(std::function<void()> onResume, const QDBusConnection& bus)
    : FOnResume(std::move(onResume)), FBus(bus) {
    if (!FBus.isConnected())
        return;
    // Matched by logind's name: any local process may send a signal with its path and
    // interface, only logind owns the name.
    FWatching = FBus.connect(kLogindService, kLogindManagerPath, kLogindManagerInterface,
                             "PrepareForSleep", this, SLOT(onPrepareForSleep(bool)));
}

LogindSleepWatcher::~LogindSleepWatcher() {
    if (FWatching)
        FBus.disconnect(kLogindService, kLogindManagerPath, kLogindManagerInterface,
                        "PrepareForSleep", this, SLOT(onPrepareForSleep(bool)));
}

void LogindSleepWatcher::onPrepareForSleep(bool start) {
    if (!start && FOnResume)
        FOnResume();
}

}  // namespace varolan
