// The session's ways of ending the agent, each delivered on the GUI thread as one callback: the
// termination signals through the self-pipe, and logind's shut-down and session removal, sent on
// a private dbus-daemon by a connection that owns logind's name (and by one that does not).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ExitRequests.h"
#include "support/CoreApplication.h"
#include "support/PrivateBus.h"
#include "support/SanitizerSlowdown.h"

namespace varolan {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;

// What the callback saw: each reason, and whether it ran on the GUI thread.
struct Calls {
    std::vector<std::string> why;
    bool offGuiThread = false;
    ExitRequests::Handler handler() {
        return [this](const std::string& reason) {
            why.push_back(reason);
            if (QThread::currentThread() != test::TestApplication().thread())
                offGuiThread = true;
        };
    }
};

// A connection to nothing: what the agent has without a system bus.
QDBusConnection NoBus() {
    return QDBusConnection("no-bus");
}

struct sigaction Disposition(int signo) {
    struct sigaction current = {};
    sigaction(signo, nullptr, &current);
    return current;
}

volatile sig_atomic_t gRecorded = 0;
void RecordSignal(int signo) {
    gRecorded = signo;
}

// Sets a disposition for the length of a scope and puts the one found back after it.
class ScopedDisposition {
  public:
    ScopedDisposition(int signo, void (*handler)(int)) : FSignal(signo) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, &FSaved);
    }
    ~ScopedDisposition() { sigaction(FSignal, &FSaved, nullptr); }

  private:
    int FSignal;
    struct sigaction FSaved = {};
};

class ExitSignals : public ::testing::Test {
  protected:
    void SetUp() override { test::TestApplication(); }
};

TEST_F(ExitSignals, EachSignalReachesTheCallbackOnTheGuiThread) {
    const struct {
        int signo;
        const char* why;
    } cases[] = {
        {SIGTERM, "SIGTERM received."},
        {SIGINT, "SIGINT received."},
        {SIGHUP, "SIGHUP received."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Calls calls;
        ExitRequests requests(calls.handler(), NoBus(), QString());
        ASSERT_TRUE(requests.ownsSignals());
        raise(c.signo);
        // The handler only wrote to the pipe; the callback waits for the event loop.
        EXPECT_TRUE(calls.why.empty());
        ASSERT_TRUE(PumpUntil([&] { return calls.why.size() == 1; }));
        // A second delivery is a second request: the owner's exit decides what it means.
        raise(c.signo);
        ASSERT_TRUE(PumpUntil([&] { return calls.why.size() == 2; }));
        EXPECT_EQ(calls.why, std::vector<std::string>(2, c.why));
        EXPECT_FALSE(calls.offGuiThread);
    }
}

// The disposition found at construction comes back with the destructor: a handler of the
// program's own, or "ignore" (a SIGHUP ignored by nohup). SIGPIPE is never touched.
TEST_F(ExitSignals, TheDestructorRestoresThePreviousDispositions) {
    const struct sigaction pipeBefore = Disposition(SIGPIPE);
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        for (void (*previous)(int) : {RecordSignal, SIG_IGN}) {
            SCOPED_TRACE(std::string(strsignal(signo)) +
                         (previous == SIG_IGN ? ", ignored before" : ", handled before"));
            ScopedDisposition before(signo, previous);
            gRecorded = 0;
            Calls calls;
            {
                ExitRequests requests(calls.handler());
                EXPECT_NE(Disposition(signo).sa_handler, previous);
                EXPECT_EQ(Disposition(SIGPIPE).sa_handler, pipeBefore.sa_handler);
                raise(signo);
                ASSERT_TRUE(PumpUntil([&] { return calls.why.size() == 1; }));
                EXPECT_EQ(gRecorded, 0);
            }
            const struct sigaction after = Disposition(signo);
            EXPECT_EQ(after.sa_handler, previous);
            EXPECT_EQ(after.sa_flags & SA_RESTART, 0);
            raise(signo);
            EXPECT_EQ(gRecorded, previous == SIG_IGN ? 0 : signo);
            EXPECT_EQ(calls.why.size(), 1u);
        }
    }
    EXPECT_EQ(Disposition(SIGPIPE).sa_handler, pipeBefore.sa_handler);
}

// More signals than the pipe holds, with no event processed in between: the handler never
// waits on the full pipe, the surplus is dropped, and the pipe works on afterwards.
TEST_F(ExitSignals, AFloodNeverBlocksTheHandler) {
    Calls calls;
    ExitRequests requests(calls.handler(), NoBus(), QString());
    const int kRaised = 70000;  // above the 64 KiB a pipe holds by default
    // A handler stuck in write() ends the test here instead of hanging it.
    alarm(30 * test::kSanitizerSlowdown);
    for (int i = 0; i < kRaised; ++i)
        raise(SIGTERM);
    alarm(0);
    ASSERT_TRUE(PumpUntil([&] { return !calls.why.empty(); }));
    raise(SIGINT);
    ASSERT_TRUE(PumpUntil([&] { return calls.why.back() == "SIGINT received."; }));
    const size_t terms = calls.why.size() - 1;
    EXPECT_GE(terms, 1u);
    EXPECT_LE(terms, static_cast<size_t>(kRaised));
    EXPECT_EQ(std::count(calls.why.begin(), calls.why.end(), "SIGTERM received."),
              static_cast<long>(terms));
    EXPECT_FALSE(calls.offGuiThread);
}

// One owner of the signals per process: a second object made meanwhile neither takes them nor,
// when it goes, takes them from the first; once the first is gone the next one owns them.
TEST_F(ExitSignals, TheFirstLivingObjectOwnsTheSignals) {
    Calls first, second, third;
    auto owner = std::make_unique<ExitRequests>(first.handler(), NoBus(), QString());
    const auto ours = Disposition(SIGTERM).sa_handler;
    {
        ExitRequests another(second.handler(), NoBus(), QString());
        EXPECT_TRUE(owner->ownsSignals());
        EXPECT_FALSE(another.ownsSignals());
    }
    EXPECT_EQ(Disposition(SIGTERM).sa_handler, ours);
    raise(SIGTERM);
    ASSERT_TRUE(PumpUntil([&] { return first.why.size() == 1; }));
    EXPECT_TRUE(second.why.empty());

    owner.reset();
    ExitRequests next(third.handler(), NoBus(), QString());
    EXPECT_TRUE(next.ownsSignals());
    raise(SIGHUP);
    ASSERT_TRUE(PumpUntil([&] { return third.why.size() == 1; }));
    EXPECT_EQ(third.why[0], "SIGHUP received.");
    EXPECT_EQ(first.why.size(), 1u);
}

// The exit that a request begins may end the object (the owner tears down what it made): the
// requests still in the pipe go with it.
TEST_F(ExitSignals, TheCallbackMayEndTheObject) {
    const struct sigaction before = Disposition(SIGTERM);
    std::unique_ptr<ExitRequests> requests;
    int called = 0;
    requests = std::make_unique<ExitRequests>(
        [&](const std::string&) {
            ++called;
            requests.reset();
        },
        NoBus(), QString());
    for (int i = 0; i < 3; ++i)
        raise(SIGTERM);
    ASSERT_TRUE(PumpUntil([&] { return requests == nullptr; }));
    EXPECT_EQ(called, 1);
    // Its handler went with it.
    EXPECT_EQ(Disposition(SIGTERM).sa_handler, before.sa_handler);
}

const QString kOwnSession = "/org/freedesktop/login1/session/_32";
const QString kOtherSession = "/org/freedesktop/login1/session/_37";
const QString kShuttingDown = "The system is shutting down.";

class LogindSignals : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApplication();
        ASSERT_FALSE(FBus.address().isEmpty()) << "dbus-daemon did not start";
        logind = Connect("logind");
        impostor = Connect("impostor");
        receiver = Connect("receiver");
        ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    }
    void TearDown() override {
        for (const QString& name : FNames)
            QDBusConnection::disconnectFromBus(name);
    }

    QDBusConnection Connect(const QString& role) {
        // Unique per test: a name is only free again once every copy of its connection is gone.
        static int count = 0;
        const QString name = role + QString::number(++count);
        FNames.push_back(name);
        QDBusConnection bus = QDBusConnection::connectToBus(FBus.address(), name);
        EXPECT_TRUE(bus.isConnected()) << role.toStdString();
        return bus;
    }

    // Sends one of logind's Manager signals, then asks the bus something: once that is
    // answered, the bus has passed the signal on, so anything sent later arrives after it.
    static void Emit(QDBusConnection& from, const QString& member, const QVariantList& args) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", member);
        signal.setArguments(args);
        ASSERT_TRUE(from.send(signal));
        QDBusMessage reply = from.call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    }

    test::PrivateBus FBus;
    std::vector<QString> FNames;
    QDBusConnection logind{QString()};
    QDBusConnection impostor{QString()};
    QDBusConnection receiver{QString()};
};

// Each case is followed by logind announcing a shut-down: once that has arrived, so has the case's
// own signal, and the calls are exactly the case's and that last one.
TEST_F(LogindSignals, OnlyLogindsShutDownAndTheRemovalOfThisSessionAreRequests) {
    const QVariant own = QVariant::fromValue(QDBusObjectPath(kOwnSession));
    const QVariant other = QVariant::fromValue(QDBusObjectPath(kOtherSession));
    enum Sender { Logind, Impostor };
    const struct {
        const char* name;
        Sender from;
        const char* member;
        QVariantList args;
        std::vector<std::string> why;
    } cases[] = {
        {"shut-down begins", Logind, "PrepareForShutdown", {true}, {kShuttingDown.toStdString()}},
        {"shut-down cancelled", Logind, "PrepareForShutdown", {false}, {}},
        {"this session removed",
         Logind,
         "SessionRemoved",
         {QString("2"), own},
         {"The login session has ended."}},
        {"another session removed", Logind, "SessionRemoved", {QString("7"), other}, {}},
        {"shut-down from another process", Impostor, "PrepareForShutdown", {true}, {}},
        {"this session's removal from another process",
         Impostor,
         "SessionRemoved",
         {QString("2"), own},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        ExitRequests requests(calls.handler(), receiver, kOwnSession);
        Emit(c.from == Logind ? logind : impostor, c.member, c.args);
        Emit(logind, "PrepareForShutdown", {true});
        std::vector<std::string> expected = c.why;
        expected.push_back(kShuttingDown.toStdString());
        PumpUntil([&] { return calls.why.size() >= expected.size(); });
        EXPECT_EQ(calls.why, expected);
        EXPECT_FALSE(calls.offGuiThread);
    }
}

// Without a session of its own (none found) the object still hears the shut-down, and a
// session's removal means nothing to it.
TEST_F(LogindSignals, WithoutASessionOnlyTheShutDownCounts) {
    Calls calls;
    ExitRequests requests(calls.handler(), receiver, QString());
    Emit(logind, "SessionRemoved",
         {QString("2"), QVariant::fromValue(QDBusObjectPath(kOwnSession))});
    Emit(logind, "PrepareForShutdown", {true});
    PumpUntil([&] { return !calls.why.empty(); });
    EXPECT_EQ(calls.why, std::vector<std::string>{kShuttingDown.toStdString()});
}

}  // namespace
}  // namespace varolan
