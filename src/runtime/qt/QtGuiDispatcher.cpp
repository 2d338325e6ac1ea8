#include "runtime/qt/QtGuiDispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace varolan {

QtGuiDispatcher::QtGuiDispatcher() = default;

bool QtGuiDispatcher::IsGuiThread() const {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void QtGuiDispatcher::Post(std::function<void()> f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

void QtGuiDispatcher::ProcessEventsFor(int maxWaitMs) {
    // A nested loop sleeps until an event comes and handles it (timers, posted work) until the
    // time is up, without spinning.
    QEventLoop loop;
    QTimer::singleShot(maxWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace varolan
