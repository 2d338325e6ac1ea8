// The built agent through a sleep of the computer: a logind of the test's own on a private
// dbus-daemon, handed to the agent as its system bus, announces the sleep and the wake-up while
// the service simulator ends the card's session, or while the card in the vpcd reader is
// swapped for another. Observed through the recording browser (where each address leads), the
// simulator's sessions and the window's texts.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/service/ServiceSim.h"
#include "support/CoreApplication.h"
#include "support/Polling.h"
#include "support/PrivateBus.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/ReaderWait.h"
#include "support/sim/RealStackAgent.h"

using namespace varolan;
using namespace std::chrono;

using test::ReadFile;
using test::WaitFor;

namespace agent_resume {

constexpr const char* kSecondSerial = "B987654321";

class AgentResume : public test::RealStackAgentTest {
  protected:
    void SetUp() override {
        RealStackAgentTest::SetUp();
        if (HasFatalFailure())
            return;
        test::TestApplication();
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        logind = QDBusConnection::connectToBus(bus.address(), "logind");
        ASSERT_TRUE(logind.isConnected());
        ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
        const std::string image = dir.path() + "/second.img";
        ASSERT_EQ(sim::test::MakeCardImage(image, {"--size", "16K", "--serial", kSecondSerial},
                                           dir.path() + "/second-new.log"),
                  0);
        secondDir = std::make_unique<sim::test::TempDir>();
        second = std::make_unique<sim::test::CardSimProcess>(secondDir->path(), image,
                                                             std::vector<std::string>{"--pulled"});
        ASSERT_TRUE(second->running());
    }
    void TearDown() override {
        agent.Stop();
        if (second) {
            sim::test::PullAndWait(*second, kReader);
            second->stop();
        }
        QDBusConnection::disconnectFromBus("logind");
        RealStackAgentTest::TearDown();
    }

    // logind's PrepareForSleep(start), passed on by the bus before this returns.
    void Sleep(bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        signal.setArguments({start});
        ASSERT_TRUE(logind.send(signal));
        QDBusMessage reply = logind.call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    }

    bool Traced(const std::string& line) const {
        const auto lines = test::FileLines(trace);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    size_t LaunchCount() const { return test::FileLines(launched).size(); }
    // Where the browser's last address leads: the web application's address with a SID.
    std::string LastLaunchTarget() const {
        const std::vector<std::string> got = test::FileLines(launched);
        if (got.empty())
            return {};
        const size_t pathAt = got.back().find('/', std::string("http://").size());
        if (pathAt == std::string::npos)
            return {};
        httplib::Client local(got.back().substr(0, pathAt));
        auto redirect = local.Get(got.back().substr(pathAt));
        return redirect ? redirect->get_header_value("Location") : std::string();
    }
    // The session whose page the browser's last address opens ("" when it opens none).
    std::string LaunchedSession() const {
        const std::string prefix = service->HttpsURL() + "/index/?SID=";
        const std::string target = LastLaunchTarget();
        return target.rfind(prefix, 0) == 0 ? target.substr(prefix.size()) : std::string();
    }
    // The card a session was opened for.
    std::string CardOf(const std::string& sid) const {
        auto record = service->State().FindSession(sid);
        return record ? record->cardSN : std::string();
    }
    std::vector<sim::SessionRecord> Sessions() const { return service->State().Sessions(); }

    test::PrivateBus bus;
    QDBusConnection logind{QString()};
    std::unique_ptr<sim::test::TempDir> secondDir;
    std::unique_ptr<sim::test::CardSimProcess> second;
};

TEST_F(AgentResume, AnEndedSessionIsRenewedAndASwappedCardGetsItsOwnAfterTheWakeUp) {
    StartAgent(
        {"QT_QPA_PLATFORM=offscreen", "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address().toStdString()});
    ASSERT_TRUE(
        WaitFor([&] { return Traced(std::string("status|Connected to: ") + kReader); }, 30s))
        << ReadFile(trace) << ReadFile(agentLog) << "agent's exit status: " << agent.WaitExit(0ms);
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(WaitFor([&] { return LaunchCount() == 1; }, 60s))
        << ReadFile(trace) << ReadFile(agentLog);
    ASSERT_EQ(Sessions().size(), 1u);
    const std::string first = LaunchedSession();
    ASSERT_EQ(first, Sessions()[0].sessionID);

    // The service ends the session while the computer sleeps: after the wake-up the same card
    // gets a new session and its page.
    Sleep(true);
    service->State().InvalidateSession(first);
    Sleep(false);
    ASSERT_TRUE(WaitFor([&] { return LaunchCount() == 2; }, 60s))
        << ReadFile(trace) << ReadFile(agentLog);
    EXPECT_EQ(Sessions().size(), 2u);
    const std::string renewed = LaunchedSession();
    EXPECT_NE(renewed, first);
    EXPECT_EQ(CardOf(renewed), kSerial);
    EXPECT_TRUE(Traced("status|The card session ended during sleep.")) << ReadFile(trace);

    // Another card put in while the computer sleeps: its own session and page.
    Sleep(true);
    ASSERT_EQ(card->control("pull"), "OK");
    ASSERT_EQ(second->control("push"), "OK");
    Sleep(false);
    ASSERT_TRUE(WaitFor([&] { return LaunchCount() == 3; }, 60s))
        << ReadFile(trace) << ReadFile(agentLog);
    EXPECT_EQ(Sessions().size(), 3u);
    EXPECT_EQ(CardOf(LaunchedSession()), kSecondSerial);
    // Settled: no further session comes for either card.
    std::this_thread::sleep_for(seconds(3));
    EXPECT_EQ(Sessions().size(), 3u);
}

}  // namespace agent_resume
