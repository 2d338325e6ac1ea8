// Authentication and an encrypted write and read-back of a whole zone through pcscd + vpcd +
// the virtual card process and the service simulator over HTTPS.
#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "CardSimProcess.h"
#include "ReaderWait.h"
#include "app/AppState.h"
#include "card/TVarolanCard.h"
#include "cardfs/TFat.h"
#include "common/ByteConv.h"
#include "reader/PcscApi.h"
#include "reader/TPCSCConnector.h"
#include "runtime/Deployment.h"
#include "runtime/MessageQueue.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"
#include "sim/card/CardFactory.h"
#include "sim/service/CardSideState.h"
#include "sim/service/ServiceSim.h"
#include "support/QueuedRecords.h"

using namespace varolan;
using varolan::test::TakeQueuedErrors;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char* kReader = "Virtual PCD 00 00";
constexpr const char* kSerial = "A123456789";

double MsSince(SteadyClock::time_point t0) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

void Record(const std::string& key, double value) {
    ::testing::Test::RecordProperty(key, std::to_string(value));
    std::ofstream(std::string(VAROLAN_BINARY_DIR) + "/card-figures.txt", std::ios::app)
        << key << " " << value << "\n";
}

Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

// "commands=N" of the card's status line.
long Commands(const sim::test::CardSimProcess& card) {
    const std::string status = card.control("status");
    const size_t at = status.find("commands=");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 9));
}

class RealStackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vpcdLock.held()) << "another test keeps the vpcd reader";
        DeploymentValues deployment = DefaultDeployment();
        deployment.caFile = VAROLAN_BINARY_DIR "/testca/ca.pem";
        SetDeploymentForTest(deployment);
        state = std::make_unique<AppState>();
        InstallAppState(state.get());
        sim::ServiceSimOptions options;
        options.certDir = VAROLAN_BINARY_DIR "/testca";
        service = std::make_unique<sim::ServiceSim>(options);
        ASSERT_TRUE(service->Start());
        client = std::make_shared<TWebClient>(App());
        client->connected.store(true);
        App().webClient.set(client);
        App().activeServerURL.set(service->HttpsURL());
        sim::SessionRecord session;
        session.cardSN = kSerial;
        std::string error;
        sid = service->State().StartSession(session, error);
        ASSERT_FALSE(sid.empty());
        // As in the agent: the card session lets requests share one kept-alive connection.
        auto cardSession = std::make_shared<TCardSession>();
        cardSession->sessionID = sid;
        App().cardSession.set(cardSession);

        ASSERT_EQ(sim::test::MakeCardImage(image, {"--size", "16K", "--serial", kSerial},
                                           dir.path() + "/new.log"),
                  0);
        cardProcess = std::make_unique<sim::test::CardSimProcess>(dir.path(), image);
        ASSERT_TRUE(cardProcess->running());
        connector = std::make_shared<TPCSCConnector>(SystemPcscApi());
        ASSERT_TRUE(connector->Init());
        const auto readers = connector->ReaderList();
        auto it = std::find(readers.begin(), readers.end(), kReader);
        ASSERT_NE(it, readers.end()) << "pcscd without the vpcd reader";
        connector->SetUseReaderNum(static_cast<int>(it - readers.begin()));
        App().connectedReader.set(kReader);
        card = NewCardObject(connector);
        App().currentCard.set(card);
        App().cardInserted.store(true);
        ASSERT_TRUE(ConnectCard());
    }

    void TearDown() override {
        App().currentCard.set(nullptr);
        App().cardSession.set(nullptr);
        card.reset();
        if (connector)
            connector->Close();
        connector.reset();
        if (cardProcess) {
            sim::test::PullAndWait(*cardProcess, kReader);
            cardProcess->stop();
        }
        App().webClient.set(nullptr);
        if (service)
            service->Stop();
        InstallAppState(nullptr);
        state.reset();
    }

    // Connects once pcscd shows the card (it probes every 400 ms); resets the card caches as an
    // insertion does.
    bool ConnectCard() {
        if (!sim::test::WaitForReader(kReader, SCARD_STATE_PRESENT))
            return false;
        const auto end = SteadyClock::now() + std::chrono::seconds(15);
        while (SteadyClock::now() < end) {
            // Our own card process must have answered (the reader is not someone else's).
            const long before = Commands(*cardProcess);
            if (connector->Connect(SCARD_SHARE_SHARED) && card->getCardSN() == kSerial &&
                Commands(*cardProcess) > before) {
                card->cardPageSize.store(-1);
                card->selectedUserZone.store(-1);
                card->authenticatedZone.store(-1);
                card->authenticatedMode.store(TAccessMode::amNull);
                TakeQueuedErrors();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The vpcd readers exist once per machine: held until the card process has stopped.
    sim::test::VpcdMachineLock vpcdLock;
    sim::test::TempDir dir;
    std::string image = dir.path() + "/card.img";
    std::unique_ptr<AppState> state;
    std::unique_ptr<sim::ServiceSim> service;
    std::shared_ptr<TWebClient> client;
    std::unique_ptr<sim::test::CardSimProcess> cardProcess;
    std::shared_ptr<TPCSCConnector> connector;
    std::shared_ptr<TVarolanCard> card;
    std::string sid;
};

}  // namespace

TEST_F(RealStackTest, AuthenticatedEncryptedWholeZoneWriteAndReadBack) {
    ASSERT_TRUE(card->readFAT(false, sid)) << ::testing::PrintToString(TakeQueuedErrors());
    const Bytes data = RandomBytes(1024, 7);

    service->State().ClearRecords();
    long before = Commands(*cardProcess);
    auto t0 = SteadyClock::now();
    ASSERT_TRUE(card->writeUserZone(1, data, sid, false))
        << ::testing::PrintToString(TakeQueuedErrors());
    const double writeMs = MsSince(t0);
    const long writeCommands = Commands(*cardProcess) - before;
    const size_t writeRequests = service->State().Requests().size();
    EXPECT_EQ(cardProcess->control("read-zone 1 0 1024"), "OK " + BytesToHex(data));

    // A fresh authentication for the read, as when another zone was used in between.
    card->authenticatedZone.store(-1);
    service->State().ClearRecords();
    before = Commands(*cardProcess);
    t0 = SteadyClock::now();
    EXPECT_EQ(card->readUserZone(1, 1024, sid), data);
    const double readMs = MsSince(t0);
    const long readCommands = Commands(*cardProcess) - before;
    const size_t readRequests = service->State().Requests().size();
    EXPECT_TRUE(TakeQueuedErrors().empty());

    // Authentication: counter, Ci, two Verify Crypto; selection is cached from the write.
    EXPECT_EQ(writeCommands, 4 + 1 + 64 * 2);
    EXPECT_EQ(writeRequests, 2u + 1 + 1);
    EXPECT_EQ(readCommands, 4 + 8);
    EXPECT_EQ(readRequests, 2u + 8);
    Record("write_1k_ms", writeMs);
    Record("read_1k_ms", readMs);
    Record("write_1k_commands", static_cast<double>(writeCommands));
    Record("write_1k_requests", static_cast<double>(writeRequests));
    Record("read_1k_commands", static_cast<double>(readCommands));
    Record("read_1k_requests", static_cast<double>(readRequests));
}

TEST_F(RealStackTest, CardPulledInTheMiddleOfAWriteFailsItAndTheAgentWorksOn) {
    ASSERT_TRUE(card->readFAT(false, sid));
    ASSERT_TRUE(card->fullAuth(1, TAccessMode::amWrite, "", sid, false));
    ASSERT_TRUE(card->setUserZone(1, sid));
    const Bytes data = RandomBytes(1024, 8);
    // Ten records and their checksums, then the card leaves the reader.
    ASSERT_EQ(cardProcess->control("pull-after 20"), "OK");
    EXPECT_FALSE(card->writeUserZone(1, data, sid, false));
    const auto errors = TakeQueuedErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Failed to write user zone: 1:0. Failed checksum. Card error.");
    const std::string written = cardProcess->control("read-zone 1 0 1024");
    EXPECT_EQ(written.substr(3, 320), BytesToHex(data.substr(0, 160)));
    EXPECT_EQ(written.substr(3 + 320, 32), std::string(32, 'F')) << "nothing after the cut";
    std::thread([] {
        ASSERT_TRUE(App().zoneLock.try_lock());
        App().zoneLock.unlock();
    }).join();

    // As the agent on the removal: the handle goes once pcscd has seen the card leave, and
    // before the card is back.
    ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_EMPTY));
    connector->Disconnect();
    ASSERT_EQ(cardProcess->control("push"), "OK");
    ASSERT_TRUE(ConnectCard());
    EXPECT_TRUE(card->writeUserZone(1, data, sid, false))
        << ::testing::PrintToString(TakeQueuedErrors());
    EXPECT_EQ(card->readUserZone(1, 1024, sid), data);
}
