// The transaction thread: the start rule, its binding to the card it started with, and a card
// pulled in the middle of a transaction.
#include <atomic>
#include "support/TestInsertedCard.h"

#include "support/CardImageFiles.h"
#include "support/transactions/TransactionFixture.h"

using namespace varolan;
using namespace varolan::test;

class ThreadTest : public TransactionTest {
  protected:
    void SetUp() override {
        TransactionTest::SetUp();
        InsertPullable();
        ASSERT_TRUE(card->putCryptoFile(65, -2, RandomBytes(100, 1), sid, true));
        Reinsert();
    }
};

TEST_F(ThreadTest, ASecondStartWhileOneRunsStartsNothing) {
    Queue("T1", {{"GF", "0", "Reading"}});
    std::atomic<int> secondStart{-1};
    auto first = std::make_shared<std::weak_ptr<TCardTransactionThread>>();
    side().OnArrival([&](const std::string&) {
        // The first thread waits for this upload's reply: it is running.
        secondStart = StartCardTransaction(Env(), "", true, sid) ? 1 : 0;
        *first = App().cardTransactionThread.get();
    });
    ASSERT_TRUE(StartCardTransaction(Env(), "", true, sid));
    auto started = App().cardTransactionThread.get();
    WaitForThread();
    EXPECT_EQ(secondStart.load(), 0);
    EXPECT_EQ(first->lock(), started) << "the slot still holds the first thread";
    EXPECT_EQ(side().TransactionRequests().size(), 2u) << "one thread: T1 and the empty fetch";
    // A finished thread is freed by the next start.
    side().OnArrival(nullptr);
    ASSERT_TRUE(StartCardTransaction(Env(), "", true, sid));
    EXPECT_NE(App().cardTransactionThread.get(), started);
    WaitForThread();
}

TEST_F(ThreadTest, ACardReplacedMeanwhileNeverGetsTheOldCardsTransactions) {
    Queue("T1", {{"GF", "0", "Reading"}});
    Queue("T2", {{"DT", "65", "Deleting"}});
    side().OnArrival([&](const std::string&) {
        // Pulled and quickly inserted again: a new card object is the current card.
        InsertTestCard(connector, {.cardSN = kSerial});
    });
    RunThread();
    EXPECT_EQ(side().TransactionRequests().size(), 1u);
    EXPECT_EQ(side().QueuedCount(kSerial), 1u) << "T2 stays with the service";
    ASSERT_EQ(ReadAllFiles(image()).size(), 1u) << "the file T2 deletes is still there";
}

TEST_F(ThreadTest, CardPulledInTheMiddleFailsTheRecordAndTheAgentGoesOn) {
    std::vector<Fields> writes;
    Queue("T1", {{"PF", "Writing"}},
          {{66, -2, "a", RandomBytes(300, 5)}, {67, -2, "b", RandomBytes(300, 6)}});
    // Pulled a few commands into the first file's sectors.
    pullable->ArmPull(8, true);
    side().OnArrival(nullptr);
    // The removal frees the card object on the "GUI thread" once the card is gone.
    std::thread removal([&] {
        while (!pullable->Pulled())
            std::this_thread::yield();
        App().TakeInsertedCard();
    });
    RunThread();
    removal.join();
    const auto messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "E:Card transaction aborted. Failed to write downloaded files to card."),
              messages.end());
    // The old card object is still whole (the thread held it); nothing was completed.
    EXPECT_EQ(card->lastCompletedTransactionID.get(), "");
    // Put back: the agent works on as before.
    Reinsert();
    const auto files = ReadAllFiles(image());
    for (const auto& [index, file] : files)
        EXPECT_TRUE(file.first == 65 || file.first == 66 || file.first == 67);
    Queue("T2", {{"PF", "Writing"}}, {{68, -2, "c", RandomBytes(50, 7)}});
    RunThread();
    EXPECT_EQ(card->lastCompletedTransactionID.get(), "T2");
}
