#pragma once
// The computer waking from sleep, as logind announces it: PrepareForSleep(false) on its Manager
// object, sent by the owner of logind's name. The going-to-sleep half (true) means nothing here:
// the agent has no work to put away before a suspend, only things to look at again after it.
// Without a bus (no system bus in CI or a container) nothing happens, silently.
#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace varolan {

class LogindSleepWatcher : public QObject {
    Q_OBJECT
  public:
    // Made on the GUI thread; onResume runs there.
    LogindSleepWatcher(std::function<void()> onResume, const QDBusConnection& bus);
    ~LogindSleepWatcher() override;
    LogindSleepWatcher(const LogindSleepWatcher&) = delete;
    LogindSleepWatcher& operator=(const LogindSleepWatcher&) = delete;

    bool watching() const { return FWatching; }

  private slots:
    void onPrepareForSleep(bool start);

  private:
    std::function<void()> FOnResume;
    QDBusConnection FBus;
    bool FWatching = false;
};

}  // namespace varolan
