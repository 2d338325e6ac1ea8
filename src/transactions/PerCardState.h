#pragma once
// The per-card piece of the process state: the objects of one card's session, freed together on
// removal, console disconnect and the next insertion, and the transaction thread's slot. The
// top's state object includes this piece. Values are shared_ptrs taken as copies, so a worker
// holding one for the length of a step never sees it freed under it.
#include <memory>
#include <mutex>

#include "common/Bytes.h"
#include "common/Guarded.h"

namespace varolan {

class TVarolanCard;
class TCardInfo;
class TAuthInfo;
class TCardTransactionThread;

struct PerCardState {
    PerCardState();
    ~PerCardState();
    PerCardState(const PerCardState&) = delete;
    PerCardState& operator=(const PerCardState&) = delete;

    // Identity of the inserted card.
    Guarded<Bytes> cardSN;
    Guarded<Bytes> cardIssuerCode;
    Guarded<Bytes> cmcCode;

    Guarded<std::shared_ptr<TVarolanCard>> currentCard;
    Guarded<std::shared_ptr<TCardInfo>> cardInfo;
    Guarded<std::shared_ptr<TAuthInfo>> authInfo;

    // Guards the slot: test, free, create and start (re-entrant, as the other locks are).
    std::recursive_mutex transactionLock;
    // The last transaction thread started; a finished one stays until the next start frees it.
    // Written only under transactionLock.
    Guarded<std::shared_ptr<TCardTransactionThread>> cardTransactionThread;

    // Shut-down: waits for the transaction thread to end and frees it (any thread but the
    // transaction thread itself).
    void JoinTransactionThread();
    // "CardReadyBit": under transactionLock, a finished thread in the slot is joined and freed;
    // true when the slot is then free (no transaction runs).
    bool TransactionSlotFree();
};

}  // namespace varolan
