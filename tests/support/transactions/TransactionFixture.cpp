/*
 * Runs transactions queued on the service simulator against the test card, either on the test's
 * own thread through a TransactionRunner or on the agent's card transaction thread. TearDown joins
 * that thread before the file-system fixture goes, so no transaction still touches the card or the
 * process state.
 */
#include "support/transactions/TransactionFixture.h"

namespace varolan::test {

void TransactionTest::TearDown() {
    App().JoinTransactionThread();
    CardFsTest::TearDown();
}

TransactionEnvironment TransactionTest::Env() {
    AppState& app = App();
    return {static_cast<CardSharedState*>(&app), static_cast<ServerState*>(&app),
            static_cast<PerCardState*>(&app), scheduling};
}

void TransactionTest::Queue(const std::string& id, std::vector<Fields> records,
                            std::vector<sim::QueuedFile> files) {
    side().Queue(kSerial, BracketedTransaction(id, std::move(records), std::move(files)));
}

bool TransactionTest::RunOnce(const std::string& id, bool sendFAT) {
    TransactionRunner runner(Env(), card, sid);
    // An empty result means nothing was queued; the && then skips the commit and returns false.
    auto t = runner.getCardTransaction(id, sendFAT);
    return t && runner.commitCardTransaction(t.get());
}

void TransactionTest::RunThread(const std::string& id) {
    ASSERT_TRUE(StartCardTransaction(Env(), id, true, sid));
    WaitForThread();
}

void TransactionTest::WaitForThread() {
    auto thread = App().cardTransactionThread.get();
    ASSERT_TRUE(thread);
    thread->Join();
    ASSERT_TRUE(thread->Finished());
}

}  // namespace varolan::test
