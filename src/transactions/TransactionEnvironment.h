#pragma once
// What the transaction thread needs from its owner: the card's shared state (web client, locks,
// inserted flag), the server's state, the per-card piece and the rescheduling of unattended
// renewal (autorenew's scheduler, handed in by the owner). All of them outlive every transaction.
#include "autorenew/AutoRenewalScheduling.h"
#include "card/TVarolanCard.h"
#include "server/ServerState.h"
#include "transactions/PerCardState.h"

namespace varolan {

struct TransactionEnvironment {
    CardSharedState* shared = nullptr;
    ServerState* server = nullptr;
    PerCardState* perCard = nullptr;
    // Recomputes the card's renewal schedule after a transaction changed its settings.
    AutoRenewalScheduling& scheduling;
};

}  // namespace varolan
