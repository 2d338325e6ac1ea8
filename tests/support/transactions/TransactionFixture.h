#pragma once
// The file-system fixture with the transaction environment of the process state, helpers that
// queue transactions on the service simulator and run them on the card.
#include <string>
#include <vector>

#include "sim/service/TransactionSideState.h"
#include "support/CountingScheduling.h"
#include "support/QueuedTransactions.h"
#include "support/cardfs/CardFsFixture.h"
#include "transactions/TCardTransactionThread.h"
#include "transactions/TransactionRunner.h"

namespace varolan::test {

class TransactionTest : public CardFsTest {
  protected:
    void TearDown() override;

    TransactionEnvironment Env();
    sim::TransactionSideState& side() { return sim->State().Transactions(); }
    // Queues BT, the records (the identifier put in as field 1), ET.
    void Queue(const std::string& id, std::vector<Fields> records,
               std::vector<sim::QueuedFile> files = {});
    // Fetches and commits one transaction on this thread; the commit's result, false when none
    // came.
    bool RunOnce(const std::string& id = "", bool sendFAT = true);
    // Starts the thread by the start rule and waits for it to end.
    void RunThread(const std::string& id = "");
    void WaitForThread();

    int reschedules = 0;
    CountingScheduling scheduling{reschedules};
};

}  // namespace varolan::test
