// Card files through pcscd + vpcd + the virtual card process and the service simulator over
// HTTPS: write, read back, rewrite interrupted by pulling the card, fresh insertion.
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
#include "cardfs/FileTypes.h"
#include "cardfs/TAutoRenewal2File.h"
#include "cardfs/TCardFile.h"
#include "cardfs/TFat.h"
#include "reader/PcscApi.h"
#include "reader/TPCSCConnector.h"
#include "runtime/Deployment.h"
#include "runtime/MessageQueue.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"
#include "sim/service/ServiceSim.h"
#include "support/QueuedRecords.h"

using namespace varolan;
using varolan::test::TakeQueuedErrors;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char* kReader = "Virtual PCD 00 00";
constexpr const char* kSerial = "A123456789";

Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

Bytes Filled(Bytes data, size_t payload) {
    if (data.size() % payload)
        data.append(payload - data.size() % payload, '\xFF');
    return data;
}

double MsSince(SteadyClock::time_point t0) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

long Commands(const sim::test::CardSimProcess& card) {
    const std::string status = card.control("status");
    const size_t at = status.find("commands=");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 9));
}

void Record(const std::string& key, double value) {
    ::testing::Test::RecordProperty(key, std::to_string(value));
    std::ofstream(std::string(VAROLAN_BINARY_DIR) + "/cardfs-figures.txt", std::ios::app)
        << key << " " << value << "\n";
}

class RealStackFilesTest : public ::testing::Test {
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
        ASSERT_TRUE(Insert());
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

    // A fresh insertion: new card object, no directory, no cached zone or authentication. As
    // the agent, only once pcscd has seen the card.
    bool Insert() {
        if (!sim::test::WaitForReader(kReader, SCARD_STATE_PRESENT))
            return false;
        App().currentCard.set(nullptr);
        card = NewCardObject(connector);
        App().currentCard.set(card);
        App().cardInserted.store(true);
        const auto end = SteadyClock::now() + std::chrono::seconds(15);
        while (SteadyClock::now() < end) {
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

TEST_F(RealStackFilesTest, FilesWrittenReadBackAndAPulledRewriteLeavesNoMixedFile) {
    ASSERT_TRUE(card->readFAT(false, sid)) << ::testing::PrintToString(TakeQueuedErrors());
    const Bytes big = RandomBytes(1000, 1);
    const Bytes small = RandomBytes(20, 2);

    long c0 = Commands(*cardProcess);
    size_t r0 = service->State().Requests().size();
    auto t0 = SteadyClock::now();
    ASSERT_TRUE(card->putCryptoFile(0x41, -1, big, sid, true))
        << ::testing::PrintToString(TakeQueuedErrors());
    Record("cardfs_write_1000_ms", MsSince(t0));
    Record("cardfs_write_1000_commands", static_cast<double>(Commands(*cardProcess) - c0));
    Record("cardfs_write_1000_requests",
           static_cast<double>(service->State().Requests().size() - r0));
    c0 = Commands(*cardProcess);
    r0 = service->State().Requests().size();
    t0 = SteadyClock::now();
    auto file = card->getCryptoFile(0x41, nullptr, sid, false);
    Record("cardfs_read_1000_ms", MsSince(t0));
    Record("cardfs_read_1000_commands", static_cast<double>(Commands(*cardProcess) - c0));
    Record("cardfs_read_1000_requests",
           static_cast<double>(service->State().Requests().size() - r0));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->data, Filled(big, 63));
    ASSERT_TRUE(card->putCryptoFile(0x42, -2, small, sid, true));

    // The same number of sectors: rewritten in place. The card goes after the clear of the
    // entry is on the card and while sectors are being written.
    const Bytes rewrite = RandomBytes(1000, 3);
    ASSERT_EQ(cardProcess->control("pull-after 60"), "OK");
    EXPECT_FALSE(card->putCryptoFile(0x41, -1, rewrite, sid, true));
    // As the agent on the removal: the handle goes once pcscd has seen the card leave, and
    // before the card is back.
    ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_EMPTY));
    connector->Disconnect();
    ASSERT_EQ(cardProcess->control("push"), "OK");
    ASSERT_TRUE(Insert());

    EXPECT_TRUE(card->readFAT(true, sid)) << "a fresh insertion reads a valid directory: "
                                          << ::testing::PrintToString(TakeQueuedErrors()) << "\n"
                                          << cardProcess->control("status");
    TakeQueuedErrors();
    auto after = card->getCryptoFile(0x41, nullptr, sid, false);
    if (after) {
        EXPECT_TRUE(after->data == Filled(big, 63) || after->data == Filled(rewrite, 63))
            << "neither the old nor the new content";
    }
    EXPECT_FALSE(after) << "with 60 commands the card goes between the clear and the last "
                           "sector: the file is missing, never mixed";
    auto other = card->getCryptoFile(0x42, nullptr, sid, false);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->data, Filled(small, 63));

    // The service sends it again.
    ASSERT_TRUE(card->putCryptoFile(0x41, -1, rewrite, sid, true))
        << ::testing::PrintToString(TakeQueuedErrors());
    card->cardFat().set(nullptr);
    auto again = card->getCryptoFile(0x41, nullptr, sid, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data, Filled(rewrite, 63));
}
