// A card pulled and another inserted while a transaction waits for the server: the watcher
// connects the new card at once, long before the GUI thread processes the removal, so the old
// card object is still the current card when its next command is due. Nothing of the old
// card's transaction may reach the new card, and nothing may be reported to the server as done.
#include <PCSC/winscard.h>
#include "support/TestInsertedCard.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/ByteConv.h"
#include "support/transactions/TransactionFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

constexpr const char* kSecondSerial = "B987654321";

class CardSwapTest : public TransactionTest {
  protected:
    void SetUp() override {
        TransactionTest::SetUp();
        // The connection is made on the watcher thread, as in the agent.
        connector->OnCardInserted = [this](TPCSCConnector& c) {
            c.Connect(SCARD_SHARE_SHARED);
            std::lock_guard<std::mutex> lock(FLock);
            ++FConnects;
            FChanged.notify_all();
        };
        connector->OnCardRemoved = [this](TPCSCConnector&) {
            std::lock_guard<std::mutex> lock(FLock);
            ++FRemovals;
            FChanged.notify_all();
        };
        first = NewCard(kSerial);
        api.Insert(kReader, first);
        ASSERT_TRUE(connector->Open());
        ASSERT_TRUE(WaitForConnects(1));
        card = InsertTestCard(connector, {.cardSN = kSerial});
        Mark();
    }
    void TearDown() override {
        App().JoinTransactionThread();
        connector->Close();
        connector->ClearEvents();
        TransactionTest::TearDown();
    }

    std::shared_ptr<ModelCard> NewCard(const std::string& serial) {
        sim::CardConfig config;
        config.serial = serial;
        auto model = std::make_shared<ModelCard>(sim::CardModel::create(config));
        sim->State().CardSide().SetPageSize(serial, sim::pageSizeOf(config.size));
        return model;
    }
    bool WaitForConnects(int n) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(5), [&] { return FConnects >= n; });
    }
    bool WaitForRemovals(int n) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(5), [&] { return FRemovals >= n; });
    }
    // The commands the card received, from its own log.
    std::vector<Bytes> Log(const std::shared_ptr<ModelCard>& which) {
        std::lock_guard<std::mutex> lock(FLock);
        return FLogs[which.get()];
    }
    void StartLog(const std::shared_ptr<ModelCard>& which) {
        ModelCard* key = which.get();
        which->onCommand = [this, key](const Bytes& apdu) {
            std::lock_guard<std::mutex> lock(FLock);
            FLogs[key].push_back(apdu);
        };
    }

    std::shared_ptr<ModelCard> first;

  private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int FConnects = 0;
    int FRemovals = 0;
    std::map<ModelCard*, std::vector<Bytes>> FLogs;
};

}  // namespace

TEST_F(CardSwapTest, NothingOfTheOldCardsTransactionReachesTheNewCardOrIsReportedDone) {
    const Bytes readSerial = Hex("00 B6 00 19 07");
    Queue("T1", {{"RC", "00B6001907", "", "raw"}, {"RC", "00B6001907", "", "raw"}, {"SD", "dump"}});
    Queue("T2", {{"ST", "the old card's next transaction"}});
    auto second = NewCard(kSecondSerial);
    StartLog(first);
    StartLog(second);
    bool swapped = false;
    side().OnArrival([&](const std::string& path) {
        // The first raw answer is on its way to the service: the card is swapped meanwhile.
        if (path != "/sc/rawcommand" || swapped)
            return;
        swapped = true;
        api.Pull(kReader);
        ASSERT_TRUE(WaitForRemovals(1));
        api.Insert(kReader, second);
        ASSERT_TRUE(WaitForConnects(2));
    });
    RunThread();
    ASSERT_TRUE(swapped);

    EXPECT_TRUE(Log(second).empty()) << "the new card received " << Log(second).size()
                                     << " commands of the old card's transaction";
    const auto firstLog = Log(first);
    EXPECT_EQ(std::count(firstLog.begin(), firstLog.end(), readSerial), 1)
        << "the second raw command went nowhere";
    // The service heard the first raw answer only: no second answer, no dump.
    const auto results = side().RawResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result.substr(0, 2), Bytes("\x90\x00", 2));
    EXPECT_TRUE(side().Dumps().empty());
    // Neither completed nor any further fetch for the old card.
    for (const auto& request : side().TransactionRequests())
        EXPECT_EQ(request.fields.count("CompletedTransactionID"), 0u);
    EXPECT_EQ(side().TransactionRequests().size(), 1u);
    EXPECT_EQ(side().QueuedCount(kSerial), 1u) << "T2 stays with the service";
    EXPECT_EQ(card->lastCompletedTransactionID.get(), "");
    const auto messages = Messages();
    auto contains = [&](const std::string& text) {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    };
    EXPECT_TRUE(contains("E:Card transaction aborted. Card removed."));
    EXPECT_TRUE(
        contains("S:Card removed. The outcome of card transaction T1 is not reported to "
                 "the server."));

    // The new card's own object works with the new card.
    auto secondCard = NewCardObject(connector, connector->Generation());
    EXPECT_EQ(secondCard->getCardSN(), kSecondSerial);
    EXPECT_EQ(Log(second).size(), 1u);
}
