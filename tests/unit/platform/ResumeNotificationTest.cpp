// The computer's wake-up as the platform services deliver it: logind's PrepareForSleep(false),
// sent on a private dbus-daemon that the code finds as its system bus through
// DBUS_SYSTEM_BUS_ADDRESS, by a connection owning logind's name. The address is read when the
// process first asks for the system bus, so this test needs a process of its own (as CTest runs
// every test).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "platform/LinuxPlatformServices.h"
#include "support/CoreApplication.h"
#include "support/PrivateBus.h"
#include "support/SanitizerSlowdown.h"

namespace varolan {
namespace resume_notification {

using namespace std::chrono_literals;
using test::PumpUntil;

// What a handler saw: its calls, and whether one ran off the GUI thread.
struct Calls {
    int count = 0;
    bool offGuiThread = false;
    std::function<void()> handler() {
        return [this] {
            ++count;
            if (QThread::currentThread() != test::TestApplication().thread())
                offGuiThread = true;
        };
    }
};

class ResumeNotification : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApplication();
        ASSERT_FALSE(FBus.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", FBus.address().toUtf8().constData(), 1), 0);
        logind = Connect("logind");
        impostor = Connect("impostor");
        ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    }
    void TearDown() override {
        for (const QString& name : FNames)
            QDBusConnection::disconnectFromBus(name);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    QDBusConnection Connect(const QString& role) {
        FNames.push_back(role);
        QDBusConnection bus = QDBusConnection::connectToBus(FBus.address(), role);
        EXPECT_TRUE(bus.isConnected()) << role.toStdString();
        return bus;
    }

    // Sends PrepareForSleep(start) as logind's Manager, then asks the bus something: once that
    // is answered the bus has passed the signal on, so anything sent later arrives after it.
    static void Emit(QDBusConnection& from, bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        signal.setArguments({start});
        ASSERT_TRUE(from.send(signal));
        QDBusMessage reply = from.call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    }

    test::PrivateBus FBus;
    std::vector<QString> FNames;
    QDBusConnection logind{QString()};
    QDBusConnection impostor{QString()};
};

// Each case is followed by logind's wake-up: once that has arrived, so has the case's own
// signal, and the calls are exactly the case's and that last one.
TEST_F(ResumeNotification, OnlyLogindsWakeUpReachesTheHandler) {
    LinuxPlatformServices platform;
    Calls calls;
    platform.RegisterResumeNotification(calls.handler());
    enum Sender { Logind, Impostor };
    const struct {
        const char* name;
        Sender from;
        bool start;
        int calls;
    } cases[] = {
        {"going to sleep", Logind, true, 0},
        {"woken", Logind, false, 1},
        {"a wake-up sent by another process", Impostor, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.count = 0;
        Emit(c.from == Logind ? logind : impostor, c.start);
        Emit(logind, false);
        PumpUntil([&] { return calls.count >= c.calls + 1; });
        // Whatever else was on its way has been delivered before the last wake-up.
        QCoreApplication::processEvents();
        EXPECT_EQ(calls.count, c.calls + 1);
    }
    EXPECT_FALSE(calls.offGuiThread);

    // Unregistered, the handler hears nothing more; a new registration gets the next wake-up.
    platform.UnregisterResumeNotification();
    Calls later;
    platform.RegisterResumeNotification(later.handler());
    calls.count = 0;
    Emit(logind, false);
    ASSERT_TRUE(PumpUntil([&] { return later.count == 1; }));
    EXPECT_EQ(calls.count, 0);
}

}  // namespace resume_notification
}  // namespace varolan
