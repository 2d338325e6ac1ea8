#pragma once
// The ways the session asks this process to end, delivered on the GUI thread as one callback:
// SIGTERM (systemd at shut-down, logind at logout with KillUserProcesses), SIGINT, SIGHUP (the
// terminal or the session going away), logind's PrepareForShutdown(true), and the removal of the
// session this process runs in. The owner treats every one as the menu's Exit; a request can come
// again (a second signal), so the owner's exit must be idempotent.
#include <signal.h>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QDBusObjectPath;
class QSocketNotifier;

namespace varolan {

class ExitRequests : public QObject {
    Q_OBJECT
  public:
    // why: a short English sentence for the status log ("SIGTERM received.", "The system is
    // shutting down.", "The login session has ended.").
    using Handler = std::function<void(const std::string& why)>;

    // Made on the GUI thread. Watches the signals and the logind on the system bus, for the
    // session LogindSessionWatcher watches; without a system bus (CI, containers), the signals
    // only.
    explicit ExitRequests(Handler onExit);
    // Watches logind's signals on bus, sent by the owner of its well-known name; sessionPath is
    // the object path of the session whose removal is an exit request (empty: none).
    ExitRequests(Handler onExit, const QDBusConnection& bus, const QString& sessionPath);
    // Restores the signal dispositions found at construction and closes the pipe.
    ~ExitRequests() override;
    ExitRequests(const ExitRequests&) = delete;
    ExitRequests& operator=(const ExitRequests&) = delete;

    // The signals have one owner per process: the first living ExitRequests. A second one made
    // while it lives watches logind only and leaves the first's handlers alone.
    bool ownsSignals() const { return FPipe[0] >= 0; }

  private slots:
    void onPrepareForShutdown(bool start);
    void onSessionRemoved(const QString& id, const QDBusObjectPath& path);

  private:
    void TakeSignals();
    void ReleaseSignals();
    void DrainSignals();
    void Report(const std::string& why);

    Handler FOnExit;
    QDBusConnection FBus;
    QString FSessionPath;
    bool FWatchingBus = false;
    int FPipe[2] = {-1, -1};
    QSocketNotifier* FNotifier = nullptr;
    struct sigaction FPrevious[3] = {};
};

}  // namespace varolan
