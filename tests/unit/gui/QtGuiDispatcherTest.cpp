// The Qt hand-off: posted work runs on the GUI thread, and the GUI thread waiting for a lock a
// worker holds keeps handling events, so the worker's request to the GUI thread is served.
#include <gtest/gtest.h>

#include "unit/gui/QtTestApplication.h"

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <future>
#include <thread>

#include "runtime/qt/QtGuiDispatcher.h"

namespace varolan {
namespace {

using test::Application;

TEST(QtGuiDispatcher, KnowsTheGuiThreadAndRunsPostedWorkThere) {
    Application();
    QtGuiDispatcher gui;
    EXPECT_TRUE(gui.IsGuiThread());
    std::promise<bool> workerSees;
    std::thread worker([&] {
        workerSees.set_value(gui.IsGuiThread());
        gui.Post([] { QCoreApplication::instance()->setProperty("ran", true); });
    });
    worker.join();
    EXPECT_FALSE(workerSees.get_future().get());
    EXPECT_FALSE(QCoreApplication::instance()->property("ran").toBool());
    gui.ProcessEventsFor(50);
    EXPECT_TRUE(QCoreApplication::instance()->property("ran").toBool());
}

TEST(QtGuiDispatcher, TheGuiThreadServesAWorkerWhileWaitingForItsLock) {
    Application();
    QtGuiDispatcher gui;
    ProcessLock lock;
    std::atomic<bool> served{false};
    std::promise<void> holding;
    std::thread worker([&] {
        std::lock_guard<ProcessLock> hold(lock);
        holding.set_value();
        // Like a worker waiting for its retry dialog: it keeps the lock until the GUI thread
        // has run its work.
        std::promise<void> done;
        gui.Post([&] {
            served = true;
            done.set_value();
        });
        done.get_future().wait();
    });
    holding.get_future().wait();
    auto taken = LockProcessingEvents(lock, &gui);  // would deadlock if it simply blocked
    EXPECT_TRUE(taken.owns_lock());
    EXPECT_TRUE(served.load());
    taken.unlock();
    worker.join();
}

TEST(QtGuiDispatcher, TimersRunWhileTheGuiThreadWaitsForALock) {
    Application();
    QtGuiDispatcher gui;
    ProcessLock lock;
    std::promise<void> holding;
    std::promise<void> release;
    std::thread worker([&] {
        std::lock_guard<ProcessLock> hold(lock);
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    bool fired = false;
    // A GUI timer releases the worker: the wait below only ends if timers keep running.
    QTimer::singleShot(0, QCoreApplication::instance(), [&] {
        fired = true;
        release.set_value();
    });
    auto taken = LockProcessingEvents(lock, &gui);
    EXPECT_TRUE(fired);
    taken.unlock();
    worker.join();
}

}  // namespace
}  // namespace varolan
