#pragma once
// The card transaction thread: fetches a transaction, runs it, reports the outcome through the
// identifiers it sends with the next fetch, and fetches the next one, until the server has none
// or one fails. It is bound to the card object and session it was started with and loops only
// while that card is still the inserted one: a card pulled and another inserted meanwhile never
// gets the first card's transactions. It holds its own reference to the card, so a removal on
// the GUI thread never frees the object under a running step (the step then fails on the card).
//
// At most one runs at a time: StartCardTransaction is the only way to start one.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "transactions/TCardTransaction.h"
#include "transactions/TransactionEnvironment.h"

namespace varolan {

class TCardTransactionThread {
  public:
    // card: the card the thread works on (null: it ends at once).
    TCardTransactionThread(TransactionEnvironment env, std::shared_ptr<TVarolanCard> card);
    ~TCardTransactionThread();  // joins
    TCardTransactionThread(const TCardTransactionThread&) = delete;
    TCardTransactionThread& operator=(const TCardTransactionThread&) = delete;

    std::string webURL;         // the active server when created; not read afterwards
    std::string transactionID;  // the transaction to ask for first; empty: the next one
    bool sendFAT = true;        // each request uploads the card directory
    std::string sessionID;

    void Start();
    bool Finished() const { return FFinished.load(); }
    // Waits for the thread body to end (not from the thread itself).
    void Join();
    // Waits at most bound for the body to end; true when it ended and the thread is joined.
    // Otherwise the thread is left running, detached: the caller must keep this object alive.
    bool JoinWithin(std::chrono::milliseconds bound);

  private:
    void Execute();
    void Loop();
    // The card went while the transaction ran: its outcome is reported as neither completed
    // nor failed.
    void NotReported(const TCardTransaction& transaction);

    TransactionEnvironment FEnv;
    std::shared_ptr<TVarolanCard> FCard;
    std::thread FThread;
    std::atomic<bool> FFinished{false};
};

// The start rule, under transactionLock: a finished thread in the slot is freed; while one runs
// the request is dropped silently (false); otherwise a new thread for the current card is
// stored in the slot and started (true).
bool StartCardTransaction(const TransactionEnvironment& env, const std::string& transactionID,
                          bool sendFAT, const std::string& sessionID);

}  // namespace varolan
