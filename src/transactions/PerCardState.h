#pragma once
// The per-card piece of the process state: the inserted card (one object: its card object,
// identity and session, taken away whole by a removal) and the transaction thread's slot. The
// top's state object includes this piece.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "common/Guarded.h"

namespace varolan {

class InsertedCard;
class TCardTransactionThread;
class TVarolanCard;

struct PerCardState {
    PerCardState();
    ~PerCardState();
    PerCardState(const PerCardState&) = delete;
    PerCardState& operator=(const PerCardState&) = delete;

    // The card in the reader, null when none (see InsertedCard).
    Guarded<std::shared_ptr<InsertedCard>> insertedCard;
    // The check of the requests made for card (RequestScope): card is still the inserted card
    // and its handle still held. It holds what it needs, so it may outlive its caller.
    std::function<bool()> StillWantedFor(std::shared_ptr<TVarolanCard> card);

    // Guards the slot: test, free, create and start (re-entrant, as the other locks are).
    std::recursive_mutex transactionLock;
    // The last transaction thread started; a finished one stays until the next start frees it.
    // Written only under transactionLock.
    Guarded<std::shared_ptr<TCardTransactionThread>> cardTransactionThread;

    // How long the destructor waits for a transaction thread still running.
    static constexpr std::chrono::milliseconds kJoinAtEndBound{3000};

    // Shut-down: waits for the transaction thread to end and frees it (any thread but the
    // transaction thread itself).
    void JoinTransactionThread();
    // "CardReadyBit": under transactionLock, a finished thread in the slot is joined and freed;
    // true when the slot is then free (no transaction runs).
    bool TransactionSlotFree();
};

}  // namespace varolan
