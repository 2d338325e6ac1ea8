#include "transactions/TCardTransactionThread.h"

#include "card/InsertedCard.h"
#include "runtime/MessageQueue.h"
#include "server/RequestScope.h"
#include "server/TWebClient.h"
#include "transactions/TransactionRunner.h"

namespace varolan {

TCardTransactionThread::TCardTransactionThread(TransactionEnvironment env,
                                               std::shared_ptr<TVarolanCard> card)
    : FEnv(std::move(env)), FCard(std::move(card)) {
    webURL = FEnv.server->activeServerURL.get();
}

TCardTransactionThread::~TCardTransactionThread() {
    Join();
}

void TCardTransactionThread::Start() {
    FThread = std::thread([this] { Execute(); });
}

void TCardTransactionThread::Join() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

bool TCardTransactionThread::JoinWithin(std::chrono::milliseconds bound) {
    if (!FThread.joinable() || FThread.get_id() == std::this_thread::get_id())
        return !FThread.joinable();
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!FFinished.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!FFinished.load()) {
        FThread.detach();
        return false;
    }
    FThread.join();
    return true;
}

void TCardTransactionThread::Execute() {
    try {
        Loop();
    } catch (const std::exception& e) {
        if (FEnv.shared->cardInserted.load())
            PostShortStatusText("Error");
        PostErrorLog(std::string("Failed to process card transaction. ") + e.what());
    } catch (...) {
        if (FEnv.shared->cardInserted.load())
            PostShortStatusText("Error");
        PostErrorLog("Failed to process card transaction. Unknown error.");
    }
    FFinished.store(true);
}

void TCardTransactionThread::Loop() {
    TransactionRunner runner(FEnv, FCard, sessionID);
    // Every request of this transaction is for this card: abandoned (its dialog ended) when it
    // goes.
    RequestScope forThisCard(FEnv.perCard->StillWantedFor(FCard));
    bool ok = true;
    while (ok && !runner.CardGone() && !FEnv.shared->stopRequested.load()) {
        PostStatusLog("Downloading card transaction...", true, true);
        if (runner.CardGone())
            return;
        FCard->SetcardStatus("Downloading card transaction...");

        std::unique_ptr<TCardTransaction> transaction =
            runner.getCardTransaction(transactionID, sendFAT);
        if (!transaction) {
            PostStatusLog("Ready.", true, true);
            PostShortStatusText("Ready");
            if (!runner.CardGone())
                FCard->SetcardStatus("Connected.");
            return;
        }
        PostStatusLog("Received card transaction...", true, true);
        if (runner.CardGone()) {
            NotReported(*transaction);
            return;
        }
        FCard->SetcardStatus("Received card transaction...");
        FCard->SetcardStatus("Processing card transaction...");
        PostShortStatusText("Updating card...");
        PostStatusLog("Processig card transaction...", true, true);

        ok = runner.commitCardTransaction(transaction.get());
        // Commands left unanswered: a pull (or a swap) the smart-card service may not have
        // reported yet. The card is asked before the failure counts as this card's.
        if (!ok && !runner.CardGone() && runner.CardWentSilent())
            FCard->StillInReader(TVarolanCard::kRemovalSettleMs);
        // A card that went during the transaction (even after its last record) is not told
        // anything: its card object is gone, and the outcome was not this card's alone.
        if (runner.CardGone()) {
            if (!ok)
                PostErrorLog("Failed to process card transaction.");
            NotReported(*transaction);
            return;
        }
        if (ok) {
            PostStatusLog("Processed card transaction...", true, true);
            FCard->SetcardStatus("Processed card transaction...");
            FCard->lastCompletedTransactionID.set(transaction->transactionID);
        } else {
            PostErrorLog("Failed to process card transaction.");
            FCard->SetcardStatus("Failed to process card transaction.");
            PostShortStatusText("Error");
            FCard->lastFailedTransactionID.set(transaction->transactionID);
        }
        transactionID.clear();
    }
}

void TCardTransactionThread::NotReported(const TCardTransaction& transaction) {
    // The footer may have marked it completed on the card object: that object is gone, so the
    // mark is taken back for anyone still holding it.
    if (FCard->lastCompletedTransactionID.get() == transaction.transactionID)
        FCard->lastCompletedTransactionID.set("");
    PostStatusLog("Card removed. The outcome of card transaction " + transaction.transactionID +
                      " is not reported to the server.",
                  true, true);
}

bool StartCardTransaction(const TransactionEnvironment& env, const std::string& transactionID,
                          bool sendFAT, const std::string& sessionID) {
    PerCardState& perCard = *env.perCard;
    std::lock_guard<std::recursive_mutex> lock(perCard.transactionLock);
    if (env.shared->stopRequested.load())
        return false;  // shut-down has begun
    std::shared_ptr<TCardTransactionThread> previous = perCard.cardTransactionThread.get();
    if (previous) {
        if (!previous->Finished())
            return false;
        perCard.cardTransactionThread.set(nullptr);
        previous->Join();
        previous.reset();
    }
    std::shared_ptr<InsertedCard> inserted = perCard.insertedCard.get();
    auto thread =
        std::make_shared<TCardTransactionThread>(env, inserted ? inserted->card : nullptr);
    thread->transactionID = transactionID;
    thread->sendFAT = sendFAT;
    thread->sessionID = sessionID;
    perCard.cardTransactionThread.set(thread);
    thread->Start();
    return true;
}

}  // namespace varolan
