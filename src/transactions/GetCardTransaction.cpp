// Fetching a card transaction: the request with the outcome of the previous ones, the reply
// parsed and validated (TransactionParser.cpp).
#include "card/InsertedCard.h"
#include "cardfs/TFat.h"
#include "runtime/MessageQueue.h"
#include "server/CardTransactionRequest.h"
#include "server/TWebClient.h"
#include "transactions/TransactionParser.h"
#include "transactions/TransactionRunner.h"

namespace varolan {

TransactionRunner::TransactionRunner(TransactionEnvironment env, std::shared_ptr<TVarolanCard> card,
                                     std::string sessionID)
    : FEnv(std::move(env)), FCard(std::move(card)), FSessionID(std::move(sessionID)) {}

// True when the card's unanswered-command counter has changed since getCardTransaction sampled it,
// which means a command went unanswered during this transaction's work.
bool TransactionRunner::CardWentSilent() const {
    return FCard->unansweredCommands.load() != FUnansweredAtFetch;
}

bool TransactionRunner::CardIsCurrent() const {
    std::shared_ptr<InsertedCard> inserted = FEnv.perCard->insertedCard.get();
    return FCard && inserted && inserted->card == FCard;
}

// The serial comes from the inserted card's identity, and only while the reader still holds this
// runner's card; otherwise it is empty.
Bytes TransactionRunner::CardSN() const {
    std::shared_ptr<InsertedCard> inserted = FEnv.perCard->insertedCard.get();
    return FCard && inserted && inserted->card == FCard ? inserted->identity.get().cardSN : Bytes();
}

// The card counts as gone when another card or no card is inserted, or when the card object itself
// reports that it is gone.
bool TransactionRunner::CardGone() const {
    return !CardIsCurrent() || FCard->CardGone();
}

std::shared_ptr<TWebClient> TransactionRunner::Web() const {
    return FEnv.shared->webClient.get();
}

void TransactionRunner::SetStatus(const std::string& text) {
    FCard->SetcardStatus(text);
}

std::unique_ptr<TCardTransaction> TransactionRunner::getCardTransaction(
    const std::string& transactionID, bool sendFAT) {
    // The baseline for CardWentSilent is taken before any card or server work of this fetch, so
    // silence during the directory read counts too.
    FUnansweredAtFetch = FCard ? FCard->unansweredCommands.load() : 0;
    CardTransactionRequest request;
    if (sendFAT) {
        // The directory is read again so the image sent matches the card as it is now. A missing
        // directory ends the fetch even before the session ID is checked.
        FCard->readFAT(false, FSessionID);
        std::shared_ptr<TFat> fat = FCard->cardFat().get();
        if (!fat) {
            PostErrorLog("Failed to get card transaction. Missing card file directory.");
            return nullptr;
        }
        request.fatImage = fat->toString();
    }
    if (FSessionID.empty()) {
        PostErrorLog("Missing session ID sent to get card transaction function.");
        return nullptr;
    }
    std::shared_ptr<TWebClient> web = Web();
    if (!web || !web->connected.load()) {
        PostErrorLog("Failed to get card transaction: " + transactionID +
                     ". No connection to server.");
        return nullptr;
    }
    // A cached page size above zero is used as it is; zero or less asks the card.
    const int cached = FCard->cardPageSize.load();
    request.pageSize = cached > 0 ? cached : FCard->getCardPageSize();
    request.completedTransactionID = FCard->lastCompletedTransactionID.get();
    request.failedTransactionID = FCard->lastFailedTransactionID.get();
    request.transactionID = transactionID;
    // The request carries the last completed and failed transaction IDs, so the server learns the
    // outcome of earlier transactions.
    return ParseCardTransaction(web->requestCardTransaction(request, FSessionID), transactionID);
}

}  // namespace varolan
