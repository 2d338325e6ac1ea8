#pragma once
// What the transaction thread needs from its owner: the card's shared state (web client, locks,
// inserted flag), the server's state, the per-card piece and the rescheduling of unattended
// renewal (autorenew's scheduler, handed in by the owner).
#include <functional>

#include "card/TVarolanCard.h"
#include "server/ServerState.h"
#include "transactions/PerCardState.h"

namespace varolan {

struct TransactionEnvironment {
    CardSharedState* shared = nullptr;
    ServerState* server = nullptr;
    PerCardState* perCard = nullptr;
    // scheduleAutoRenewal of the card; none: rescheduling is not part of this build.
    std::function<bool(TVarolanCard&)> reschedule;
};

}  // namespace varolan
