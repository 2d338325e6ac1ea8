// Fetching a card transaction: the request with the outcome of the previous ones, the reply
// parsed and validated (TransactionParser.cpp).
#include "cardfs/TFat.h"
#include "runtime/MessageQueue.h"
#include "server/CardTransactionRequest.h"
#include "server/TWebClient.h"
#include "transactions/TTransactionRunner.h"
#include "transactions/TransactionParser.h"

namespace varolan {

TTransactionRunner::TTransactionRunner(TransactionEnvironment env,
                                       std::shared_ptr<TVarolanCard> card, std::string sessionID)
    : FEnv(std::move(env)), FCard(std::move(card)), FSessionID(std::move(sessionID)) {}

bool TTransactionRunner::CardWentSilent() const {
    return FCard->unansweredCommands.load() != FUnansweredAtFetch;
}

bool TTransactionRunner::CardIsCurrent() const {
    return FCard && FEnv.perCard->currentCard.get() == FCard;
}

bool TTransactionRunner::CardGone() const {
    return !CardIsCurrent() || FCard->CardGone();
}

std::shared_ptr<TWebClient> TTransactionRunner::Web() const {
    return FEnv.shared->webClient.get();
}

void TTransactionRunner::SetStatus(const std::string& text) {
    FCard->SetcardStatus(text);
}

std::unique_ptr<TCardTransaction> TTransactionRunner::getCardTransaction(
    const std::string& transactionID, bool sendFAT) {
    FUnansweredAtFetch = FCard ? FCard->unansweredCommands.load() : 0;
    CardTransactionRequest request;
    if (sendFAT) {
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
    const int cached = FCard->cardPageSize.load();
    request.pageSize = cached > 0 ? cached : FCard->getCardPageSize();
    request.completedTransactionID = FCard->lastCompletedTransactionID.get();
    request.failedTransactionID = FCard->lastFailedTransactionID.get();
    request.transactionID = transactionID;
    return ParseCardTransaction(web->requestCardTransaction(request, FSessionID), transactionID);
}

}  // namespace varolan
