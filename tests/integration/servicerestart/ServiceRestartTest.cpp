// pcscd going away and coming back under a running agent, on the real stack: idle without a
// reader, watching an empty reader, and with a card session open (also with the card swapped
// while the service was away). Each ends with a card session for the card that is in and the
// cards' bytes as they were; the time from the service's return to that session is printed as a
// figure.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "sim/service/CardSideState.h"
#include "sim/service/ServiceSim.h"
#include "support/Figures.h"
#include "support/Polling.h"
#include "support/PrivatePcscd.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/RealStackAgent.h"

using namespace varolan;
using namespace std::chrono;

using test::ReadFile;
using test::WaitFor;

namespace {

// vpcd's reader of this test's own pcscd listens here (the shared pcscd's is on 35963): below
// the kernel's ephemeral ports (32768 and up), which other tests' connections take at random.
constexpr int kPrivateVpcdPort = 31403;
constexpr const char* kSecondSerial = "B987654321";

class ServiceRestart : public test::RealStackAgentTest {
  protected:
    ServiceRestart() { vpcdPort = kPrivateVpcdPort; }

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a smart card service in a private mount namespace";
        service_ = std::make_unique<test::PrivatePcscd>(true);
        ASSERT_TRUE(service_->ok());
        agentPrefix = service_->Enter();
        RealStackAgentTest::SetUp();
    }
    void TearDown() override {
        if (second) {
            second->control("pull");
            second->stop();
        }
        RealStackAgentTest::TearDown();
        service_.reset();
    }

    // pcscd of this namespace, with the vpcd reader or without any.
    void StartService(bool withReader) {
        ASSERT_TRUE(service_->UseVpcdPort(withReader ? kPrivateVpcdPort : 0));
        ASSERT_TRUE(service_->StartDaemon(dir.path() + "/pcscd.log"));
    }

    int Count(const std::string& line) const {
        const auto lines = test::FileLines(trace);
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    bool WaitForTrace(const std::string& line, int count = 1, seconds timeout = 30s) const {
        return WaitFor([&] { return Count(line) >= count; }, timeout);
    }
    size_t Sessions() const { return service->State().Sessions().size(); }
    // The simulator lists sessions by their ID, not in the order they were opened.
    sim::SessionRecord OnlySession() const {
        const auto sessions = service->State().Sessions();
        return sessions.size() == 1 ? sessions.front() : sim::SessionRecord{};
    }
    sim::SessionRecord SessionOtherThan(const std::string& sessionID) const {
        for (const sim::SessionRecord& session : service->State().Sessions())
            if (session.sessionID != sessionID)
                return session;
        return {};
    }
    bool WaitForSessions(size_t n, seconds timeout = 60s) const {
        return WaitFor([&] { return Sessions() >= n; }, timeout);
    }
    // The card's bytes, zone by zone, through the card process itself.
    static std::string Bytes(const sim::test::CardSimProcess& process) {
        std::string all;
        for (int zone = 0; zone < 4; ++zone)
            all += process.control("read-zone " + std::to_string(zone) + " 0 1024") + "\n";
        return all;
    }
    std::string Diagnostics() const {
        return "\n--- trace\n" + ReadFile(trace) + "\n--- agent\n" + ReadFile(agentLog) +
               "\n--- pcscd\n" + ReadFile(dir.path() + "/pcscd.log");
    }

    const std::string kConnected = std::string("status|Connected to: ") + kReader;
    const std::string kWaitingForService = "status|Waiting for smart card subsystem...";
    test::Figures figures{"servicerestart"};
    std::unique_ptr<test::PrivatePcscd> service_;
    sim::test::TempDir secondDir;
    std::unique_ptr<sim::test::CardSimProcess> second;
};

TEST_F(ServiceRestart, IdleWithoutAReaderTheReaderIsFoundWhenTheServiceComesBackWithIt) {
    StartService(false);
    StartAgent();
    ASSERT_TRUE(WaitForTrace("short|No card reader")) << Diagnostics();
    ASSERT_EQ(card->control("push"), "OK");
    service_->KillDaemon(SIGTERM);
    ASSERT_TRUE(WaitForTrace(kWaitingForService, 1, 10s)) << Diagnostics();
    const auto back = steady_clock::now();
    StartService(true);
    ASSERT_TRUE(WaitForTrace(kConnected, 1, 20s)) << Diagnostics();
    const double opened = test::MsSince(back);
    ASSERT_TRUE(WaitForSessions(1)) << Diagnostics();
    const double session = test::MsSince(back);
    EXPECT_EQ(OnlySession().cardSN, kSerial);
    std::printf("pcscd back with a reader -> reader opened: %.0f ms, card session: %.0f ms\n",
                opened, session);
}

TEST_F(ServiceRestart, WatchingAnEmptyReaderTheAgentWatchesItAgainAfterACrash) {
    StartService(true);
    StartAgent();
    ASSERT_TRUE(WaitForTrace(kConnected)) << Diagnostics();
    service_->KillDaemon(SIGKILL);  // a crash: the socket file stays behind
    ASSERT_TRUE(WaitForTrace(kWaitingForService, 1, 10s)) << Diagnostics();
    const auto back = steady_clock::now();
    StartService(true);
    ASSERT_TRUE(WaitForTrace(kConnected, 2, 20s)) << Diagnostics();
    const double watched = test::MsSince(back);
    figures.Record("pcscd_crash_back_to_reader_watched_ms", watched);
    std::printf("pcscd back -> empty reader watched again: %.0f ms\n", watched);
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(WaitForSessions(1)) << Diagnostics();
    EXPECT_EQ(OnlySession().cardSN, kSerial);
}

TEST_F(ServiceRestart, ACardSessionEndsWithTheServiceAndANewOneOpensWhenItIsBack) {
    // An external server hears of the card's authentication and of its removal ("2").
    sim::CardRecord record;
    record.auth = "1";
    service->State().SetCard(kSerial, record);
    sim::ExternalServerEntry external;
    external.url = service->HttpsURL("localhost", "/ext1");
    external.externalID = "EXT-1";
    external.assocID = "ASSOC-1";
    service->State().CardSide().SetExternalServers(kSerial, {external});

    StartService(true);
    StartAgent();
    ASSERT_TRUE(WaitForTrace(kConnected)) << Diagnostics();
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(WaitForSessions(1)) << Diagnostics();
    ASSERT_TRUE(WaitFor([&] { return test::FileLines(launched).size() == 1; }, 30s));
    const std::string first = OnlySession().sessionID;
    ASSERT_FALSE(first.empty());
    const std::string bytesBefore = Bytes(*card);

    service_->KillDaemon(SIGTERM);
    // At once, while the service is away: the session ends as a pull ends it.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& report : service->State().CardSide().Reports())
                if (report.authStatus == "2" && report.cardSN == kSerial)
                    return true;
            return false;
        },
        10s))
        << Diagnostics();
    EXPECT_TRUE(WaitForTrace("status|Card removed."));
    EXPECT_TRUE(WaitForTrace(kWaitingForService, 1, 10s)) << Diagnostics();

    const auto back = steady_clock::now();
    StartService(true);
    ASSERT_TRUE(WaitForSessions(2)) << Diagnostics();
    const double session = test::MsSince(back);
    EXPECT_EQ(Sessions(), 2u);
    EXPECT_EQ(SessionOtherThan(first).cardSN, kSerial);
    ASSERT_TRUE(WaitFor([&] { return test::FileLines(launched).size() == 2; }, 30s));
    EXPECT_EQ(Bytes(*card), bytesBefore);
    figures.Record("pcscd_restart_to_new_card_session_ms", session);
    std::printf("pcscd restart with a card session open -> new card session: %.0f ms\n", session);
}

TEST_F(ServiceRestart, ACardSwappedWhileTheServiceIsAwayGetsItsOwnSession) {
    const std::string secondImage = secondDir.path() + "/second.img";
    ASSERT_EQ(sim::test::MakeCardImage(secondImage, {"--size", "16K", "--serial", kSecondSerial},
                                       secondDir.path() + "/new.log"),
              0);
    second = std::make_unique<sim::test::CardSimProcess>(
        secondDir.path(), secondImage,
        std::vector<std::string>{"--pulled", "--vpcd",
                                 "127.0.0.1:" + std::to_string(kPrivateVpcdPort)});
    ASSERT_TRUE(second->running());

    StartService(true);
    StartAgent();
    ASSERT_TRUE(WaitForTrace(kConnected)) << Diagnostics();
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(WaitForSessions(1)) << Diagnostics();
    const std::string first = OnlySession().sessionID;
    ASSERT_FALSE(first.empty());
    const std::string firstBytes = Bytes(*card);
    const std::string secondBytes = Bytes(*second);

    service_->KillDaemon(SIGKILL);
    ASSERT_TRUE(WaitForTrace(kWaitingForService, 1, 10s)) << Diagnostics();
    ASSERT_EQ(card->control("pull"), "OK");
    ASSERT_EQ(second->control("push"), "OK");
    StartService(true);
    ASSERT_TRUE(WaitForSessions(2)) << Diagnostics();
    EXPECT_EQ(Sessions(), 2u);
    EXPECT_EQ(SessionOtherThan(first).cardSN, kSecondSerial);
    EXPECT_EQ(Bytes(*card), firstBytes);
    EXPECT_EQ(Bytes(*second), secondBytes);
}

}  // namespace
