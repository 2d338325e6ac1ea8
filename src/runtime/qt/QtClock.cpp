#include "runtime/qt/QtClock.h"

#include <QThread>
#include <QTimer>
#include <QtGlobal>
#include <exception>

namespace varolan {

namespace {

class QtTimer : public Timer {
  public:
    QtTimer(int intervalMs, bool enabled, std::function<void()> onTimer)
        : FOnTimer(std::move(onTimer)) {
        FTimer.setInterval(intervalMs);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            // No exception may cross into the event loop.
            try {
                FOnTimer();
            } catch (const std::exception& e) {
                qWarning("timer handler failed: %s", e.what());
            }
        });
        if (enabled)
            FTimer.start();
    }
    void setEnabled(bool enabled) override {
        if (QThread::currentThread() != FTimer.thread()) {
            // Handed to the timer's thread; dropped with the timer if it goes first.
            QMetaObject::invokeMethod(
                &FTimer, [this, enabled] { setEnabled(enabled); }, Qt::QueuedConnection);
            return;
        }
        if (enabled && !FTimer.isActive()) {
            FTimer.start();
        } else if (!enabled) {
            FTimer.stop();
        }
    }
    bool enabled() const override { return FTimer.isActive(); }
    void setInterval(int milliseconds) override {
        // An active QTimer restarts with the new interval, as a toolkit timer does.
        FTimer.setInterval(milliseconds);
    }
    int interval() const override { return FTimer.interval(); }

  private:
    QTimer FTimer;
    std::function<void()> FOnTimer;
};

}  // namespace

TDateTime QtClock::Now() {
    return SystemNow();
}

std::unique_ptr<Timer> QtClock::CreateTimer(int intervalMs, bool enabled,
                                            std::function<void()> onTimer) {
    return std::make_unique<QtTimer>(intervalMs, enabled, std::move(onTimer));
}

void QtClock::Sleep(int milliseconds) {
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

}  // namespace varolan
