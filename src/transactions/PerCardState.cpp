#include "transactions/PerCardState.h"
#include "card/InsertedCard.h"

#include "card/TVarolanCard.h"
#include "server/TAuthInfo.h"
#include "server/TCardInfo.h"
#include "transactions/TCardTransactionThread.h"

namespace varolan {

PerCardState::PerCardState() = default;

std::function<bool()> PerCardState::StillWantedFor(std::shared_ptr<TVarolanCard> card) {
    return [this, card = std::move(card)] {
        std::shared_ptr<InsertedCard> inserted = insertedCard.get();
        return card && inserted && inserted->card == card && !card->CardGone();
    };
}

PerCardState::~PerCardState() {
    // The process's end: the orderly shut-down has joined the thread already. Should a thread
    // still run (the process ended from somewhere that skipped it), its wait is bounded; a
    // thread that does not end in time is left to the process's end, with its object kept.
    std::shared_ptr<TCardTransactionThread> thread = cardTransactionThread.exchange(nullptr);
    if (thread && !thread->JoinWithin(kJoinAtEndBound))
        new std::shared_ptr<TCardTransactionThread>(std::move(thread));  // deliberately kept
}

void PerCardState::JoinTransactionThread() {
    std::shared_ptr<TCardTransactionThread> thread;
    {
        std::lock_guard<std::recursive_mutex> lock(transactionLock);
        thread = cardTransactionThread.exchange(nullptr);
    }
    if (thread)
        thread->Join();
}

bool PerCardState::TransactionSlotFree() {
    std::lock_guard<std::recursive_mutex> lock(transactionLock);
    std::shared_ptr<TCardTransactionThread> thread = cardTransactionThread.get();
    if (thread && thread->Finished()) {
        cardTransactionThread.set(nullptr);
        thread->Join();
    }
    return !cardTransactionThread.get();
}

}  // namespace varolan
