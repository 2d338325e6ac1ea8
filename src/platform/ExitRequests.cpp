#include "platform/ExitRequests.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDBusObjectPath>
#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "platform/LogindSessionLookup.h"

namespace varolan {

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";

// What the handler reads, on whichever thread the signal lands: lock-free atomics only.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> gWriteEnd{-1};
// Handlers running now; the owner waits for them before it closes the write end.
std::atomic<int> gInHandler{0};
std::atomic<ExitRequests*> gSignalOwner{nullptr};

// Async-signal-safe: one write of the signal number, errno kept for the interrupted code. A full
// pipe drops the byte; the requests already in it are enough.
void OnExitSignal(int signo) {
    const int savedErrno = errno;
    gInHandler.fetch_add(1);
    const int fd = gWriteEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    gInHandler.fetch_sub(1);
    errno = savedErrno;
}

std::string SignalText(int signo) {
    switch (signo) {
        case SIGTERM:
            return "SIGTERM received.";
        case SIGINT:
            return "SIGINT received.";
        case SIGHUP:
            return "SIGHUP received.";
        default:
            return "Signal " + std::to_string(signo) + " received.";
    }
}

QString WatchedSessionOnSystemBus() {
    std::optional<std::string> watched = FindWatchedSessionOnBus(QDBusConnection::systemBus());
    return QString::fromStdString(watched.value_or(std::string()));
}

}  // namespace

ExitRequests::ExitRequests(Handler onExit)
    : ExitRequests(std::move(onExit), QDBusConnection::systemBus(), WatchedSessionOnSystemBus()) {}

ExitRequests::ExitRequests(Handler onExit, const QDBusConnection& bus, const QString& sessionPath)
    : FOnExit(std::move(onExit)), FBus(bus), FSessionPath(sessionPath) {
    TakeSignals();
    if (!FBus.isConnected())
        return;
    // Matching the sender's name: on the system bus any local process may send a signal with
    // logind's path and interface, but only logind owns its name.
    FWatchingBus = FBus.connect(kLogindService, kManagerPath, kManagerInterface,
                                "PrepareForShutdown", this, SLOT(onPrepareForShutdown(bool)));
    if (!FSessionPath.isEmpty())
        FBus.connect(kLogindService, kManagerPath, kManagerInterface, "SessionRemoved", this,
                     SLOT(onSessionRemoved(QString, QDBusObjectPath)));
}

ExitRequests::~ExitRequests() {
    if (FWatchingBus) {
        FBus.disconnect(kLogindService, kManagerPath, kManagerInterface, "PrepareForShutdown", this,
                        SLOT(onPrepareForShutdown(bool)));
        if (!FSessionPath.isEmpty())
            FBus.disconnect(kLogindService, kManagerPath, kManagerInterface, "SessionRemoved", this,
                            SLOT(onSessionRemoved(QString, QDBusObjectPath)));
    }
    ReleaseSignals();
}

void ExitRequests::TakeSignals() {
    ExitRequests* none = nullptr;
    if (!gSignalOwner.compare_exchange_strong(none, this))
        return;  // the first one keeps them
    if (pipe2(FPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        FPipe[0] = FPipe[1] = -1;
        gSignalOwner = nullptr;
        return;
    }
    gWriteEnd = FPipe[1];
    FNotifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &ExitRequests::DrainSignals);
    struct sigaction action = {};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kExitSignals); ++i)
        sigaction(kExitSignals[i], &action, &FPrevious[i]);
}

void ExitRequests::ReleaseSignals() {
    if (FPipe[0] < 0)
        return;
    for (size_t i = 0; i < std::size(kExitSignals); ++i)
        sigaction(kExitSignals[i], &FPrevious[i], nullptr);
    gWriteEnd = -1;
    // A handler on another thread may have read the write end just before; it is one write.
    while (gInHandler.load() != 0)
        std::this_thread::yield();
    delete FNotifier;
    FNotifier = nullptr;
    close(FPipe[0]);
    close(FPipe[1]);
    FPipe[0] = FPipe[1] = -1;
    gSignalOwner = nullptr;
}

void ExitRequests::DrainSignals() {
    std::vector<int> received;
    unsigned char bytes[256];
    // Bounded, so that a storm of signals cannot hold the GUI thread here; what is left wakes the
    // notifier again.
    for (int reads = 0; reads < 256; ++reads) {
        const ssize_t n = read(FPipe[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // empty
        received.insert(received.end(), bytes, bytes + n);
    }
    QPointer<ExitRequests> alive(this);
    for (int signo : received) {
        if (!alive)
            return;
        Report(SignalText(signo));
    }
}

void ExitRequests::Report(const std::string& why) {
    // A copy: the exit it begins may end this object.
    Handler onExit = FOnExit;
    if (onExit)
        onExit(why);
}

void ExitRequests::onPrepareForShutdown(bool start) {
    // false is sent when a shut-down was cancelled.
    if (start)
        Report("The system is shutting down.");
}

void ExitRequests::onSessionRemoved(const QString&, const QDBusObjectPath& path) {
    if (path.path() == FSessionPath)
        Report("The login session has ended.");
}

}  // namespace varolan
