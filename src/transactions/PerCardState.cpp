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
    JoinTransactionThread();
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
